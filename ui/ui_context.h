// The window's single objects, reachable application-wide as the form and the tree expect.
#pragma once

class CMyVornBDDoc;
class CInputView;
class CMyVornBDView;
class CMainFrame;

namespace ui {
extern CMyVornBDDoc* g_doc;
extern CInputView* g_inputView;
extern CMyVornBDView* g_leftView;
extern CMainFrame* g_mainFrame;
} // namespace ui

// The main window: menu, toolbar, status bar and a splitter holding the section tree and the
// input form. Its caption is "<title> - VornBD".
#pragma once

#include <QMainWindow>

class CMyVornBDView;
class CInputView;
class QSplitter;
class QLabel;
class QAction;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    CMainFrame();
    ~CMainFrame() override;

    void setDocumentTitle(const QString& title);
    void addRecentFile(const QString& path);
    QStringList recentFiles() const;

    CMyVornBDView* leftView() const { return leftView_; }
    CInputView* inputView() const { return inputView_; }
    QSplitter* splitter() const { return splitter_; }
    QAction* action(const QString& objectName) const;

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void createActions();
    void updateIndicators();
    CMyVornBDView* leftView_;
    CInputView* inputView_;
    QSplitter* splitter_;
    QLabel* cap_;
    QLabel* num_;
    QLabel* scrl_;
};

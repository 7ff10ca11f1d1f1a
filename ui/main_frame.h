// The main window: menu, toolbar, status bar and a splitter holding the section tree and the
// input form. Its caption is "<title> - VornBD".
#pragma once

#include <QMainWindow>

class CMyVornBDView;
class CInputView;
class QSplitter;
class QLabel;
class QAction;
class QTimer;
class QDialog;
namespace vorn {
class FindSettingPopup;
}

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

    // Sizes the window to fit the available area of the screen it opens on, the section tree
    // taking a quarter of the screen's width.
    void fitToScreen();
    // The export folder of this run (Default Export and Bulk Export write there).
    void setExportFolder(const QString& folder);
    // Selects the section of a setting, shows its form and focuses the setting (after the
    // unapplied-changes question, as any section change); false when the form did not move.
    bool goToSetting(int entry);
    // The message the status bar shows when idle: where the form is, or the last export.
    void setIdleMessage(const QString& text);
    QString idleMessage() const { return idleMessage_; }
    vorn::FindSettingPopup* findPopup() const { return findPopup_; }
    QLabel* exportFolderLabel() const { return exportFolder_; }
    QLabel* indicator(int i) const { return i == 0 ? cap_ : i == 1 ? num_ : scrl_; }

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    void createActions();
    void updateIndicators();
    void runBulkExport();
    CMyVornBDView* leftView_;
    vorn::FindSettingPopup* findPopup_;
    QLabel* exportFolder_;
    QTimer* indicatorTimer_ = nullptr;
    QString idleMessage_ = "Ready";
    CInputView* inputView_;
    QSplitter* splitter_;
    QLabel* cap_;
    QLabel* num_;
    QLabel* scrl_;
    QDialog* help_ = nullptr;
};

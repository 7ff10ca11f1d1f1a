// The password prompt, the bulk export's progress window and the About box.
#pragma once

#include <QDialog>

class QLineEdit;
class QLabel;
class QProgressBar;
class QPushButton;

class CVornDialogPassword : public QDialog {
    Q_OBJECT
  public:
    // A new password is typed twice: OK is accepted only when both agree.
    CVornDialogPassword(QWidget* parent, bool newPassword);
    QString password;
    QLineEdit* edit() const { return edit_; }
    QLineEdit* confirmEdit() const { return confirm_; }
    QPushButton* okButton() const { return ok_; }
    // Says which typed characters a password cannot hold.
    QLabel* characterNote() const { return note_; }

    void accept() override;

  private:
    void updateOk();
    QLineEdit* edit_;
    QLineEdit* confirm_ = nullptr;
    QLabel* mismatch_ = nullptr;
    QLabel* note_;
    QPushButton* ok_;
};

class CVornDialogProcess : public QDialog {
    Q_OBJECT
  public:
    CVornDialogProcess();
    QProgressBar* progress;
    QPushButton* cancelButton() const { return cancel_; }
    // Cancel, Escape and the window's close button all ask the export to stop; the window
    // itself stays until the export has ended.
    bool cancelled = false;
    void reject() override;

  signals:
    void cancelRequested();

  protected:
    void closeEvent(QCloseEvent* e) override;

  private:
    QPushButton* cancel_;
};

struct BulkResult;
class QTableWidget;

// The whole report of a bulk export: the summary, every refused or failed row (line, MAC,
// reason) in a scrolling table, and Save to keep it as a CSV file.
class CBulkReportDialog : public QDialog {
    Q_OBJECT
  public:
    CBulkReportDialog(QWidget* parent, const QString& summary, const BulkResult& result);
    QTableWidget* table() const { return table_; }
    QPushButton* saveButton() const { return save_; }
    // The report as CSV text (a header line, then one line per row).
    QString csvText() const;
    // Writes csvText() to `path`; false with a message when it could not.
    bool saveTo(const QString& path);

  private:
    QTableWidget* table_;
    QPushButton* save_;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent);
    // Every line of the box, for tests: the name and version, the copyright, the licence and
    // the Qt version.
    QString text() const;
};

class QTextBrowser;

// Help > Contents (F1): how to use the window, from text compiled into the program.
class CHelpWindow : public QDialog {
    Q_OBJECT
  public:
    explicit CHelpWindow(QWidget* parent);
    QTextBrowser* browser() const { return browser_; }

  private:
    QTextBrowser* browser_;
};

// The application's icon, drawn here.
QIcon vornIcon();

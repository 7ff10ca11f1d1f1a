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

    void accept() override;

  private:
    void updateOk();
    QLineEdit* edit_;
    QLineEdit* confirm_ = nullptr;
    QLabel* mismatch_ = nullptr;
    QPushButton* ok_;
};

class CVornDialogProcess : public QDialog {
    Q_OBJECT
  public:
    CVornDialogProcess();
    QProgressBar* progress;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent);
};

// The application's icon, drawn here.
QIcon vornIcon();

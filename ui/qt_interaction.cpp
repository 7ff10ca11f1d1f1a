#include "ui/qt_interaction.h"

#include "ui/dialogs.h"
#include "ui/input_view.h"
#include "ui/latin1.h"
#include "ui/main_frame.h"
#include "ui/section_tree.h"
#include "ui/ui_context.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>

namespace {

QString filterOf(const std::string& filter) {
    QString f = QString::fromStdString(filter);
    return f; // "Name (*.ext)" entries separated by ";;", as Qt takes them
}

} // namespace

QtUserInteraction::QtUserInteraction() = default;
QtUserInteraction::~QtUserInteraction() = default;

MsgResult QtUserInteraction::showMessage(const std::string& text, const std::string& caption,
                                         MsgButtons buttons, MsgIcon icon, MsgOwner owner) {
    QWidget* parent = owner == MsgOwner::MainWindow ? ui::g_mainFrame : nullptr;
    QMessageBox box(parent);
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case MsgIcon::Error:
        qicon = QMessageBox::Critical;
        break;
    case MsgIcon::Warning:
        qicon = QMessageBox::Warning;
        break;
    case MsgIcon::Question:
        qicon = QMessageBox::Question;
        break;
    case MsgIcon::Information:
        qicon = QMessageBox::Information;
        break;
    case MsgIcon::None:
        break;
    }
    box.setIcon(qicon);
    // The platform's default caption for an untitled box is the application's name.
    box.setWindowTitle(caption.empty() ? QStringLiteral("VornBD")
                                       : QString::fromStdString(caption));
    box.setText(latin1::toQt(text));
    switch (buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    case QMessageBox::Ok:
        return MsgResult::Ok;
    default:
        return MsgResult::Cancel;
    }
}

bool QtUserInteraction::askPassword(PasswordPurpose purpose, std::string* password) {
    CVornDialogPassword dialog(ui::g_mainFrame, purpose == PasswordPurpose::New);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    *password = latin1::fromQt(dialog.password);
    return true;
}

bool QtUserInteraction::askOpenPath(const std::string& filter, std::string* path) {
    QString chosen =
        QFileDialog::getOpenFileName(ui::g_mainFrame, "Open", QString(), filterOf(filter));
    if (chosen.isEmpty()) {
        return false;
    }
    *path = chosen.toStdString();
    return true;
}

bool QtUserInteraction::askSavePath(const std::string& filter, const std::string& suggested,
                                    std::string* path) {
    QString chosen = QFileDialog::getSaveFileName(
        ui::g_mainFrame, "Save As", QString::fromStdString(suggested), filterOf(filter));
    if (chosen.isEmpty()) {
        return false;
    }
    *path = chosen.toStdString();
    return true;
}

void QtUserInteraction::progressBegin(const std::string&, const std::string&, int total) {
    progress_ = std::make_unique<CVornDialogProcess>();
    progress_->progress->setRange(0, total);
    progress_->show();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        progress_->move(screen->geometry().center() - progress_->rect().center());
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtUserInteraction::progressStep(int done) {
    if (progress_) {
        progress_->progress->setValue(done);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void QtUserInteraction::progressEnd() {
    progress_.reset();
}

void QtUserInteraction::documentChanged() {
    if (ui::g_leftView != nullptr) {
        ui::g_leftView->RefreshSectionTree();
    }
}

bool QtUserInteraction::hasUnappliedChanges() {
    return ui::g_inputView != nullptr && ui::g_inputView->unappliedChanges;
}

void QtUserInteraction::discardUnappliedChanges() {
    if (ui::g_inputView != nullptr) {
        ui::g_inputView->unappliedChanges = false;
    }
}

void QtUserInteraction::titleChanged(const std::string& title) {
    if (ui::g_mainFrame != nullptr) {
        ui::g_mainFrame->setDocumentTitle(latin1::toQt(title));
    }
}

void QtUserInteraction::statusMessage(const std::string& text) {
    if (ui::g_mainFrame != nullptr) {
        ui::g_mainFrame->statusBar()->showMessage(latin1::toQt(text), 15000);
    }
}

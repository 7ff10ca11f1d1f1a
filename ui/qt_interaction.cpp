/*
 * Implements the core's user interaction with Qt: message boxes, the password dialog, open and
 * save file dialogs, and a progress window whose Cancel sets a flag that the core polls. The
 * notification methods forward to the window's tree, form, title and status bar through the ui::
 * globals, and each checks its global for null first, so nothing happens before the window exists.
 * A bulk export ties several methods together: beginBulkExport clears bulkRan_, progressBegin sets
 * it, and while both hold, the warning with the progress caption becomes the bulk report dialog;
 * endBulkExport then tells whether the export reached progressBegin.
 */
#include "ui/qt_interaction.h"

#include "app/document.h"
#include "app/messages.h"
#include "ui/dialogs.h"
#include "ui/file_names.h"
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

// "Name (*.ext)" entries separated by ";;", as Qt takes them; a list without a catch-all
// entry gets "All Files (*)".
QString filterOf(const std::string& filter) {
    // For example "XML Files (*.xml)" becomes "XML Files (*.xml);;All Files (*)", while a list
    // already holding "(*.*)" or "(*)" is returned unchanged.
    QString f = QString::fromStdString(filter);
    if (!f.contains("(*)") && !f.contains("(*.*)")) {
        f += ";;All Files (*)";
    }
    return f;
}

// The bulk report's text without its row lines ("Line ...", "and N more"): the first line and
// the closing note. The rows themselves are shown in the report's table.
std::string bulkSummary(const std::string& report) {
    std::string summary;
    std::size_t start = 0;
    // Using <= lets an empty final line after a trailing newline pass through the same test; for
    // "3 written\nLine 2: bad\nand 4 more\nDone" the result is "3 written\nDone".
    while (start <= report.size()) {
        std::size_t end = report.find('\n', start);
        // When no newline is left, end is npos and substr takes the rest of the report.
        std::string line = report.substr(start, end == std::string::npos ? end : end - start);
        // rfind with position 0 is a prefix test: only lines beginning with "Line " or "and " are
        // dropped.
        if (line.rfind("Line ", 0) != 0 && line.rfind("and ", 0) != 0) {
            summary += (summary.empty() ? "" : "\n") + line;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return summary;
}

} // namespace

QtUserInteraction::QtUserInteraction() = default;
QtUserInteraction::~QtUserInteraction() = default;

MsgResult QtUserInteraction::showMessage(const std::string& text, const std::string& caption,
                                         MsgButtons buttons, MsgIcon icon, MsgOwner owner) {
    // All four conditions are needed: an export under way that reached progressBegin, the progress
    // caption, and a warning with only Ok; any other message, such as a question asked before
    // writing, still gets a message box.
    if (inBulkExport_ && bulkRan_ && caption == msg::kProgressCaption && icon == MsgIcon::Warning &&
        buttons == MsgButtons::Ok) {
        showBulkReport(bulkSummary(text));
        return MsgResult::Ok;
    }
    // With a null parent the box is a top-level window rather than one centred over the main
    // window.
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
    box.setText(names::messageText(text));
    switch (buttons) {
    case MsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MsgButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // A warning's Yes goes on and loses something (unapplied edits, another program's
        // change, keys readable by anyone): Enter answers No.
        if (icon == MsgIcon::Warning) {
            box.setDefaultButton(QMessageBox::No);
        }
        break;
    case MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // exec returns the standard button pressed; anything other than Yes, No or Ok, Cancel
    // included, maps to Cancel.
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
    // A refused dialog returns false and leaves *password untouched.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    *password = latin1::fromQt(dialog.password);
    return true;
}

void vorn::prepareFileDialog(QFileDialog& dialog, const std::string& filter, bool save) {
    // The Qt filter string is split back into its entries because setNameFilters takes a list.
    dialog.setNameFilters(filterOf(filter).split(";;"));
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The suffix is set only when the filter offers *.xml; for example "config" typed in the
        // dialog is saved as "config.xml".
        if (QString::fromStdString(filter).contains("*.xml")) {
            dialog.setDefaultSuffix("xml"); // a name typed without an extension gets ".xml"
        }
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
}

bool QtUserInteraction::askOpenPath(const std::string& filter, std::string* path) {
    QFileDialog dialog(ui::g_mainFrame, "Open");
    vorn::prepareFileDialog(dialog, filter, false);
    // An accepted dialog is still checked for an empty selection; both failures return false and
    // leave *path unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty()) {
        return false;
    }
    *path = names::fromQt(chosen);
    return true;
}

bool QtUserInteraction::askSavePath(const std::string& filter, const std::string& suggested,
                                    std::string* path) {
    // The suggested name is the dialog's starting path, so it appears preselected.
    QFileDialog dialog(ui::g_mainFrame, "Save As", names::toQt(suggested));
    vorn::prepareFileDialog(dialog, filter, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty()) {
        return false;
    }
    *path = names::fromQt(chosen);
    return true;
}

void QtUserInteraction::progressBegin(const std::string&, const std::string&, int total) {
    // Each run starts uncancelled; bulkRan_ records that work began, which showMessage and
    // endBulkExport read later.
    cancelled_ = false;
    bulkRan_ = true;
    progress_ = std::make_unique<CVornDialogProcess>();
    // The connection belongs to the progress window, so it ends when progressEnd destroys the
    // window.
    QObject::connect(progress_.get(), &CVornDialogProcess::cancelRequested,
                     [this] { cancelled_ = true; });
    // With the range 0..total, progressStep(done) shows done out of total.
    progress_->progress->setRange(0, total);
    progress_->show();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        progress_->move(screen->geometry().center() - progress_->rect().center());
    }
    // Events are processed once so the window paints before the work takes the thread.
    QCoreApplication::processEvents();
}

void QtUserInteraction::progressStep(int done) {
    if (progress_) {
        progress_->progress->setValue(done);
        // User input reaches only the progress window (it is application modal): its Cancel.
        QCoreApplication::processEvents();
    }
}

void QtUserInteraction::progressEnd() {
    // cancelled_ is kept, so progressCancelled still reports a Cancel pressed before the window
    // closed.
    progress_.reset();
}

bool QtUserInteraction::progressCancelled() {
    // Asked while the last files are renamed too: the progress window's Cancel is heard then.
    if (progress_ && !cancelled_) {
        QCoreApplication::processEvents();
    }
    return cancelled_;
}

void QtUserInteraction::beginBulkExport() {
    inBulkExport_ = true;
    // Clearing bulkRan_ here makes a run that stops before progressBegin report false from
    // endBulkExport.
    bulkRan_ = false;
}

bool QtUserInteraction::endBulkExport() {
    inBulkExport_ = false;
    return bulkRan_;
}

void QtUserInteraction::showBulkReport(const std::string& summary) {
    // A static empty result keeps the reference valid when no document exists.
    static const BulkResult kNone;
    const BulkResult& result = ui::g_doc != nullptr ? ui::g_doc->lastBulkResult() : kNone;
    CBulkReportDialog dialog(ui::g_mainFrame, names::messageText(summary), result);
    dialog.exec();
}

void QtUserInteraction::documentChanged() {
    if (ui::g_leftView != nullptr) {
        ui::g_leftView->RefreshSectionTree();
        // A document just opened: the keyboard starts in the tree.
        ui::g_leftView->GetTreeCtrl()->setFocus(Qt::OtherFocusReason);
    }
}

bool QtUserInteraction::hasUnappliedChanges() {
    return ui::g_inputView != nullptr && ui::g_inputView->unappliedChanges;
}

void QtUserInteraction::discardUnappliedChanges() {
    if (ui::g_inputView != nullptr) {
        // The dropped edits leave the screen too: the form shows what is stored.
        ui::g_inputView->ReloadSection();
    }
}

void QtUserInteraction::titleChanged(const std::string& title) {
    if (ui::g_mainFrame != nullptr) {
        ui::g_mainFrame->setDocumentTitle(names::toQt(title));
    }
}

void QtUserInteraction::statusMessage(const std::string& text) {
    if (ui::g_mainFrame != nullptr) {
        // The message stays for 15000 ms before the status bar clears it.
        ui::g_mainFrame->statusBar()->showMessage(names::messageText(text), 15000);
    }
}

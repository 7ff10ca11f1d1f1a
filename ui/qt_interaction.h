// The core's user interaction, with Qt dialogs and message boxes and the window's views.
#pragma once

#include "port/user_interaction.h"

#include <memory>
#include <string>

class CVornDialogProcess;
class QFileDialog;

// The file dialogs' filters (with "All Files (*)" when the list has no catch-all) and, for
// saving an XML document, the ".xml" added to a name typed without an extension.
namespace vorn {
void prepareFileDialog(QFileDialog& dialog, const std::string& filter, bool save);
}

class QtUserInteraction : public UserInteraction {
  public:
    QtUserInteraction();
    ~QtUserInteraction() override;
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon icon, MsgOwner owner) override;
    bool askPassword(PasswordPurpose purpose, std::string* password) override;
    bool askOpenPath(const std::string& filter, std::string* path) override;
    bool askSavePath(const std::string& filter, const std::string& suggested,
                     std::string* path) override;
    void progressBegin(const std::string& caption, const std::string& text, int total) override;
    void progressStep(int done) override;
    void progressEnd() override;
    bool progressCancelled() override;
    void documentChanged() override;
    bool hasUnappliedChanges() override;
    void discardUnappliedChanges() override;
    void titleChanged(const std::string& title) override;
    void statusMessage(const std::string& text) override;

    // A bulk export run by the window: its report is shown whole (CBulkReportDialog) instead
    // of as a message box. `ran` tells whether the export got as far as writing.
    void beginBulkExport();
    bool endBulkExport();

    // The open progress window, for tests.
    CVornDialogProcess* progressWindow() const { return progress_.get(); }

  protected:
    // Shows the bulk report: `summary` above the rows of the document's last bulk result.
    virtual void showBulkReport(const std::string& summary);

  private:
    std::unique_ptr<CVornDialogProcess> progress_;
    bool cancelled_ = false;
    bool inBulkExport_ = false;
    bool bulkRan_ = false;
};

// The core's user interaction, with Qt dialogs and message boxes and the window's views.
#pragma once

#include "port/user_interaction.h"

#include <memory>

class CVornDialogProcess;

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
    void documentChanged() override;
    bool hasUnappliedChanges() override;
    void discardUnappliedChanges() override;
    void titleChanged(const std::string& title) override;
    void statusMessage(const std::string& text) override;

  private:
    std::unique_ptr<CVornDialogProcess> progress_;
};

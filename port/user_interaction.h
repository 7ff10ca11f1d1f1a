// The one way the core reaches the user. The window implements it with real dialogs; the tests
// implement it with a scripted fake; the command-line tool with stderr and the terminal.
#pragma once

#include <string>

enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Error, Warning, Question, Information };
enum class MsgResult { Ok, Cancel, Yes, No };
// Who owns a message box: none (the platform's default caption applies when no caption is
// given) or the main window.
enum class MsgOwner { None, MainWindow };

// Whether a password is asked for an existing document or set for a new one (the window then
// asks for it twice).
enum class PasswordPurpose { Existing, New };

class UserInteraction {
  public:
    virtual ~UserInteraction() = default;

    // A modal message box. An empty caption means the platform's default caption.
    virtual MsgResult showMessage(const std::string& text, const std::string& caption,
                                  MsgButtons buttons, MsgIcon icon, MsgOwner owner) = 0;

    // The password dialog: false when cancelled.
    virtual bool askPassword(PasswordPurpose purpose, std::string* password) = 0;

    // File dialogs: false when cancelled. `filter` is e.g. "XML Files (*.xml)".
    virtual bool askOpenPath(const std::string& filter, std::string* path) = 0;
    virtual bool askSavePath(const std::string& filter, const std::string& suggested,
                             std::string* path) = 0;

    // The modeless progress window of the bulk export; it blocks input to the main window
    // while it is shown.
    virtual void progressBegin(const std::string& caption, const std::string& text, int total) = 0;
    virtual void progressStep(int done) = 0;
    virtual void progressEnd() = 0;
    // True once the user asked the running export to stop (the progress window's Cancel).
    virtual bool progressCancelled() { return false; }

    // View hooks the document calls.
    virtual void documentChanged() = 0;         // rebuild the tree and show the root
    virtual bool hasUnappliedChanges() = 0;     // the form's unappliedChanges flag
    virtual void discardUnappliedChanges() = 0; // clear the flag after "continue without apply"
    virtual void titleChanged(const std::string& title) = 0;
    // A note for the status bar (a file no daemon can read, a log that could not be opened).
    virtual void statusMessage(const std::string& /*text*/) {}
};

// Nobody to ask: every message is accepted with its first button and goes nowhere, every
// question is answered with its cancelling choice. Headless users derive from it and override
// what they need.
class NullUserInteraction : public UserInteraction {
  public:
    MsgResult showMessage(const std::string&, const std::string&, MsgButtons buttons, MsgIcon,
                          MsgOwner) override {
        switch (buttons) {
        case MsgButtons::Ok:
            return MsgResult::Ok;
        case MsgButtons::YesNo:
            return MsgResult::No;
        default:
            return MsgResult::Cancel;
        }
    }
    bool askPassword(PasswordPurpose, std::string*) override { return false; }
    bool askOpenPath(const std::string&, std::string*) override { return false; }
    bool askSavePath(const std::string&, const std::string&, std::string*) override {
        return false;
    }
    void progressBegin(const std::string&, const std::string&, int) override {}
    void progressStep(int) override {}
    void progressEnd() override {}
    void documentChanged() override {}
    bool hasUnappliedChanges() override { return false; }
    void discardUnappliedChanges() override {}
    void titleChanged(const std::string&) override {}
};

// The interaction in use; without one set, messages go to stderr and every question is
// answered with its cancelling choice.
UserInteraction& userInteraction();
void setUserInteraction(UserInteraction* ui);

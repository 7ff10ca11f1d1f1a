#include "port/user_interaction.h"

#include <cstdio>

namespace {

class StderrInteraction final : public UserInteraction {
  public:
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon, MsgOwner) override {
        if (caption.empty()) {
            std::fprintf(stderr, "%s\n", text.c_str());
        } else {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        }
        switch (buttons) {
        case MsgButtons::Ok:
            return MsgResult::Ok;
        case MsgButtons::OkCancel:
        case MsgButtons::YesNoCancel:
            return MsgResult::Cancel;
        case MsgButtons::YesNo:
            return MsgResult::No;
        }
        return MsgResult::Cancel;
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

StderrInteraction g_fallback;
UserInteraction* g_current = nullptr;

} // namespace

UserInteraction& userInteraction() {
    return g_current != nullptr ? *g_current : g_fallback;
}

void setUserInteraction(UserInteraction* ui) {
    g_current = ui;
}

/*
 * Holds the process-wide UserInteraction pointer and a stderr fallback used while none is set. The
 * fallback prints each message as "caption: text", or as the bare text when there is no caption,
 * then answers as NullUserInteraction does. Passing null to setUserInteraction goes back to the
 * fallback; the caller keeps ownership of what it sets.
 */
#include "port/user_interaction.h"

#include <cstdio>

namespace {

class StderrInteraction final : public NullUserInteraction {
  public:
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon icon, MsgOwner owner) override {
        if (caption.empty()) {
            std::fprintf(stderr, "%s\n", text.c_str());
        } else {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        }
        return NullUserInteraction::showMessage(text, caption, buttons, icon, owner);
    }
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

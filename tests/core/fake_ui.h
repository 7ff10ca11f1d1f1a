// A scripted user: every message box must be expected (text, caption, buttons, icon, owner) and
// is answered from the script; passwords and file dialogs are answered from queues. A message
// nobody expected, or an expectation left over, fails the test.
#pragma once

#include "port/user_interaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// One message box, expected or recorded; answer is what showMessage returns for it and is always
// Ok in shown.
struct ExpectedMessage {
    std::string text;
    std::string caption;
    MsgButtons buttons;
    MsgIcon icon;
    MsgOwner owner;
    MsgResult answer;
};

class FakeUi final : public UserInteraction {
  public:
    // Installs itself as the global interaction handler for its lifetime.
    FakeUi() { setUserInteraction(this); }
    // Unregisters before reporting, then fails for each unused message or password; unused open or
    // save paths are not reported.
    ~FakeUi() override {
        setUserInteraction(nullptr);
        for (const ExpectedMessage& m : expected_) {
            ADD_FAILURE() << "expected message never shown: " << m.text;
        }
        for (const auto& p : passwords_) {
            ADD_FAILURE() << "password answer never asked for: " << p.value_or("(cancel)");
        }
    }
    FakeUi(const FakeUi&) = delete;
    FakeUi& operator=(const FakeUi&) = delete;

    // Expectations form a FIFO, so messages must appear in the order expect is called; the
    // defaults describe a plain OK box answered Ok.
    void expect(std::string text, std::string caption = "", MsgButtons buttons = MsgButtons::Ok,
                MsgIcon icon = MsgIcon::None, MsgOwner owner = MsgOwner::None,
                MsgResult answer = MsgResult::Ok) {
        expected_.push_back({std::move(text), std::move(caption), buttons, icon, owner, answer});
    }
    // A password answer; nullopt cancels the dialog.
    void password(std::optional<std::string> p) { passwords_.push_back(std::move(p)); }
    // Queued answers for open and save dialogs, used in order by answer(); nullopt makes the
    // dialog return false.
    void openPath(std::optional<std::string> p) { openPaths_.push_back(std::move(p)); }
    void savePath(std::optional<std::string> p) { savePaths_.push_back(std::move(p)); }

    // Every message in display order, whether scripted or not.
    std::vector<ExpectedMessage> shown;
    // Recorded even when no password is queued, so the test can see unexpected requests.
    std::vector<PasswordPurpose> passwordPurposes;
    int documentChanges = 0;
    // Returned by hasUnappliedChanges and reset to false by discardUnappliedChanges.
    bool unapplied = false;
    int progressSteps = 0;
    bool unscripted = false; // messages are only recorded in `shown`
    bool progressOpen = false;
    std::vector<std::string> titles;

    // Records first, so shown is complete even when a check fails.
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon icon, MsgOwner owner) override {
        shown.push_back({text, caption, buttons, icon, owner, MsgResult::Ok});
        if (unscripted) {
            return MsgResult::Ok; // the test reads `shown` afterwards
        }
        // With nothing expected it fails, then answers Ok for an OK-only box and Cancel for any
        // other buttons.
        if (expected_.empty()) {
            ADD_FAILURE() << "unexpected message: \"" << text << "\" caption \"" << caption << "\"";
            return buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Cancel;
        }
        // Mismatched fields are reported, but the scripted answer is still returned so the test
        // can go on.
        ExpectedMessage m = expected_.front();
        expected_.pop_front();
        EXPECT_EQ(text, m.text);
        EXPECT_EQ(caption, m.caption) << text;
        EXPECT_EQ(static_cast<int>(buttons), static_cast<int>(m.buttons)) << text;
        EXPECT_EQ(static_cast<int>(icon), static_cast<int>(m.icon)) << text;
        EXPECT_EQ(static_cast<int>(owner), static_cast<int>(m.owner)) << text;
        return m.answer;
    }
    // Pops one answer per call; a queued nullopt returns false and leaves *password unchanged.
    bool askPassword(PasswordPurpose purpose, std::string* password) override {
        passwordPurposes.push_back(purpose);
        if (passwords_.empty()) {
            ADD_FAILURE() << "unexpected password dialog";
            return false;
        }
        auto p = passwords_.front();
        passwords_.pop_front();
        if (!p) {
            return false;
        }
        *password = *p;
        return true;
    }
    bool askOpenPath(const std::string&, std::string* path) override {
        return answer(openPaths_, path, "open");
    }
    // The filter is saved before the queue is read, so lastSaveFilter is set even when the dialog
    // fails.
    bool askSavePath(const std::string& filter, const std::string&, std::string* path) override {
        lastSaveFilter = filter;
        return answer(savePaths_, path, "save");
    }
    // The step total is ignored; only the caption, the text and the open state are kept.
    void progressBegin(const std::string& caption, const std::string& text, int) override {
        progressCaption = caption;
        progressText = text;
        progressOpen = true;
    }
    void progressStep(int) override { ++progressSteps; }
    void progressEnd() override { progressOpen = false; }
    // Cancel is pressed once this many steps were shown (negative: never).
    int cancelAfterSteps = -1;
    // Cancel pressed from anywhere (another thread standing in for the user).
    std::atomic<bool> cancelPressed{false};
    // With cancelAfterSteps at 3 this returns false after 0 to 2 steps and true from the third; 0
    // cancels before any step.
    bool progressCancelled() override {
        return cancelPressed || (cancelAfterSteps >= 0 && progressSteps >= cancelAfterSteps);
    }
    void documentChanged() override { ++documentChanges; }
    bool hasUnappliedChanges() override { return unapplied; }
    void discardUnappliedChanges() override { unapplied = false; }
    void titleChanged(const std::string& title) override { titles.push_back(title); }

    std::string lastSaveFilter;
    std::string progressCaption;
    std::string progressText;

  private:
    // Shared by the open and save dialogs; an empty queue fails the test and returns false without
    // writing *out.
    static bool answer(std::deque<std::optional<std::string>>& queue, std::string* out,
                       const char* what) {
        if (queue.empty()) {
            ADD_FAILURE() << "unexpected " << what << " dialog";
            return false;
        }
        auto p = queue.front();
        queue.pop_front();
        if (!p) {
            return false;
        }
        *out = *p;
        return true;
    }
    std::deque<ExpectedMessage> expected_;
    std::deque<std::optional<std::string>> passwords_;
    std::deque<std::optional<std::string>> openPaths_;
    std::deque<std::optional<std::string>> savePaths_;
};

} // namespace testutil

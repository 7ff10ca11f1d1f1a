/*
 * Picks the folder to start in: start when it holds the working file, otherwise the user's own
 * folder under home, offered for creation from the installed default when it holds none.
 */
#include "ui/first_run.h"

#include "app/files.h"
#include "port/user_interaction.h"

#include <system_error>

namespace fs = std::filesystem;

namespace vorn {

namespace {
constexpr const char* kWorkingFile = "VornCfg.xml";
constexpr const char* kOwnFolder = "VornBD";
} // namespace

// The exact name is tried first, then any entry whose name matches ignoring case; a folder that
// cannot be opened gives an empty iteration and false.
bool holdsWorkingFile(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_regular_file(folder / kWorkingFile, ec)) {
        return true;
    }
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (files::sameNameIgnoringCase(e.path().filename().string(), kWorkingFile) && e.is_regular_file(ec)) {
            return true;
        }
    }
    return false;
}

fs::path chooseStartFolder(const fs::path& start, const fs::path& home,
                           const fs::path& installedDefault, UserInteraction& ui) {
    if (holdsWorkingFile(start) || home.empty()) {
        return start;
    }
    fs::path own = home / kOwnFolder;
    std::error_code ec;
    // equivalent gives false when either path does not exist, so a missing own folder goes on to
    // the checks below.
    if (fs::equivalent(own, start, ec)) {
        return start;
    }
    if (holdsWorkingFile(own)) {
        return own;
    }
    if (!fs::is_regular_file(installedDefault, ec)) {
        return start;
    }
    std::string question = "There is no working file " + std::string(kWorkingFile) + " in " +
                           start.string() + ".\n\nCreate the folder " + own.string() +
                           " with the default working file and start there?";
    if (ui.showMessage(question, "VornBD", MsgButtons::YesNo, MsgIcon::Question, MsgOwner::None) !=
        MsgResult::Yes) {
        return start;
    }
    // copy_options::none fails if the target already exists; an error from either step is shown
    // and start is kept.
    fs::create_directories(own, ec);
    if (!ec) {
        fs::copy_file(installedDefault, own / kWorkingFile, fs::copy_options::none, ec);
    }
    if (ec) {
        ui.showMessage("Could not create " + (own / kWorkingFile).string() + ": " + ec.message(),
                       "VornBD", MsgButtons::Ok, MsgIcon::Error, MsgOwner::None);
        return start;
    }
    return own;
}

} // namespace vorn

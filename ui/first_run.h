// Where the window starts when its start folder holds no working file (the desktop menu starts
// programs in the home folder): the user's own ~/VornBD, made on request from the installed
// default working file.
#pragma once

#include <filesystem>

class UserInteraction;

namespace vorn {

// The folder to start in. `start` when it holds the working file, when there is no home folder
// or when the user declines; `home`/VornBD when it holds one, or after the user agreed to have
// it created with a copy of `installedDefault`.
std::filesystem::path chooseStartFolder(const std::filesystem::path& start,
                                        const std::filesystem::path& home,
                                        const std::filesystem::path& installedDefault,
                                        UserInteraction& ui);

// True when `folder` holds the working file (under any letter case of its name).
bool holdsWorkingFile(const std::filesystem::path& folder);

} // namespace vorn

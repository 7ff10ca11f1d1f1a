/*
 * Implements the shared document behaviour: the title and modified flag, the save-changes prompt,
 * and the New, Open, Save and Close paths that call the derived document's OnNewDocument,
 * OnOpenDocument and OnSaveDocument. Each change to the path name or the flag through
 * SetModifiedFlag or setPathName calls notifyTitle, so the window title follows the state. FileNew
 * and FileOpen ask SaveModified before touching the document, and CanClose asks the derived
 * document's unapplied-edits question before that.
 */
#include "app/document_base.h"

#include "app/files.h"
#include "app/messages.h"
#include "port/user_interaction.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

std::string CDocumentBase::title() const {
    std::string name =
        pathName_.empty() ? std::string(msg::kUntitled) : fs::path(pathName_).filename().string();
    // For a path name "/tmp/a.xml" with unsaved changes the title is "a.xml*"; with no path name
    // it is the untitled text.
    return modified_ ? name + "*" : name;
}

void CDocumentBase::notifyTitle() {
    userInteraction().titleChanged(title());
}

void CDocumentBase::SetModifiedFlag(bool modified) {
    modified_ = modified;
    notifyTitle();
}

void CDocumentBase::setPathName(const std::string& path) {
    pathName_ = path;
    notifyTitle();
}

// Three checks in turn, each giving an errno value for the message: stat fails, the path is a
// directory (EISDIR), or fopen for reading fails.
bool CDocumentBase::checkReadable(const std::string& path) {
    errno = 0;
    struct stat st {};
    int err = 0;
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            err = errno;
        } else {
            std::fclose(f);
        }
    }
    if (err == 0) {
        return true;
    }
    userInteraction().showMessage("Cannot open the file \"" + path + "\":\n" + files::reason(err),
                                  msg::kAppTitle, MsgButtons::Ok, MsgIcon::Warning,
                                  MsgOwner::MainWindow);
    return false;
}

bool CDocumentBase::SaveModified() {
    if (!modified_) {
        return true;
    }
    std::string name = pathName_.empty() ? std::string(msg::kUntitled) : pathName_;
    MsgResult answer = userInteraction().showMessage("Save changes to " + name + "?",
                                                     msg::kAppTitle, MsgButtons::YesNoCancel,
                                                     MsgIcon::Question, MsgOwner::MainWindow);
    // Any answer other than Yes or No, such as Cancel, returns false so the caller drops New, Open
    // or Exit; Yes returns the save's result, so a cancelled Save As also stops it.
    switch (answer) {
    case MsgResult::Yes:
        return DoFileSave();
    case MsgResult::No:
        return true;
    default:
        return false;
    }
}

bool CDocumentBase::DoFileSave() {
    std::error_code ec;
    // An error from exists counts as a missing file, so that case also goes through Save As.
    if (pathName_.empty() || pathName_ == msg::kUntitled || !fs::exists(pathName_, ec) ||
        files::isReadOnly(pathName_)) {
        return DoSave("");
    }
    return DoSave(pathName_);
}

bool CDocumentBase::DoSave(const std::string& path, bool replace) {
    std::string target = path;
    if (target.empty()) {
        std::string suggested =
            pathName_.empty() ? std::string(msg::kUntitled) + ".xml" : pathName_;
        // A cancelled dialog or an empty chosen name returns false without calling OnSaveDocument.
        if (!userInteraction().askSavePath(msg::kXmlFilter, suggested, &target) || target.empty()) {
            return false;
        }
    }
    // A failed save leaves the target as it was: nothing to delete here.
    if (!OnSaveDocument(target)) {
        return false;
    }
    // With replace false the file is written under target but the document keeps its current path
    // name.
    if (replace) {
        setPathName(target);
    }
    return true;
}

bool CDocumentBase::FileNew() {
    if (!SaveModified()) {
        return false;
    }
    return OnNewDocument();
}

bool CDocumentBase::FileOpen(const std::string& path) {
    std::string chosen = path;
    if (chosen.empty() &&
        (!userInteraction().askOpenPath(msg::kXmlFilter, &chosen) || chosen.empty())) {
        return false;
    }
    if (!SaveModified()) {
        return false;
    }
    // Taken after the prompt, so a failed open restores the flag as it stood after any save made
    // there.
    bool wasModified = modified_;
    if (!OnOpenDocument(chosen)) {
        modified_ = wasModified; // a failed open keeps the previous name and flag
        notifyTitle();
        return false;
    }
    // Cleared before setPathName so its single title notification shows the new name without "*".
    modified_ = false;
    setPathName(chosen);
    return true;
}

bool CDocumentBase::CanClose() {
    if (!ConfirmUnappliedChanges()) {
        return false;
    }
    return SaveModified();
}

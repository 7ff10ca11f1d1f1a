// The document framework: path name and title, the modified flag, file save versus Save As, the
// save-changes prompt before New, Open and Exit. The configuration document builds on it.
#pragma once

#include <string>

class CDocumentBase {
  public:
    virtual ~CDocumentBase() = default;

    // The path the document is saved under; empty for an untitled document.
    const std::string& pathName() const { return pathName_; }
    // The file name of the path name, or "Untitled"; "*" follows while applied changes are
    // unsaved.
    std::string title() const;
    bool isModified() const { return modified_; }
    void SetModifiedFlag(bool modified);

    // File > New, File > Open (with the chosen path; an empty path shows the open dialog),
    // Exit. Each asks the save-changes question first when the document is modified.
    bool FileNew();
    bool FileOpen(const std::string& path = "");
    bool CanClose();

    // "Save changes to %1?": Yes saves, No discards, Cancel keeps the document open.
    bool SaveModified();
    // Saves under the path name, or through Save As when the document is untitled, its file is
    // missing or read-only.
    bool DoFileSave();
    // Saves under `path`, or under a name asked with the Save As dialog when it is empty.
    bool DoSave(const std::string& path, bool replace = true);

    virtual bool OnNewDocument() = 0;
    virtual bool OnOpenDocument(const std::string& path) = 0;
    virtual bool OnSaveDocument(const std::string& path) = 0;
    // Questions to ask before the document may change (the form's unapplied edits).
    virtual bool ConfirmUnappliedChanges() { return true; }

  protected:
    void setPathName(const std::string& path);
    // The framework's own part of an open: the file must exist and be readable. Says why not.
    bool checkReadable(const std::string& path);
    void notifyTitle();

  private:
    std::string pathName_;
    bool modified_ = false;
};

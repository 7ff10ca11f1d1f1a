/*
 * Loads, checks and saves the configuration document. The working file VornCfg.xml in the start
 * folder is always plain XML; any other file is encrypted with a password asked for on open, or on
 * a save to a new path. An open reads and parses into a zeroed scratch record and copies it into
 * the shared record only on success; a save checks the record's text, encodes it in memory, locks
 * the file, and writes it. The file's digest, taken after each open and save, is used to spot
 * changes made by other programs. Passwords, plain text and encoded bytes are cleansed once they
 * are no longer needed.
 */
#include "app/document.h"

#include "app/field_model.h"
#include "app/files.h"
#include "app/record_text.h"
#include "app/messages.h"
#include "port/user_interaction.h"
#include "store/cipher.h"
#include "store/codec.h"
#include "app/store_files.h"
#include "store/transform.h"
#include "xml/reader.h"
#include "app/error_log.h"
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Documents are a few tens of kilobytes; a file far larger is none of ours.
constexpr std::size_t kDocumentFileLimit = std::size_t{16} << 20;

// An error box with only an Ok button; `owner` defaults to None.
void showStop(const std::string& text, MsgOwner owner = MsgOwner::None) {
    userInteraction().showMessage(text, "", MsgButtons::Ok, MsgIcon::Error, owner);
}

// Cleanses the bytes before clearing, so the released buffer keeps no secret; an empty string has
// nothing to cleanse.
void wipe(std::string& s) {
    if (!s.empty()) {
        OPENSSL_cleanse(s.data(), s.size());
    }
    s.clear();
}

// The paths of the passwords and keys that hold a value.
std::vector<std::string> filledSecrets(const ConfigurationRecord& record) {
    std::vector<std::string> paths;
    // Headings are skipped even when marked secret, and each value's text is cleansed right after
    // its emptiness test.
    for (const vorn::Field& f : vorn::allFields()) {
        if (f.secret && f.kind != vorn::FieldKind::Heading) {
            std::string value = vorn::fieldValueText(f, record);
            if (!value.empty()) {
                paths.push_back(f.path);
            }
            wipe(value);
        }
    }
    return paths;
}

// Before the working file, which stays plain text, receives passwords or keys: names them and
// asks; only Yes saves.
bool confirmPlainSecrets(const std::string& path, const ConfigurationRecord& record) {
    std::vector<std::string> secrets = filledSecrets(record);
    if (secrets.empty()) {
        return true;
    }
    // At most this many paths are named: with 11 filled secrets, 8 are listed, then "and 3 more".
    constexpr std::size_t kNamed = 8;
    std::string text = "\"" + path +
                       "\" is the working file and is saved as plain text, without a password. "
                       "Anyone who can read it will read these passwords and keys:";
    for (std::size_t i = 0; i < secrets.size() && i < kNamed; ++i) {
        text += "\n  " + secrets[i];
    }
    if (secrets.size() > kNamed) {
        text += "\n  and " + std::to_string(secrets.size() - kNamed) + " more";
    }
    text += "\nSave them in plain text?";
    // Only Yes saves; No, or a closed box, stops the save.
    return userInteraction().showMessage(text, msg::kWarningCaption, MsgButtons::YesNo,
                                         MsgIcon::Warning, MsgOwner::MainWindow) == MsgResult::Yes;
}

} // namespace

CMyVornBDDoc::CMyVornBDDoc(fs::path startDirectory, ConfigurationRecord* record)
    : startDirectory_(std::move(startDirectory)), record_(record) {
    // A log that cannot be opened does not stop construction: the reason is kept in
    // errorLogProblem_, with EMLINK shown as a symbolic link, EINVAL as not a regular file, and
    // any other code through files::reason.
    if (int e = openErrorLog(startDirectory_.c_str()); e != 0) {
        errorLogProblem_ = "error.txt was not opened (" +
                           std::string(e == EMLINK   ? "it is a symbolic link"
                                       : e == EINVAL ? "it is not a regular file"
                                                     : files::reason(e)) +
                           "); XML errors go to the standard error output";
    }
    // The record and the list buffers start as all zero bytes.
    std::memset(record_, 0, sizeof *record_);
    std::memset(csvRows_, 0, sizeof csvRows_);
    std::memset(csvLines_, 0, sizeof csvLines_);
}

CMyVornBDDoc::~CMyVornBDDoc() {
    // The stream is closed before the log, and the held password is cleansed last.
    OnCloseDocument();
    closeErrorLog();
    wipe(password_);
}


fs::path CMyVornBDDoc::workingFilePath() const {
    // The exact name is tried first. Otherwise the first entry, in directory order, whose name
    // matches ignoring case is used. When there is none, or the folder cannot be listed, the exact
    // path is returned.
    fs::path exact = startDirectory_ / "VornCfg.xml";
    std::error_code ec;
    if (fs::exists(exact, ec)) {
        return exact;
    }
    // The working file under another letter case of its name.
    for (const fs::directory_entry& e : fs::directory_iterator(startDirectory_, ec)) {
        if (files::sameNameIgnoringCase(e.path().filename().string(), "VornCfg.xml")) {
            return e.path();
        }
    }
    return exact;
}

// The working file is "VornCfg.xml" in the start folder: the folder compared exactly, only the
// file name without letter case.
bool CMyVornBDDoc::isWorkingFile(const std::string& path) const {
    // Both sides are normalized before the parent folders are compared.
    fs::path p = files::normalized(path);
    return p.parent_path() == files::normalized(startDirectory_) &&
           files::sameNameIgnoringCase(p.filename().string(), "VornCfg.xml");
}

bool CMyVornBDDoc::ConfirmUnappliedChanges() {
    UserInteraction& ui = userInteraction();
    // With no unapplied edits nothing is asked; Yes discards them, and No makes the caller stop.
    if (!ui.hasUnappliedChanges()) {
        return true;
    }
    if (ui.showMessage(msg::kUnapplied, msg::kWarningCaption, MsgButtons::YesNo, MsgIcon::Warning,
                       MsgOwner::None) != MsgResult::Yes) {
        return false;
    }
    ui.discardUnappliedChanges();
    return true;
}

bool CMyVornBDDoc::OnNewDocument() {
    // A new document is a fresh load of the working file; the open keeps the document as it
    // was when that fails.
    if (!OnOpenDocument(workingFilePath().string())) {
        return false;
    }
    // The loaded configuration becomes a document with no path that is not marked modified.
    SetModifiedFlag(false);
    setPathName("");
    return true;
}

bool CMyVornBDDoc::OnOpenDocument(const std::string& path) {
    if (!ConfirmUnappliedChanges()) {
        return false;
    }
    // Decided before the read: the working file is read as plain text and never asks for a
    // password.
    bool working = isWorkingFile(path);
    if (!checkReadable(path)) {
        return false;
    }
    std::string password;
    // A cancelled password request stops the open before anything is read.
    if (!working && !userInteraction().askPassword(PasswordPurpose::Existing, &password)) {
        return false;
    }
    // Everything is read into scratch space: the open document changes only on success.
    auto bytes = files::readFile(path, kDocumentFileLimit);
    if (!bytes) {
        // Asked again to tell the cases apart: if the file is still readable, the failure came
        // from the read itself (too large, a read error), so kReadFailed is shown.
        if (checkReadable(path)) { // readable, yet not read (too large, a read error)
            showStop(msg::kReadFailed);
        }
        wipe(password);
        return false;
    }
    auto scratch = std::make_unique<ConfigurationRecord>();
    // Zeroed so that every field the file leaves out stays zero in the loaded record.
    std::memset(scratch.get(), 0, sizeof *scratch);
    std::string text;
    bool ok = false;
    switch (documentText(bytes.value(), password, &text)) {
    case TextRead::NotDecrypted:
        showStop(msg::kInvalidPassword);
        break;
    case TextRead::Empty:
        break; // reported
    case TextRead::Ok:
        ok = ParseDocumentText(text.data(), text.size(), scratch.get());
        if (!ok) {
            showStop(msg::kParsingErrorDetail);
        }
        break;
    }
    // The file's bytes and the decrypted text are cleansed whether or not the parse succeeded.
    wipe(bytes.value());
    wipe(text);
    if (!ok) {
        wipe(password);
        return false;
    }
    // The open document changes only here, after a successful parse; the scratch copy is then
    // cleansed.
    std::memcpy(record_, scratch.get(), sizeof *record_);
    OPENSSL_cleanse(scratch.get(), sizeof *scratch);
    wipe(password_);
    // Opening the working file leaves no password held, so a later save of a file opened from it
    // as plain text stays plain.
    password_ = working ? std::string() : password;
    wipe(password);
    currentFilePath_ = path;
    // Compared in OnSaveDocument to find changes made by another program since this open.
    knownDigest_ = files::fileDigest(path);
    userInteraction().documentChanged();
    return true;
}

// Empty bytes give Empty, with kReadFailed shown. An empty password passes the bytes through as
// plain text. Otherwise the document is decoded, and a decoding failure gives NotDecrypted.
CMyVornBDDoc::TextRead CMyVornBDDoc::documentText(const std::string& bytes,
                                                  const std::string& password,
                                                  std::string* text) {
    if (bytes.empty()) {
        showStop(msg::kReadFailed);
        return TextRead::Empty;
    }
    if (password.empty()) {
        *text = bytes;
        return TextRead::Ok;
    }
    auto xml = vorn::codec::decodeDocument(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), password);
    if (!xml) {
        userInteraction().showMessage(msg::kDecryptFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::None);
        return TextRead::NotDecrypted;
    }
    *text = xml.take();
    return TextRead::Ok;
}

// The same road from an open stream into a buffer of `*length` bytes (the text and a NUL must
// fit: a longer text is a read failure for plain text and a decryption failure for a document).
bool CMyVornBDDoc::ReadDocumentText(FILE* stream, const std::string& password, char* buffer,
                                    std::size_t* length) {
    // The capacity counts the NUL: with *length 100, a text of 99 bytes fits, and one of 100 is
    // refused.
    std::size_t capacity = *length;
    *length = 0;
    std::string bytes;
    // The stream is flushed and rewound first. When the stream is null or the rewind fails,
    // `bytes` stays empty, and documentText reports Empty.
    if (stream != nullptr && std::fflush(stream) == 0 &&
        ::lseek(::fileno(stream), 0, SEEK_SET) == 0) {
        auto read = files::readStream(::fileno(stream), kDocumentFileLimit);
        if (read) {
            bytes = read.take();
        }
    }
    std::string text;
    TextRead got = documentText(bytes, password, &text);
    wipe(bytes);
    if (got == TextRead::Ok && text.size() >= capacity) {
        wipe(text);
        if (password.empty()) {
            showStop(msg::kReadFailed);
            // Oversized plain text still returns true, with *length 0.
            return true;
        }
        userInteraction().showMessage(msg::kDecryptFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::None);
        return false;
    }
    if (got == TextRead::Ok) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        *length = text.size();
    }
    wipe(text);
    // False only for NotDecrypted; Empty returns true with *length 0.
    return got != TextRead::NotDecrypted;
}

bool CMyVornBDDoc::ParseDocumentText(const char* buffer, std::size_t length,
                                     ConfigurationRecord* record) {
    // A null or empty buffer parses to nothing: the record is untouched and the call succeeds.
    if (buffer == nullptr || length == 0) {
        return true;
    }
    int result = parseXmlDocument(buffer, length, record, kRecordSize, kComplexTypes, kSimpleTypes,
                                  kEnumEntries);
    // The parse succeeds only when the parser returns the root type's id.
    if (result != kRootComplexType) {
        showStop(msg::kParsingError);
        return false;
    }
    return true;
}

// A cancelled request counts as an empty password. Callers treat the empty result as a stop, and
// the box has already been shown.
std::string CMyVornBDDoc::PromptNewPassword() {
    std::string password;
    if (!userInteraction().askPassword(PasswordPurpose::New, &password)) {
        password.clear();
    }
    if (password.empty()) {
        showStop(msg::kInvalidPassword);
    }
    return password;
}

bool CMyVornBDDoc::EncryptDocumentFile(FILE* stream, const std::string& password) {
    // Any nonzero result is a failure.
    if (EncryptConfigFile(stream, password.c_str()) != 0) {
        userInteraction().showMessage(msg::kEncryptFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::None);
        return false;
    }
    return true;
}

bool CMyVornBDDoc::checkedDocumentText(std::string* text) {
    // Nothing is written that would not open again as the same configuration.
    auto checked = vorn::recordText(*record_);
    // The message carries the reason from recordText.
    if (!checked) {
        showStop("The configuration cannot be saved: " + checked.status().message(),
                 MsgOwner::MainWindow);
        return false;
    }
    *text = checked.take();
    return true;
}

bool CMyVornBDDoc::OnSaveDocument(const std::string& path) {
    std::string newPassword = password_;
    bool plain = false;
    // Protection is chosen here: the working file is plain and needs a Yes for its secrets; a new
    // path asks for a new password; the current path keeps the held password, staying plain when
    // it is empty.
    if (isWorkingFile(path)) {
        plain = true; // the working file stays plain XML: the next start reads it so
        newPassword.clear();
        if (!confirmPlainSecrets(path, *record_)) {
            return false;
        }
    } else if (path != currentFilePath_) {
        newPassword = PromptNewPassword();
        if (newPassword.empty()) {
            return false;
        }
    } else if (newPassword.empty()) {
        plain = true; // opened without a password: the open reads it back as plain text
    }
    // Cleanses the password on every return from here on.
    struct Wiper {
        std::string& s;
        ~Wiper() { wipe(s); }
    } wipeNewPassword{newPassword};
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // A path that exists but is not a regular file (a folder, a device) is refused, as is a
    // read-only one.
    bool replaceable = !fs::exists(status) || fs::is_regular_file(status);
    if (!replaceable || files::isReadOnly(path)) {
        userInteraction().showMessage(msg::kOpenForWriteFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::MainWindow);
        return false;
    }
    std::string text;
    if (!checkedDocumentText(&text)) {
        return false;
    }
    // Encrypted in memory: the plain text never reaches a file unless the file is plain.
    const StoredFileKind kind = plain ? StoredFileKind::Plain : StoredFileKind::Document;
    auto bytes = vorn::encodeStored(kind, text, newPassword);
    struct TextWiper {
        std::string& s;
        ~TextWiper() { wipe(s); }
    } wipeText{text};
    if (!bytes) {
        userInteraction().showMessage(msg::kEncryptFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::None);
        return false;
    }
    // The encoded bytes are cleansed too, since they hold the plain text when the file is plain.
    struct ByteWiper {
        std::vector<unsigned char>& b;
        ~ByteWiper() { OPENSSL_cleanse(b.data(), b.size()); }
    } wipeBytes{bytes.value()};

    // Locked while it is checked and replaced; never locked while a question is open.
    auto lock = files::lockForUpdate(path);
    // The digest is checked only when saving over the opened file with a known digest. The lock is
    // released before the question, so no lock is held while a box is open, and it is taken again
    // only after a Yes.
    if (lock && lock.value().exists() && path == currentFilePath_ && !knownDigest_.empty() &&
        lock.value().digest() != knownDigest_) {
        lock.value().release();
        if (userInteraction().showMessage(
                "The file \"" + path + "\" was changed by another program since it was opened "
                "or saved here. Replace it with this configuration?",
                msg::kWarningCaption, MsgButtons::YesNo, MsgIcon::Warning,
                MsgOwner::MainWindow) != MsgResult::Yes) {
            return false;
        }
        lock = files::lockForUpdate(path);
    }
    if (!lock) {
        showStop(lock.status().message(), MsgOwner::MainWindow);
        return false;
    }
    // The file holds this configuration already, under the same protection: left alone.
    if (lock.value().exists() && path == currentFilePath_ && newPassword == password_) {
        std::string held = password_;
        auto stored = vorn::decodeStored(lock.value().bytes(),
                                         [&held]() -> std::optional<std::string> { return held; });
        wipe(held);
        if (stored && stored.value().kind == kind && stored.value().xml == text) {
            lock.value().release();
            knownDigest_ = files::fileDigest(path);
            SetModifiedFlag(false);
            return true;
        }
    }
    files::WriteOptions options;
    options.expected = &lock.value();
    options.warn = [](const std::string& note) { userInteraction().statusMessage(note); };
    options.faults = faults_;
    vorn::Status written = files::writeFile(path, bytes.value().data(), bytes.value().size(), options);
    // The lock is released whether or not the write succeeded.
    lock.value().release();
    if (!written) {
        // I/O faults are shown with the path and reason. Any other fault shows the generic message
        // and puts the detail in the status bar.
        if (written.fault() == vorn::Fault::Io) {
            showStop("Failed to write \"" + path + "\": " + written.message(), MsgOwner::MainWindow);
        } else {
            userInteraction().showMessage(msg::kOpenForWriteFailed, "", MsgButtons::Ok,
                                          MsgIcon::None, MsgOwner::MainWindow);
            userInteraction().statusMessage(written.message());
        }
        return false;
    }
    // Digest, password and path change only after a successful write.
    knownDigest_ = files::fileDigest(path);
    wipe(password_);
    password_ = newPassword;
    currentFilePath_ = path;
    SetModifiedFlag(false);
    return true;
}

void CMyVornBDDoc::OnCloseDocument() {
    // Nulled after closing, so a second call, as from the destructor, does nothing.
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

bool CMyVornBDDoc::OnFileSave() {
    if (!ConfirmUnappliedChanges()) {
        return false;
    }
    return DoFileSave();
}

bool CMyVornBDDoc::OnFileSaveAs() {
    if (!ConfirmUnappliedChanges()) {
        return false;
    }
    // An empty path is handed to DoSave.
    return DoSave("");
}

#include "app/document.h"

#include "app/files.h"
#include "app/messages.h"
#include "port/user_interaction.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "xml/reader.h"
#include "xml/scanner.h"
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void showStop(const std::string& text, MsgOwner owner = MsgOwner::None) {
    userInteraction().showMessage(text, "", MsgButtons::Ok, MsgIcon::Error, owner);
}

void wipe(std::string& s) {
    if (!s.empty()) {
        OPENSSL_cleanse(s.data(), s.size());
    }
    s.clear();
}

const SchemaElement* rootElements() {
    return kComplexTypes[kRootComplexType].elements;
}

// The path below the root of the element written on `line` of a document in the writer's
// form (one element per line, four spaces per level).
std::string elementPathAtLine(const std::string& text, int line) {
    std::vector<std::string> stack;
    std::istringstream in(text);
    std::string current;
    for (int n = 1; std::getline(in, current); ++n) {
        std::size_t indent = current.find_first_not_of(' ');
        if (indent == std::string::npos || current[indent] != '<' ||
            current.compare(indent, 2, "</") == 0) {
            continue;
        }
        std::size_t depth = indent / 4;
        std::size_t nameEnd = current.find_first_of(" />", indent + 1);
        std::string name = current.substr(indent + 1, nameEnd - indent - 1);
        stack.resize(depth);
        stack.push_back(name);
        if (n == line) {
            std::string path;
            for (std::size_t i = 1; i < stack.size(); ++i) {
                path += (i > 1 ? "/" : "") + stack[i];
            }
            return path.empty() ? name : path;
        }
    }
    return "";
}

struct LogLines {
    std::vector<std::string> lines;
    static void collect(void* self, const char* line) {
        static_cast<LogLines*>(self)->lines.emplace_back(line);
    }
};

} // namespace

CMyVornBDDoc::CMyVornBDDoc(fs::path startDirectory, ConfigurationRecord* record)
    : startDirectory_(std::move(startDirectory)), record_(record) {
    openErrorLog(startDirectory_.c_str());
    std::memset(record_, 0, sizeof *record_);
    std::memset(csvRows_, 0, sizeof csvRows_);
    std::memset(csvLines_, 0, sizeof csvLines_);
}

CMyVornBDDoc::~CMyVornBDDoc() {
    OnCloseDocument();
    closeErrorLog();
    wipe(password_);
}

fs::path CMyVornBDDoc::workingFilePath() const {
    fs::path exact = startDirectory_ / "VornCfg.xml";
    std::error_code ec;
    if (fs::exists(exact, ec)) {
        return exact;
    }
    // The working file under another letter case of its name.
    for (const fs::directory_entry& e : fs::directory_iterator(startDirectory_, ec)) {
        if (files::samePathIgnoringCase(e.path(), exact)) {
            return e.path();
        }
    }
    return exact;
}

bool CMyVornBDDoc::isWorkingFile(const std::string& path) const {
    return files::samePathIgnoringCase(path, startDirectory_ / "VornCFG.xml");
}

bool CMyVornBDDoc::ConfirmUnappliedChanges() {
    UserInteraction& ui = userInteraction();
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
    SetModifiedFlag(false);
    setPathName("");
    return true;
}

bool CMyVornBDDoc::OnOpenDocument(const std::string& path) {
    if (!ConfirmUnappliedChanges()) {
        return false;
    }
    bool working = isWorkingFile(path);
    if (!checkReadable(path)) {
        return false;
    }
    std::string password;
    if (!working && !userInteraction().askPassword(PasswordPurpose::Existing, &password)) {
        return false;
    }
    // Everything is read into scratch space: the open document changes only on success.
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        checkReadable(path);
        wipe(password);
        return false;
    }
    stream_ = stream;
    auto buffer = std::make_unique<char[]>(kDocumentReadBuffer);
    std::size_t length = kDocumentReadBuffer;
    auto scratch = std::make_unique<ConfigurationRecord>();
    std::memset(scratch.get(), 0, sizeof *scratch);
    bool ok = false;
    if (!ReadDocumentText(stream_, password, buffer.get(), &length)) {
        showStop(msg::kInvalidPassword);
    } else if (length == 0) {
        ok = false; // an empty file was reported by ReadDocumentText
    } else if (!ParseDocumentText(buffer.get(), length, scratch.get())) {
        showStop(msg::kParsingErrorDetail);
    } else {
        ok = true;
    }
    OPENSSL_cleanse(buffer.get(), kDocumentReadBuffer);
    std::fclose(stream_);
    stream_ = nullptr;
    if (!ok) {
        wipe(password);
        return false;
    }
    std::memcpy(record_, scratch.get(), sizeof *record_);
    OPENSSL_cleanse(scratch.get(), sizeof *scratch);
    wipe(password_);
    password_ = working ? std::string() : password;
    wipe(password);
    currentFilePath_ = path;
    userInteraction().documentChanged();
    return true;
}

bool CMyVornBDDoc::ReadDocumentText(FILE* stream, const std::string& password, char* buffer,
                                    std::size_t* length) {
    std::size_t capacity = *length;
    std::rewind(stream);
    std::size_t n = std::fread(buffer, 1, capacity, stream);
    *length = n;
    if (n == 0) {
        showStop(msg::kReadFailed);
        return true;
    }
    if (password.empty()) {
        if (n >= capacity) { // no room for the terminating zero: the text does not fit
            *length = 0;
            showStop(msg::kReadFailed);
            return true;
        }
        buffer[n] = '\0';
        return true;
    }
    std::size_t textLength = 0;
    if (DecryptConfigFile(stream, password.c_str(), buffer, capacity, &textLength) != 0) {
        userInteraction().showMessage(msg::kDecryptFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::None);
        return false;
    }
    *length = textLength;
    return true;
}

bool CMyVornBDDoc::ParseDocumentText(const char* buffer, std::size_t length,
                                     ConfigurationRecord* record) {
    if (buffer == nullptr || length == 0) {
        return true;
    }
    int result = parseXmlDocument(buffer, length, record, kRecordSize, kComplexTypes, kSimpleTypes,
                                  kEnumEntries);
    if (result != kRootComplexType) {
        showStop(msg::kParsingError);
        return false;
    }
    return true;
}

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
    if (EncryptConfigFile(stream, password.c_str()) != 0) {
        userInteraction().showMessage(msg::kEncryptFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::None);
        return false;
    }
    return true;
}

bool CMyVornBDDoc::checkedDocumentText(std::string* text) {
    *text = writeXmlString(rootElements(), kRootName, record_);
    // Nothing is written that this program could not open again.
    auto scratch = std::make_unique<ConfigurationRecord>();
    std::memset(scratch.get(), 0, sizeof *scratch);
    LogLines log;
    void* previousContext = nullptr;
    XmlLogObserver previous = errorLogObserver(&previousContext);
    setErrorLogObserver(&LogLines::collect, &log);
    setErrorLogMuted(true);
    int result = parseXmlDocument(text->data(), text->size(), scratch.get(), kRecordSize,
                                  kComplexTypes, kSimpleTypes, kEnumEntries);
    setErrorLogMuted(false);
    setErrorLogObserver(previous, previousContext);
    OPENSSL_cleanse(scratch.get(), sizeof *scratch);
    if (result == kRootComplexType) {
        return true;
    }
    std::string complaint = "the value is not valid";
    std::string where;
    if (!log.lines.empty()) {
        const std::string& first = log.lines.front(); // "[xmlParser]:Line N, message\n"
        std::size_t lineAt = first.find("Line ");
        std::size_t comma = first.find(", ", lineAt);
        if (lineAt != std::string::npos && comma != std::string::npos) {
            where = elementPathAtLine(*text, std::atoi(first.c_str() + lineAt + 5));
            complaint = first.substr(comma + 2);
            while (!complaint.empty() && complaint.back() == '\n') {
                complaint.pop_back();
            }
        }
    }
    wipe(*text);
    showStop("The configuration cannot be saved: " + (where.empty() ? "" : where + ": ") +
                 complaint,
             MsgOwner::MainWindow);
    return false;
}

bool CMyVornBDDoc::OnSaveDocument(const std::string& path) {
    std::string newPassword = password_;
    bool plain = false;
    if (isWorkingFile(path)) {
        plain = true; // the working file stays plain XML: the next start reads it so
        newPassword.clear();
    } else if (path != currentFilePath_) {
        newPassword = PromptNewPassword();
        if (newPassword.empty()) {
            return false;
        }
    } else if (newPassword.empty()) {
        plain = true; // opened without a password: the open reads it back as plain text
    }
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    bool replaceable = !fs::exists(status) || fs::is_regular_file(status);
    if (!replaceable || files::isReadOnly(path)) {
        userInteraction().showMessage(msg::kOpenForWriteFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::MainWindow);
        wipe(newPassword);
        return false;
    }
    std::string text;
    if (!checkedDocumentText(&text)) {
        wipe(newPassword);
        return false;
    }
    files::AtomicFile file;
    std::string error;
    if (!file.open(path, &error)) {
        userInteraction().showMessage(msg::kOpenForWriteFailed, "", MsgButtons::Ok, MsgIcon::None,
                                      MsgOwner::MainWindow);
        wipe(text);
        wipe(newPassword);
        return false;
    }
    // The text written is the text just checked.
    stream_ = file.stream();
    bool ok = std::fwrite(text.data(), 1, text.size(), stream_) == text.size() &&
              std::fflush(stream_) == 0;
    wipe(text);
    if (!ok) {
        error = files::reason(errno != 0 ? errno : EIO);
        stream_ = nullptr;
        file.abort();
        showStop("Failed to write \"" + path + "\": " + error, MsgOwner::MainWindow);
        wipe(newPassword);
        return false;
    }
    if (!plain && !EncryptDocumentFile(stream_, newPassword)) {
        stream_ = nullptr;
        file.abort();
        wipe(newPassword);
        return false;
    }
    stream_ = nullptr;
    if (!file.commit(&error)) {
        showStop("Failed to write \"" + path + "\": " + error, MsgOwner::MainWindow);
        wipe(newPassword);
        return false;
    }
    wipe(password_);
    password_ = newPassword;
    wipe(newPassword);
    currentFilePath_ = path;
    SetModifiedFlag(false);
    return true;
}

void CMyVornBDDoc::OnCloseDocument() {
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
    return DoSave("");
}

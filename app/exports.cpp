// Default and bulk export: the record as export files for the phones, written in the export
// folder (the start directory unless another was chosen). The XML never touches the disk in
// plain text: it is produced in memory, encrypted in memory and written atomically, so a
// failure keeps the previous export file.
#include "app/bulk_export.h"
#include "app/document.h"
#include "app/files.h"
#include "app/messages.h"
#include "port/user_interaction.h"
#include "schema/path.h"
#include "store/transform.h"
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUsernameOffset = 252;
constexpr std::size_t kPasswordOffset = 285;
constexpr std::size_t kCredentialSize = 33;
constexpr std::size_t kProblemsListed = 10;

void showSuccess(const char* text) {
    userInteraction().showMessage(text, msg::kSuccessCaption, MsgButtons::Ok, MsgIcon::None,
                                  MsgOwner::None);
}

void showStopOwned(const char* text) {
    userInteraction().showMessage(text, "", MsgButtons::Ok, MsgIcon::Error, MsgOwner::MainWindow);
}

void showExportFailure(const fs::path& target, const std::string& reason) {
    userInteraction().showMessage(std::string(msg::kExportFailed) + target.string() + ": " + reason,
                                  "", MsgButtons::Ok, MsgIcon::None, MsgOwner::None);
}

std::string bulkReport(const BulkResult& r) {
    std::string text =
        std::to_string(r.written) + " of " + std::to_string(r.rows) + " files were written.";
    std::size_t listed = 0;
    for (const BulkProblem& p : r.problems) {
        if (listed == kProblemsListed) {
            text += "\nand " + std::to_string(r.problems.size() - listed) + " more";
            break;
        }
        text += "\nLine " + std::to_string(p.line) + ", MAC \"" + p.mac + "\": " + p.reason;
        ++listed;
    }
    if (r.truncated) {
        text += "\nOnly the first " + std::to_string(kCsvMaxRows) +
                " phones of the list were exported; the rest of the file was not read.";
    }
    return text;
}

} // namespace

bool CMyVornBDDoc::OnDefaultExport() {
    if (!ConfirmUnappliedChanges()) {
        return false;
    }
    fs::path target = exportFolder() / "WLANDefault.xml";
    std::string reason;
    if (!writeExportFile(record_, target, true, true, &reason)) {
        showExportFailure(target, reason);
        return false;
    }
    showSuccess(msg::kDefaultExportDone);
    return true;
}

int CMyVornBDDoc::ReadBulkCsv(const std::string& path, BulkResult* result) {
    std::memset(csvRows_, 0, sizeof csvRows_);
    std::memset(csvLines_, 0, sizeof csvLines_);
    csvRowCount_ = 0;
    *result = BulkResult{};
    BulkCsvReader reader;
    switch (reader.open(path)) {
    case BulkCsvReader::OpenResult::NotFound:
        showStopOwned(msg::kCsvNotFound);
        return 0;
    case BulkCsvReader::OpenResult::BadHeader:
        showStopOwned(msg::kCsvFormat);
        return 0;
    case BulkCsvReader::OpenResult::Ok:
        break;
    }
    CsvEntry entry;
    while (reader.next(&entry)) {
        if (result->rows == kCsvMaxRows) {
            result->truncated = true;
            break;
        }
        ++result->rows;
        if (!entry.refusal.empty()) {
            result->problems.push_back({entry.line, entry.macText, entry.refusal});
            continue;
        }
        csvRows_[csvRowCount_] = entry.row;
        csvLines_[csvRowCount_] = entry.line;
        ++csvRowCount_;
    }
    OPENSSL_cleanse(&entry.row, sizeof entry.row);
    return csvRowCount_;
}

bool CMyVornBDDoc::ExportForRow(const CsvRow& row, std::string* reason) {
    // Many files in a row: the folder is opened once and flushed to disk once, after the last.
    if (bulkFolder_ == nullptr || bulkFolder_->path() != exportFolder()) {
        bulkFolder_ = std::make_unique<files::Folder>(exportFolder());
    }
    return exportPhone(record_, row, *bulkFolder_, true, reason);
}

bool CMyVornBDDoc::OnBulkExport(const std::string& csvPath) {
    if (!ConfirmUnappliedChanges()) {
        return false;
    }
    UserInteraction& ui = userInteraction();
    std::string path = csvPath;
    if (path.empty() && (!ui.askOpenPath(msg::kCsvFilter, &path) || path.empty())) {
        return false;
    }
    BulkResult result;
    int n = ReadBulkCsv(path, &result);
    if (n == 0 && result.rows == 0) {
        lastBulk_ = result;
        return false; // nothing to export; any message has been shown
    }
    // The phones' credentials pass through the record; it gets its own back afterwards.
    unsigned char savedUsername[kCredentialSize];
    unsigned char savedPassword[kCredentialSize];
    std::memcpy(savedUsername, record_->bytes + kUsernameOffset, kCredentialSize);
    std::memcpy(savedPassword, record_->bytes + kPasswordOffset, kCredentialSize);

    ui.progressBegin(msg::kProgressCaption, msg::kProgressText, n);
    for (int i = 0; i < n; ++i) {
        std::string reason;
        if (ExportForRow(csvRows_[i], &reason)) {
            ++result.written;
        } else {
            result.problems.push_back({csvLines_[i], csvRows_[i].mac, reason});
        }
        ui.progressStep(i + 1);
    }
    ui.progressEnd();
    bulkFolder_.reset();
    std::string syncError;
    if (result.written > 0 && !files::syncFolder(exportFolder(), &syncError)) {
        result.problems.push_back({0, "", "the files could not be flushed to disk: " + syncError});
        result.written = 0;
    }

    std::memcpy(record_->bytes + kUsernameOffset, savedUsername, kCredentialSize);
    std::memcpy(record_->bytes + kPasswordOffset, savedPassword, kCredentialSize);
    OPENSSL_cleanse(savedUsername, sizeof savedUsername);
    OPENSSL_cleanse(savedPassword, sizeof savedPassword);
    OPENSSL_cleanse(csvRows_, sizeof csvRows_);

    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const BulkProblem& a, const BulkProblem& b) { return a.line < b.line; });
    lastBulk_ = result;
    if (result.problems.empty() && !result.truncated) {
        showSuccess(msg::kBulkExportDone);
        return true;
    }
    ui.showMessage(bulkReport(result), msg::kProgressCaption, MsgButtons::Ok, MsgIcon::Warning,
                   MsgOwner::MainWindow);
    return false;
}

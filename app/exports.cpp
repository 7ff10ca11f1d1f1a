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
#include <chrono>
#include <cstring>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProblemsListed = 10;
// How long an export waits for another writer of the folder (a command-line run) to finish.
constexpr std::chrono::seconds kExportLockWait{5};

void showSuccess(const char* text) {
    userInteraction().showMessage(text, msg::kSuccessCaption, MsgButtons::Ok, MsgIcon::None,
                                  MsgOwner::None);
}

void showStopOwned(const char* text) {
    userInteraction().showMessage(text, "", MsgButtons::Ok, MsgIcon::Error, MsgOwner::MainWindow);
}

// `reason` names the file.
void showExportFailure(const std::string& reason) {
    userInteraction().showMessage(std::string(msg::kExportFailed) + reason, "", MsgButtons::Ok,
                                  MsgIcon::None, MsgOwner::None);
}

// "2 created, 1 unchanged": what the run did, each action with its count.
std::string actionCounts(const BulkResult& r) {
    std::string text;
    const std::pair<int, const char*> actions[] = {
        {r.created, "created"}, {r.updated, "updated"}, {r.unchanged, "unchanged"}};
    for (const auto& [n, name] : actions) {
        if (n != 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + name;
        }
    }
    return text;
}

std::string bulkReport(const BulkResult& r) {
    std::string actions = actionCounts(r);
    std::string text = std::to_string(r.written) + " of " + std::to_string(r.rows) +
                       " files were written" + (actions.empty() ? "" : ": " + actions) +
                       (r.interrupted ? "; the export was cancelled." : ".");
    std::size_t listed = 0;
    for (const BulkProblem& p : r.problems) {
        if (listed == kProblemsListed) {
            text += "\nand " + std::to_string(r.problems.size() - listed) + " more";
            break;
        }
        text += "\nLine " + std::to_string(p.line) + ", MAC \"" + p.mac + "\": " + p.reason;
        ++listed;
    }
    for (const BulkProblem& w : r.warnings) {
        if (listed == kProblemsListed) {
            break;
        }
        text +=
            "\nLine " + std::to_string(w.line) + ", MAC \"" + w.mac + "\": warning: " + w.reason;
        ++listed;
    }
    if (!r.warnings.empty()) {
        text += "\n" + std::to_string(r.warnings.size()) +
                (r.warnings.size() == 1 ? " row was" : " rows were") + " exported with a warning.";
    }
    for (const std::string& note : r.notes) {
        text += "\n" + note + ".";
    }
    if (r.interrupted) {
        text += "\nThe export was cancelled; the rows after these were not exported.";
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
    std::vector<std::string> notes;
    vorn::ExportFileOptions options;
    options.faults = faults_;
    options.warn = [&](const std::string& note) { notes.push_back(note); };
    options.lock.wait = kExportLockWait;
    files::Action action = files::Action::Created;
    options.action = &action;
    vorn::Status s = vorn::writeExportFile(*record_, target, options);
    notes.push_back("WLANDefault.xml: " + std::string(files::actionName(action)));
    if (!s) {
        showExportFailure(s.message());
        return false;
    }
    for (const std::string& note : notes) {
        userInteraction().statusMessage(note);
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
    CsvOptions csvOptions;
    csvOptions.faults = faults_;
    switch (reader.open(path, csvOptions)) {
    case BulkCsvReader::OpenResult::NotFound:
        showStopOwned(msg::kCsvNotFound);
        return 0;
    case BulkCsvReader::OpenResult::BadHeader: {
        std::string text = std::string(msg::kCsvFormat) + "\n" + reader.headerError();
        showStopOwned(text.c_str());
        return 0;
    }
    case BulkCsvReader::OpenResult::BadColumn: {
        std::string text = std::string(msg::kCsvFormat) + "\n" + reader.columnError();
        showStopOwned(text.c_str());
        return 0;
    }
    case BulkCsvReader::OpenResult::ReadError:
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
    if (reader.failed()) {
        // Half a list is not the list: nothing is exported.
        OPENSSL_cleanse(csvRows_, sizeof csvRows_);
        csvRowCount_ = 0;
        *result = BulkResult{};
        std::string text = msg::kCsvReadFailed + std::to_string(reader.failedLine()) + ": " +
                           files::reason(reader.error());
        showStopOwned(text.c_str());
        return 0;
    }
    return csvRowCount_;
}

bool CMyVornBDDoc::ExportForRow(const CsvRow& row, std::string* reason) {
    // The row's values go into a copy: the open configuration never holds a phone's
    // credentials.
    auto work = std::make_unique<ConfigurationRecord>(*record_);
    vorn::applyRow(work.get(), row);
    vorn::Status s =
        vorn::writeExportFile(*work, exportFolder() / ("WLAN" + std::string(row.mac) + ".xml"));
    OPENSSL_cleanse(work.get(), sizeof *work);
    if (!s) {
        *reason = s.message();
        return false;
    }
    return true;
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
    // The list is read once to size the progress window and to report a list that cannot be
    // used; the export itself is the one engine of every bulk run, on a copy of the record.
    BulkResult result;
    int n = ReadBulkCsv(path, &result);
    OPENSSL_cleanse(csvRows_, sizeof csvRows_);
    if (n == 0 && result.rows == 0) {
        lastBulk_ = result;
        return false; // nothing to export; any message has been shown
    }
    BulkCsvReader reader;
    CsvOptions csvOptions;
    csvOptions.faults = faults_;
    if (reader.open(path, csvOptions) != BulkCsvReader::OpenResult::Ok) {
        showStopOwned(msg::kCsvNotFound); // the list went away since it was read
        return false;
    }
    BulkRunOptions options;
    options.folder = exportFolder();
    options.jobs = 1;
    options.maxRows = kCsvMaxRows;
    options.progressIntervalMs = 0;
    options.queueLimit = 4; // the progress bar follows the files made, not the rows read
    options.faults = faults_;
    int shown = 0;
    options.lock.wait = kExportLockWait; // another writer of the folder: a short wait
    options.lock.warn = [&](const std::string& note) { ui.statusMessage(note); };
    options.progress = [&](double, long rows, long) {
        shown = static_cast<int>(std::min<long>(rows, n));
        ui.progressStep(shown);
    };
    options.cancelled = [&] { return ui.progressCancelled(); };

    ui.progressBegin(msg::kProgressCaption, msg::kProgressText, n);
    BulkRunResult run;
    vorn::Status s = runBulkExport(*record_, reader, options, &run);
    if (shown < n && !run.interrupted) {
        ui.progressStep(n);
    }
    ui.progressEnd();
    if (!s) {
        showExportFailure(s.message());
        return false;
    }
    // A cancelled export counts the files written against the whole list.
    if (!run.interrupted) {
        result.rows = static_cast<int>(run.rows);
    }
    result.written = static_cast<int>(run.written);
    result.created = static_cast<int>(run.created);
    result.updated = static_cast<int>(run.updated);
    result.unchanged = static_cast<int>(run.unchanged);
    result.truncated = run.truncated;
    result.interrupted = run.interrupted;
    result.problems.clear();
    for (const BulkRowFailure& f : run.failures) {
        result.problems.push_back({f.line, f.mac, f.reason});
    }
    for (const BulkRowWarning& w : run.warnings) {
        result.warnings.push_back({w.line, w.mac, w.text});
    }
    for (const std::string& note : run.notes) {
        ui.statusMessage(note);
    }
    result.notes = run.notes;
    lastBulk_ = result;
    bool clean = result.problems.empty() && !result.truncated && !result.interrupted;
    if (std::string actions = actionCounts(result); !actions.empty()) {
        ui.statusMessage("Export files: " + actions);
    }
    if (clean && result.warnings.empty() && result.notes.empty()) {
        showSuccess(msg::kBulkExportDone);
        return true;
    }
    // Every file written, some with a warning: the report says which, in place of the
    // success message.
    ui.showMessage(bulkReport(result), msg::kProgressCaption, MsgButtons::Ok, MsgIcon::Warning,
                   MsgOwner::MainWindow);
    return clean;
}

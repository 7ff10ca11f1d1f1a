// Export files for the phones: the one engine behind the window's Default and Bulk Export and
// the command-line tool's export-default and bulk.
//
// A bulk run streams the rows of a list: the calling thread reads and checks rows, worker
// threads (each on its own copy of the configuration) make the files' bytes in memory, and one
// publishing thread writes them into the export folder in batches (files of a batch on disk
// together, then renamed, then the folder flushed). The files are the same bytes for any
// number of threads.
#pragma once

#include "app/bulk_csv.h"
#include "app/files.h"
#include "schema/schema.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The export file's bytes for the record (the XML is written and encrypted in memory, never
// copied); 0, or the encryption's result code.
int makeRecordExport(const ConfigurationRecord* record, std::vector<unsigned char>* out);

namespace vorn {

// Writes the record as one export file (WLANDefault.xml) into an export folder.
Status writeExportFile(const ConfigurationRecord& record, const std::filesystem::path& target,
                       std::optional<mode_t> mode = std::nullopt,
                       const std::function<void(const std::string&)>& warn = {});

// Puts one row's values into `work`: Profile1's Username and Password.
void applyRow(ConfigurationRecord* work, const CsvRow& row);

} // namespace vorn

struct BulkRowFailure {
    long line;
    std::string mac;
    std::string reason;
    bool refused;          // refused by the checks, or failed while writing
    const char* code = ""; // a RowCode (app/bulk_csv.h)
};

struct BulkRunResult {
    long rows = 0;                        // data rows read
    long written = 0;                     // files published (or, in a dry run, made)
    bool truncated = false;               // stopped at maxRows with more rows in the list
    bool interrupted = false;             // stopped by `cancelled`
    std::vector<BulkRowFailure> failures; // in line order
    std::vector<std::string> notes;       // warnings about the run as a whole
};

struct BulkRunOptions {
    std::filesystem::path folder;
    int jobs = 1;
    bool dryRun = false; // everything but the writing of files
    long maxRows = 0;    // 0: no limit
    std::optional<mode_t> mode;
    // Called from the calling thread; with a zero interval after every row.
    std::function<void(double fraction, long rows, long written)> progress;
    int progressIntervalMs = 100;
    // Rows read ahead of the files made: small when progress should follow the files.
    std::size_t queueLimit = 1024;
    // Polled from the calling thread: true stops the run (rows in flight are finished).
    std::function<bool()> cancelled;
};

// Streams every row of an opened list. Fails only when the folder cannot be used; row
// failures are in the result.
vorn::Status runBulkExport(const ConfigurationRecord& base, BulkCsvReader& reader,
                           const BulkRunOptions& options, BulkRunResult* result);

// One export file per phone: the shared step of the window's Bulk Export and the command-line
// tool, and the command-line tool's streaming run over any number of rows on several threads.
#pragma once

#include "app/bulk_csv.h"
#include "app/files.h"
#include "schema/schema.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The export file's bytes for the record (the XML is written and encrypted in memory, never
// copied); 0, or the encryption's result code.
int makeRecordExport(const ConfigurationRecord* record, std::vector<unsigned char>* out);

// Writes the record as an export file at `target`, atomically (made in memory: the XML never
// touches the disk in plain text). Without `durable` the caller syncs the folder at the end;
// without `write` everything but the file is done.
bool writeExportFile(const ConfigurationRecord* record, const std::filesystem::path& target,
                     bool durable, bool write, std::string* reason);

// Puts the row's credentials into Profile1 of `work` and writes "WLAN<MAC>.xml" in `folder`
// (not durable: the caller flushes the folder after the last file); without `write` everything
// but the file is done.
bool exportPhone(ConfigurationRecord* work, const CsvRow& row, files::Folder& folder, bool write,
                 std::string* reason);

struct BulkRowFailure {
    long line;
    std::string mac;
    std::string reason;
    bool refused; // refused by the checks, or failed while writing
};

struct BulkRunResult {
    long rows = 0;
    long written = 0;
    std::vector<BulkRowFailure> failures; // in line order
};

struct BulkRunOptions {
    std::filesystem::path folder;
    int jobs = 1;
    bool dryRun = false; // everything but the writing of files
    std::function<void(double fraction, long rows, long written)> progress;
};

// Streams every row of an opened list; each thread works on its own copy of `base`. The files
// are the same bytes for any number of threads.
void runBulkExport(const ConfigurationRecord& base, BulkCsvReader& reader,
                   const BulkRunOptions& options, BulkRunResult* result);

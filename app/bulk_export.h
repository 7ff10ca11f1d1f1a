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
#include "app/faults.h"
#include "app/files.h"
#include "schema/schema.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The export file's bytes for the record (the XML is written and encrypted in memory, never
// copied); 0, or the encryption's result code.
int makeRecordExport(const ConfigurationRecord* record, std::vector<unsigned char>* out);

namespace vorn {

// Writes the record as one export file (WLANDefault.xml) into an export folder.
Status writeExportFile(const ConfigurationRecord& record, const std::filesystem::path& target,
                       std::optional<mode_t> mode = std::nullopt,
                       const std::function<void(const std::string&)>& warn = {},
                       FaultInjector* faults = nullptr);

struct ExportFileOptions {
    std::optional<mode_t> mode;
    std::function<void(const std::string&)> warn;
    bool force = false;              // written even when the file holds the same bytes
    files::FolderLockOptions lock;   // the folder's writer lock, held while writing
    files::Action* action = nullptr; // what was done to the file
    FaultInjector* faults = nullptr; // tests: creations that fail, writes watched
};
// The same, holding the folder's lock, leaving a file with the same bytes alone.
Status writeExportFile(const ConfigurationRecord& record, const std::filesystem::path& target,
                       const ExportFileOptions& options);

// Puts one row's credentials into `work`: Profile1's Username and Password.
void applyRow(ConfigurationRecord* work, const CsvRow& row);

// Puts one row's values into `work`, a record made from `base` (possibly holding an earlier
// row's values): the credentials, and for each column the row's cell stored with the field's
// rules, or the configuration's value where the cell is empty. Fails with the field's message
// (prefixed with the column's number) when a cell is refused.
Status applyRow(const ConfigurationRecord& base, ConfigurationRecord* work, const CsvRow& row,
                const std::vector<std::string>& cells, const std::vector<const Field*>& columns);

// The one step that makes a row's export file: the row applied to `work` as above, then written
// and encrypted in memory. Afterwards `work` holds the phone's configuration.
Status makeRowFile(const ConfigurationRecord& base, ConfigurationRecord* work, const CsvRow& row,
                   const std::vector<std::string>& cells, const std::vector<const Field*>& columns,
                   std::vector<unsigned char>* bytes);

// The checks of a row's cells that need the configuration or the rows before it, made in list
// order before the row is exported:
// - every cell with its field's rules, and the check `set` makes before it writes: the value
//   must read back the same from the file (a text of blanks alone would read back as empty);
// - static addresses, judged on the address each phone ends up with in each enabled profile
//   (ProfileEnabled Yes, DHCPEnabled No; its cell, else the configuration's): an address given
//   by a cell that an earlier phone has, from a cell of the same column or inherited from the
//   configuration, refuses the row; phones that inherit the configuration's address together
//   are not refused but counted, and notes() warns once;
// - an IPAddress set while that profile's DHCPEnabled is Yes (in the configuration or in the
//   row) is warned about.
class RowChecker {
  public:
    RowChecker(const ConfigurationRecord& base, const std::vector<const Field*>& columns);
    ~RowChecker();
    RowChecker(const RowChecker&) = delete;
    RowChecker& operator=(const RowChecker&) = delete;
    // Sets the entry's refusal, or adds its warnings.
    void check(CsvEntry* entry);
    // Warnings about the rows checked so far as a whole ("12 phones inherit 10.0.0.5 with DHCP
    // off"), for the end of a run.
    std::vector<std::string> notes() const;

  private:
    // A profile's static address: its fields, their columns (-1: none), and the phones that
    // inherit the configuration's address.
    struct Profile {
        const Field* address = nullptr;
        const Field* dhcp = nullptr;
        const Field* enabled = nullptr;
        int addressColumn = -1;
        int dhcpColumn = -1;
        int enabledColumn = -1;
        std::string baseEnabled; // the configuration's ProfileEnabled and DHCPEnabled
        std::string baseDhcp;
        uint32_t inherited = 0; // the configuration's address (0: none)
        long inheritors = 0;
        long firstInheritor = 0; // the line of the first phone that inherits it
        long givenByCell = 0;    // the line of a cell that gave the same address first
    };
    bool readsBack(CsvEntry* entry);
    const ConfigurationRecord& base_;
    const std::vector<const Field*>& columns_;
    std::vector<int> dhcpColumn_;         // per column: the column of its DHCPEnabled, or -1
    std::vector<const Field*> dhcpField_; // per IPAddress column: its DHCPEnabled
    std::vector<std::unordered_map<uint32_t, long>> given_; // per IPAddress column: address -> line
    std::vector<Profile> profiles_;
    std::unique_ptr<ConfigurationRecord> scratch_; // a phone's record, for the read-back check
};

} // namespace vorn

struct BulkRowFailure {
    long line;
    std::string mac;
    std::string reason;
    bool refused;          // refused by the checks, or failed while writing
    const char* code = ""; // a RowCode (app/bulk_csv.h)
};

// A row that was exported but is worth a look.
struct BulkRowWarning {
    long line;
    std::string mac;
    std::string text;
};

// One row as it ended, handed to BulkRunOptions::rowDone in list order.
struct BulkRowDone {
    enum class Outcome { Written, Refused, Failed } outcome = Outcome::Written;
    long line = 0;
    std::string mac;
    files::Action action = files::Action::Created; // Written: what was done to the file
    const char* code = "ok";                       // a RowCode, or "ok"
    std::string message;
};

struct BulkRunResult {
    long rows = 0;                    // data rows read (interrupted: those done)
    long written = 0;                 // files holding this run's bytes (dry run: made)
    long created = 0;                 // of those: new files
    long updated = 0;                 //   replaced files, or mode or group set in place
    long unchanged = 0;               //   files left alone
    std::vector<std::string> removed; // strays removed by the prune (dry run: would be)
    std::string pruneNote;            // why the prune removed nothing, when it did not run
    std::vector<std::pair<std::string, std::string>> pruneRefused; // file, reason
    bool truncated = false;               // stopped at maxRows with more rows in the list
    bool interrupted = false;             // stopped by `cancelled`
    std::vector<BulkRowFailure> failures; // in line order
    std::vector<std::string> notes;       // warnings about the run as a whole
    std::vector<BulkRowWarning> warnings; // about single rows, in line order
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
    // Polled from the calling thread, also while the last files are made and renamed: true
    // stops the run. Rows in flight while reading are finished; once reading has ended, the
    // files not yet renamed into place are removed unpublished.
    std::function<bool()> cancelled;
    // Called from the publishing thread for each row whose file is on disk (in a dry run: made),
    // batch by batch, in line order within a batch.
    std::function<void(long line, const std::string& mac)> rowWritten;
    // Tests: thread starts and allocations that fail (see app/faults.h).
    vorn::FaultInjector* faults = nullptr;
    // Called for every row read, once it ended, in list order (from any of the run's threads,
    // one call at a time); rows dropped by a stop are not reported.
    std::function<void(const BulkRowDone&)> rowDone;
    // Every file is written, even one that holds the same bytes already.
    bool force = false;
    // The folder's writer lock (a dry run takes it shared).
    files::FolderLockOptions lock;
    // After a run that read the whole list with no refused or failed row and no stop, the
    // phone files no row names are removed with the rules of pruneStrays, at most `pruneMax`
    // of them (negative: a tenth of the rows, rounded up); over it, none.
    bool prune = false;
    long pruneMax = -1;
};

// Streams every row of an opened list (the reader's open says how the list is read: its
// CsvOptions choose UTF-8 and the letter case of the file names). Fails when the folder cannot
// be used, when a thread cannot be started ("cannot start a thread: ...") and when memory runs
// out ("out of memory"): then every thread has stopped, no temporary is left and nothing is
// allocated on the way out (what that path needs is made before the run). Row failures are in
// the result. A list that ends because its reader was stopped ends the run as interrupted.
vorn::Status runBulkExport(const ConfigurationRecord& base, BulkCsvReader& reader,
                           const BulkRunOptions& options, BulkRunResult* result);

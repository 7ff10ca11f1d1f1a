// Auditing a deployed export folder against a bulk list: for every row, whether the phone's file
// is there, decodes, and holds exactly the bytes a bulk run would write now; and which files in
// the folder no row asks for.
//
// A row's expected bytes come from the engine's own per-row step (makeRowFile) with the same row
// checks, so a verify agrees with a bulk run by construction. File names are compared without
// letter case. Only names of the form "WLAN" + 12 hexadecimal digits + ".xml" (letter case
// ignored) count as phone files: WLANDefault.xml, the file layer's temporaries and anything
// else are never strays.
#pragma once

#include "app/bulk_csv.h"
#include "app/bulk_export.h"
#include "app/faults.h"
#include "app/files.h"
#include "base/result.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

// A batch of more rows than this is checked by the threads (--jobs); a smaller one by the
// calling thread alone.
constexpr std::size_t kVerifyThreadThreshold = 256;

enum class VerifyState {
    Match,      // the file holds exactly what bulk would write
    Missing,    // no file of that name (in any letter case)
    Stale,      // the file decodes but differs: `differences` says where
    Unreadable, // the file cannot be read or does not decode (`reason`)
    Refused,    // bulk would refuse the row (`reason`); no file is expected
};

// One setting that differs; secrets are shown as "********" (or empty when empty).
struct SettingDifference {
    std::string path;
    std::string expected; // what bulk would write now
    std::string found;    // what the file holds
};

struct VerifyRow {
    long line = 0;
    std::string mac;  // the row's MAC as the file name spells it (or the echoed MAC if refused)
    std::string file; // the name found in the folder, else the name bulk would write
    VerifyState state = VerifyState::Missing;
    std::string reason;
    std::vector<SettingDifference> differences; // Stale: the settings, in document order
    std::vector<std::string> log; // the reader's lines about the file, "[xmlParser]:Line N, ..."
};

struct VerifyResult {
    long rowsRead = 0;
    std::vector<VerifyRow> rows;          // every data row, in line order
    std::vector<std::string> strays;      // phone files no row asks for, sorted
    std::vector<BulkRowWarning> warnings; // as bulk would warn
    bool truncated = false;               // stopped at maxRows with more rows in the list
    bool interrupted = false;             // stopped by `cancelled`
    int threads = 1;                      // the most threads that checked one batch
    // True when every row matches and there is no stray.
    bool matches() const;
    long count(VerifyState state) const;
};

struct VerifyOptions {
    int jobs = 1;                    // threads making the expected bytes
    long maxRows = 0;                // 0: no limit
    std::function<bool()> cancelled; // polled between batches of rows
    FaultInjector* faults = nullptr; // tests: failures injected (see app/faults.h)
    // The folder opened earlier (the path then only names it in messages).
    const files::Folder* folder = nullptr;
};

// Compares the folder with what bulk would write for `base` and the rows of the opened list.
// Fails only when the folder cannot be listed, a thread cannot be started or memory runs out
// (then the audit could not answer).
Result<VerifyResult> verifyFolder(const ConfigurationRecord& base, BulkCsvReader& reader,
                                  const std::filesystem::path& folder,
                                  const VerifyOptions& options = {});

struct PruneResult {
    std::vector<std::string> removed;
    struct Refusal {
        std::string name;
        std::string reason;
    };
    std::vector<Refusal> refused;
};

// Removes the named stray files from the folder with the export folder's rules: only names of
// the phone-file form; a symbolic link is removed itself (never what it points to) and only
// when it is the user's own (or root's); other links, folders and special files are refused.
PruneResult pruneStrays(const std::filesystem::path& folder,
                        const std::vector<std::string>& strays);
// The same in the folder opened earlier (`folder` only names it in messages).
PruneResult pruneStrays(const std::filesystem::path& folder, const std::vector<std::string>& strays,
                        const files::Folder* opened);

// True for "WLAN" + 12 hexadecimal digits + ".xml", letter case ignored.
bool isPhoneFileName(const std::string& name);

} // namespace vorn

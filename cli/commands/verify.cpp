// verify CONFIG CSV --out DIR [--json] [--prune]: whether a served folder holds exactly what
// bulk would write now for the list: missing, stale (which settings differ, secrets masked),
// unreadable files, refused rows, and stray phone files (--prune removes them after listing
// them). A question, as diff(1) answers one: 0 the folder matches (after --prune: once the
// strays are gone), 1 it does not, 2 trouble; with -q nothing is printed. The audit waits for a
// writer of the folder to finish (a shared lock, when it may open the lock file); --prune is
// a writer itself.
#include "app/verify.h"
#include "cli/json.h"
#include "cli/registry.h"

#include <openssl/crypto.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace vorn::cli {

namespace {

// hardware_concurrency may return 0, so the default number of jobs is at least 1. An empty
// csvSeparator lets the header decide the separator, and an empty macCase forces no letter case.
struct Args {
    std::string file, csv, out, csvEncoding = "auto", csvSeparator, macCase;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool json = false;
    bool prune = false;
    int wait = 60;
    bool noLock = false;
};

// These names serve as the JSON "state" values, as the per-state count keys and as the first
// column of the text report; a value outside the listed enumerators prints as "unreadable".
const char* stateName(VerifyState state) {
    switch (state) {
    case VerifyState::Match:
        return "match";
    case VerifyState::Missing:
        return "missing";
    case VerifyState::Stale:
        return "stale";
    case VerifyState::Unreadable:
        return "unreadable";
    case VerifyState::Refused:
        return "refused";
    }
    return "unreadable";
}

// The report is built by hand in a fixed key order: run details, the overall verdict, the row
// total, one count per state (for example "stale": 2), then every row, the strays and the removed
// names. "pruned" is an empty array when nothing was removed.
std::string reportJson(const Args& args, const VerifyResult& result, const PruneResult& pruned) {
    std::string json = "{\n  \"report\": \"vornbd-cli verify\",\n  \"report_version\": 1,\n";
    json += std::string("  \"tool_version\": \"") + VORNBD_VERSION + "\",\n";
    json += "  \"config\": " + jsonName(args.file) + ",\n";
    json += "  \"csv\": " + jsonName(args.csv) + ",\n";
    json += "  \"out\": " + jsonName(args.out) + ",\n";
    // "matches" is whatever the result reports and does not take pruning into account, while the
    // exit status does take the strays removed by --prune into account.
    json += std::string("  \"matches\": ") + (result.matches() ? "true" : "false") + ",\n";
    json += std::string("  \"interrupted\": ") + (result.interrupted ? "true" : "false") + ",\n";
    json += "  \"total_rows\": " + std::to_string(result.rowsRead) + ",\n";
    for (VerifyState s : {VerifyState::Match, VerifyState::Missing, VerifyState::Stale,
                          VerifyState::Unreadable, VerifyState::Refused}) {
        json +=
            std::string("  \"") + stateName(s) + "\": " + std::to_string(result.count(s)) + ",\n";
    }
    json += "  \"rows\": [";
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        const VerifyRow& r = result.rows[i];
        // Each row carries its CSV line, MAC, file name and state; "message" and "differences" are
        // added only when they are non-empty.
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"line\": " + std::to_string(r.line) +
                ", \"mac\": " + jsonLatin1(r.mac) + ", \"file\": " + jsonLatin1(r.file) +
                ", \"state\": \"" + stateName(r.state) + "\"";
        if (!r.reason.empty()) {
            json += ", \"message\": " + jsonLatin1(r.reason);
        }
        if (!r.differences.empty()) {
            json += ", \"differences\": [";
            for (std::size_t k = 0; k < r.differences.size(); ++k) {
                const SettingDifference& d = r.differences[k];
                json += std::string(k == 0 ? "" : ", ") + "{\"path\": " + jsonLatin1(d.path) +
                        ", \"expected\": " + jsonLatin1(d.expected) +
                        ", \"found\": " + jsonLatin1(d.found) + "}";
            }
            json += "]";
        }
        json += "}";
    }
    // With no rows the array closes as "[]"; otherwise the closing bracket goes on its own
    // indented line.
    json += result.rows.empty() ? "],\n" : "\n  ],\n";
    // The lambda prints names as a flat JSON array, such as ["a", "b"], or [] when there are none.
    auto list = [](const std::vector<std::string>& names) {
        std::string out = "[";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += jsonLatin1(names[i]);
        }
        return out + "]";
    };
    json += "  \"strays\": " + list(result.strays) + ",\n";
    json += "  \"pruned\": " + list(pruned.removed) + "\n}\n";
    return json;
}

// The steps run in this order: check and open the folder, load the configuration, install the stop
// signals, open the list, take the folder lock, audit, wipe the configuration, prune, release the
// lock, report, and choose the exit status.
int runVerify(Context& ctx, const Args& args) {
    std::error_code ec;
    if (!std::filesystem::is_directory(args.out, ec)) {
        ctx.error(args.out, "not a folder");
        return kUsage;
    }
    // The folder is opened once: audited and pruned by descriptor, whatever becomes of its
    // path meanwhile.
    auto folder = files::Folder::open(args.out);
    // A folder that cannot be opened is reported as trouble, not as a mismatch.
    if (!folder) {
        ctx.error(folder.status().message());
        return kUsage;
    }
    auto passwords = ctx.passwordsFor(args.file);
    Loaded loaded;
    auto base = std::make_unique<ConfigurationRecord>();
    // base is the configuration every row's expected file is built from; it is wiped as soon as
    // verifyFolder returns.
    if (int rc = loadRecord(ctx, args.file, *passwords, &loaded, base.get()); rc != kOk) {
        return rc;
    }
    // SIGINT, SIGTERM and SIGHUP stop the audit (also while the list is read); SIGPIPE is
    // ignored: a closed output leaves the answer to the exit status.
    StopSignals signals;
    CsvOptions csvOptions;
    // Reading the list and auditing both poll the same stop flag, so a signal stops whichever one
    // is running.
    csvOptions.cancelled = [] { return StopSignals::stopped(); };
    csvOptions.faults = ctx.faults;
    (void)csvEncodingByName(args.csvEncoding, &csvOptions.encoding); // checked by the parser
    // '\0' forces no separator. Otherwise the first character is used, and the option check allows
    // only "," or ";".
    csvOptions.separator = args.csvSeparator.empty() ? '\0' : args.csvSeparator[0];
    if (args.macCase == "upper") {
        csvOptions.macCase = CsvOptions::MacCase::Upper;
    } else if (args.macCase == "lower") {
        csvOptions.macCase = CsvOptions::MacCase::Lower;
    }
    const std::string csvName = args.csv == "-" ? "standard input" : args.csv;
    BulkCsvReader reader;
    const BulkCsvReader::OpenResult opened =
        reader.open(args.csv == "-" ? "/dev/stdin" : args.csv, csvOptions);
    // The stop flag is checked before the open result, so a signal during the open wins over any
    // error: SIGINT (2) gives exit 130 and SIGTERM (15) gives 143.
    if (StopSignals::stopped()) { // while the list was opened or its header awaited
        ctx.error("interrupted before the first row");
        return 128 + StopSignals::signal();
    }
    // Every failure to open or parse the header is trouble, and each is reported with the reason
    // the reader recorded.
    switch (opened) {
    case BulkCsvReader::OpenResult::NotFound:
        ctx.error(csvName, files::reason(reader.error()));
        return kUsage;
    case BulkCsvReader::OpenResult::ReadError:
        ctx.error(csvName, "cannot read line 1: " + files::reason(reader.error()));
        return kUsage;
    case BulkCsvReader::OpenResult::BadHeader:
        ctx.error(csvName, reader.headerError());
        return kUsage;
    case BulkCsvReader::OpenResult::BadColumn:
        ctx.error(csvName, reader.columnError());
        return kUsage;
    case BulkCsvReader::OpenResult::Ok:
        break;
    }
    VerifyOptions options;
    options.jobs = args.jobs;
    options.faults = ctx.faults;
    options.folder = &folder.value();
    options.cancelled = [] { return StopSignals::stopped(); };
    // The lock is taken only after the list has opened. It is shared for a plain audit and
    // exclusive with --prune, because pruning removes files.
    files::FolderLock lock;
    files::FolderLockOptions lockOptions;
    lockOptions.exclusive = args.prune;
    lockOptions.disabled = args.noLock;
    lockOptions.wait = std::chrono::seconds(args.wait);
    lockOptions.warn = [&ctx](const std::string& text) { ctx.warn(text); };
    if (Status s = lock.acquire(args.out, lockOptions); !s) {
        ctx.error(s.message());
        // Giving up after waiting for another writer (Busy) is reported as trouble; other faults
        // are mapped by exitFor.
        return s.fault() == Fault::Busy ? kUsage : exitFor(s);
    }
    auto verified = verifyFolder(*base, reader, args.out, options);
    // The base configuration is wiped before the result is checked, so it is cleared on the
    // failure path too.
    OPENSSL_cleanse(base.get(), sizeof *base);
    if (!verified) {
        ctx.error(verified.status().message());
        return kUsage;
    }
    // A read error part way through the list throws away the partial audit; only the line number
    // and the reason are reported.
    if (reader.failed()) {
        ctx.error(csvName, "cannot read line " + std::to_string(reader.failedLine()) + ": " +
                               files::reason(reader.error()));
        return kUsage;
    }
    VerifyResult& result = verified.value();
    for (const VerifyRow& r : result.rows) {
        // Each row's log lines are attributed to the full path of its file inside the served
        // folder.
        ctx.readerLines((std::filesystem::path(args.out) / r.file).string(), r.log);
    }
    if (result.interrupted) {
        // With the strays cleared, an interrupted run lists none, counts none and prunes none.
        result.strays.clear(); // the rows not read may well ask for them
    }
    PruneResult pruned;
    // An interrupted audit has not seen every row: nothing it calls a stray is removed.
    if (args.prune && !result.strays.empty() && !result.interrupted) {
        pruned = pruneStrays(args.out, result.strays, &folder.value());
    }
    // The lock is released before any output is written, so a slow or blocked output never keeps
    // another writer of the folder waiting.
    lock.release(); // never held while printing
    if (ctx.quiet) {
        // -q: the exit status answers.
    } else if (args.json) {
        ctx.print(reportJson(args, result, pruned));
    } else {
        std::string out;
        for (const VerifyRow& r : result.rows) {
            if (r.state == VerifyState::Match) {
                continue;
            }
            // Text output gives each row that is not a match as "state<TAB>file<TAB>line N" with
            // an optional reason, followed by one indented "path: found -> expected" line per
            // differing setting.
            out += std::string(stateName(r.state)) + "\t" + r.file + "\tline " +
                   std::to_string(r.line) + (r.reason.empty() ? "" : "\t" + r.reason) + "\n";
            for (const SettingDifference& d : r.differences) {
                out += "\t" + d.path + ": " + displayValue(d.found) + " -> " +
                       displayValue(d.expected) + "\n";
            }
        }
        for (const std::string& name : result.strays) {
            out += "stray\t" + name + "\n";
        }
        ctx.print(out);
    }
    // Removals are noted only after the report, and a removal that was refused is reported as an
    // error for that file's path.
    for (const std::string& name : pruned.removed) {
        ctx.verboseNote((std::filesystem::path(args.out) / name).string(), "removed");
    }
    for (const PruneResult::Refusal& r : pruned.refused) {
        ctx.error((std::filesystem::path(args.out) / r.name).string(), r.reason);
    }
    ctx.note(std::to_string(result.count(VerifyState::Match)) + " match, " +
             std::to_string(result.count(VerifyState::Missing)) + " missing, " +
             std::to_string(result.count(VerifyState::Stale)) + " stale, " +
             std::to_string(result.count(VerifyState::Unreadable)) + " unreadable, " +
             std::to_string(result.count(VerifyState::Refused)) + " refused, " +
             std::to_string(result.strays.size()) + " stray" +
             (args.prune ? " (" + std::to_string(pruned.removed.size()) + " removed)" : ""));
    // An interruption decides the exit status before anything else: 128 plus the signal number,
    // even when every row read so far matched.
    if (result.interrupted) {
        ctx.error("interrupted after " + std::to_string(result.rowsRead) + " rows");
        return 128 + StopSignals::signal();
    }
    // A stray that --prune could not remove means the folder still does not match.
    if (!pruned.refused.empty()) {
        return kFailed;
    }
    // After a prune, the strays it removed no longer stand against the folder.
    bool strayLeft = result.strays.size() > pruned.removed.size();
    // The folder matches only when every row read is a match: a missing, stale, unreadable or
    // refused row fails it.
    bool rowsMatch = result.count(VerifyState::Match) == static_cast<long>(result.rows.size());
    return rowsMatch && !strayLeft ? kOk : kFailed;
}

} // namespace

// CONFIG, CSV and --out are required, and every option with a fixed set of values or a range is
// checked when the command line is parsed.
CommandRun declareVerify(CLI::App& command) {
    auto args = std::make_shared<Args>();
    command.add_option("CONFIG", args->file, "the configuration the phones get")->required();
    command.add_option("CSV", args->csv, "the bulk list (- for stdin)")->required();
    command.add_option("--out", args->out, "the served folder the files were written to")
        ->required();
    command.add_flag("--json", args->json, "print the result as JSON");
    command.add_flag("--prune", args->prune,
                     "remove stray phone files (WLAN<12 hex digits>.xml without a row) after "
                     "listing them");
    // An explicit --jobs must be between 1 and 256.
    command.add_option("--jobs", args->jobs, "threads (default: the number of cores)")
        ->check(CLI::Range(1, 256));
    command
        .add_option("--wait", args->wait,
                    "seconds to wait for a writer of the folder to finish (default 60)")
        ->check(CLI::Range(0, 86400));
    command.add_flag("--no-lock", args->noLock, "take no lock on the folder");
    // "latin1" is accepted as another name for iso-8859-1.
    command
        .add_option(
            "--csv-encoding", args->csvEncoding,
            "auto (default), utf-8 or iso-8859-1 (latin1): the list is read as bulk read it")
        ->check(CLI::IsMember({"auto", "utf-8", "iso-8859-1", "latin1"}));
    command
        .add_option("--csv-separator", args->csvSeparator,
                    "',' or ';' between the cells (default: the header's)")
        ->check(CLI::IsMember({",", ";"}));
    command
        .add_option("--mac-case", args->macCase,
                    "upper or lower: the letter case bulk gave the file names")
        ->check(CLI::IsMember({"upper", "lower"}));
    return [args](Context& ctx) { return runVerify(ctx, *args); };
}

} // namespace vorn::cli

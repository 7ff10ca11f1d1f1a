// bulk FILE CSV [--out DIR] [--jobs N] [--report FILE|-] [--dry-run] [--mode OCTAL] [--force]
// [--prune [--prune-max N]] [--wait SECONDS] [--no-lock]: one WLAN<MAC>.xml per row of the
// list, through the one bulk engine. A file that holds the bytes already is left alone, so a
// repeated run is a sync of the folder; the folder's lock keeps a second writer out.
//
// The report (JSON, valid UTF-8; list bytes are ISO-8859-1) has this shape, version 1 (see the
// README); its rows are written as they end, the counts after them:
//   {"report": "vornbd-cli bulk", "report_version": 1, "tool_version": "1.1",
//    "config": "site.xml", "csv": "phones.csv", "out": "/srv/tftp", "dry_run": false,
//    "unfinished": false, "started": "2026-01-05T03:00:00Z",
//    "rows": [{"line": 2, "mac": "00146E0A1B01", "status": "written", "action": "created",
//              "code": "ok", "message": ""},
//             {"line": 4, "mac": "00146E0A1B0", "status": "refused", "action": null,
//              "code": "bad-mac", "message": "the MAC is not 12 hexadecimal digits"}, ...],
//    "finished": "2026-01-05T03:00:02Z", "config_sha256": "...", "csv_sha256": "...",
//    "interrupted": false, "error": null, "total_rows": 3, "written": 2, "refused": 1,
//    "failed": 0, "warned": 0, "created": 1, "updated": 0, "unchanged": 1, "removed": 0,
//    "pruned": [], "warnings": []}
// "rows" lists every data row read, in line order: "written" (a dry run: "checked"), "refused"
// or "failed"; "action" what was done (or would be) to the file; "code" is "ok" or one of
// RowCode's; "pruned" the files --prune removed; "warnings" the rows that are worth a look;
// "csv_encoding" how the list was read ("utf-8" or "iso-8859-1"; null when no row was read).
// While a run is going, the report at the target says "unfinished": true.
#include "app/bulk_export.h"
#include "cli/json.h"
#include "cli/registry.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

namespace vorn::cli {

namespace {

struct Args {
    std::string file, csv, out, report, mode, csvEncoding = "auto", csvSeparator, macCase;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool dryRun = false;
    bool force = false;
    bool prune = false;
    long pruneMax = -1;
    int wait = 60;
    bool noLock = false;
};

// A progress bar on the terminal: how much of the list has been read, rows and files so far.
void drawProgress(FILE* err, double fraction, long rows, long written) {
    constexpr int kWidth = 30;
    int filled = static_cast<int>(fraction * kWidth + 0.5);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    std::fprintf(err, "\r[%s] %3d%%  %ld rows, %ld files", bar.c_str(),
                 static_cast<int>(fraction * 100 + 0.5), rows, written);
    std::fflush(err);
}

// Now, in UTC, as ISO 8601.
std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    char text[32] = "";
    if (::gmtime_r(&now, &tm) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    }
    return text;
}

std::string counted(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* dryActionName(files::Action action) {
    switch (action) {
    case files::Action::Created:
        return "would be created";
    case files::Action::Updated:
        return "would be updated";
    case files::Action::Unchanged:
        return "unchanged";
    case files::Action::Removed:
        return "would be removed";
    }
    return "would be updated";
}

// The report's folder, opened before the run: the report goes into that folder whatever
// happens to its path meanwhile. Empty for - and other streams.
struct ReportFolder {
    std::optional<files::Folder> folder;
};

// Opens the report's folder and checks the report could replace what is at its name (not a
// link, a folder, a read-only file, another user's file or one of the run's inputs), before
// any phone's file is written. The exit status, after a message.
int prepareReport(Context& ctx, const Args& args, ReportFolder* out) {
    if (args.report.empty() || isOutputStream(ctx, args.report) || isStreamTarget(args.report)) {
        return kOk;
    }
    std::filesystem::path report(args.report);
    auto folder = files::Folder::open(report.parent_path());
    if (!folder) {
        ctx.error(args.report, folder.status().fault() == Fault::NotFound
                                   ? report.parent_path().string() + " is not a folder"
                                   : folder.status().message());
        return kUsage;
    }
    out->folder = folder.take();
    files::WriteOptions options;
    options.target = files::Target::Report;
    options.folder = &*out->folder;
    options.inputs = ctx.inputs;
    if (auto id = files::fileIdOf(ctx.passwordFile); id && ctx.passwordFile != "-") {
        options.inputs.push_back(*id);
    }
    if (Status s = files::checkTarget(report, options); !s) {
        ctx.error(s.message());
        out->folder.reset();
        return s.fault() == Fault::Unsafe || s.fault() == Fault::Denied ? kUsage : exitFor(s);
    }
    return kOk;
}

// The run's report: at the start a report saying the run is unfinished replaces the target and
// the rows go to a temporary beside it as they end; at the end the whole report replaces the
// unfinished one. Standard output gets the rows as they end; a pipe or device the whole report
// at the end.
class Report {
  public:
    Report(Context& ctx, const Args& args, const ReportFolder& where)
        : ctx_(ctx), args_(args), where_(where) {}

    bool wanted() const { return !args_.report.empty(); }

    // The exit status.
    int begin() {
        if (!wanted()) {
            return kOk;
        }
        started_ = utcNow();
        std::string head = header(false);
        if (isOutputStream(ctx_, args_.report)) {
            kind_ = Kind::Output;
        } else if (isStreamTarget(args_.report)) {
            kind_ = Kind::Buffer;
        } else {
            kind_ = Kind::File;
            std::string unfinished =
                header(true) + "],\n  \"process\": " + std::to_string(::getpid()) + "\n}\n";
            if (int rc = writeOutput(ctx_, args_.report, unfinished.data(), unfinished.size(),
                                     nullptr, files::Target::Report,
                                     where_.folder ? &*where_.folder : nullptr);
                rc != kOk) {
                kind_ = Kind::None;
                return rc;
            }
            if (Status s = file_.open(args_.report); !s) {
                kind_ = Kind::None;
                ctx_.error(s.message());
                return exitFor(s);
            }
        }
        emit(head);
        return kOk;
    }

    void row(long line, const std::string& mac, const char* status, const char* action,
             const std::string& code, const std::string& message) {
        if (kind_ == Kind::None) {
            return;
        }
        emit(std::string(rows_ == 0 ? "\n" : ",\n") + "    {\"line\": " + std::to_string(line) +
             ", \"mac\": " + jsonLatin1(mac) + ", \"status\": \"" + status + "\", \"action\": " +
             (action == nullptr ? std::string("null") : "\"" + std::string(action) + "\"") +
             ", \"code\": " + jsonLatin1(code) + ", \"message\": " + jsonLatin1(message) + "}");
        ++rows_;
    }

    // The counts after the rows; the exit status of publishing the report.
    int end(const BulkRunResult& result, long refused, long failed, const std::string& error,
            const std::string& configDigest, const std::string& csvDigest,
            const std::string& encoding = {}) {
        if (kind_ == Kind::None) {
            return kOk;
        }
        auto digest = [](const std::string& d) {
            return d.empty() ? std::string("null") : "\"" + d + "\"";
        };
        std::string json = rows_ == 0 ? "],\n" : "\n  ],\n";
        json += "  \"finished\": \"" + utcNow() + "\",\n";
        json += "  \"config_sha256\": " + digest(configDigest) + ",\n";
        json += "  \"csv_sha256\": " + digest(csvDigest) + ",\n";
        json += "  \"csv_encoding\": " +
                (encoding.empty() ? std::string("null") : "\"" + encoding + "\"") + ",\n";
        json +=
            std::string("  \"interrupted\": ") + (result.interrupted ? "true" : "false") + ",\n";
        json += "  \"error\": " + (error.empty() ? std::string("null") : jsonLatin1(error)) + ",\n";
        json += "  \"total_rows\": " + std::to_string(result.rows) + ",\n";
        json += "  \"written\": " + std::to_string(result.written) + ",\n";
        json += "  \"refused\": " + std::to_string(refused) + ",\n";
        json += "  \"failed\": " + std::to_string(failed) + ",\n";
        json += "  \"warned\": " + std::to_string(result.warnings.size()) + ",\n";
        json += "  \"created\": " + std::to_string(result.created) + ",\n";
        json += "  \"updated\": " + std::to_string(result.updated) + ",\n";
        json += "  \"unchanged\": " + std::to_string(result.unchanged) + ",\n";
        json += "  \"removed\": " + std::to_string(result.removed.size()) + ",\n";
        json += "  \"pruned\": [";
        for (std::size_t i = 0; i < result.removed.size(); ++i) {
            json += (i == 0 ? "" : ", ") + jsonLatin1(result.removed[i]);
        }
        json += "],\n  \"warnings\": [";
        for (std::size_t i = 0; i < result.warnings.size(); ++i) {
            const BulkRowWarning& w = result.warnings[i];
            json += std::string(i == 0 ? "\n" : ",\n") +
                    "    {\"line\": " + std::to_string(w.line) + ", \"mac\": " + jsonLatin1(w.mac) +
                    ", \"message\": " + jsonLatin1(w.text) + "}";
        }
        json += result.warnings.empty() ? "]\n}\n" : "\n  ]\n}\n";
        emit(json);
        Kind kind = kind_;
        kind_ = Kind::None;
        switch (kind) {
        case Kind::File:
            if (Status s = file_.commit(); !s) {
                ctx_.error(s.message());
                return exitFor(s);
            }
            return kOk;
        case Kind::Buffer:
            return writeOutput(ctx_, args_.report, buffer_.data(), buffer_.size(), nullptr,
                               files::Target::ExportFolder);
        default:
            return kOk;
        }
    }

  private:
    enum class Kind { None, Output, Buffer, File };

    std::string header(bool unfinished) const {
        std::string json = "{\n  \"report\": \"vornbd-cli bulk\",\n  \"report_version\": 1,\n";
        json += std::string("  \"tool_version\": \"") + VORNBD_VERSION + "\",\n";
        json += "  \"config\": " + jsonName(args_.file) + ",\n";
        json += "  \"csv\": " + jsonName(args_.csv) + ",\n";
        json += "  \"out\": " + jsonName(args_.out.empty() ? "." : args_.out) + ",\n";
        json += std::string("  \"dry_run\": ") + (args_.dryRun ? "true" : "false") + ",\n";
        json += std::string("  \"unfinished\": ") + (unfinished ? "true" : "false") + ",\n";
        json += "  \"started\": \"" + started_ + "\",\n  \"rows\": [";
        return json;
    }

    void emit(const std::string& text) {
        switch (kind_) {
        case Kind::Output:
            ctx_.print(text);
            break;
        case Kind::Buffer:
            buffer_ += text;
            break;
        case Kind::File:
            file_.write(text);
            break;
        case Kind::None:
            break;
        }
    }

    Context& ctx_;
    const Args& args_;
    const ReportFolder& where_;
    Kind kind_ = Kind::None;
    std::string started_;
    std::string buffer_;
    files::StreamedFile file_;
    long rows_ = 0;
};

int runBulk(Context& ctx, const Args& args) {
    std::error_code ec;
    ReportFolder reportFolder;
    // The report never replaces the run's inputs.
    ctx.addInput(args.file);
    ctx.addInput(args.csv);
    // A report that could not be written is known before any phone's file is.
    if (int rc = prepareReport(ctx, args, &reportFolder); rc != kOk) {
        return rc;
    }
    Report report(ctx, args, reportFolder);
    if (int rc = report.begin(); rc != kOk) {
        return rc;
    }
    std::string configDigest;
    std::string csvDigest;
    BulkRunResult none;
    // A run that stops before its rows still replaces an earlier run's report.
    auto stopEarly = [&](int rc, const std::string& why) {
        int written = report.end(none, 0, 0, why, configDigest, csvDigest);
        return rc != kOk ? rc : written;
    };
    std::optional<mode_t> mode;
    if (int rc = parseExportMode(ctx, args.mode, &mode); rc != kOk) {
        return stopEarly(rc, "--mode " + args.mode + " refused");
    }
    BulkRunOptions options;
    options.folder =
        args.out.empty() ? std::filesystem::path(".") : std::filesystem::path(args.out);
    options.jobs = args.jobs;
    options.dryRun = args.dryRun;
    options.mode = mode;
    options.force = args.force;
    options.prune = args.prune;
    options.pruneMax = args.pruneMax;
    options.lock.disabled = args.noLock;
    options.lock.wait = std::chrono::seconds(args.wait);
    options.lock.warn = [&ctx](const std::string& text) { ctx.warn(text); };
    if (!std::filesystem::is_directory(options.folder, ec)) {
        ctx.error(options.folder.string(), "not a folder");
        return stopEarly(kUsage, options.folder.string() + ": not a folder");
    }
    auto passwords = ctx.passwordsFor(args.file);
    Loaded loaded;
    auto base = std::make_unique<ConfigurationRecord>();
    {
        std::string bytes;
        int rc = readInput(ctx, args.file, &bytes);
        if (rc == kOk) {
            configDigest = files::hexDigest(bytes.data(), bytes.size());
            rc = decodeText(ctx, args.file, bytes, *passwords, &loaded);
        }
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (rc == kOk) {
            rc = bindRecord(ctx, loaded, base.get());
        }
        if (rc != kOk) {
            return stopEarly(rc, args.file + ": the configuration could not be read");
        }
    }
    // From here until the report is on disk, SIGINT, SIGTERM and SIGHUP stop the run (also
    // inside a line, or while the list sends nothing) and SIGPIPE is ignored: a closed error
    // or output stream neither stops the files nor the report.
    StopSignals signals;
    CsvOptions csvOptions;
    csvOptions.digest = report.wanted();
    csvOptions.cancelled = [] { return StopSignals::stopped(); };
    csvOptions.faults = ctx.faults;
    (void)csvEncodingByName(args.csvEncoding, &csvOptions.encoding); // checked by the parser
    csvOptions.separator = args.csvSeparator.empty() ? '\0' : args.csvSeparator[0];
    if (args.macCase == "upper") {
        csvOptions.macCase = CsvOptions::MacCase::Upper;
    } else if (args.macCase == "lower") {
        csvOptions.macCase = CsvOptions::MacCase::Lower;
    }
    const std::string csvPath = args.csv == "-" ? "/dev/stdin" : args.csv;
    const std::string csvName = args.csv == "-" ? "standard input" : args.csv;
    BulkCsvReader reader;
    const BulkCsvReader::OpenResult opened = reader.open(csvPath, csvOptions);
    if (StopSignals::stopped()) { // while the list was opened or its header awaited
        BulkRunResult stopped;
        stopped.interrupted = true;
        ctx.error("interrupted before the first row; no files written");
        report.end(stopped, 0, 0, "", configDigest, "");
        return 128 + StopSignals::signal();
    }
    switch (opened) {
    case BulkCsvReader::OpenResult::NotFound:
        ctx.error(csvName, files::reason(reader.error()));
        return stopEarly(kUsage, csvName + ": " + files::reason(reader.error()));
    case BulkCsvReader::OpenResult::ReadError:
        ctx.error(csvName, "cannot read line 1: " + files::reason(reader.error()));
        return stopEarly(kFailed, csvName + ": cannot read line 1");
    case BulkCsvReader::OpenResult::BadHeader:
        ctx.error(csvName, reader.headerError());
        return stopEarly(kUsage, csvName + ": " + reader.headerError());
    case BulkCsvReader::OpenResult::BadColumn:
        ctx.error(csvName, reader.columnError());
        return stopEarly(kUsage, csvName + ": " + reader.columnError());
    case BulkCsvReader::OpenResult::Ok:
        break;
    }
    // The progress bar would be torn by the lines -v prints for each file.
    bool tty = ::isatty(::fileno(ctx.err)) != 0 && !ctx.quiet && !ctx.verbose;
    FILE* err = ctx.err;
    if (tty) {
        options.progress = [err](double fraction, long rows, long written) {
            drawProgress(err, fraction, rows, written);
        };
    }
    const std::filesystem::path& out = options.folder;
    options.rowDone = [&](const BulkRowDone& row) {
        switch (row.outcome) {
        case BulkRowDone::Outcome::Written: {
            const char* action =
                args.dryRun ? dryActionName(row.action) : files::actionName(row.action);
            if (row.action != files::Action::Unchanged) {
                ctx.verboseNote((out / ("WLAN" + row.mac + ".xml")).string(), action);
            }
            report.row(row.line, row.mac, args.dryRun ? "checked" : "written",
                       files::actionName(row.action), "ok", "");
            break;
        }
        case BulkRowDone::Outcome::Refused:
        case BulkRowDone::Outcome::Failed:
            report.row(row.line, row.mac,
                       row.outcome == BulkRowDone::Outcome::Refused ? "refused" : "failed", nullptr,
                       row.code, row.message);
            break;
        }
    };
    BulkRunResult result;
    options.cancelled = [] { return StopSignals::stopped(); };
    options.faults = ctx.faults;
    Status run = runBulkExport(*base, reader, options, &result);
    OPENSSL_cleanse(base.get(), sizeof *base);
    csvDigest = reader.digest();
    if (!run) {
        ctx.error(run.message());
        return stopEarly(exitFor(run), run.message());
    }
    // Failures that are no row of the list (the folder's flush) follow the rows.
    for (const BulkRowFailure& f : result.failures) {
        if (f.line == 0) {
            report.row(0, "", "failed", nullptr, f.code, f.reason);
        }
    }
    if (reader.failed()) {
        // The rows after it were never seen: the run is a failure, in the report too.
        ctx.error(csvName, "cannot read line " + std::to_string(reader.failedLine()) + ": " +
                               files::reason(reader.error()));
        result.failures.push_back(
            {reader.failedLine(), "",
             "the list could not be read from here on: " + files::reason(reader.error()), false,
             RowCode::kListUnreadable});
        const BulkRowFailure& f = result.failures.back();
        report.row(f.line, f.mac, "failed", nullptr, f.code, f.reason);
        csvDigest.clear(); // not the list's
    }
    if (tty) {
        drawProgress(err, 1.0, result.rows, result.written);
        std::fputc('\n', err);
    }
    const std::vector<BulkRowFailure>& failures = result.failures;
    long refused = std::count_if(failures.begin(), failures.end(),
                                 [](const BulkRowFailure& f) { return f.refused; });
    long failed = static_cast<long>(failures.size()) - refused;
    for (const std::string& name : result.removed) {
        ctx.verboseNote((out / name).string(), args.dryRun ? "would be removed" : "removed");
    }
    for (const std::string& note : result.notes) {
        ctx.warn(note);
    }
    constexpr std::size_t kShown = 10;
    for (std::size_t i = 0; i < result.warnings.size() && i < kShown; ++i) {
        const BulkRowWarning& w = result.warnings[i];
        ctx.warn(csvName + ": line " + std::to_string(w.line) + ", MAC " + jsonLatin1(w.mac) +
                 ": " + w.text);
    }
    if (result.warnings.size() > kShown) {
        ctx.warn(csvName + ": and " + std::to_string(result.warnings.size() - kShown) +
                 " more rows" + (args.report.empty() ? " (--report lists them all)" : ""));
    }
    for (std::size_t i = 0; i < failures.size() && i < kShown; ++i) {
        ctx.error(csvName, "line " + std::to_string(failures[i].line) + ", MAC " +
                               jsonLatin1(failures[i].mac) + ": " + failures[i].reason);
    }
    if (failures.size() > kShown) {
        ctx.error(csvName, "and " + std::to_string(failures.size() - kShown) + " more rows" +
                               (args.report.empty() ? " (--report lists them all)" : ""));
    }
    bool pruneFailed = !result.pruneNote.empty() || !result.pruneRefused.empty();
    if (!result.pruneNote.empty()) {
        ctx.error(out.string(), "--prune: " + result.pruneNote);
    }
    for (const auto& [name, why] : result.pruneRefused) {
        ctx.error((out / name).string(), why);
    }
    // The summary: each action with its count, after the rows' messages.
    struct {
        long n;
        const char* done;
        const char* dry;
    } const actions[] = {{result.created, "created", "to create"},
                         {result.updated, "updated", "to update"},
                         {result.unchanged, "unchanged", "unchanged"},
                         {static_cast<long>(result.removed.size()), "removed", "to remove"}};
    std::string summary;
    for (const auto& a : actions) {
        if (a.n == 0) {
            continue;
        }
        summary += summary.empty() ? counted(a.n, "file", "files") : ", " + std::to_string(a.n);
        summary += std::string(" ") + (args.dryRun ? a.dry : a.done);
    }
    if (summary.empty()) {
        summary = args.dryRun ? "0 files checked" : "0 files written";
    }
    if (refused > 0) {
        summary += ", " + counted(refused, "row", "rows") + " refused";
    }
    if (failed > 0) {
        summary += ", " + std::to_string(failed) + " failed";
    }
    ctx.note(summary);
    int reportRc =
        report.end(result, refused, failed, "", configDigest, csvDigest, reader.encodingName());
    if (result.interrupted) {
        ctx.error("interrupted after " + counted(result.rows, "row", "rows") + "; " +
                  counted(result.written, "file", "files") + " written");
        return 128 + StopSignals::signal();
    }
    if (reportRc != kOk) {
        return reportRc;
    }
    return failures.empty() && !pruneFailed ? kOk : kFailed;
}

} // namespace

CommandRun declareBulk(CLI::App& command) {
    auto args = std::make_shared<Args>();
    command.add_option("FILE", args->file, "the configuration every phone gets")->required();
    command.add_option("CSV", args->csv, "MAC,Username,Password list (- for stdin)")->required();
    command.add_option("--out", args->out, "folder for the files (default: here)");
    command.add_option("--jobs", args->jobs, "threads (default: the number of cores)")
        ->check(CLI::Range(1, 256));
    command.add_option("--report", args->report,
                       "write the run's report as JSON to this file (- for stdout)");
    command.add_flag("--dry-run", args->dryRun,
                     "check and encrypt every row and say what would be done; write no files");
    command.add_flag("--force", args->force,
                     "write every file, also those that hold the same bytes already");
    command.add_flag("--prune", args->prune,
                     "after a run with no refused or failed row, remove the phone files no row "
                     "names (as verify --prune does)");
    command
        .add_option("--prune-max", args->pruneMax,
                    "remove at most this many files; more strays remove none (default: a "
                    "tenth of the rows)")
        ->check(CLI::Range(0L, 1000000000L));
    command
        .add_option("--wait", args->wait,
                    "seconds to wait for another writer of the folder (default 60)")
        ->check(CLI::Range(0, 86400));
    command.add_flag("--no-lock", args->noLock,
                     "take no lock on the folder (for file systems that refuse locks)");
    command.add_option("--mode", args->mode,
                       "octal mode of the export files (no group/other write; default 0666 "
                       "less the umask)");
    command
        .add_option("--csv-encoding", args->csvEncoding,
                    "auto (default), utf-8 or iso-8859-1 (latin1): auto reads a list with a "
                    "byte-order mark, or whose first non-ASCII bytes are UTF-8, as UTF-8 "
                    "(values are converted to ISO-8859-1)")
        ->check(CLI::IsMember({"auto", "utf-8", "iso-8859-1", "latin1"}));
    command
        .add_option("--csv-separator", args->csvSeparator,
                    "',' or ';' between the cells (default: the header's)")
        ->check(CLI::IsMember({",", ";"}));
    command
        .add_option("--mac-case", args->macCase,
                    "upper or lower: the letter case of the file names")
        ->check(CLI::IsMember({"upper", "lower"}));
    return [args](Context& ctx) { return runBulk(ctx, *args); };
}

} // namespace vorn::cli

// bulk FILE CSV [--out DIR] [--jobs N] [--report FILE|-] [--dry-run] [--mode OCTAL]: one
// WLAN<MAC>.xml per row of the list, through the one bulk engine.
//
// The report (JSON, valid UTF-8; list bytes are ISO-8859-1) has this shape, version 1 (see the
// README):
//   {"report": "vornbd-cli bulk", "report_version": 1, "tool_version": "1.0",
//    "config": "site.xml", "csv": "phones.csv", "csv_encoding": "iso-8859-1",
//    "out": "/srv/tftp", "dry_run": false,
//    "interrupted": false, "error": null, "total_rows": 3, "written": 2, "refused": 1,
//    "failed": 0, "warned": 0,
//    "rows": [{"line": 2, "mac": "00146E0A1B01", "status": "written", "code": "ok",
//              "message": ""},
//             {"line": 4, "mac": "00146E0A1B0", "status": "refused", "code": "bad-mac",
//              "message": "the MAC is not 12 hexadecimal digits"}, ...],
//    "warnings": []}
// "rows" lists every data row read, in line order: "written" (a dry run: "checked"), "refused"
// or "failed"; "code" is "ok" or one of RowCode's; "warnings" the rows that are worth a look;
// "csv_encoding" how the list was read ("utf-8" or "iso-8859-1"; null when no row was read).
#include "app/bulk_export.h"
#include "cli/json.h"
#include "cli/registry.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <csignal>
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

using WrittenRows = std::vector<std::pair<long, std::string>>;

std::string reportJson(const Args& args, const BulkRunResult& result, const WrittenRows& written,
                       long refused, long failed, const std::string& error,
                       const std::string& encoding) {
    std::string json = "{\n  \"report\": \"vornbd-cli bulk\",\n  \"report_version\": 1,\n";
    json += std::string("  \"tool_version\": \"") + VORNBD_VERSION + "\",\n";
    json += "  \"config\": " + jsonName(args.file) + ",\n";
    json += "  \"csv\": " + jsonName(args.csv) + ",\n";
    json +=
        "  \"csv_encoding\": " + (encoding.empty() ? std::string("null") : "\"" + encoding + "\"") +
        ",\n";
    json += "  \"out\": " + jsonName(args.out.empty() ? "." : args.out) + ",\n";
    json += std::string("  \"dry_run\": ") + (args.dryRun ? "true" : "false") + ",\n";
    json += std::string("  \"interrupted\": ") + (result.interrupted ? "true" : "false") + ",\n";
    json += "  \"error\": " + (error.empty() ? std::string("null") : jsonLatin1(error)) + ",\n";
    json += "  \"total_rows\": " + std::to_string(result.rows) + ",\n";
    json += "  \"written\": " + std::to_string(result.written) + ",\n";
    json += "  \"refused\": " + std::to_string(refused) + ",\n";
    json += "  \"failed\": " + std::to_string(failed) + ",\n";
    json += "  \"warned\": " + std::to_string(result.warnings.size()) + ",\n  \"rows\": [";
    // Both lists are in line order: merged, every row read is listed once.
    auto row = [&](bool first, long line, const std::string& mac, const char* status,
                   const std::string& code, const std::string& message) {
        json += std::string(first ? "\n" : ",\n") + "    {\"line\": " + std::to_string(line) +
                ", \"mac\": " + jsonLatin1(mac) + ", \"status\": \"" + status +
                "\", \"code\": " + jsonLatin1(code) + ", \"message\": " + jsonLatin1(message) + "}";
    };
    std::size_t w = 0;
    std::size_t f = 0;
    const char* done = args.dryRun ? "checked" : "written";
    while (w < written.size() || f < result.failures.size()) {
        bool first = w + f == 0;
        if (f == result.failures.size() ||
            (w < written.size() && written[w].first < result.failures[f].line)) {
            row(first, written[w].first, written[w].second, done, "ok", "");
            ++w;
        } else {
            const BulkRowFailure& x = result.failures[f];
            row(first, x.line, x.mac, x.refused ? "refused" : "failed", x.code, x.reason);
            ++f;
        }
    }
    json += written.empty() && result.failures.empty() ? "],\n" : "\n  ],\n";
    json += "  \"warnings\": [";
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        const BulkRowWarning& w = result.warnings[i];
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"line\": " + std::to_string(w.line) +
                ", \"mac\": " + jsonLatin1(w.mac) + ", \"message\": " + jsonLatin1(w.text) + "}";
    }
    json += result.warnings.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return json;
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

// The report is written into its folder opened at the start; a link at its name is never
// followed; - or standard output by any name is written as a stream.
int writeReport(Context& ctx, const Args& args, const ReportFolder& where,
                const BulkRunResult& result, const WrittenRows& written, long refused, long failed,
                const std::string& error, const std::string& encoding = {}) {
    if (args.report.empty()) {
        return kOk;
    }
    std::string json = reportJson(args, result, written, refused, failed, error, encoding);
    return writeOutput(ctx, args.report, json.data(), json.size(), nullptr, files::Target::Report,
                       where.folder ? &*where.folder : nullptr);
}

int runBulk(Context& ctx, const Args& args) {
    BulkRunResult none;
    ReportFolder reportFolder;
    // The report never replaces the run's inputs.
    ctx.addInput(args.file);
    ctx.addInput(args.csv);
    // A report that could not be written is known before anything is done.
    if (int rc = prepareReport(ctx, args, &reportFolder); rc != kOk) {
        return rc;
    }
    // A run that stops before its rows still replaces an earlier run's report.
    auto stopEarly = [&](int rc, const std::string& why) {
        int written = writeReport(ctx, args, reportFolder, none, {}, 0, 0, why);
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
    std::error_code ec;
    if (!std::filesystem::is_directory(options.folder, ec)) {
        ctx.error(options.folder.string(), "not a folder");
        return stopEarly(kUsage, options.folder.string() + ": not a folder");
    }
    auto passwords = ctx.passwordsFor(args.file);
    Loaded loaded;
    auto base = std::make_unique<ConfigurationRecord>();
    if (int rc = loadRecord(ctx, args.file, *passwords, &loaded, base.get()); rc != kOk) {
        return stopEarly(rc, args.file + ": the configuration could not be read");
    }
    // From here until the report is on disk, SIGINT, SIGTERM and SIGHUP stop the run (also
    // inside a line, or while the list sends nothing) and SIGPIPE is ignored: a closed error
    // or output stream neither stops the files nor the report.
    StopSignals signals;
    CsvOptions csvOptions;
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
        writeReport(ctx, args, reportFolder, stopped, {}, 0, 0, "");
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
    bool tty = ::isatty(::fileno(ctx.err)) != 0 && !ctx.quiet;
    FILE* err = ctx.err;
    if (tty) {
        options.progress = [err](double fraction, long rows, long written) {
            drawProgress(err, fraction, rows, written);
        };
    }
    // The rows on disk, for the report (kept only when one is asked for).
    WrittenRows writtenRows;
    if (!args.report.empty()) {
        options.rowWritten = [&writtenRows](long line, const std::string& mac) {
            writtenRows.emplace_back(line, mac);
        };
    }
    BulkRunResult result;
    options.cancelled = [] { return StopSignals::stopped(); };
    options.faults = ctx.faults;
    Status run = runBulkExport(*base, reader, options, &result);
    OPENSSL_cleanse(base.get(), sizeof *base);
    if (!run) {
        ctx.error(run.message());
        return stopEarly(exitFor(run), run.message());
    }
    if (reader.failed()) {
        // The rows after it were never seen: the run is a failure, in the report too.
        ctx.error(csvName, "cannot read line " + std::to_string(reader.failedLine()) + ": " +
                               files::reason(reader.error()));
        result.failures.push_back(
            {reader.failedLine(), "",
             "the list could not be read from here on: " + files::reason(reader.error()), false,
             RowCode::kListUnreadable});
    }
    if (tty) {
        drawProgress(err, 1.0, result.rows, result.written);
        std::fputc('\n', err);
    }
    const std::vector<BulkRowFailure>& failures = result.failures;
    long refused = std::count_if(failures.begin(), failures.end(),
                                 [](const BulkRowFailure& f) { return f.refused; });
    long failed = static_cast<long>(failures.size()) - refused;
    std::string summary = std::to_string(result.written) +
                          (args.dryRun ? " files checked, " : " files written, ") +
                          std::to_string(refused) + " rows refused";
    if (failed > 0) {
        summary += ", " + std::to_string(failed) + " failed";
    }
    ctx.note(summary);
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
    std::sort(writtenRows.begin(), writtenRows.end());
    int reportRc = writeReport(ctx, args, reportFolder, result, writtenRows, refused, failed, "",
                               reader.encodingName());
    if (result.interrupted) {
        ctx.error("interrupted after " + std::to_string(result.rows) + " rows; " +
                  std::to_string(result.written) + " files written");
        return 128 + StopSignals::signal();
    }
    if (reportRc != kOk) {
        return reportRc;
    }
    return failures.empty() ? kOk : kFailed;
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
    command.add_flag("--dry-run", args->dryRun, "check and encrypt every row, write no files");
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

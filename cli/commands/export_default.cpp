// export-default FILE [--out DIR] [--mode OCTAL] [--force] [--wait SECONDS] [--no-lock]:
// WLANDefault.xml for every phone; a file that holds the bytes already is left alone.
#include "app/bulk_export.h"
#include "cli/registry.h"

#include <openssl/crypto.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace vorn::cli {

// The options are bound into a shared Args so the values CLI11 parses stay alive for the returned
// closure, which runs after this function has returned.
CommandRun declareExportDefault(CLI::App& command) {
    struct Args {
        std::string file, out, mode;
        bool force = false;
        // The default is 60 seconds; a value given on the command line must fall between 0 and
        // 86400, as the Range check below enforces.
        int wait = 60;
        bool noLock = false;
    };
    auto args = std::make_shared<Args>();
    command.add_option("FILE", args->file, "the configuration (- for stdin)")->required();
    command.add_option("--out", args->out, "folder for WLANDefault.xml (default: here)");
    command.add_option("--mode", args->mode,
                       "octal mode of the export file (no group/other write; default 0666 less "
                       "the umask)");
    command.add_flag("--force", args->force, "write the file even when it holds the same bytes");
    command
        .add_option("--wait", args->wait,
                    "seconds to wait for another writer of the folder (default 60)")
        ->check(CLI::Range(0, 86400));
    command.add_flag("--no-lock", args->noLock,
                     "take no lock on the folder (for file systems that refuse locks)");
    return [args](Context& ctx) {
        std::optional<mode_t> mode;
        // A bad --mode ends the run before the folder is checked or any password is asked for.
        if (int rc = parseExportMode(ctx, args->mode, &mode); rc != kOk) {
            return rc;
        }
        // With no --out, the file is written to the current folder.
        std::filesystem::path folder = args->out.empty() ? "." : args->out;
        std::error_code ec;
        // The error_code overload returns false instead of throwing, so a missing path and a path
        // that cannot be examined both become the same usage error.
        if (!std::filesystem::is_directory(folder, ec)) {
            ctx.error(folder.string(), "not a folder");
            return static_cast<int>(kUsage);
        }
        auto passwords = ctx.passwordsFor(args->file);
        Loaded loaded;
        auto record = std::make_unique<ConfigurationRecord>();
        if (int rc = loadRecord(ctx, args->file, *passwords, &loaded, record.get()); rc != kOk) {
            return rc;
        }
        ExportFileOptions options;
        options.mode = mode;
        options.warn = [&ctx](const std::string& text) { ctx.warn(text); };
        options.force = args->force;
        options.lock.disabled = args->noLock;
        options.lock.wait = std::chrono::seconds(args->wait);
        // writeExportFile is handed this variable's address through options.action, and the
        // verbose note names whatever it holds afterwards.
        files::Action action = files::Action::Created;
        options.action = &action;
        Status s = writeExportFile(*record, folder / "WLANDefault.xml", options);
        // The record is wiped before the status is looked at, so its contents are cleared on both
        // the success path and the failure path.
        OPENSSL_cleanse(record.get(), sizeof *record);
        if (!s) {
            ctx.error(s.message());
            return exitFor(s);
        }
        ctx.verboseNote((folder / "WLANDefault.xml").string(), files::actionName(action));
        return static_cast<int>(kOk);
    };
}

} // namespace vorn::cli

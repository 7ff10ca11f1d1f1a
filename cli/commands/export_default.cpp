// export-default FILE [--out DIR] [--mode OCTAL]: WLANDefault.xml for every phone.
#include "app/bulk_export.h"
#include "cli/registry.h"

#include <filesystem>
#include <memory>

namespace vorn::cli {

CommandRun declareExportDefault(CLI::App& command) {
    struct Args {
        std::string file, out, mode;
    };
    auto args = std::make_shared<Args>();
    command.add_option("FILE", args->file, "the configuration (- for stdin)")->required();
    command.add_option("--out", args->out, "folder for WLANDefault.xml (default: here)");
    command.add_option("--mode", args->mode,
                       "octal mode of the export file (no group/other write; default 0666 less "
                       "the umask)");
    return [args](Context& ctx) {
        std::optional<mode_t> mode;
        if (int rc = parseExportMode(ctx, args->mode, &mode); rc != kOk) {
            return rc;
        }
        std::filesystem::path folder = args->out.empty() ? "." : args->out;
        std::error_code ec;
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
        Status s = writeExportFile(*record, folder / "WLANDefault.xml", mode,
                                   [&ctx](const std::string& text) { ctx.warn(text); });
        if (!s) {
            ctx.error(s.message());
            return exitFor(s);
        }
        ctx.verboseNote((folder / "WLANDefault.xml").string(), "written");
        return static_cast<int>(kOk);
    };
}

} // namespace vorn::cli

// print FILE: the configuration a file holds, as the writer prints it.
#include "cli/registry.h"

#include <memory>

namespace vorn::cli {

CommandRun declarePrint(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    command.add_option("FILE", *file, "export file, document file or plain XML (- for stdin)")
        ->required();
    return [file](Context& ctx) {
        auto passwords = ctx.passwordsFor(*file);
        Loaded loaded;
        auto record = std::make_unique<ConfigurationRecord>();
        int rc = loadRecord(ctx, *file, *passwords, &loaded, record.get());
        if (rc == kOk) {
            ctx.print(writtenText(*record));
        }
        return rc;
    };
}

} // namespace vorn::cli

// show FILE: the XML text a file of any kind holds, byte for byte.
#include "cli/registry.h"

namespace vorn::cli {

CommandRun declareShow(CLI::App& command) {
    auto file = std::make_shared<std::string>();
    command.add_option("FILE", *file, "export file, document file or plain XML (- for stdin)")
        ->required();
    return [file](Context& ctx) {
        auto passwords = ctx.passwordsFor(*file);
        Loaded loaded;
        int rc = loadText(ctx, *file, *passwords, &loaded);
        if (rc == kOk) {
            ctx.print(loaded.xml);
        }
        return rc;
    };
}

} // namespace vorn::cli

// decrypt DOC PLAIN: a password-protected document to plain XML.
#include "cli/registry.h"

namespace vorn::cli {

CommandRun declareDecrypt(CLI::App& command) {
    struct Args {
        std::string doc, plain;
    };
    auto args = std::make_shared<Args>();
    command.add_option("DOC", args->doc, "the document (- for stdin)")->required();
    command.add_option("PLAIN", args->plain, "the plain XML to write (- for stdout)")->required();
    return [args](Context& ctx) {
        // The plain text never replaces the document it comes from (encrypt f f, which
        // removes the plain text, may replace its input).
        ctx.addInput(args->doc);
        auto passwords = ctx.passwordsFor(args->doc);
        Loaded loaded;
        if (int rc = loadText(ctx, args->doc, *passwords, &loaded); rc != kOk) {
            return rc;
        }
        if (loaded.kind != StoredFileKind::Document) {
            ctx.error(args->doc, "not a password-protected document file");
            return static_cast<int>(kUsage);
        }
        return writeOutput(ctx, args->plain, loaded.xml);
    };
}

} // namespace vorn::cli

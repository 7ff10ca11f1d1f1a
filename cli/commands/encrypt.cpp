// encrypt PLAIN DOC: plain XML to a password-protected document.
#include "cli/registry.h"

namespace vorn::cli {

// Reads plain XML, refuses anything storedKindOf does not report as plain, asks for a password
// named after the output, and writes the document that encodeStored builds from the bytes and that
// password. Each refusal or failure returns before anything is written.
CommandRun declareEncrypt(CLI::App& command) {
    struct Args {
        std::string plain, doc;
    };
    auto args = std::make_shared<Args>();
    command.add_option("PLAIN", args->plain, "plain XML (- for stdin)")->required();
    command.add_option("DOC", args->doc, "the document to write (- for stdout)")->required();
    return [args](Context& ctx) {
        std::string bytes;
        if (int rc = readInput(ctx, args->plain, &bytes); rc != kOk) {
            return rc;
        }
        if (storedKindOf(bytes) != StoredFileKind::Plain) {
            ctx.error(args->plain, "not plain XML");
            return static_cast<int>(kUsage);
        }
        // The password is asked for under the output's name, with - shown as "standard output".
        auto passwords = ctx.passwordsFor(args->doc == "-" ? "standard output" : args->doc);
        const std::string* password = passwords->get(true);
        // A missing password or one that acceptForDocument refuses ends with exit status 2; this
        // code prints no message of its own.
        if (password == nullptr || !passwords->acceptForDocument(*password)) {
            return static_cast<int>(kUsage);
        }
        auto doc = encodeStored(StoredFileKind::Document, bytes, *password);
        if (!doc) {
            ctx.error(args->doc, doc.status().message());
            // An invalid-input fault counts as usage trouble (2); any other encoding fault counts
            // as failed (1).
            return doc.status().fault() == Fault::Invalid ? static_cast<int>(kUsage)
                                                          : static_cast<int>(kFailed);
        }
        return writeOutput(ctx, args->doc, doc.value().data(), doc.value().size());
    };
}

} // namespace vorn::cli

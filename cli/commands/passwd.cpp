// passwd DOC [--new-password-file F]: the document under a new password. The plain text never
// reaches the disk: the document is locked, decrypted and encrypted again in memory, and
// replaced only when it still holds what was read.
#include "cli/registry.h"

#include <openssl/crypto.h>

#include <memory>

namespace vorn::cli {

CommandRun declarePasswd(CLI::App& command) {
    struct Args {
        std::string doc, newPasswordFile;
    };
    auto args = std::make_shared<Args>();
    command.add_option("DOC", args->doc, "the password-protected document")->required();
    command.add_option("--new-password-file", args->newPasswordFile,
                       "read the new password from the first line of this file (else it is "
                       "asked twice on the terminal)");
    return [args](Context& ctx) {
        if (args->doc == "-") {
            ctx.error("-: passwd changes a document file in place; name the file");
            return static_cast<int>(kUsage);
        }
        ctx.addInput(args->newPasswordFile); // passwd doc --new-password-file doc
        auto lock = files::lockForUpdate(args->doc);
        if (!lock) {
            ctx.error(lock.status().message());
            return exitFor(lock.status());
        }
        if (!lock.value().exists()) {
            ctx.error(args->doc, files::reason(ENOENT));
            return static_cast<int>(kUsage);
        }
        auto passwords = ctx.passwordsFor(args->doc);
        Loaded loaded;
        if (int rc = decodeText(ctx, args->doc, lock.value().bytes(), *passwords, &loaded);
            rc != kOk) {
            return rc;
        }
        if (loaded.kind != StoredFileKind::Document) {
            ctx.error(args->doc, "not a password-protected document file");
            return static_cast<int>(kUsage);
        }
        PasswordSource fresh(ctx.environment(), args->newPasswordFile, args->doc);
        fresh.useEnvironment = false; // VORNBD_PASSWORD is the old one
        fresh.messages = ctx.err;
        const std::string* password = fresh.get(true, "New password");
        if (password == nullptr || !fresh.acceptForDocument(*password)) {
            return static_cast<int>(kUsage);
        }
        // The same password: the file is left as it is.
        const std::string& held = lock.value().bytes();
        auto same = decodeStored(held, [password] { return std::optional<std::string>(*password); });
        if (same) {
            ctx.verboseNote(args->doc, "unchanged");
            return static_cast<int>(kOk);
        }
        // The text is kept byte for byte; only its protection changes.
        auto doc = encodeStored(StoredFileKind::Document, loaded.xml, *password);
        if (!doc) {
            ctx.error(args->doc, doc.status().message());
            return exitFor(doc.status()) == kUsage ? static_cast<int>(kUsage)
                                                   : static_cast<int>(kFailed);
        }
        int rc = writeOutput(ctx, args->doc, doc.value().data(), doc.value().size(), &lock.value());
        if (rc == kOk) {
            ctx.verboseNote(args->doc, "the password was changed");
        }
        return rc;
    };
}

} // namespace vorn::cli

// diff A B [--json] [--show-secrets] [--password-file-a F] [--password-file-b F]: the settings
// that differ between two configurations of any kind, as "path: old -> new". A question, as
// diff(1) answers one: 0 the same, 1 different, 2 trouble.
#include "app/field_model.h"
#include "cli/json.h"
#include "cli/registry.h"

#include <memory>

namespace vorn::cli {

// Registers the two file operands, a password-file option for each and the two flags, and returns
// the run that loads both files into configuration records, compares every field of the form by
// the text the writer prints, and reports each setting that differs as "path: old -> new" lines or
// as a JSON array. Differing secret fields are printed through fieldShownText unless
// --show-secrets is given. The run returns kOk when nothing differs, kFailed on any difference,
// and loadRecord's code on trouble, before anything is printed.
CommandRun declareDiff(CLI::App& command) {
    struct Args {
        std::string a, b, passwordFileA, passwordFileB;
        bool json = false;
        bool showSecrets = false;
    };
    auto args = std::make_shared<Args>();
    command.add_option("A", args->a, "the old file, of any kind (- for stdin)")->required();
    command.add_option("B", args->b, "the new file, of any kind (- for stdin)")->required();
    command.add_option("--password-file-a", args->passwordFileA,
                       "the password of A, from the first line of this file");
    command.add_option("--password-file-b", args->passwordFileB,
                       "the password of B, from the first line of this file");
    command.add_flag("--json", args->json, "print the differences as JSON");
    command.add_flag("--show-secrets", args->showSecrets, "print passwords and keys");
    return [args](Context& ctx) {
        // Standard input can be read only once, so both operands naming it is a usage error before
        // either file is read.
        if (args->a == "-" && args->b == "-") {
            ctx.error("-: standard input can hold only one of the two files");
            return static_cast<int>(kUsage);
        }
        auto recordA = std::make_unique<ConfigurationRecord>();
        auto recordB = std::make_unique<ConfigurationRecord>();
        {
            // Each file has its own password source; only the record outlives this block, and a
            // failure on A returns before B is touched.
            auto passwords = ctx.passwordsFor(args->a, args->passwordFileA);
            Loaded loaded;
            if (int rc = loadRecord(ctx, args->a, *passwords, &loaded, recordA.get()); rc != kOk) {
                return rc;
            }
        }
        {
            auto passwords = ctx.passwordsFor(args->b, args->passwordFileB);
            Loaded loaded;
            if (int rc = loadRecord(ctx, args->b, *passwords, &loaded, recordB.get()); rc != kOk) {
                return rc;
            }
        }
        std::string out = args->json ? "{\"a\": " + jsonName(args->a) +
                                           ", \"b\": " + jsonName(args->b) + ", \"differences\": ["
                                     : std::string();
        int count = 0;
        for (const Field& f : allFields()) {
            std::string a = fieldValueText(f, *recordA);
            std::string b = fieldValueText(f, *recordB);
            // The comparison runs before any masking, so two secrets that differ still count and
            // set exit status 1 even if their shown texts look alike.
            if (a == b) {
                continue;
            }
            if (f.secret && !args->showSecrets) {
                a = fieldShownText(f, *recordA);
                b = fieldShownText(f, *recordB);
            }
            if (args->json) {
                out += std::string(count == 0 ? "\n" : ",\n") +
                       "  {\"path\": " + jsonLatin1(f.path) + ", \"a\": " + jsonLatin1(a) +
                       ", \"b\": " + jsonLatin1(b) + "}";
            } else {
                out += f.path + ": " + displayValue(a) + " -> " + displayValue(b) + "\n";
            }
            ++count;
        }
        if (args->json) {
            // With no differences the array closes on its own opening line, giving "differences":
            // []}.
            out += count == 0 ? "]}\n" : "\n]}\n";
        }
        if (!ctx.quiet) {
            ctx.print(out); // -q: the exit status answers
        }
        // Quiet mode skips the printing above but not this count, so the exit status still
        // answers.
        return count == 0 ? static_cast<int>(kOk) : static_cast<int>(kFailed);
    };
}

} // namespace vorn::cli

// fields [PREFIX] [--in FILE] [--json]: every setting path with its kind, what it accepts and
// whether it is edited; with --in, the file's value (secrets masked unless --show-secrets). The map
// for get, set and the columns of a bulk list. Text output: one tab-separated line per setting:
//   PATH  KIND  editable|shown  ACCEPTS  [VALUE]
#include "app/field_model.h"
#include "cli/json.h"
#include "cli/registry.h"

#include <memory>

namespace vorn::cli {

namespace {

// The same words name the kind in the text columns and in the JSON "kind" key; a value outside the
// listed enumerators falls through to "text".
const char* kindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Text:
        return "text";
    case FieldKind::Number:
        return "number";
    case FieldKind::Decimal:
        return "decimal";
    case FieldKind::List:
        return "list";
    case FieldKind::Address:
        return "address";
    case FieldKind::Heading:
        return "heading";
    }
    return "text";
}

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

} // namespace

// As with the other commands, the parsed options live in a shared Args that the returned closure
// captures.
CommandRun declareFields(CLI::App& command) {
    struct Args {
        std::string prefix, in;
        bool json = false;
        bool showSecrets = false;
    };
    auto args = std::make_shared<Args>();
    command.add_option("PREFIX", args->prefix,
                       "only the settings at or below this path, e.g. TraceSettings");
    command.add_option("--in", args->in, "show this file's values too (- for stdin)");
    command.add_flag("--json", args->json, "print the list as JSON");
    command.add_flag("--show-secrets", args->showSecrets,
                     "with --in, print passwords and keys instead of ********");
    return [args](Context& ctx) {
        // The paths are resolved before any file is read, so a prefix that names nothing is a
        // usage error before a password is asked for.
        std::vector<const Field*> fields = fieldsUnder(args->prefix);
        if (fields.empty()) {
            ctx.error(args->prefix, "no such setting or section");
            return static_cast<int>(kUsage);
        }
        // Without --in the record stays null. valueOf dereferences it, so both places that call
        // valueOf check the record first.
        std::unique_ptr<ConfigurationRecord> record;
        if (!args->in.empty()) {
            auto passwords = ctx.passwordsFor(args->in);
            Loaded loaded;
            record = std::make_unique<ConfigurationRecord>();
            if (int rc = loadRecord(ctx, args->in, *passwords, &loaded, record.get()); rc != kOk) {
                return rc;
            }
        }
        // Without --show-secrets the shown text is used, which masks secret fields; the value text
        // is the stored value itself.
        auto valueOf = [&](const Field& f) {
            return args->showSecrets ? fieldValueText(f, *record) : fieldShownText(f, *record);
        };
        std::string out;
        if (args->json) {
            out = "[";
        }
        // The first JSON element is preceded by "\n" and every later one by ",\n", so the output
        // reads "[\n  {...},\n  {...}\n]" with no trailing comma.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Field& f = *fields[i];
            if (!args->json) {
                // A secret field gets " (secret)" inside its kind column, so every text line has
                // the same number of tab-separated columns, plus a value column only with --in.
                out += f.path + "\t" + kindName(f.kind) + (f.secret ? " (secret)" : "") + "\t" +
                       (f.editable ? "editable" : "shown") + "\t" + f.allowedText();
                if (record) {
                    // In text output the value goes through displayValue; in JSON output,
                    // jsonLatin1 quotes it instead.
                    out += "\t" + displayValue(valueOf(f));
                }
                out += "\n";
                continue;
            }
            out += std::string(i == 0 ? "\n" : ",\n") + "  {\"path\": " + jsonLatin1(f.path) +
                   ", \"name\": " + jsonLatin1(f.displayName) + ", \"kind\": \"" +
                   kindName(f.kind) + "\", \"editable\": " + (f.editable ? "true" : "false") +
                   ", \"secret\": " + (f.secret ? "true" : "false") +
                   ", \"accepts\": " + jsonLatin1(f.allowedText());
            // The optional keys appear only when they carry something: a positive capacity, a
            // numeric range, explicit ranges, a list of allowed values, or a unit.
            if (f.capacity > 0) {
                out += ", \"capacity\": " + std::to_string(f.capacity);
            }
            if (f.hasRange) {
                out += ", \"min\": " + number(f.minValue) + ", \"max\": " + number(f.maxValue);
            }
            if (!f.ranges.empty()) {
                out += ", \"ranges\": [";
                // Each range is written as a two-element array, so two ranges 1–5 and 10–20 print
                // as "ranges": [[1, 5], [10, 20]].
                for (std::size_t k = 0; k < f.ranges.size(); ++k) {
                    out += std::string(k > 0 ? ", " : "") + "[" +
                           std::to_string(f.ranges[k].low) + ", " +
                           std::to_string(f.ranges[k].high) + "]";
                }
                out += "]";
            }
            if (!f.allowed.empty()) {
                out += ", \"allowed\": [";
                for (std::size_t k = 0; k < f.allowed.size(); ++k) {
                    if (k > 0) {
                        out += ", ";
                    }
                    out += jsonLatin1(f.allowed[k]);
                }
                out += "]";
            }
            if (!f.unit.empty()) {
                out += ", \"unit\": " + jsonLatin1(f.unit);
            }
            if (record) {
                out += ", \"value\": " + jsonLatin1(valueOf(f));
            }
            out += "}";
        }
        // The list was checked to be non-empty above, so the JSON output always ends with a
        // newline before the closing bracket.
        if (args->json) {
            out += "\n]\n";
        }
        // The whole listing is built in one string and printed with a single call.
        ctx.print(out);
        return static_cast<int>(kOk);
    };
}

} // namespace vorn::cli

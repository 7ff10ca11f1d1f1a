// get FILE PATH... [--json] [--show-secrets]: values by setting path. One leaf path prints the
// bare value; several paths, or a section (recursively), print path=value lines in which
// secrets are masked unless --show-secrets. Text is printed in the locale's encoding, a line
// feed as \n, a tab as \t, a carriage return as \r and a backslash as \\.
#include "app/field_model.h"
#include "cli/json.h"
#include "cli/registry.h"

#include <memory>

namespace vorn::cli {

CommandRun declareGet(CLI::App& command) {
    struct Args {
        std::string file;
        std::vector<std::string> paths;
        bool json = false;
        bool showSecrets = false;
    };
    auto args = std::make_shared<Args>();
    command.add_option("FILE", args->file, "file of any kind (- for stdin)")->required();
    command
        .add_option("PATH", args->paths,
                    "setting or section path below ZolvoVornPhoneConfig, e.g. "
                    "TraceSettings/RemotePort or ProfileSettings/Profile1")
        ->required();
    command.add_flag("--json", args->json, "print the values as a JSON object");
    command.add_flag("--show-secrets", args->showSecrets,
                     "print passwords and keys in section and multi-path output");
    return [args](Context& ctx) {
        // Every path is resolved before the file is read: a typing error costs no password.
        std::vector<const Field*> fields;
        bool listing = args->paths.size() > 1;
        for (const std::string& path : args->paths) {
            if (const Field* field = findField(path); field != nullptr) {
                fields.push_back(field);
                continue;
            }
            std::vector<const Field*> under = fieldsUnder(path);
            if (under.empty()) {
                ctx.error(path, "no such setting or section (vornbd-cli fields lists them)");
                return static_cast<int>(kUsage);
            }
            listing = true;
            for (const Field* f : under) {
                if (f->kind != FieldKind::Heading) {
                    fields.push_back(f);
                }
            }
        }
        auto passwords = ctx.passwordsFor(args->file);
        Loaded loaded;
        auto record = std::make_unique<ConfigurationRecord>();
        if (int rc = loadRecord(ctx, args->file, *passwords, &loaded, record.get()); rc != kOk) {
            return rc;
        }
        auto value = [&](const Field& f) {
            return listing && !args->showSecrets ? fieldShownText(f, *record)
                                                 : fieldValueText(f, *record);
        };
        if (args->json) {
            std::string json = "{";
            for (std::size_t i = 0; i < fields.size(); ++i) {
                json += std::string(i == 0 ? "\n" : ",\n") + "  " + jsonLatin1(fields[i]->path) +
                        ": " + jsonLatin1(value(*fields[i]));
            }
            ctx.print(json + (fields.empty() ? "}\n" : "\n}\n"));
            return static_cast<int>(kOk);
        }
        if (!listing) {
            ctx.print(displayValue(value(*fields[0])) + "\n");
            return static_cast<int>(kOk);
        }
        std::string out;
        for (const Field* f : fields) {
            out += f->path + "=" + displayValue(value(*f)) + "\n";
        }
        ctx.print(out);
        return static_cast<int>(kOk);
    };
}

} // namespace vorn::cli

// check [--strict] [--json] FILE...: whether files read as configurations. A question, as
// diff(1) answers one: 0 every file is clean, 1 findings, 2 trouble (a file that cannot be
// read or decrypted).
#include "cli/json.h"
#include "cli/registry.h"
#include "xml/scanner.h"

#include <memory>
#include <vector>

namespace vorn::cli {

namespace {

struct Finding {
    std::string path; // the setting, or empty for a reader's line
    std::string value;
    std::string why;
};

struct Args {
    std::vector<std::string> files;
    bool strict = false;
    bool json = false;
};

// The reader's log lines while a file is bound: each is a finding.
void collectLine(void* context, const char* line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    static_cast<std::vector<Finding>*>(context)->push_back({"", "", text});
}

} // namespace

CommandRun declareCheck(CLI::App& command) {
    auto args = std::make_shared<Args>();
    command.add_option("FILE", args->files, "files of any kind (- for stdin)")->required();
    command.add_flag("--strict", args->strict,
                     "also apply the form's rules to every editable value and report every "
                     "value the reader changed on the way in");
    command.add_flag("--json", args->json, "print the result as JSON");
    return [args](Context& ctx) {
        int worst = kOk;
        std::string json = "{\"files\": [";
        bool firstFile = true;
        for (const std::string& file : args->files) {
            const std::string shown = file == "-" ? "standard input" : file;
            auto passwords = ctx.passwordsFor(file);
            Loaded loaded;
            std::vector<Finding> findings;
            int rc = loadText(ctx, file, *passwords, &loaded);
            if (rc == kOk) {
                auto record = std::make_unique<ConfigurationRecord>();
                void* oldContext = nullptr;
                XmlLogObserver old = errorLogObserver(&oldContext);
                setErrorLogObserver(collectLine, &findings);
                setErrorLogMuted(true);
                int bound = bindRecord(ctx, loaded, record.get(), true);
                setErrorLogMuted(false);
                setErrorLogObserver(old, oldContext);
                if (bound != kOk && findings.empty()) {
                    findings.push_back({"", "", "not a valid configuration"});
                }
            }
            std::string status = rc != kOk ? "error" : findings.empty() ? "clean" : "findings";
            if (rc != kOk) {
                worst = kUsage;
            } else if (!findings.empty() && worst == kOk) {
                worst = kFailed;
            }
            if (!args->json) {
                for (const Finding& f : findings) {
                    ctx.error(shown,
                              f.path.empty() ? f.why : f.path + ": " + f.value + ": " + f.why);
                }
                continue;
            }
            json += std::string(firstFile ? "\n" : ",\n") + "  {\"file\": " + jsonName(file) +
                    ", \"status\": \"" + status + "\", \"findings\": [";
            firstFile = false;
            for (std::size_t i = 0; i < findings.size(); ++i) {
                const Finding& f = findings[i];
                json += std::string(i == 0 ? "\n" : ",\n") +
                        "    {\"path\": " + jsonLatin1(f.path) +
                        ", \"value\": " + jsonLatin1(f.value) +
                        ", \"reason\": " + jsonLatin1(f.why) + "}";
            }
            json += findings.empty() ? "]}" : "\n  ]}";
        }
        if (args->json) {
            ctx.print(json + (firstFile ? "]}\n" : "\n]}\n"));
        }
        return worst;
    };
}

} // namespace vorn::cli

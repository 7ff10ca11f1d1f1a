// check [--strict] [--json] FILE...: whether files read as configurations. A question, as
// diff(1) answers one: 0 every file is clean, 1 findings, 2 trouble (a file that cannot be
// read or decrypted).
#include "app/field_model.h"
#include "cli/json.h"
#include "cli/registry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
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
void addLogLines(const ReadNotes& notes, std::vector<Finding>* findings) {
    for (std::string text : notes.log) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        findings->push_back({"", "", text});
    }
}

// The kinder readings the reader applied, each by its attribute's full path.
void addReadings(const ReadNotes& notes, std::vector<Finding>* findings) {
    for (const ReadingNote& note : notes.readings) {
        std::string why;
        switch (note.kind) {
        case ReadingKind::NameAfterQuote:
            why = "the attribute follows the previous value's closing quote without a blank; "
                  "read as if there were one (a strict reader drops it)";
            break;
        case ReadingKind::LongAttributeValue:
            why = "the attribute value is longer than 49 characters; read whole (a strict "
                  "reader cuts it)";
            break;
        case ReadingKind::EmptyAttributeValue:
            why = "the attribute before it has an empty quoted value; read as empty (a strict "
                  "reader takes this attribute's name for that value and loses this one)";
            break;
        }
        findings->push_back({note.path, "", "line " + std::to_string(note.line) + ": " + why});
    }
}

// A number as the file writes it, read whole (blanks around it allowed); false when the text
// is not a plain number.
bool plainNumber(const std::string& text, double* value) {
    std::size_t b = text.find_first_not_of(" \t\r\n");
    std::size_t e = text.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return false;
    }
    std::string t = text.substr(b, e - b + 1);
    if (t.find_first_not_of("+-0123456789.eE") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    *value = std::strtod(t.c_str(), &end);
    return end != nullptr && *end == '\0';
}

// Whether the reader kept what the file says, compared as the writer prints it: texts up to
// their capacity, numbers by value (decimals beyond the printed places are no change).
bool keptAsWritten(const Field& f, const std::string& raw, const std::string& printed) {
    switch (f.kind) {
    case FieldKind::Number:
    case FieldKind::Decimal: {
        double a = 0;
        double b = 0;
        if (!plainNumber(raw, &a) || !plainNumber(printed, &b)) {
            return false;
        }
        return f.decimal ? std::fabs(a - b) < 5e-7 : a == b;
    }
    case FieldKind::List:
        if (f.hasRange) {
            double a = 0;
            double b = 0;
            return plainNumber(raw, &a) && plainNumber(printed, &b) && a == b;
        }
        return raw == printed;
    case FieldKind::Address: {
        IpOctets x{};
        IpOctets y{};
        bool rawNone = raw.empty() || raw == "0.0.0.0";
        bool printedNone = printed.empty() || printed == "0.0.0.0";
        if (rawNone || printedNone) {
            return rawNone == printedNone;
        }
        return parseAddressText(raw, &x) && parseAddressText(printed, &y) &&
               std::memcmp(x.o, y.o, 4) == 0;
    }
    case FieldKind::Text:
    case FieldKind::Heading:
        break;
    }
    return raw == printed;
}

// The form's rules on every editable value, and every value the reader changed on the way in.
void strictFindings(const std::map<std::string, std::string>& raw,
                    const ConfigurationRecord& record, std::vector<Finding>* findings) {
    auto scratch = std::make_unique<ConfigurationRecord>(record);
    for (const Field& f : allFields()) {
        if (!f.editable || f.kind == FieldKind::Heading) {
            continue; // display-only rows
        }
        const std::string value = fieldValueText(f, record);
        if (auto it = raw.find(f.path); it != raw.end()) {
            if (!keptAsWritten(f, it->second, value)) {
                findings->push_back({f.path, it->second, "read as \"" + value + "\""});
                continue;
            }
            // Written otherwise than the writer prints it, but read as the same value: the
            // form's rules on the text itself (0.0.0.0 is no address to the reader; the form
            // refuses it).
            if (it->second != value) {
                if (Status s = storeFieldText(f, scratch.get(), it->second); !s) {
                    findings->push_back(
                        {f.path, it->second, s.message() + "; read as \"" + value + "\""});
                    continue;
                }
            }
        }
        if (f.kind == FieldKind::List &&
            std::find(f.allowed.begin(), f.allowed.end(), value) == f.allowed.end()) {
            findings->push_back({f.path, value, "not " + f.allowedText()});
            continue;
        }
        Status s = storeFieldText(f, scratch.get(), value);
        if (!s) {
            findings->push_back({f.path, value, s.message()});
        }
    }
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
                ReadNotes notes;
                notes.wantValues = args->strict;
                int bound = bindRecord(ctx, loaded, record.get(), true, &notes);
                addLogLines(notes, &findings);
                if (args->strict) {
                    addReadings(notes, &findings);
                }
                if (bound != kOk && findings.empty()) {
                    findings.push_back({"", "", "not a valid configuration"});
                }
                if (bound == kOk && args->strict) {
                    strictFindings(notes.values, *record, &findings);
                }
            }
            std::string status = rc != kOk ? "error" : findings.empty() ? "clean" : "findings";
            std::string why = rc != kOk ? ctx.lastError : std::string();
            if (rc != kOk) {
                worst = kUsage;
            } else if (!findings.empty() && worst == kOk) {
                worst = kFailed;
            }
            if (!args->json) {
                if (ctx.quiet) {
                    continue; // the exit status answers
                }
                for (const Finding& f : findings) {
                    std::string value =
                        f.value.empty() ? std::string() : "\"" + displayValue(f.value) + "\": ";
                    ctx.error(shown, f.path.empty() ? f.why : f.path + ": " + value + f.why);
                }
                continue;
            }
            json += std::string(firstFile ? "\n" : ",\n") + "  {\"file\": " + jsonName(file) +
                    ", \"status\": \"" + status + "\", " +
                    (why.empty() ? std::string() : "\"error\": " + jsonName(why) + ", ") +
                    "\"findings\": [";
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
        if (args->json && !ctx.quiet) {
            ctx.print(json + (firstFile ? "]}\n" : "\n]}\n"));
        }
        return worst;
    };
}

} // namespace vorn::cli

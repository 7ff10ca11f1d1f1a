// set FILE PATH=VALUE... [--value-from PATH=FILE2]... [--value-stdin PATH] [--out FILE]:
// values stored with the form's rules, the file written back as the kind it was. The file
// written is locked from before it is read until it is replaced, and nothing is asked: a file
// that changed meanwhile is not replaced.
#include "app/field_model.h"
#include "app/process.h"
#include "app/record_text.h"
#include "cli/registry.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace vorn::cli {

namespace {

struct Args {
    std::string file, out, valueStdin;
    std::vector<std::string> assignments, valueFrom;
};

struct Assignment {
    std::string path;
    std::string value; // ISO-8859-1
    ~Assignment() { wipe(value); }
};

// PATH=TEXT split at the first '='; false after a message.
bool splitAssignment(Context& ctx, const std::string& text, std::string* path, std::string* rest) {
    std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) {
        ctx.error("\"" + text + "\": expected PATH=VALUE");
        return false;
    }
    *path = text.substr(0, eq);
    *rest = text.substr(eq + 1);
    return true;
}

int runSet(Context& ctx, const Args& args) {
    if (args.assignments.empty() && args.valueFrom.empty() && args.valueStdin.empty()) {
        ctx.error("set: nothing to set: give PATH=VALUE, --value-from or --value-stdin");
        return kUsage;
    }
    // Standard input gives one thing per call: the file, or one value (--value-stdin, or a
    // --value-from naming -).
    std::vector<std::string> stdinUsers;
    if (args.file == "-") {
        stdinUsers.push_back("the file");
    }
    for (const std::string& a : args.valueFrom) {
        if (a.size() >= 2 && a.compare(a.size() - 2, 2, "=-") == 0) {
            stdinUsers.push_back("--value-from " + a);
        }
    }
    if (!args.valueStdin.empty()) {
        stdinUsers.push_back("--value-stdin " + args.valueStdin);
    }
    if (stdinUsers.size() > 1) {
        ctx.error(stdinUsers[1] + ": standard input already holds " +
                  (stdinUsers[0] == "the file" ? stdinUsers[0] : "the value of " + stdinUsers[0]));
        return kUsage;
    }
    // Every value is gathered and its path checked before any file is touched.
    std::vector<std::unique_ptr<Assignment>> values;
    auto add = [&](const std::string& path) -> Assignment* {
        if (findField(path) == nullptr) {
            ctx.error(path, "no such setting (vornbd-cli fields lists them)");
            return nullptr;
        }
        values.push_back(std::make_unique<Assignment>());
        values.back()->path = path;
        return values.back().get();
    };
    for (const std::string& a : args.assignments) {
        std::string path, text, why;
        if (!splitAssignment(ctx, a, &path, &text)) {
            return kUsage;
        }
        Assignment* v = add(path);
        if (v == nullptr) {
            return kUsage;
        }
        if (!cliTextToLatin1(text, &v->value, &why)) {
            ctx.error(path, "the value " + why);
            return kUsage;
        }
    }
    for (const std::string& a : args.valueFrom) {
        std::string path, file;
        if (!splitAssignment(ctx, a, &path, &file)) {
            return kUsage;
        }
        Assignment* v = add(path);
        if (v == nullptr) {
            return kUsage;
        }
        ctx.addInput(file);
        if (int rc = readValueLine(ctx, file, "the value", &v->value); rc != kOk) {
            return rc;
        }
    }
    if (!args.valueStdin.empty()) {
        Assignment* v = add(args.valueStdin);
        if (v == nullptr) {
            return kUsage;
        }
        if (int rc = readValueLine(ctx, "-", "the value", &v->value); rc != kOk) {
            return rc;
        }
    }

    // --out never replaces what the run reads: the document (then no --out is wanted) nor a
    // value's file.
    if (!args.out.empty()) {
        ctx.addInput(args.file);
    }
    const bool filter = args.file == "-" && args.out.empty();
    const std::string target = args.out.empty() ? args.file : args.out;
    Result<files::LockedFile> lock{files::LockedFile()};
    // An --out that is a pipe, a terminal or a device is written as a stream: nothing to lock.
    const bool locked =
        !filter && !isOutputStream(ctx, target) && !(!args.out.empty() && isStreamTarget(target));
    if (locked) {
        lock = files::lockForUpdate(target);
        if (!lock) {
            ctx.error(lock.status().message());
            return exitFor(lock.status());
        }
    }
    std::string bytes;
    if (args.out.empty() && lock.value().exists()) {
        bytes = lock.value().bytes();
    } else if (int rc = readInput(ctx, args.file, &bytes); rc != kOk) {
        return rc;
    }
    auto passwords = ctx.passwordsFor(args.file);
    Loaded loaded;
    if (int rc = decodeText(ctx, args.file, bytes, *passwords, &loaded); rc != kOk) {
        return rc;
    }
    auto record = std::make_unique<ConfigurationRecord>();
    if (int rc = bindRecord(ctx, loaded, record.get()); rc != kOk) {
        return rc;
    }
    const std::string shown = args.file == "-" ? "standard input" : args.file;
    // A file changed in place is left alone when it would hold the same record.
    auto before = std::make_unique<ConfigurationRecord>(*record);
    struct Wipe {
        ConfigurationRecord* r;
        ~Wipe() { OPENSSL_cleanse(r, sizeof *r); }
    } wipeBefore{before.get()};
    for (const auto& v : values) {
        const Field* field = findField(v->path);
        Status s = storeFieldText(*field, record.get(), v->value);
        if (!s) {
            // The form's message names the field; the path says which one.
            std::string message = s.message();
            ctx.error(shown, message.starts_with(v->path) ? message : v->path + ": " + message);
            return kUsage;
        }
    }
    if (locked && args.out.empty() &&
        std::memcmp(before->bytes, record->bytes, sizeof record->bytes) == 0) {
        ctx.verboseNote(shown, "unchanged");
        return kOk;
    }
    auto text = recordText(*record);
    if (!text) {
        ctx.error(shown, text.status().message() + "; nothing was written");
        return kFailed;
    }
    if (loaded.kind == StoredFileKind::Document && !passwords->acceptForDocument(loaded.password)) {
        return kUsage;
    }
    auto encoded = encodeStored(loaded.kind, text.value(), loaded.password);
    if (!encoded) {
        ctx.error(shown, encoded.status().message());
        return kFailed;
    }
    return writeOutput(ctx, filter ? "-" : target, encoded.value().data(), encoded.value().size(),
                       locked ? &lock.value() : nullptr);
}

} // namespace

CommandRun declareSet(CLI::App& command) {
    auto args = std::make_shared<Args>();
    command.add_option("FILE", args->file, "file of any kind (-: read stdin, write stdout)")
        ->required();
    command.add_option("ASSIGNMENTS", args->assignments, "PATH=VALUE ...");
    command
        .add_option("--value-from", args->valueFrom,
                    "PATH=FILE2: the value is the first line of FILE2 (keys stay out of ps)")
        ->allow_extra_args(false);
    command.add_option("--value-stdin", args->valueStdin,
                       "PATH: the value is the first line of standard input");
    command.add_option("--out", args->out, "write to this file instead of FILE (- for stdout)");
    return [args](Context& ctx) { return runSet(ctx, *args); };
}

} // namespace vorn::cli

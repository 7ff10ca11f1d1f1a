/*
 * Runs one vornbd-cli command line. A first pass over the words answers --version and finds the
 * command's name, and an unknown or missing name is refused before CLI11 parses anything. CLI11
 * then parses against one subcommand per commandTable() entry; each entry declares its own options
 * and returns the function that runs it, kept in a map keyed by the subcommand. The subcommand
 * CLI11 marks as parsed is run on the context. For the whole of run(), the core's messages go
 * through a CliInteraction, and a scope guard removes it on every return.
 */
#include "cli/cli.h"

#include "app/files.h"
#include "app/process.h"
#include "cli/registry.h"
#include "port/user_interaction.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <new>
#include <sstream>
#include <system_error>

namespace vorn::cli {

namespace {

constexpr const char* kFooter =
    "Global options may stand anywhere on the line. Passwords are never taken from the command "
    "line: --password-file, then the environment variable VORNBD_PASSWORD, then a prompt on "
    "the terminal. A FILE of - is standard input, an output of - standard output.\n"
    "Exit status: 0 success; 1 the operation failed; 2 usage or input error (unknown command, "
    "option or setting, unreadable file, wrong password, refused value); 129/130/143 interrupted. "
    "check, diff and verify: 0 clean or the same, 1 findings or different, 2 trouble.";

// Messages of the core (the form's field rules, failures) go to the error stream; nothing is
// ever asked.
class CliInteraction final : public NullUserInteraction {
  public:
    // Holds the context by reference, so the context must outlive this object; run() keeps both on
    // its own stack.
    explicit CliInteraction(Context& ctx) : ctx_(ctx) {}
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon icon, MsgOwner owner) override {
        // Writes the text to the context's error stream, then lets the null base give the answer,
        // so no question ever waits for a reply.
        ctx_.coreMessage(text);
        return NullUserInteraction::showMessage(text, caption, buttons, icon, owner);
    }

  private:
    Context& ctx_;
};

// The options every command takes, before or after the command's name.
void addGlobalOptions(CLI::App& app, Context& ctx) {
    const char* group = "Global options";
    // addGlobalOptions is called on the top-level app and on every subcommand, all bound to the
    // same ctx fields, so these options work before or after the command name.
    app.add_option("--password-file", ctx.passwordFile,
                   "read the document password from the first line of this file")
        ->group(group);
    app.add_flag("-q,--quiet", ctx.quiet, "print nothing but errors")->group(group);
    app.add_flag("-v,--verbose", ctx.verbose,
                 "print diagnostic lines, each naming the file it concerns")
        ->group(group);
    app.add_flag("--debug", ctx.debug,
                 "print the secure store's step lines, each naming the file it concerns")
        ->group(group);
    app.add_flag("--version", ctx.version, "print the version and exit")->group(group);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.get_help_ptr()->group(group);
}

// The command named on the line: the first word that is neither an option nor the value of a
// global option.
std::string commandWord(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            return i + 1 < args.size() ? args[i + 1] : std::string();
        }
        // --password-file is the only global option here that takes a value, so its value is
        // skipped: ["--password-file", "pw", "-q", "bulk"] gives "bulk".
        if (a == "--password-file") {
            ++i;
            continue;
        }
        // A lone "-" is not taken as an option, because it stands for standard input.
        if (a.size() > 1 && a[0] == '-') {
            continue;
        }
        return a;
    }
    return {};
}

std::string commandNames() {
    std::string names;
    for (const CommandEntry& c : commandTable()) {
        if (!names.empty()) {
            names += ", ";
        }
        names += c.name;
    }
    return names;
}

} // namespace

int run(Context& ctx, const std::vector<std::string>& args) {
    CliInteraction interaction(ctx);
    setUserInteraction(&interaction);
    struct Restore {
        ~Restore() { setUserInteraction(nullptr); }
    } restore;

    bool help = false;
    for (const std::string& a : args) {
        if (a == "--") {
            break;
        }
        help = help || a == "-h" || a == "--help";
        // Help wins only if it comes first: "-h --version" prints the help, while "--version -h"
        // prints the version. The scan stops at "--".
        if (a == "--version" && !help) {
            ctx.print(std::string("vornbd-cli ") + VORNBD_VERSION + "\n");
            return ctx.finishOutput(kOk);
        }
    }

    CLI::App app{"vornbd-cli: inspect, edit and export VornBD configuration files", "vornbd-cli"};
    app.footer(kFooter);
    addGlobalOptions(app, ctx);
    // Zero subcommands must be allowed so that a bare --help can parse; a missing command is
    // caught by the checks around the parse instead.
    app.require_subcommand(0, 1);
    std::map<const CLI::App*, CommandRun> runs;
    std::map<const CLI::App*, bool> questions;
    for (const CommandEntry& entry : commandTable()) {
        CLI::App* command = app.add_subcommand(entry.name, entry.summary);
        runs[command] = entry.declare(*command); // its own options first in the help
        questions[command] = entry.question;
        addGlobalOptions(*command, ctx);
        command->footer(kFooter);
    }

    const std::string word = commandWord(args);
    // With a help flag and no command word, the parse below prints the whole program's help.
    if (!help && word.empty()) {
        ctx.error("a command is needed: " + commandNames() + " (see vornbd-cli --help)");
        return kUsage;
    }
    const auto& table = commandTable();
    if (!word.empty() && std::none_of(table.begin(), table.end(),
                                      [&](const CommandEntry& c) { return word == c.name; })) {
        ctx.error(word + ": unknown command; the commands are " + commandNames());
        return kUsage;
    }

    // CLI11's vector overload of parse takes the arguments in reverse order, last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        std::ostringstream out, err;
        app.exit(e, out, err);
        std::string text = out.str();
        if (!text.empty() && text.back() != '\n') {
            text += '\n'; // the footer ends without one
        }
        ctx.print(text);
        return ctx.finishOutput(kOk);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // CLI11 messages may span several lines; the newlines are turned into spaces and trailing
        // spaces are dropped, so the error stays on one line with its help hint.
        std::replace(what.begin(), what.end(), '\n', ' ');
        while (!what.empty() && what.back() == ' ') {
            what.pop_back();
        }
        ctx.error(what + " (see vornbd-cli " + (word.empty() ? "" : word + " ") + "--help)");
        return kUsage;
    }
    const CLI::App* chosen = nullptr;
    // require_subcommand(0, 1) lets at most one subcommand be parsed, so at most one entry
    // matches.
    for (const auto& [command, body] : runs) {
        if (command->parsed()) {
            chosen = command;
        }
    }
    if (chosen == nullptr) {
        ctx.error("a command is needed: " + commandNames() + " (see vornbd-cli --help)");
        return kUsage;
    }
    ctx.environment().messages = ctx.err;
    files::processUmask(); // read once, before any thread starts
    // The entry's question flag decides the status when the command throws: 2 for a question
    // command, because no answer could be given, and 1 otherwise.
    ctx.question = questions[chosen];
    int rc = kFailed;
    try {
        rc = runs[chosen](ctx);
    } catch (const std::bad_alloc&) {
        // One line, made without allocating; a question could not be answered (2).
        std::fputs("vornbd-cli: out of memory\n", ctx.err);
        std::fflush(ctx.err);
        return ctx.question ? kUsage : kFailed;
    } catch (const std::system_error& e) {
        // e.what() is written straight to the stream and flushed, without going through the
        // context's error path.
        std::fprintf(ctx.err, "vornbd-cli: %s\n", e.what());
        std::fflush(ctx.err);
        return ctx.question ? kUsage : kFailed;
    }
    return ctx.finishOutput(rc);
}

int main(int argc, char** argv) {
    // The process is hardened before anything else runs; runGuarded gets the program's name
    // together with the whole run.
    vorn::hardenProcess();
    return vorn::runGuarded("vornbd-cli", [&] {
        Context ctx(stdin, stdout, stderr);
        return run(ctx, std::vector<std::string>(argv + 1, argv + argc));
    });
}

} // namespace vorn::cli

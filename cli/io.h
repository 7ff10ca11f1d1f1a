// What every command of vornbd-cli shares: its streams, its messages, where input comes from
// and where output goes, passwords per file, and reading files of the three kinds.
//
// Messages are one line each on the error stream: "vornbd-cli: FILE: what went wrong". Data
// goes to the output stream. Exit status, the same for the same mistake in every command:
//   0  success (check, diff, verify: clean, the same)
//   1  the operation failed (check, diff, verify: findings, different)
//   2  usage or input error: unknown command, option or setting, a file that cannot be read or
//      is not a configuration, a wrong password, a refused value
//   129, 130, 143  interrupted by SIGHUP, SIGINT, SIGTERM
#pragma once

#include "app/faults.h"
#include "app/files.h"
#include "app/record_text.h"
#include "cli/passwords.h"
#include "schema/schema.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <vector>

namespace vorn::cli {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

// The largest file read as a configuration (a whole configuration is about 40 KB).
constexpr std::size_t kMaxInputFile = 64u << 20;

// One run of the tool: its streams (the process's, or files a test gives) and the options
// every command takes.
class Context {
  public:
    Context(FILE* in, FILE* out, FILE* err);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    FILE* in;
    FILE* out;
    FILE* err;

    // Global options.
    std::string passwordFile;
    bool quiet = false;
    bool verbose = false;
    bool debug = false;   // the secure store's step lines
    bool version = false; // handled before parsing; declared for the help
    // The command answers a question (check, diff, verify): a failed write is trouble (2).
    bool question = false;
    // Tests: failures injected into the runs of bulk and verify (see app/faults.h).
    FaultInjector* faults = nullptr;

    // The last error shown (without "vornbd-cli: "), for machine-readable output.
    std::string lastError;

    // The files this run reads that its outputs must never replace (besides the password
    // file, which never is): added by the commands whose outputs could name them.
    std::vector<files::FileId> inputs;
    void addInput(const std::string& name);

    // "vornbd-cli: TEXT" (always shown).
    void error(const std::string& text);
    // "vornbd-cli: FILE: TEXT".
    void error(const std::string& file, const std::string& text);
    // "vornbd-cli: warning: TEXT", unless quiet.
    void warn(const std::string& text);
    // A plain line on the error stream (summaries), unless quiet.
    void note(const std::string& text);
    // "vornbd-cli: FILE: TEXT" only with --verbose.
    void verboseNote(const std::string& file, const std::string& text);

    // Writes data to the output stream; false (remembered) when it fails.
    bool print(const std::string& data);
    // Flushes the output stream; the exit status after a failed write (1, or 2 for a question)
    // or `rc`.
    int finishOutput(int rc);

    // The file the lines of the reader's and the secure store's logs concern: they are shown
    // as "vornbd-cli: FILE: line" (empty: unprefixed).
    void setLogFile(const std::string& file);
    const std::string& logFile() const { return logFile_; }
    // The reader's lines about a file, each as "vornbd-cli: FILE: line".
    void readerLines(const std::string& file, const std::vector<std::string>& lines);

    // Messages of the core (the form's field rules): shown as errors, or kept while captured.
    void coreMessage(const std::string& text);
    void captureCoreMessages(bool on);
    std::string takeCoreMessages();

    // The environment's password, taken once; each input file gets its own source from it.
    PasswordSource& environment() { return *environment_; }
    // The password source for one input file: `fileOption` (else --password-file), then
    // VORNBD_PASSWORD, then a prompt naming `file`.
    std::unique_ptr<PasswordSource> passwordsFor(const std::string& file,
                                                 const std::string& fileOption = {});

  private:
    void show(const std::string& text);
    friend struct LogStream;
    std::unique_ptr<PasswordSource> environment_;
    std::string logFile_;
    bool logAtLineStart_ = true;
    bool capture_ = false;
    std::string captured_;
    FILE* log_ = nullptr; // the prefixing stream the core's logs write into
    int outError_ = 0;
    bool outFailed_ = false;
};

// ---- input ------------------------------------------------------------------------------

// The bytes of an input file ("-": the input stream), at most kMaxInputFile. Pipes and
// terminals are read like files. On failure a message has been shown; the exit status.
int readInput(Context& ctx, const std::string& name, std::string* bytes);

// A file of any of the three kinds, as text (wiped when dropped), and its name.
struct Loaded : StoredText {
    std::string name; // as given on the command line
};

// Reads `name` and decodes it (a document with the password from `passwords`).
int loadText(Context& ctx, const std::string& name, PasswordSource& passwords, Loaded* out);
// Decodes bytes already read.
int decodeText(Context& ctx, const std::string& name, const std::string& bytes,
               PasswordSource& passwords, Loaded* out);
// Binds the text into `record` with the reader's rules (its log lines name the file); a text
// that does not bind is an input error (2).
// `silent`: no message of its own when it does not bind (the caller reports it).
// `notes`: the reader's lines and kind readings come back there instead of being shown.
int bindRecord(Context& ctx, const Loaded& loaded, ConfigurationRecord* record,
               bool silent = false, ReadNotes* notes = nullptr);
// loadText, then bindRecord.
int loadRecord(Context& ctx, const std::string& name, PasswordSource& passwords, Loaded* loaded,
               ConfigurationRecord* record);

// A record value as get, diff and fields print it: in the locale's encoding, a line feed as
// \n, a tab as \t, a carriage return as \r and a backslash as \\, so each value stays on its
// line and in its tab-separated column.
std::string displayValue(const std::string& latin1);

// The first line of a file ("-": the input stream) as record text: the line end stripped,
// converted from the locale's encoding; the exit status, after a message naming `what`.
int readValueLine(Context& ctx, const std::string& name, const std::string& what,
                  std::string* value);

// ---- output -----------------------------------------------------------------------------

// True when output named so goes to the output stream as a stream: "-", /dev/stdout,
// /dev/fd/1, /proc/self/fd/1 or any path that is the open output stream's file.
bool isOutputStream(Context& ctx, const std::string& name);

// True when `name` is an existing file that is not a regular file nor a folder (a pipe, a
// terminal, a device): writeOutput writes it as a stream, and there is nothing to lock.
bool isStreamTarget(const std::string& name);

// Writes a whole output file (`target`: the file layer's rules for it). "-" and the output stream's
// other names are written to the output stream; anything that is not a regular file (a pipe, a
// terminal, a character device) is opened and written as a stream; a regular file goes through the
// file layer's rules for chosen files (atomic, durable, permissions kept; with `expected`, only
// when unchanged). None is ever replaced by rename unless it is a regular file. The exit status,
// after a message naming the file on failure.
// With `folder`, a regular file is written into that folder, opened earlier, by its name.
int writeOutput(Context& ctx, const std::string& name, const void* data, std::size_t length,
                const files::LockedFile* expected = nullptr,
                files::Target target = files::Target::Chosen,
                const files::Folder* folder = nullptr);
int writeOutput(Context& ctx, const std::string& name, const std::string& data);

// The mode --mode gives export files (octal; no group or other write, no special bits). The
// exit status, after a message when refused; an empty text leaves `mode` unset.
int parseExportMode(Context& ctx, const std::string& text, std::optional<mode_t>* mode);

// SIGINT, SIGTERM and SIGHUP, while one is alive, stop a long run instead of killing it: the
// run polls stopped() and ends with 128 + signal(). The handlers do not restart system calls,
// so a read waiting for a pipe returns. A signal ignored when the program started (nohup) stays
// ignored. SIGPIPE is ignored meanwhile: a closed output or error stream makes writes to it
// fail instead of killing the run, whose files and report are still written.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    static bool stopped();
    static int signal();

  private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction old_[4]{};
    bool installed_[4] = {};
};

// The exit status for a failure of the file layer (2 for a missing folder or file, else 1).
int exitFor(const Status& status);

} // namespace vorn::cli

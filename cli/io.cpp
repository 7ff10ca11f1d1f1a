/*
 * Gives every command of the tool its shared run state: it formats messages onto the error stream,
 * buffers output and reports a failed write once, reads and decodes input files, writes output by
 * kind of target, and turns stop signals into a polled flag. Context routes the core's error log
 * through a cookie stream whose writes pass through LogStream, which prefixes each line with the
 * tool name and the file set by setLogFile. Input flows readInput, then decodeText, which asks for
 * a password only when needed, then bindRecord; loadText and loadRecord chain these steps. Output
 * goes through print and finishOutput, or writeOutput, which chooses the output stream, the error
 * stream, a non-regular file opened in place, or the file layer's writeFile.
 */
#include "cli/io.h"

#include "app/error_log.h"
#include "app/process.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::cli {

// The stream the core's two logs (the reader's "[xmlParser]:Line ..." lines and the secure
// store's diagnostic lines) write into: each line reaches the error stream prefixed with the
// file it concerns.
struct LogStream {
    // Splits each chunk at its line feeds and writes the prefix only when the previous write ended
    // a line. A line that arrives in pieces therefore gets one prefix: "a\nb" writes "vornbd-cli:
    // F: a\n", then the prefix and "b", and a later "c\n" finishes that line without a new prefix.
    // It always reports the whole size as written.
    static ssize_t write(void* cookie, const char* data, std::size_t size) {
        auto* ctx = static_cast<Context*>(cookie);
        std::size_t at = 0;
        while (at < size) {
            if (ctx->logAtLineStart_) {
                std::string prefix = "vornbd-cli: ";
                if (!ctx->logFile_.empty()) {
                    prefix += ctx->logFile_ + ": ";
                }
                std::fwrite(prefix.data(), 1, prefix.size(), ctx->err);
                ctx->logAtLineStart_ = false;
            }
            // end is the index just past the line feed, or the chunk's end when the rest holds no
            // line feed.
            const void* nl = std::memchr(data + at, '\n', size - at);
            std::size_t end =
                nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1
                              : size;
            std::fwrite(data + at, 1, end - at, ctx->err);
            if (nl != nullptr) {
                ctx->logAtLineStart_ = true;
            }
            at = end;
        }
        // Flushing here keeps log lines in order with the messages that other methods print
        // directly to err.
        std::fflush(ctx->err);
        return static_cast<ssize_t>(size);
    }
};

Context::Context(FILE* in_, FILE* out_, FILE* err_)
    : in(in_), out(out_), err(err_), environment_(std::make_unique<PasswordSource>()) {
    environment_->messages = err;
    cookie_io_functions_t functions{};
    functions.write = &LogStream::write;
    // The cookie is this Context, so log_ must be closed before the Context goes away; the
    // destructor does that. Only a write function is set.
    log_ = ::fopencookie(this, "w", functions);
    if (log_ != nullptr) {
        // Line buffering hands LogStream::write each completed line when its line feed arrives.
        std::setvbuf(log_, nullptr, _IOLBF, 0);
    }
    // When the cookie stream cannot be made, the core's log goes to err unprefixed.
    redirectErrorLog(log_ != nullptr ? log_ : err); // never error.txt
    // The secure store's diagnostics stay off until setLogFile turns them on under --debug.
    setDiagnosticStream(nullptr);
}

Context::~Context() {
    // The error log is pointed back at stderr before log_ is closed, so the core never writes into
    // a closed stream.
    redirectErrorLog(stderr); // still never error.txt
    setDiagnosticStream(nullptr);
    if (log_ != nullptr) {
        std::fclose(log_);
    }
}

// "-" is skipped because standard input has no name to protect. A name whose file id cannot be
// found is dropped without a message.
void Context::addInput(const std::string& name) {
    if (name != "-") {
        if (auto id = files::fileIdOf(name)) {
            inputs.push_back(*id);
        }
    }
}

// The text is shown first, then kept in lastError without the tool prefix.
void Context::error(const std::string& text) {
    show(text);
    lastError = text;
}

void Context::error(const std::string& file, const std::string& text) {
    error(file + ": " + text);
}

// Every message is flushed at once so it lands in order with data written to other streams.
void Context::show(const std::string& text) {
    std::fprintf(err, "vornbd-cli: %s\n", text.c_str());
    std::fflush(err);
}

void Context::warn(const std::string& text) {
    if (!quiet) {
        show("warning: " + text);
    }
}

void Context::note(const std::string& text) {
    if (!quiet) {
        std::fprintf(err, "%s\n", text.c_str());
        std::fflush(err);
    }
}

void Context::verboseNote(const std::string& file, const std::string& text) {
    if (verbose) {
        error(file, text);
    }
}

// After the first failure every later print is dropped and returns false, and only the first errno
// is kept. Buffered fwrite may not fail until a flush, which finishOutput checks.
bool Context::print(const std::string& data) {
    if (outFailed_) {
        return false;
    }
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
        outError_ = errno;
        outFailed_ = true;
        return false;
    }
    return true;
}

// The flush and ferror checks catch failures that buffered writes did not report. A failure is
// reported once and then cleared, so a second call returns rc unchanged. For example, a command
// that is not a question with rc 0 returns 1, one with rc 2 keeps 2, and any question returns 2.
int Context::finishOutput(int rc) {
    if (!outFailed_ && std::fflush(out) != 0) {
        outError_ = errno;
        outFailed_ = true;
    }
    if (!outFailed_ && std::ferror(out) != 0) {
        outError_ = EIO;
        outFailed_ = true;
    }
    if (outFailed_) {
        error("standard output",
              "cannot write: " + files::reason(outError_ != 0 ? outError_ : EIO));
        outFailed_ = false; // reported once
        outError_ = 0;
        std::clearerr(out);
        if (question) {
            return kUsage; // neither "clean" nor "findings": the answer was not given
        }
        return rc == kOk ? kFailed : rc;
    }
    return rc;
}

// Trailing line feeds are stripped. While capturing, messages are joined with "; ", so "A\n" then
// "B\n\n" gives "A; B".
void Context::coreMessage(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') {
        t.pop_back();
    }
    if (capture_) {
        if (!captured_.empty()) {
            captured_ += "; ";
        }
        captured_ += t;
    } else {
        error(t);
    }
}

// Turning capture on or off clears the kept text, so a capture starts empty and text not taken
// before it is turned off is lost.
void Context::captureCoreMessages(bool on) {
    capture_ = on;
    captured_.clear();
}

std::string Context::takeCoreMessages() {
    // A moved-from string is valid but unspecified, so it is cleared explicitly. Capture itself
    // stays on.
    std::string t = std::move(captured_);
    captured_.clear();
    return t;
}

void Context::readerLines(const std::string& file, const std::vector<std::string>& lines) {
    // Buffered log output is flushed first so it appears before these lines.
    if (log_ != nullptr) {
        std::fflush(log_);
    }
    // No line feed is added, so the lines' own line ends separate them.
    for (const std::string& line : lines) {
        std::fprintf(err, "vornbd-cli: %s%s%s", file.c_str(), file.empty() ? "" : ": ",
                     line.c_str());
    }
    if (!lines.empty()) {
        std::fflush(err);
    }
}

// A pending partial log line is flushed under the old name before the switch. The next log write
// then starts with the new prefix, even if the previous line was unfinished.
void Context::setLogFile(const std::string& file) {
    if (log_ != nullptr) {
        std::fflush(log_);
    }
    logFile_ = file;
    logAtLineStart_ = true;
    // The secure store's step lines are shown only with --debug, through the prefixing stream when
    // it exists.
    setDiagnosticStream(debug ? (log_ != nullptr ? log_ : err) : nullptr);
}

std::unique_ptr<PasswordSource> Context::passwordsFor(const std::string& file,
                                                      const std::string& fileOption) {
    // An explicit file option wins over --password-file. Each file gets its own source built from
    // the shared environment one.
    auto source = std::make_unique<PasswordSource>(
        *environment_, fileOption.empty() ? passwordFile : fileOption, file);
    source->messages = err;
    return source;
}

// ---- input ------------------------------------------------------------------------------

namespace {

// True when the password file is standard input by one of its names.
bool passwordFileIsInput(Context& ctx) {
    // Besides the literal names, any path whose device and inode match standard input's counts,
    // but only when standard input is not a regular file.
    const std::string& file = ctx.passwordFile;
    if (file.empty()) {
        return false;
    }
    if (file == "-" || file == "/dev/stdin" || file == "/dev/fd/0" || file == "/proc/self/fd/0") {
        return true;
    }
    struct stat named {};
    struct stat in {};
    return ::stat(file.c_str(), &named) == 0 && ::fstat(::fileno(ctx.in), &in) == 0 &&
           !S_ISREG(in.st_mode) && named.st_dev == in.st_dev && named.st_ino == in.st_ino;
}

} // namespace

// Every failure here is an input error (2) after a message naming the file or standard input.
int readInput(Context& ctx, const std::string& name, std::string* bytes) {
    if (name == "-") {
        if (passwordFileIsInput(ctx)) {
            ctx.error("--password-file " + ctx.passwordFile,
                      "the file is read from standard input, so the password cannot be read "
                      "from it too; give the password in another file");
            return kUsage;
        }
        // A Malformed fault from readStream is shown as the input being over kMaxInputFile.
        auto got = files::readStream(::fileno(ctx.in), kMaxInputFile);
        if (!got) {
            ctx.error("standard input", got.status().fault() == Fault::Malformed
                                            ? "too large for a configuration"
                                            : "cannot read: " + got.status().message());
            return kUsage;
        }
        *bytes = got.take();
        return kOk;
    }
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    // The first failure wins: open's errno, then fstat's, then EISDIR for a folder, which open can
    // succeed on read-only.
    int error = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        ctx.error(name, files::reason(error));
        return kUsage;
    }
    auto got = files::readStream(fd, kMaxInputFile);
    ::close(fd);
    if (!got) {
        ctx.error(name, got.status().fault() == Fault::Malformed
                            ? "the file is too large for a configuration"
                            : got.status().message());
        return kUsage;
    }
    *bytes = got.take();
    return kOk;
}

// bytes is passed to decodeText and then overwritten with OPENSSL_cleanse, so the raw file
// contents do not stay in freed memory.
int loadText(Context& ctx, const std::string& name, PasswordSource& passwords, Loaded* out) {
    std::string bytes;
    if (int rc = readInput(ctx, name, &bytes); rc != kOk) {
        return rc;
    }
    int rc = decodeText(ctx, name, bytes, passwords, out);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return rc;
}

int decodeText(Context& ctx, const std::string& name, const std::string& bytes,
               PasswordSource& passwords, Loaded* out) {
    const std::string shown = name == "-" ? "standard input" : name;
    out->name = name;
    // The log file is set before decoding so any log line the core writes while decoding names
    // this file.
    ctx.setLogFile(shown);
    if (ctx.verbose) {
        // Damaged and Unknown files get no note here; decoding reports them.
        switch (storedKindOf(bytes)) {
        case StoredFileKind::Plain:
            ctx.verboseNote(shown, "plain XML");
            break;
        case StoredFileKind::Export:
            ctx.verboseNote(shown, "export file");
            break;
        case StoredFileKind::Document:
            ctx.verboseNote(shown, "password-protected document file");
            break;
        case StoredFileKind::Damaged:
        case StoredFileKind::Unknown:
            break;
        }
    }
    // The password is asked for only when the file is a document; a source that has none has
    // said so already.
    const std::string* password = nullptr;
    // decodeStored calls this only for a document. It names the file for the prompt and records
    // which password was used.
    auto ask = [&]() -> std::optional<std::string> {
        passwords.about = shown;
        password = passwords.get(false);
        return password != nullptr ? std::optional<std::string>(*password) : std::nullopt;
    };
    auto text = decodeStored(bytes, ask);
    // An earlier version keyed documents with the password's bytes as given; a document
    // opened so is written back under the converted password, as the window keys it.
    const std::string* given = passwords.givenBytes();
    // The retry with the given bytes happens only when a password was actually obtained, proved
    // wrong, and the source has given bytes.
    if (!text && text.status().fault() == Fault::BadPassword && password != nullptr &&
        given != nullptr) {
        text = decodeStored(bytes, [given] { return std::optional<std::string>(*given); });
    }
    if (!text) {
        if (text.status().fault() != Fault::BadPassword || password != nullptr) {
            ctx.error(shown, text.status().message());
        }
        return kUsage;
    }
    // Only the StoredText part is replaced, so out->name set above is kept.
    static_cast<StoredText&>(*out) = text.take();
    if (password != nullptr) {
        out->password = *password;
    }
    return kOk;
}

// When the caller passes notes, the reader's lines go there and nothing is printed. Otherwise the
// lines are printed before the error, which is what "see the lines above" points to.
int bindRecord(Context& ctx, const Loaded& loaded, ConfigurationRecord* record, bool silent,
               ReadNotes* notes) {
    const std::string shown = loaded.name == "-" ? "standard input" : loaded.name;
    ctx.setLogFile(shown);
    ReadNotes own;
    Status bound = bindText(loaded.xml, record, notes != nullptr ? notes : &own);
    if (notes == nullptr) {
        ctx.readerLines(shown, own.log);
    }
    if (!bound) {
        if (!silent) {
            ctx.error(shown, bound.message() + " (see the lines above)");
        }
        return kUsage;
    }
    return kOk;
}

// It binds with the defaults: a message of its own on failure, and the reader's lines shown.
int loadRecord(Context& ctx, const std::string& name, PasswordSource& passwords, Loaded* loaded,
               ConfigurationRecord* record) {
    if (int rc = loadText(ctx, name, passwords, loaded); rc != kOk) {
        return rc;
    }
    return bindRecord(ctx, *loaded, record);
}

// Escaping comes before conversion, and the backslash is escaped too so each escape is
// unambiguous. For example, a, tab, b, backslash is shown as a\tb\\.
std::string displayValue(const std::string& latin1) {
    std::string escaped;
    for (char c : latin1) {
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\\') {
            escaped += "\\\\";
        } else {
            escaped += c;
        }
    }
    return cliTextFromLatin1(escaped);
}

// At most kMaxValueLine bytes are accepted. The loop reads one past the limit to tell a line that
// fits from a longer one: 4096 bytes and a line feed pass, while 4097 bytes without one stop the
// loop and are refused.
int readValueLine(Context& ctx, const std::string& name, const std::string& what,
                  std::string* value) {
    constexpr std::size_t kMaxValueLine = 4096;
    const std::string shown = name == "-" ? "standard input" : name;
    // Standard input's descriptor is borrowed and never closed.
    int fd = name == "-" ? ::fileno(ctx.in) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    int error = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    std::string line;
    bool ended = false;
    char c = 0;
    while (error == 0 && !ended && line.size() <= kMaxValueLine) {
        ssize_t n = ::read(fd, &c, 1); // one byte at a time: the rest of stdin stays unread
        // A read interrupted by a signal is retried rather than ending the line.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
        } else if (n == 0 || c == '\n') {
            ended = true;
        } else {
            line += c;
        }
    }
    if (fd >= 0 && name != "-") {
        ::close(fd);
    }
    if (error != 0) {
        // The partial line is wiped on every path before it goes out of scope.
        wipe(line);
        ctx.error(shown, "cannot read " + what + ": " + files::reason(error));
        return kUsage;
    }
    if (line.size() > kMaxValueLine) {
        wipe(line);
        ctx.error(shown,
                  "the first line is longer than " + std::to_string(kMaxValueLine) + " bytes");
        return kUsage;
    }
    // A CRLF line end loses its carriage return too.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::string why;
    bool ok = cliTextToLatin1(line, value, &why);
    wipe(line);
    if (!ok) {
        ctx.error(shown, what + " " + why);
        return kUsage;
    }
    return kOk;
}

// ---- output -----------------------------------------------------------------------------

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes everything to a stream the tool does not replace; 0 or errno.
int writeStream(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

// Other paths are compared by device and inode after following links, so a file the shell
// redirected the output to is written through print and never replaced.
bool isOutputStream(Context& ctx, const std::string& name) {
    if (name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1") {
        return true;
    }
    struct stat target {};
    struct stat out {};
    return ::stat(name.c_str(), &target) == 0 && ::fstat(::fileno(ctx.out), &out) == 0 &&
           sameFile(target, out);
}

bool isStreamTarget(const std::string& name) {
    struct stat st {};
    // A path that does not exist, or cannot be stat'ed, is not a stream target.
    return ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int writeOutput(Context& ctx, const std::string& name, const void* data, std::size_t length,
                const files::LockedFile* expected, files::Target kind,
                const files::Folder* folder) {
    if (isOutputStream(ctx, name)) {
        // A write failure here is reported by finishOutput, and its exit status is returned.
        ctx.print(std::string(static_cast<const char*>(data), length));
        return ctx.finishOutput(kOk);
    }
    // The error stream by another name (/dev/stderr, a log both go to) is written as a stream.
    struct stat target {};
    struct stat err {};
    struct stat link {};
    bool exists = ::stat(name.c_str(), &target) == 0;
    if (exists && ::fstat(::fileno(ctx.err), &err) == 0 && sameFile(target, err)) {
        // The error stream's stdio buffer is flushed first because the data is written to its
        // descriptor directly.
        std::fflush(ctx.err);
        if (int e = writeStream(::fileno(ctx.err), data, length); e != 0) {
            ctx.error(name, "cannot write: " + files::reason(e));
            return kFailed;
        }
        return kOk;
    }
    // A pipe, a terminal or a device is written as it is, never replaced. A link to one is
    // followed only when it belongs to the user or to root (as for documents).
    // In an export folder no link is followed at all.
    bool trustedLink =
        ::lstat(name.c_str(), &link) == 0 &&
        (!S_ISLNK(link.st_mode) ||
         (kind == files::Target::Chosen && (link.st_uid == ::geteuid() || link.st_uid == 0)));
    // A pipe or socket someone else made (anyone may make one in a shared folder such as /tmp)
    // would hand them what is written: only the user's own and root's are written into. The
    // owner is checked before the open, which waits for a reader, and again on the file opened.
    auto othersPipe = [](const struct stat& st) {
        return (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && st.st_uid != ::geteuid() &&
               st.st_uid != 0;
    };
    const char* othersPipeText = "a pipe that belongs to another user; nothing is written into it";
    // Folders, regular files and untrusted links all go to the file layer below.
    if (exists && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode) && trustedLink) {
        if (othersPipe(target)) {
            ctx.error(name, othersPipeText);
            return kFailed;
        }
        // Without O_CREAT, because the target exists. For a FIFO this open blocks until a reader
        // opens the other end.
        int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            ctx.error(name, files::reason(errno));
            return kFailed;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            int e = errno;
            ::close(fd);
            ctx.error(name, files::reason(e));
            return kFailed;
        }
        // The path may have changed between stat and open, so the opened file is checked again.
        if (S_ISREG(opened.st_mode) || othersPipe(opened)) { // replaced since the stat
            ::close(fd);
            ctx.error(name, S_ISREG(opened.st_mode) ? "the file changed while it was opened"
                                                    : othersPipeText);
            return kFailed;
        }
        int e = writeStream(fd, data, length);
        // A close error is reported only when the write itself succeeded.
        if (::close(fd) != 0 && e == 0) {
            e = errno;
        }
        if (e != 0) {
            ctx.error(name, "cannot write: " + files::reason(e));
            return kFailed;
        }
        return kOk;
    }
    // The inputs list is copied, then the password file's id is added, so writeFile gets every
    // file this run reads.
    files::WriteOptions options;
    options.expected = expected;
    options.target = kind;
    options.folder = folder;
    options.inputs = ctx.inputs;
    if (!ctx.passwordFile.empty() && ctx.passwordFile != "-") {
        if (auto id = files::fileIdOf(ctx.passwordFile)) {
            options.inputs.push_back(*id);
        }
    }
    options.warn = [&ctx](const std::string& text) { ctx.warn(text); };
    Status s = files::writeFile(name, data, length, options);
    if (!s) {
        ctx.error(s.message());
        // exitFor maps the file layer's fault: 2 for a missing or invalid target, 1 otherwise.
        return exitFor(s);
    }
    return kOk;
}

int writeOutput(Context& ctx, const std::string& name, const std::string& data) {
    return writeOutput(ctx, name, data.data(), data.size());
}

// Parsed as octal: "0640" gives 0640, while "8", "644x" or anything above 07777 is refused.
// checkExportMode then applies the file layer's rules, and mode is set only when both pass.
int parseExportMode(Context& ctx, const std::string& text, std::optional<mode_t>* mode) {
    if (text.empty()) {
        return kOk;
    }
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 8);
    if (end == text.c_str() || *end != '\0' || v > 07777) {
        ctx.error("--mode " + text + ": not an octal file mode");
        return kUsage;
    }
    if (Status s = files::checkExportMode(static_cast<mode_t>(v)); !s) {
        ctx.error("--mode " + text + ": " + s.message());
        return kUsage;
    }
    *mode = static_cast<mode_t>(v);
    return kOk;
}

namespace {
// volatile sig_atomic_t is the type a signal handler may write. The last signal caught wins.
volatile std::sig_atomic_t g_stopSignal = 0;
extern "C" void onStopSignal(int signal) {
    g_stopSignal = signal;
}
} // namespace

StopSignals::StopSignals() {
    // The flag is reset here, so a stop from an earlier scope does not carry over.
    g_stopSignal = 0;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction now {};
        // SIGPIPE is set to ignored even when it already was. A failed query leaves that signal
        // untouched.
        if (::sigaction(kSignals[i], nullptr, &now) != 0 ||
            (kSignals[i] != SIGPIPE && now.sa_handler == SIG_IGN)) {
            continue; // ignored by whoever started the program: stays so
        }
        struct sigaction action {};
        action.sa_handler = kSignals[i] == SIGPIPE ? SIG_IGN : onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a blocked read returns EINTR
        // old_ and installed_ let the destructor restore only the actions this constructor
        // actually replaced.
        installed_[i] = ::sigaction(kSignals[i], &action, &old_[i]) == 0;
    }
}

// The flag is left as is, so stopped() still answers after the handlers are restored.
StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (installed_[i]) {
            ::sigaction(kSignals[i], &old_[i], nullptr);
        }
    }
}

bool StopSignals::stopped() {
    return g_stopSignal != 0;
}

int StopSignals::signal() {
    return static_cast<int>(g_stopSignal);
}

// Interrupted always maps to 130, the status the header gives for SIGINT. Any fault not listed
// gives 1.
int exitFor(const Status& status) {
    switch (status.fault()) {
    case Fault::None:
        return kOk;
    case Fault::NotFound:
    case Fault::Invalid:
        return kUsage;
    case Fault::Interrupted:
        return 130;
    default:
        return kFailed;
    }
}

} // namespace vorn::cli

/*
 * Gets a password from a file, the environment or the terminal, and converts command-line text
 * between the locale's encoding and ISO-8859-1. PasswordSource::get tries the password file first,
 * then the environment value taken at construction, then the terminal. It bounds the length,
 * refuses NUL bytes and converts the result with cliTextToLatin1, then caches it so later calls
 * return the same string without asking again. The unconverted bytes are kept in given_ for
 * givenBytes, and the destructor wipes every secret held.
 */
#include "cli/passwords.h"

#include "app/files.h"
#include "app/latin1.h"
#include "app/process.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

void complain(FILE* stream, const std::string& text) {
    std::fprintf(stream, "vornbd-cli: %s\n", text.c_str());
    std::fflush(stream);
}

void stripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
}

// The first line of a password file, at most kMaxPasswordLine bytes; false after a message
// when the file cannot be read or its first line is longer (a longer line is refused rather
// than cut: a cut password would silently protect a document with another one).
bool readPasswordFile(FILE* messages, const std::string& path, std::string* line) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Folds the three ways to fail into one errno value: open failing, fstat failing, or a
    // directory, which is refused up front as EISDIR.
    int error = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        complain(messages, path + ": cannot read the password file: " + files::reason(error));
        return false;
    }
    line->clear();
    line->reserve(kMaxPasswordLine + 2);
    char buffer[512];
    bool ended = false;
    // Reading stops once more than kMaxPasswordLine bytes have gathered, so a huge file without a
    // newline is not read whole, and the extra bytes let the length check below refuse it.
    while (!ended && line->size() <= kMaxPasswordLine) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        std::size_t take = static_cast<std::size_t>(n);
        // Only the bytes before the first newline are kept and the loop ends; the rest of the file
        // is never read.
        if (const void* nl = std::memchr(buffer, '\n', take); nl != nullptr) {
            take = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer);
            ended = true;
        }
        line->append(buffer, take);
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    ::close(fd);
    if (error != 0) {
        vorn::wipe(*line);
        complain(messages, path + ": cannot read the password file: " + files::reason(error));
        return false;
    }
    // A CRLF line end leaves a carriage return, removed here; a file with no newline keeps all it
    // read as the line.
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    // Example: 4096 bytes then CRLF pass, as the \r has gone; 4097 bytes before the newline fail.
    if (line->size() > kMaxPasswordLine) {
        vorn::wipe(*line);
        complain(messages, path + ": the first line of the password file is longer than " +
                               std::to_string(kMaxPasswordLine) + " bytes");
        return false;
    }
    return true;
}

// Reads one line from the terminal with echo off; false when there is no terminal.
bool askTerminal(const std::string& prompt, std::string* line) {
    // The controlling terminal is opened directly, so this works even when stdin is redirected;
    // without one the open fails and the caller reports it.
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Echo goes off before the prompt appears: an answer typed right after the prompt must not
    // be flushed away with the mode change.
    termios saved{};
    bool restore = ::tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ICANON keeps the terminal's line editing, so input arrives only once a whole line is
        // entered.
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    // The prompt goes to the terminal itself: the error stream may be a log.
    if (::write(fd, prompt.data(), prompt.size()) < 0) {
        std::fputs(prompt.c_str(), stderr);
    }
    std::fflush(stderr);
    line->clear();
    char c;
    bool any = false;
    while (::read(fd, &c, 1) == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        // Bytes past kMaxPasswordLine + 1 are read and dropped to drain the line, yet the kept
        // size still exceeds the limit, so get refuses it.
        if (line->size() <= kMaxPasswordLine) {
            line->push_back(c);
        }
    }
    // The last byte read is cleared so no password character stays on the stack.
    c = 0;
    if (restore) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    }
    // With echo off, the user's Enter printed no newline; this one moves later output to a fresh
    // line.
    if (::write(fd, "\n", 1) < 0) {
        std::fputc('\n', stderr);
    }
    ::close(fd);
    stripLineEnd(*line);
    // True when anything was read, even an empty line; false only when input ended at once or
    // reading failed.
    return any;
}

// The locale's encoding: ISO-8859-1 text is taken as it is, anything else is read as UTF-8
// (the C locale's ASCII is a part of it).
bool localeIsLatin1() {
    // Computed once per process; setlocale here sets the global LC_CTYPE from the environment, and
    // it stays set.
    static const bool latin1 = [] {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = ::nl_langinfo(CODESET);
        return codeset != nullptr &&
               (std::strcmp(codeset, "ISO-8859-1") == 0 || std::strcmp(codeset, "ISO8859-1") == 0);
    }();
    return latin1;
}

} // namespace

// In a Latin-1 locale the bytes are already the record's encoding and are copied untouched;
// otherwise they must be UTF-8 with every code point at most U+00FF, e.g. "é" as C3 A9 becomes the
// single byte E9.
bool cliTextToLatin1(const std::string& text, std::string* out, std::string* error) {
    if (localeIsLatin1()) {
        *out = text;
        return true;
    }
    if (!vorn::latin1FromUtf8(text, out)) {
        vorn::wipe(*out);
        *error = "holds a character outside ISO-8859-1 (Latin-1), or is not UTF-8 text";
        return false;
    }
    return true;
}

std::string cliTextFromLatin1(const std::string& latin1) {
    return localeIsLatin1() ? latin1 : vorn::utf8FromLatin1(latin1);
}

PasswordSource::PasswordSource() {
    fromEnvironment_ = vorn::takeEnvironmentSecret("VORNBD_PASSWORD", &environment_);
}

// Copies only the environment value and the message stream; the cache starts empty, so this source
// asks for its own password.
PasswordSource::PasswordSource(const PasswordSource& environmentOf, std::string file,
                               std::string forFile)
    : passwordFile(std::move(file)), about(std::move(forFile)), messages(environmentOf.messages),
      fromEnvironment_(environmentOf.fromEnvironment_), environment_(environmentOf.environment_) {}

PasswordSource::~PasswordSource() {
    vorn::wipe(environment_);
    vorn::wipe(password_);
    vorn::wipe(given_);
}

const std::string* PasswordSource::givenBytes() const {
    // Null until get has succeeded, and null when the conversion changed nothing, as with ASCII
    // text or in a Latin-1 locale.
    return cached_ && given_ != password_ ? &given_ : nullptr;
}

bool PasswordSource::acceptForDocument(const std::string& password) const {
    if (password.empty()) {
        complain(messages, (about.empty() ? std::string() : about + ": ") +
                               "an empty password cannot protect a document (the window would "
                               "read it as a plain file); give a password");
        return false;
    }
    return true;
}

const std::string* PasswordSource::get(bool confirm, const char* what) {
    if (cached_) {
        return &password_;
    }
    // Example: about "a.xml" gives the prompt "Password for a.xml: " and messages that begin
    // "a.xml: ".
    const std::string forFile = about.empty() ? std::string() : " for " + about;
    const std::string prefix = about.empty() ? std::string() : about + ": ";
    std::string raw;
    // A file given wins even when VORNBD_PASSWORD is set, and a failed read ends here rather than
    // falling through to another source.
    if (!passwordFile.empty()) {
        if (!readPasswordFile(messages, passwordFile, &raw)) {
            return nullptr;
        }
    } else if (fromEnvironment_ && useEnvironment) {
        raw = environment_;
    } else {
        std::string noun = what;
        std::string lower = noun;
        // Only the first letter is lowered, for use mid-sentence: "New password" becomes "new
        // password" in the repeat prompt and the refusal; `what` must not be empty.
        lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
        if (!askTerminal(noun + forFile + ": ", &raw)) {
            complain(messages, prefix + "a " + lower + " is needed: give " +
                                   (useEnvironment ? "--password-file, set VORNBD_PASSWORD,"
                                                   : "--new-password-file") +
                                   " or run on a terminal");
            return nullptr;
        }
        if (confirm) {
            std::string second;
            // A failed second read counts as a mismatch.
            bool same =
                askTerminal("Repeat the " + lower + forFile + ": ", &second) && second == raw;
            vorn::wipe(second);
            if (!same) {
                vorn::wipe(raw);
                complain(messages, prefix + "the passwords do not match");
                return nullptr;
            }
        }
    }
    std::string error;
    // The limit applies to the bytes before conversion, so the environment value is bounded here
    // as well.
    bool ok = raw.size() <= kMaxPasswordLine;
    if (!ok) {
        error = "is longer than " + std::to_string(kMaxPasswordLine) + " bytes";
    } else if (raw.find('\0') != std::string::npos) {
        ok = false;
        error = "holds a NUL byte";
    } else {
        ok = cliTextToLatin1(raw, &password_, &error);
    }
    if (ok) {
        // Kept only on success; comparing it with password_ is how givenBytes tells whether the
        // conversion changed anything.
        given_ = raw;
    }
    vorn::wipe(raw);
    if (!ok) {
        vorn::wipe(password_);
        complain(messages, prefix + "the password " + error);
        return nullptr;
    }
    // From here every call returns this same string, whatever confirm or what it is given.
    cached_ = true;
    return &password_;
}

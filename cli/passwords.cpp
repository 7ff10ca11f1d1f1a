#include "cli/passwords.h"

#include "app/files.h"
#include "app/latin1.h"
#include "app/process.h"

#include <openssl/crypto.h>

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

void complain(const std::string& text) {
    std::fprintf(stderr, "vornbd-cli: %s\n", text.c_str());
}

void stripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
}

// The first line of a password file, at most kMaxPasswordLine bytes; false after a message
// when the file cannot be read or its first line is longer (a longer line is refused rather
// than cut: a cut password would silently protect a document with another one).
bool readPasswordFile(const std::string& path, std::string* line) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    int error = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        complain("cannot read the password file " + path + ": " + files::reason(error));
        return false;
    }
    line->clear();
    line->reserve(kMaxPasswordLine + 2);
    char buffer[512];
    bool ended = false;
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
        complain("cannot read the password file " + path + ": " + files::reason(error));
        return false;
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    if (line->size() > kMaxPasswordLine) {
        vorn::wipe(*line);
        complain("the first line of the password file " + path + " is longer than " +
                 std::to_string(kMaxPasswordLine) + " bytes");
        return false;
    }
    return true;
}

// Reads one line from the terminal with echo off; false when there is no terminal.
bool askTerminal(const char* prompt, std::string* line) {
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
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    line->clear();
    char c;
    bool any = false;
    while (::read(fd, &c, 1) == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (line->size() <= kMaxPasswordLine) {
            line->push_back(c);
        }
    }
    c = 0;
    if (restore) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    }
    ::close(fd);
    std::fputc('\n', stderr);
    stripLineEnd(*line);
    return any;
}

// The locale's encoding: ISO-8859-1 text is taken as it is, anything else is read as UTF-8
// (the C locale's ASCII is a part of it).
bool localeIsLatin1() {
    static const bool latin1 = [] {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = ::nl_langinfo(CODESET);
        return codeset != nullptr &&
               (std::strcmp(codeset, "ISO-8859-1") == 0 || std::strcmp(codeset, "ISO8859-1") == 0);
    }();
    return latin1;
}

} // namespace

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

PasswordSource::PasswordSource() {
    fromEnvironment_ = vorn::takeEnvironmentSecret("VORNBD_PASSWORD", &environment_);
}

PasswordSource::~PasswordSource() {
    vorn::wipe(environment_);
    vorn::wipe(password_);
    vorn::wipe(given_);
}

const std::string* PasswordSource::givenBytes() const {
    return cached_ && given_ != password_ ? &given_ : nullptr;
}

bool PasswordSource::acceptForDocument(const std::string& password) {
    if (password.empty()) {
        complain("an empty password cannot protect a document (the window would read it as "
                 "a plain file); give a password");
        return false;
    }
    return true;
}

const std::string* PasswordSource::get(bool confirm) {
    if (cached_) {
        return &password_;
    }
    std::string raw;
    if (!passwordFile.empty()) {
        if (!readPasswordFile(passwordFile, &raw)) {
            return nullptr;
        }
    } else if (fromEnvironment_) {
        raw = environment_;
    } else {
        if (!askTerminal("Password: ", &raw)) {
            complain("a password is needed: give --password-file, set VORNBD_PASSWORD, or run "
                     "on a terminal");
            return nullptr;
        }
        if (confirm) {
            std::string second;
            bool same = askTerminal("Repeat password: ", &second) && second == raw;
            vorn::wipe(second);
            if (!same) {
                vorn::wipe(raw);
                complain("the passwords do not match");
                return nullptr;
            }
        }
    }
    std::string error;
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
        given_ = raw;
    }
    vorn::wipe(raw);
    if (!ok) {
        vorn::wipe(password_);
        complain("the password " + error);
        return nullptr;
    }
    cached_ = true;
    return &password_;
}

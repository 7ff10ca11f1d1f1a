#include "cli/passwords.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void stripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
}

// Reads one line from the terminal with echo off; nullopt when there is no terminal.
std::optional<std::string> askTerminal(const char* prompt) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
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
    std::string line;
    char c;
    bool any = false;
    while (::read(fd, &c, 1) == 1) {
        any = true;
        if (c == '\n') {
            break;
        }
        line += c;
    }
    if (restore) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    }
    ::close(fd);
    std::fputc('\n', stderr);
    if (!any) {
        return std::nullopt;
    }
    stripLineEnd(line);
    return line;
}

} // namespace

std::optional<std::string> PasswordSource::get(bool confirm) {
    if (cached_) {
        return cached_;
    }
    if (!passwordFile.empty()) {
        FILE* f = std::fopen(passwordFile.c_str(), "r");
        if (f == nullptr) {
            std::fprintf(stderr, "vornbd-cli: cannot read the password file %s\n",
                         passwordFile.c_str());
            return std::nullopt;
        }
        std::string line;
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
            line += static_cast<char>(c);
        }
        std::fclose(f);
        stripLineEnd(line);
        cached_ = line;
        OPENSSL_cleanse(line.data(), line.size());
        return cached_;
    }
    if (const char* env = std::getenv("VORNBD_PASSWORD"); env != nullptr) {
        cached_ = std::string(env);
        return cached_;
    }
    auto first = askTerminal("Password: ");
    if (!first) {
        std::fprintf(stderr, "vornbd-cli: a password is needed: give --password-file, set "
                             "VORNBD_PASSWORD, or run on a terminal\n");
        return std::nullopt;
    }
    if (confirm) {
        auto second = askTerminal("Repeat password: ");
        if (!second || *second != *first) {
            std::fprintf(stderr, "vornbd-cli: the passwords do not match\n");
            return std::nullopt;
        }
    }
    cached_ = first;
    return cached_;
}

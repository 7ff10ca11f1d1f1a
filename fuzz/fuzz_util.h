// Shared pieces of the fuzz targets: a silent user, a file made from the input.
#pragma once

#include "port/user_interaction.h"
#include "store/cipher.h"
#include "app/error_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

class SilentUser final : public NullUserInteraction {
  public:
    MsgResult showMessage(const std::string& text, const std::string& caption, MsgButtons buttons,
                          MsgIcon icon, MsgOwner owner) override {
        ++messages;
        return NullUserInteraction::showMessage(text, caption, buttons, icon, owner);
    }
    int messages = 0;
};

// Quiet logs: nothing on stdout, no log files.
inline void quiet() {
    static FILE* sink = std::fopen("/dev/null", "w");
    setDebugLogStream(nullptr);
    redirectErrorLog(sink);
}

// The input as an open stream over a real file descriptor (the store asks its size).
inline FILE* memoryFile(const uint8_t* data, size_t size, const char* mode) {
    int fd = ::memfd_create("fuzz", 0);
    if (fd < 0) {
        std::abort();
    }
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    ::lseek(fd, 0, SEEK_SET);
    return ::fdopen(fd, mode);
}

} // namespace fuzz

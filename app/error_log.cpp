/*
 * Keeps one process-wide log behind a mutex and writes the XML engine's messages to it. The log is
 * a file opened here, stderr when error.txt could not be opened, or a caller's stream from
 * redirectErrorLog, which takes every write while it is set. openErrorLog names error.txt in a
 * directory; a write that finds nothing open opens xmlError.txt in the current folder instead.
 * parseXmlDocument runs a parse, turns its messages into lines and logs them in order.
 */
#include "app/error_log.h"

#include "xml/reader.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Log {
    std::mutex lock;
    FILE* file = nullptr;
    // False for the stderr fallback, so closeErrorLog never closes the standard error stream.
    bool owned = false; // opened here, so closed here
    FILE* redirect = nullptr;
};

Log& theLog() {
    static Log log;
    return log;
}

// Opens a log file for writing, never through a link and only as a regular file (a FIFO must
// not hang the start, a link must not truncate another file). Null with errno on refusal.
FILE* openLogFile(const std::string& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open, O_NOFOLLOW makes a final symbolic link fail
    // with ELOOP, and there is no O_TRUNC, so nothing is emptied before the regular-file check
    // passes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Mapped to the codes openErrorLog documents: EMLINK for a link, EINVAL for a FIFO with no
        // reader.
        if (errno == ELOOP) {
            errno = EMLINK; // a symbolic link
        } else if (errno == ENXIO) {
            errno = EINVAL; // a FIFO nobody reads
        }
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // Blocking mode is restored before the stream is used, then the file is emptied; errno from
    // the failing call is kept across close.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
    }
    return f;
}

// With the lock held: the line to the log (opening xmlError.txt when none is open).
void writeLine(Log& log, const char* line) {
    // If this open fails the line is dropped and the next line tries again.
    if (log.file == nullptr && log.redirect == nullptr) {
        log.file = openLogFile("xmlError.txt");
        log.owned = log.file != nullptr;
    }
    FILE* out = log.redirect != nullptr ? log.redirect : log.file;
    if (out != nullptr) {
        std::fputs(line, out);
    }
}

} // namespace

void xmlLogError(const char* source, int level, const char* message, int line) {
    Log& log = theLog();
    std::lock_guard<std::mutex> hold(log.lock);
    // A message below the level is not written, yet it still opens xmlError.txt when nothing is
    // open, leaving that file empty.
    if (level < kXmlLogLevel) {
        if (log.file == nullptr && log.redirect == nullptr) {
            log.file = openLogFile("xmlError.txt");
            log.owned = log.file != nullptr;
        }
        return;
    }
    char text[512];
    // A longer line is cut to 511 characters.
    std::snprintf(text, sizeof text, "[%s]:Line %d, %s\n", source, line, message);
    writeLine(log, text);
}

void logReaderLines(const std::vector<std::string>& lines) {
    // Returns before locking, so an empty list never opens xmlError.txt.
    if (lines.empty()) {
        return;
    }
    Log& log = theLog();
    std::lock_guard<std::mutex> hold(log.lock);
    for (const std::string& line : lines) {
        writeLine(log, line.c_str());
    }
}

int openErrorLog(const char* directory) {
    Log& log = theLog();
    std::lock_guard<std::mutex> hold(log.lock);
    // When a log is already open (xmlError.txt, or stderr after an earlier failure) it stays and 0
    // is returned.
    if (log.file == nullptr) {
        // A null or empty directory gives "error.txt"; "/logs" gives "/logs/error.txt".
        std::string path = directory != nullptr && directory[0] != '\0'
                               ? std::string(directory) + "/error.txt"
                               : std::string("error.txt");
        log.file = openLogFile(path);
        log.owned = log.file != nullptr;
        if (log.file == nullptr) {
            // EIO is used when errno was left 0, so a failure never returns 0.
            int e = errno != 0 ? errno : EIO;
            log.file = stderr; // the lines still reach someone
            return e;
        }
    }
    return 0;
}

void closeErrorLog() {
    Log& log = theLog();
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.file != nullptr && log.owned) {
        std::fclose(log.file);
    }
    // Reset even for stderr, so the next openErrorLog or write opens a file again.
    log.file = nullptr;
    log.owned = false;
    if (log.redirect != nullptr) {
        std::fflush(log.redirect);
    }
}

void flushErrorLog() {
    Log& log = theLog();
    std::lock_guard<std::mutex> hold(log.lock);
    if (log.file != nullptr) {
        std::fflush(log.file);
    }
    if (log.redirect != nullptr) {
        std::fflush(log.redirect);
    }
}

void redirectErrorLog(FILE* stream) {
    Log& log = theLog();
    std::lock_guard<std::mutex> hold(log.lock);
    log.redirect = stream;
}

int parseXmlDocument(const char* text, std::size_t length, ConfigurationRecord* record,
                     std::size_t /*recordSize*/, const ComplexTypeEntry* complexTypes,
                     const SimpleType* simpleTypes, const EnumEntry* enums) {
    // The recordSize argument is unused; a missing table returns -1 without parsing or logging.
    if (complexTypes == nullptr || simpleTypes == nullptr || enums == nullptr) {
        return -1;
    }
    vorn::xml::ParseResult result =
        vorn::xml::parseConfiguration(std::string_view(text, text != nullptr ? length : 0), record,
                                      Schema{complexTypes, simpleTypes, enums});
    std::vector<std::string> lines;
    lines.reserve(result.messages.size());
    for (const vorn::xml::ParseMessage& m : result.messages) {
        lines.push_back(vorn::xml::logLine(m));
    }
    // Lines are logged only after the whole parse, in the parse's order, then pushed out of the
    // stdio buffers before the root type is returned.
    logReaderLines(lines);
    flushErrorLog();
    return result.rootType;
}

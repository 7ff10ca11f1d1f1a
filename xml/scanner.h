// The lexical layer of the XML engine: a small forgiving scanner over a byte buffer of known
// length (no tree, no allocation), the shared line counter and the error log.
#pragma once

#include <cstddef>
#include <cstdio>

// Tag kinds.
enum : int { kTagStart = 0, kTagEnd = 1, kTagEmpty = 2, kTagInvalid = 3 };

// True when c is one of the characters of the NUL-terminated set; NUL is in no set.
constexpr bool charInSet(char c, const char* set) {
    if (c == '\0' || set == nullptr) {
        return false;
    }
    for (; *set != '\0'; ++set) {
        if (*set == c) {
            return true;
        }
    }
    return false;
}

// Copies min(count, capacity - 1) characters (a NUL in the source ends the copy early and the
// rest of that count is filled with NUL) and writes a NUL at dest[min(count, capacity - 1)].
void copyBounded(char* dest, const char* src, std::size_t count, std::size_t capacity);

struct TagSpan {
    const char* start = nullptr; // the '<'
    std::size_t length = 0;      // up to and including the '>'
    const char* after = nullptr; // the character after the '>'
};

// Finds the next tag, skipping declarations, processing instructions and comments.
bool findNextTag(const char* text, std::size_t length, TagSpan* out);

struct TagClass {
    int kind = kTagInvalid;
    const char* content = nullptr;
    std::size_t contentLength = 0;
};
TagClass classifyTag(const char* tag, std::size_t n);

struct Token {
    const char* start = nullptr; // null: no token
    std::size_t length = 0;
    const char* next = nullptr; // null: no position
};
Token scanToken(const char* text, std::size_t n, const char* endSet, const char* stopSet,
                const char* skipSet, bool dropPrefix);

// The scans of the engine.
Token scanTagName(const char* text, std::size_t n);
Token scanAttributeName(const char* text, std::size_t n);
Token scanAttributeValue(const char* text, std::size_t n);
Token scanElementText(const char* text, std::size_t n);

// The reader's quick path over the common tag shapes: how many characters from p on (at most n)
// the tag-name scan or the attribute-name scan takes as plain characters (neither an end, stop
// or separator character, nor the prefix colon, nor NUL), and whether c is such a character for
// the attribute-value scan. The first `readable` bytes from p (at least n) may be read.
std::size_t plainTagNameRun(const char* p, std::size_t n, std::size_t readable);
std::size_t plainAttributeNameRun(const char* p, std::size_t n, std::size_t readable);
bool plainAttributeValueChar(char c);
// The first of the characters a, b and c from p on, or end: sixteen bytes a step.
const char* findFirstOf(const char* p, const char* end, char a, char b, char c);

// The line counter shared by the whole engine; the log prints it.
int xmlLineNumber();
void xmlSetLineNumber(int line);

// Error log: one line "[%s]:Line %d, %s\n" per message of level 128 or more.
constexpr int kXmlLogLevel = 128;
void xmlLogError(const char* source, int level, const char* message);
// "error.txt" in the given directory (the current one when null), when no log is open. Only a
// regular file is opened, never through a link; otherwise the log goes to stderr and the
// result is the reason (EMLINK: a link, EINVAL: not a regular file, else errno), 0 on success.
int openErrorLog(const char* directory = nullptr);
void closeErrorLog(); // closes the log (a stream given to redirectErrorLog is only flushed)
void flushErrorLog();
// Sends the log to a stream the caller owns (the command-line tool uses stderr), or with null
// back to the files above.
void redirectErrorLog(FILE* stream);
// Every logged line is also handed to this observer (tests collect them); null removes it.
using XmlLogObserver = void (*)(void* context, const char* line);
void setErrorLogObserver(XmlLogObserver observer, void* context);
XmlLogObserver errorLogObserver(void** context);
// While muted, lines reach only the observer (a check whose findings are reported otherwise).
void setErrorLogMuted(bool muted);

// Rewrites a NUL-terminated text in place, decoding the five predefined references in one pass
// (&amp; &gt; &lt; &quot; &apos;); numeric references stay as written.
void decodeEntities(char* text);

// The same decoding from a counted source (all `count` bytes readable) into a buffer of
// `capacity` bytes: at most capacity - 1 decoded characters, a NUL in the source ends the text,
// and the bytes up to min(count, capacity - 1) behind the text are set to NUL as copyBounded
// does.
void decodeEntitiesBounded(char* dest, const char* src, std::size_t count, std::size_t capacity);

#include "xml/scanner.h"

#include <cstring>
#include <string>

namespace {

int g_line = 1;
FILE* g_log = nullptr;
bool g_logOwned = false; // opened here, so closed here
FILE* g_redirect = nullptr;
XmlLogObserver g_observer = nullptr;
bool g_muted = false;
void* g_observerContext = nullptr;

// Length of the reference at src (at most `left` characters) and the character it stands for;
// 0 when there is none.
std::size_t matchEntity(const char* src, std::size_t left, char* out) {
    static const struct {
        const char* text;
        std::size_t length;
        char ch;
    } kRefs[] = {{"&amp;", 5, '&'},
                 {"&gt;", 4, '>'},
                 {"&lt;", 4, '<'},
                 {"&quot;", 6, '"'},
                 {"&apos;", 6, '\''}};
    for (const auto& ref : kRefs) {
        if (left >= ref.length && std::memcmp(src, ref.text, ref.length) == 0) {
            *out = ref.ch;
            return ref.length;
        }
    }
    return 0;
}

} // namespace

bool charInSet(char c, const char* set) {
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

void copyBounded(char* dest, const char* src, std::size_t count, std::size_t capacity) {
    if (dest == nullptr || capacity == 0) {
        return;
    }
    std::size_t n = count < capacity - 1 ? count : capacity - 1;
    std::size_t i = 0;
    if (src != nullptr) {
        for (; i < n && src[i] != '\0'; ++i) {
            dest[i] = src[i];
        }
    }
    for (; i < n; ++i) {
        dest[i] = '\0';
    }
    dest[n] = '\0';
}

bool findNextTag(const char* text, std::size_t length, TagSpan* out) {
    if (text == nullptr || length == 0) {
        xmlLogError("xmlParser", kXmlLogLevel, "Invalid tag format!");
        return false;
    }
    bool open = false;
    std::size_t start = 0;
    std::size_t tagLength = 0;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\n') {
            ++g_line;
        }
        if (!open) {
            if (c == '<') {
                open = true;
                start = i;
                tagLength = 1;
            }
            continue;
        }
        ++tagLength;
        if (c == '>') {
            char first = text[start + 1];
            if (first == '!' || first == '?') {
                open = false; // declaration, processing instruction or comment: dropped
                continue;
            }
            out->start = text + start;
            out->length = tagLength;
            out->after = text + i + 1;
            return true;
        }
        if (c == '<') {
            xmlLogError("xmlParser", kXmlLogLevel, "XML end tag not found!");
            break;
        }
    }
    xmlLogError("xmlParser", kXmlLogLevel, "Invalid tag format!");
    return false;
}

TagClass classifyTag(const char* tag, std::size_t n) {
    TagClass tc;
    if (tag == nullptr || n < 2) {
        return tc;
    }
    bool end = tag[1] == '/';
    bool empty = tag[n - 2] == '/';
    if (!end && !empty) {
        tc = {kTagStart, tag + 1, n - 1};
    } else if (end && !empty) {
        tc = {kTagEnd, tag + 2, n - 2};
    } else if (!end && empty) {
        tc = {kTagEmpty, tag + 1, n - 2};
    }
    return tc;
}

Token scanToken(const char* text, std::size_t n, const char* endSet, const char* stopSet,
                const char* skipSet, bool dropPrefix) {
    Token t;
    const char* ends = endSet;
    bool begun = false;
    bool complete = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (dropPrefix && c == ':') {
            begun = false;
            complete = false;
            t.length = 0;
            continue;
        }
        if (charInSet(c, stopSet)) {
            break;
        }
        if (!begun) {
            if (charInSet(c, skipSet)) {
                continue;
            }
            if (!charInSet(c, ends)) {
                begun = true;
                start = i;
                if (i > 0 && text[i - 1] == '"') {
                    ends = "\"";
                }
                continue;
            }
            t.next = text + i; // an empty token
            break;
        }
        if (!complete) {
            if (!charInSet(c, ends)) {
                continue;
            }
            t.length = i - start;
            complete = true;
            if (charInSet(c, skipSet)) {
                t.next = text + i + 1;
                continue;
            }
            t.next = text + i;
            break;
        }
        if (charInSet(c, skipSet)) {
            t.next = text + i + 1;
            continue;
        }
        t.next = text + i;
        break;
    }
    if (complete && t.length > 0) {
        t.start = text + start;
    } else {
        t.start = nullptr;
        t.length = 0;
    }
    return t;
}

Token scanTagName(const char* text, std::size_t n) {
    return scanToken(text, n, " >", ":/?!", " \r\n", true);
}
Token scanAttributeName(const char* text, std::size_t n) {
    return scanToken(text, n, " =", ":/?!", " \r\n", true);
}
Token scanAttributeValue(const char* text, std::size_t n) {
    return scanToken(text, n, " >/\"'", "?!", " =\r\n\"'", true);
}
Token scanElementText(const char* text, std::size_t n) {
    return scanToken(text, n, "<", "", " \r\n", false);
}

int xmlLineNumber() {
    return g_line;
}
void xmlSetLineNumber(int line) {
    g_line = line;
}

void xmlLogError(const char* source, int level, const char* message) {
    if (g_log == nullptr && g_redirect == nullptr && !g_muted) {
        g_log = std::fopen("xmlError.txt", "w");
        g_logOwned = g_log != nullptr;
    }
    if (level < kXmlLogLevel) {
        return;
    }
    char line[512];
    std::snprintf(line, sizeof line, "[%s]:Line %d, %s\n", source, g_line, message);
    FILE* out = g_redirect != nullptr ? g_redirect : g_log;
    if (out != nullptr && !g_muted) {
        std::fputs(line, out);
    }
    if (g_observer != nullptr) {
        g_observer(g_observerContext, line);
    }
}

void openErrorLog(const char* directory) {
    if (g_log == nullptr) {
        std::string path = directory != nullptr && directory[0] != '\0'
                               ? std::string(directory) + "/error.txt"
                               : std::string("error.txt");
        g_log = std::fopen(path.c_str(), "w");
        g_logOwned = g_log != nullptr;
    }
}

void closeErrorLog() {
    if (g_log != nullptr && g_logOwned) {
        std::fclose(g_log);
    }
    g_log = nullptr;
    g_logOwned = false;
    if (g_redirect != nullptr) {
        std::fflush(g_redirect);
    }
}

void flushErrorLog() {
    if (g_log != nullptr) {
        std::fflush(g_log);
    }
    if (g_redirect != nullptr) {
        std::fflush(g_redirect);
    }
}

void redirectErrorLog(FILE* stream) {
    g_redirect = stream;
}

void setErrorLogObserver(XmlLogObserver observer, void* context) {
    g_observer = observer;
    g_observerContext = context;
}

XmlLogObserver errorLogObserver(void** context) {
    *context = g_observerContext;
    return g_observer;
}

void setErrorLogMuted(bool muted) {
    g_muted = muted;
}

void decodeEntities(char* text) {
    if (text == nullptr) {
        return;
    }
    std::size_t left = std::strlen(text);
    char* w = text;
    const char* r = text;
    while (*r != '\0') {
        char ch;
        std::size_t len = matchEntity(r, left, &ch);
        if (len > 0) {
            *w++ = ch;
            r += len;
            left -= len;
        } else {
            *w++ = *r++;
            --left;
        }
    }
    *w = '\0';
}

void decodeEntitiesBounded(char* dest, const char* src, std::size_t count, std::size_t capacity) {
    if (dest == nullptr || capacity == 0) {
        return;
    }
    std::size_t limit = capacity - 1;
    std::size_t w = 0;
    std::size_t r = 0;
    while (src != nullptr && r < count && w < limit && src[r] != '\0') {
        char ch;
        std::size_t len = matchEntity(src + r, count - r, &ch);
        if (len > 0) {
            dest[w++] = ch;
            r += len;
        } else {
            dest[w++] = src[r++];
        }
    }
    std::size_t fill = count < limit ? count : limit;
    for (; w < fill; ++w) {
        dest[w] = '\0';
    }
    dest[w] = '\0';
}

// The lexical layer of the XML engine: a small forgiving scanner over a byte buffer of known
// length (no tree, no allocation). The line counter and the messages belong to the parse's
// context.
// Threading: pure functions over their arguments; safe on any thread.
#pragma once

#include "xml/parse_context.h"

#include <cstddef>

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

// Finds the next tag, skipping declarations, processing instructions and comments. Counts the
// line feeds it passes over in ctx.line; its messages go to ctx.
bool findNextTag(vorn::xml::ParseContext& ctx, const char* text, std::size_t length, TagSpan* out);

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

// Rewrites a NUL-terminated text in place, decoding the five predefined references in one pass
// (&amp; &gt; &lt; &quot; &apos;); numeric references stay as written.
void decodeEntities(char* text);

// The same decoding from a counted source (all `count` bytes readable) into a buffer of
// `capacity` bytes: at most capacity - 1 decoded characters, a NUL in the source ends the text,
// and the bytes up to min(count, capacity - 1) behind the text are set to NUL as copyBounded
// does.
void decodeEntitiesBounded(char* dest, const char* src, std::size_t count, std::size_t capacity);

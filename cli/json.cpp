/*
 * Turns byte strings into quoted JSON string literals whose contents are UTF-8 whatever bytes come
 * in. jsonLatin1 widens every byte to a code point through utf8FromLatin1 and then quotes.
 * jsonName first checks whether the bytes are already well-formed UTF-8 and quotes them unchanged
 * if so, else takes the Latin-1 path. Quoting escapes only the quote, the backslash and control
 * bytes, so multi-byte UTF-8 sequences pass through byte for byte.
 */
#include "cli/json.h"

#include "app/latin1.h"

#include <cstdio>

namespace vorn::cli {

namespace {

// Escapes what JSON requires (quote, backslash, control characters) in UTF-8 text.
std::string quoted(std::string_view utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

bool isUtf8(std::string_view text) {
    // Well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4; a
        // lone continuation byte or 0xF8..0xFF gives 0 and fails.
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 start code
        // points past U+10FFFF.
        if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2) || c > 0xF4) {
            return false;
        }
        unsigned char second = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        // After 0xE0 a second byte below 0xA0 is overlong, after 0xED one from 0xA0 is a
        // surrogate, after 0xF0 one below 0x90 is overlong, and after 0xF4 one from 0x90 passes
        // U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) ||
            (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90)) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

} // namespace

std::string jsonLatin1(std::string_view text) {
    return quoted(utf8FromLatin1(text));
}

std::string jsonName(std::string_view text) {
    // A UTF-8 name is kept as given; a Latin-1 name such as "café.xml" fails the check (0xE9 wants
    // two continuation bytes but '.' follows) and each byte is widened instead.
    return isUtf8(text) ? quoted(text) : jsonLatin1(text);
}

} // namespace vorn::cli

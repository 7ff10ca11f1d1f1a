#include "app/latin1.h"

namespace vorn {

bool latin1FromUtf8(std::string_view utf8, std::string* out) {
    out->clear();
    out->reserve(utf8.size());
    bool ok = true;
    std::size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        auto continuation = [&](std::size_t at) {
            return at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80;
        };
        // U+0080 to U+00FF are the two-byte forms with lead byte C2 or C3; C0 and C1 would be
        // overlong forms of ASCII.
        if ((c == 0xC2 || c == 0xC3) && continuation(i + 1)) {
            unsigned char d = static_cast<unsigned char>(utf8[i + 1]);
            out->push_back(static_cast<char>(((c & 0x1F) << 6) | (d & 0x3F)));
            i += 2;
            continue;
        }
        // Anything else is refused; a whole sequence stands for one character.
        ok = false;
        out->push_back('?');
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        ++i;
        for (std::size_t k = 1; k < length && continuation(i); ++k) {
            ++i;
        }
    }
    return ok;
}

std::string utf8FromLatin1(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace vorn

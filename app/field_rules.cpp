/*
 * Checks a typed text against the rule for a field's effective type and, when it passes, writes
 * the binary value into the element's storage. applyFieldRule chooses the rule by type: texts are
 * length-checked against capacity and copied with their NUL, custom names must also be letters or
 * digits, decimals are parsed in the C locale and bounded by their simple type, whole numbers are
 * parsed strictly or leniently and checked against wholeNumberRanges, and addresses are packed
 * from octets. A refusal writes the label plus a fragment and sets saysLimit when the fragment
 * already names the limit. StoreFieldValue runs the same rule and shows any refusal in an error
 * box.
 */
#include "app/field_rules.h"

#include "port/user_interaction.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

// One rule check: the element, its label, its storage and where a refusal's text goes.
struct Check {
    const SchemaElement* element;
    const char* label;
    unsigned char* value;
    // Both pointers always point somewhere, because applyFieldRule substitutes locals for null
    // outputs before it builds a Check.
    std::string* refusal;
    bool* saysLimit;
};

// Always returns false, so a rule can return it directly; the label comes first, as in
// "RemotePort" + " is out of range!".
bool reject(const Check& c, const std::string& fragment, bool saysLimit = false) {
    *c.refusal = std::string(c.label) + fragment;
    *c.saysLimit = saysLimit;
    return false;
}

bool isBlank(unsigned char c) {
    // Space plus tab through carriage return (9 to 13), the C locale's blank set, without
    // depending on the current locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isAlnum(unsigned char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Writes a number into the element's bytes; an element too small for it takes nothing and the
// value is refused.
template <typename T> bool store(const Check& c, T value) {
    // The value's own size must fit the element: an int32_t needs an element of at least 4 bytes,
    // a double at least 8. A negative size is always refused.
    if (c.element->size < 0 || sizeof value > static_cast<std::size_t>(c.element->size)) {
        return reject(c, " is out of range!");
    }
    std::memcpy(c.value, &value, sizeof value);
    return true;
}

// The canonical decimal form of an integer in [lo, hi]: an optional minus sign and digits
// without leading zeros, nothing else.
bool canonicalInteger(const char* text, int64_t lo, int64_t hi, int64_t* value) {
    const char* p = text;
    bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    // "007", "-0", "+5", " 5" and "" are refused here; "0" alone and "-12" pass.
    if (!isDigit(static_cast<unsigned char>(*p)) || (*p == '0' && (p[1] != '\0' || negative))) {
        return false;
    }
    int64_t v = 0;
    for (; *p != '\0'; ++p) {
        if (!isDigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        v = v * 10 + (*p - '0');
        // Stopping past hi + 1 keeps v far from int64 overflow. hi + 1 rather than hi lets
        // "-2147483648" through, since its magnitude is one more than the upper bound.
        if (v > hi + 1) {
            return false;
        }
    }
    v = negative ? -v : v;
    if (v < lo || v > hi) {
        return false;
    }
    *value = v;
    return true;
}

// The whole text, blanks around it allowed, is one decimal number written with '.'.
bool decimalOfText(const char* text, double* value) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (isBlank(*p)) {
        ++p;
    }
    if (*p == '\0') {
        *value = 0; // the empty text reads as 0
        return true;
    }
    const unsigned char* start = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    int digits = 0;
    while (isDigit(*p)) {
        ++p;
        ++digits;
    }
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) {
            ++p;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') {
            ++p;
        }
        if (!isDigit(*p)) {
            return false;
        }
        while (isDigit(*p)) {
            ++p;
        }
    }
    const unsigned char* end = p;
    while (isBlank(*p)) {
        ++p;
    }
    if (*p != '\0') {
        return false;
    }
    // The locale is made once; strtod_l with "C" reads '.' as the separator whatever locale the
    // process runs in.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string number(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start));
    *value = strtod_l(number.c_str(), nullptr, c);
    // An overflowing text such as "1e999" converts to infinity and is refused.
    return std::isfinite(*value);
}

bool storeText(const Check& c, const char* text) {
    // Capacity includes the NUL. With a capacity of 33, 32 characters pass and 33 are refused with
    // "must not be longer than 32 characters"; the copy takes length + 1 bytes so the NUL is
    // stored too.
    int32_t limit = textCapacity(c.element) - 1;
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(limit < 0 ? 0 : limit)) {
        return reject(c, " must not be longer than " + std::to_string(limit) + " characters", true);
    }
    std::memcpy(c.value, text, length + 1);
    return true;
}

} // namespace

// Lenient parse: leading blanks and one sign are skipped, digits are read until the first other
// character, and the result is clamped to the int32 range. "12abc" reads 12; a text with no digits
// reads 0.
int64_t integerOfText(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (isBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t v = 0;
    for (; isDigit(*p); ++p) {
        // Past 2147483648 further digits are consumed but not added, so "99999999999" cannot
        // overflow and clamps to 2147483647.
        if (v <= 2147483648LL) {
            v = v * 10 + (*p - '0');
        }
    }
    v = negative ? -v : v;
    if (v > 2147483647LL) {
        return 2147483647LL;
    }
    if (v < -2147483648LL) {
        return -2147483648LL;
    }
    return v;
}

namespace vorn {

// Each list is sorted and ascending, so front().low and back().high are the overall bounds used by
// canonicalInteger and describe. The lists are statics, so the returned references stay valid.
const std::vector<WholeRange>& wholeNumberRanges(int32_t type) {
    static const std::vector<WholeRange> kNone;
    static const std::vector<WholeRange> kShort = {{-32768, 32767}};
    static const std::vector<WholeRange> kUShort = {{0, 65535}};
    static const std::vector<WholeRange> kPort = {{514, 514}, {1024, 65535}};
    static const std::vector<WholeRange> kBoolean = {{0, 1}};
    static const std::vector<WholeRange> kByte = {{-128, 127}};
    static const std::vector<WholeRange> kInt = {{-2147483648LL, 2147483647LL}};
    switch (type) {
    case eXML_DATA_TYPE_SHORT:
        return kShort;
    case eXML_DATA_TYPE_USHORT:
        return kUShort;
    case eXML_DATA_TYPE_IPPORT:
        return kPort;
    case eXML_DATA_TYPE_BOOLEAN:
        return kBoolean;
    case eXML_DATA_TYPE_BYTE:
        return kByte;
    case eXML_DATA_TYPE_INT:
    case eXML_DATA_TYPE_LONG:
        return kInt;
    default:
        return kNone;
    }
}

namespace {
bool inRanges(const std::vector<WholeRange>& ranges, int64_t v) {
    for (const WholeRange& r : ranges) {
        if (v >= r.low && v <= r.high) {
            return true;
        }
    }
    return false;
}
} // namespace

bool applyFieldRule(int32_t type, const SchemaElement* element, const char* label,
                    unsigned char* value, const char* text, const IpOctets* address,
                    std::string* refusal, bool* saysLimit) {
    bool limitSaid = false;
    std::string discarded;
    if (refusal == nullptr) {
        refusal = &discarded;
    }
    if (saysLimit == nullptr) {
        saysLimit = &limitSaid;
    }
    *saysLimit = false;
    // With no element or storage there is nothing to check or write, so success is reported and
    // nothing is touched.
    if (element == nullptr || value == nullptr) {
        return true;
    }
    if (text == nullptr) {
        text = "";
    }
    const Check entry{element, label, value, refusal, saysLimit};
    switch (type) {
    case eXML_DATA_TYPE_STRING:
    case eXML_DATA_TYPE_PASSWORD:
    case eXML_DATA_TYPE_ANY_URI:
    case eXML_DATA_TYPE_ID:
        return storeText(entry, text);
    case eXML_DATA_TYPE_WAVELINK_CUSTOMNAME:
        // Spaces are tested first so they get their own message before the general
        // letters-or-digits refusal.
        for (const char* p = text; *p != '\0'; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == ' ') {
                return reject(entry, ": space is not allowed");
            }
            if (!isAlnum(c)) {
                return reject(entry, ": only allows letters or numbers");
            }
        }
        return storeText(entry, text);
    case eXML_DATA_TYPE_DECIMAL:
    case eXML_DATA_TYPE_FLOAT:
    case eXML_DATA_TYPE_DOUBLE: {
        double x = 0;
        bool ok = decimalOfText(text, &x);
        const SchemaElement* e = entry.element;
        // Only a SIMPLE element carries bounds; a plain DECIMAL, FLOAT or DOUBLE accepts any
        // finite number.
        if (ok && e->dataType == eXML_DATA_TYPE_SIMPLE) {
            const SimpleType& st = kBuiltinSchema.simpleTypes[e->typeIndex];
            ok = st.minValue <= x && x <= st.maxValue;
        }
        if (!ok) {
            return reject(entry, " is out of value range!");
        }
        return store(entry, x);
    }
    case eXML_DATA_TYPE_INT:
    case eXML_DATA_TYPE_LONG: {
        int64_t v = 0;
        const std::vector<WholeRange>& ranges = wholeNumberRanges(type);
        // Strict parse: INT and LONG refuse "+5" or " 5", which SHORT accepts. Both are stored in
        // 32 bits.
        if (!canonicalInteger(text, ranges.front().low, ranges.back().high, &v)) {
            return reject(entry, " is out of range!");
        }
        return store(entry, static_cast<int32_t>(v));
    }
    case eXML_DATA_TYPE_BOOLEAN:
        // Only the exact texts "0" and "1" pass.
        if ((std::strcmp(text, "0") != 0 && std::strcmp(text, "1") != 0) ||
            !inRanges(wholeNumberRanges(type), text[0] - '0')) {
            return reject(entry, " is out of range!");
        }
        return store(entry, static_cast<int32_t>(text[0] - '0'));
    case eXML_DATA_TYPE_BYTE: {
        int64_t v = 0;
        const std::vector<WholeRange>& ranges = wholeNumberRanges(type);
        if (!canonicalInteger(text, ranges.front().low, ranges.back().high, &v)) {
            return reject(entry, " is out of range!");
        }
        return store(entry, static_cast<int8_t>(v));
    }
    case eXML_DATA_TYPE_SHORT:
    case eXML_DATA_TYPE_USHORT:
    case eXML_DATA_TYPE_IPPORT: {
        // Lenient parse: " 80" reads 80. For IPPORT, 514 passes while 80 and 1023 are refused.
        int64_t v = integerOfText(text);
        if (!inRanges(wholeNumberRanges(type), v)) {
            return reject(entry, " is out of range!");
        }
        return type == eXML_DATA_TYPE_SHORT ? store(entry, static_cast<int16_t>(v))
                                            : store(entry, static_cast<uint16_t>(v));
    }
    case eXML_DATA_TYPE_IPADDRESS: {
        if (address == nullptr) {
            return store(entry, uint32_t{0});
        }
        const unsigned char* o = address->o;
        if (o[0] == 0) {
            return reject(entry, (o[1] | o[2] | o[3]) == 0
                                     ? ": 4 zero digits is not valid!"
                                     : ": The first digit of IP address must not be zero!");
        }
        return store(entry, (uint32_t{o[0]} << 24) | (uint32_t{o[1]} << 16) |
                                (uint32_t{o[2]} << 8) | uint32_t{o[3]});
    }
    default:
        return true; // HEX, the sections and the display-only texts have no rule
    }
}

} // namespace vorn

// Takes the label and storage from the entry table row; the refusal appears as an error message
// owned by the main window, and saysLimit is not needed here.
bool StoreFieldValue(int32_t type, const ElementEntry& entry, const char* text,
                     const IpOctets* address) {
    std::string refusal;
    if (vorn::applyFieldRule(type, entry.element, entry.displayName, entry.value, text, address,
                             &refusal)) {
        return true;
    }
    userInteraction().showMessage(refusal, "", MsgButtons::Ok, MsgIcon::Error,
                                  MsgOwner::MainWindow);
    return false;
}

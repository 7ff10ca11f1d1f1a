#include "xml/reader.h"

#include "xml/scanner.h"

#include <arpa/inet.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

using vorn::xml::KindReading;
using vorn::xml::ParseContext;

namespace {

constexpr std::size_t kNameSize = 50; // names and attribute values: 49 characters
constexpr int kMaxAttributes = 10;
constexpr std::size_t kWorkSize = 1000; // working copy of a numeric value: 999 characters

// The scratch of one tag. Names are matched against the element lists where they stand in the
// text (as the kNameSize-byte buffer would hold them), so only the counts are kept.
struct TagInfo {
    int complexType;
    int attributeCount;
};

void clearTagInfo(TagInfo& info) {
    std::memset(&info, 0, sizeof info);
    info.complexType = -1;
}

// True when `size` bytes from `storage` lie inside [start, end): nothing is ever stored
// outside the record being filled.
bool storageFits(const unsigned char* start, const unsigned char* end,
                 const unsigned char* storage, int32_t size) {
    return storage != nullptr && size > 0 && storage >= start && storage <= end &&
           static_cast<std::size_t>(end - storage) >= static_cast<std::size_t>(size);
}

bool convertInto(const char* text, std::size_t length, unsigned char* storage, int32_t size,
                 int32_t type, bool decode);

// True when the name a scratch buffer of kNameSize bytes would hold for this token (at most
// kNameSize - 1 characters, ending early at a NUL) equals `candidate`. Compared in place: the
// token is never copied.
bool tokenIs(const char* token, std::size_t length, const char* candidate) {
    std::size_t n = length < kNameSize - 1 ? length : kNameSize - 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (token[i] != candidate[i]) {
            return false;
        }
        if (token[i] == '\0') {
            return true;
        }
    }
    return candidate[n] == '\0';
}

// Bytes a value of this element may use: text types stop where the next element begins.
int32_t fieldSize(const SchemaElement* r, int32_t type) {
    return isTextType(type) ? textCapacity(r) : r->size;
}

// What the reader looks up about an element again and again, worked out once per element and
// schema: the lengths of its names, its complex type, its type and the bytes a value may use.
struct ElementFacts {
    const SchemaElement* element = nullptr;
    const ComplexTypeEntry* complexTypes = nullptr;
    const SimpleType* simpleTypes = nullptr;
    const char* name = nullptr;
    const char* xname = nullptr;
    std::size_t nameLength = 0;
    std::size_t xnameLength = 0;
    int complexType = -1;
    int32_t type = eXML_DATA_TYPE_UNDEFINED;
    int32_t size = 0;
};

[[gnu::noinline]] void learnFacts(ElementFacts& f, const SchemaElement* e, const Schema& schema) {
    f.element = e;
    f.complexTypes = schema.complexTypes;
    f.simpleTypes = schema.simpleTypes;
    f.name = e->name;
    f.xname = e->xname;
    f.nameLength = e->name != nullptr ? std::strlen(e->name) : 0;
    f.xnameLength = e->xname != nullptr ? std::strlen(e->xname) : 0;
    f.complexType = findComplexType(schema.complexTypes, e->name);
    f.type = effectiveType(e, schema.simpleTypes);
    f.size = fieldSize(e, f.type);
}

inline const ElementFacts& factsOf(const SchemaElement* e, const Schema& schema) {
    thread_local ElementFacts cache[1024];
    ElementFacts& f = cache[(reinterpret_cast<std::uintptr_t>(e) >> 4) & 1023];
    if (f.element != e || f.complexTypes != schema.complexTypes ||
        f.simpleTypes != schema.simpleTypes || f.name != e->name || f.xname != e->xname) {
        learnFacts(f, e, schema);
    }
    return f;
}

// For a token of plain characters (no NUL) shorter than kNameSize, tokenIs as a comparison of
// known lengths.
bool sameBytes(const char* a, const char* b, std::size_t n) {
    // Names are short: eight bytes at a time, the last eight overlapping, inline.
    auto word = [](const char* p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (word(a + i) != word(b + i)) {
                return false;
            }
        }
        return word(a + n - 8) == word(b + n - 8);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool sameName(const char* token, std::size_t length, const char* name, std::size_t nameLength) {
    return name != nullptr && length == nameLength && sameBytes(token, name, length);
}

// The complex type named by a tag that no element list holds (the root).
int findRootType(const ComplexTypeEntry* table, const Token& name) {
    for (int i = 0; table != nullptr && table[i].name != nullptr; ++i) {
        if (tokenIs(name.start, name.length, table[i].name)) {
            return i;
        }
    }
    return -1;
}

locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isXmlBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

unsigned char* elementStorage(const ParseContext& ctx, unsigned char* base, const SchemaElement* r,
                              int k) {
    if (base == nullptr) {
        return nullptr;
    }
    std::ptrdiff_t at = static_cast<std::ptrdiff_t>(r->offset) +
                        static_cast<std::ptrdiff_t>(k) * static_cast<std::ptrdiff_t>(r->size);
    if (at < 0 || at > ctx.recordEnd - base) {
        return nullptr;
    }
    return base + at;
}

int matchTag(ParseContext& ctx, const char* tag, std::size_t tagLength, TagInfo& info,
             unsigned char* base, const SchemaElement** cursor, int k);
bool parseChildren(ParseContext& ctx, const char* text, const char* end, unsigned char* base,
                   const SchemaElement* list, const char** resume);

void noteReading(ParseContext& ctx, KindReading kind, const char* name, std::size_t nameLength) {
    ctx.note(kind, name, nameLength < kNameSize - 1 ? nameLength : kNameSize - 1);
}

// True when a value read from a copy of its first kNameSize - 1 characters (the size of the
// tag's scratch slot) would store other bytes than the whole value does.
bool differsFromSlotCopy(const char* value, std::size_t valueLength, const unsigned char* stored,
                         int32_t size, int32_t type, bool decode) {
    constexpr int32_t kScratch = 1024;
    if (valueLength <= kNameSize - 1 || size <= 0 || size > kScratch) {
        return false;
    }
    unsigned char scratch[kScratch] = {};
    convertInto(value, kNameSize - 1, scratch, size, type, decode);
    return std::memcmp(scratch, stored, static_cast<std::size_t>(size)) != 0;
}

// Converts an attribute's value (from the text itself) into the element's storage when the
// element's complex type lists an attribute of that name. Attribute values are converted but
// not checked against their type.
// `plain`: the name is a token of plain characters shorter than kNameSize.
//
// A value longer than 49 characters is read whole, where a copy of its first 49 characters
// (the tag's scratch slot) would read "0000...05" as 0: kept, since the next save would
// otherwise silently write another value than the file holds; the observer hears of it.
void storeAttribute(ParseContext& ctx, const char* name, std::size_t nameLength,
                    const char* value, std::size_t valueLength, int complexType,
                    unsigned char* base, bool plain) {
    if (complexType < 0) {
        return;
    }
    const Schema& schema = ctx.schema;
    for (const SchemaElement* r = schema.complexTypes[complexType].elements; !isEndRecord(r); ++r) {
        if (r->schemaKind != eXML_SCHEMA_ATTRIBUTE || r->xname == nullptr) {
            continue;
        }
        const ElementFacts& f = factsOf(r, schema);
        if (plain ? sameName(name, nameLength, r->xname, f.xnameLength)
                  : tokenIs(name, nameLength, r->xname)) {
            unsigned char* storage = base == nullptr ? nullptr : base + r->offset;
            if (ctx.options.noteValues) {
                ctx.noteValue(r->xname, f.xnameLength, value, value != nullptr ? valueLength : 0,
                              true);
            }
            if (value != nullptr) {
                bool decode = f.type <= eXML_DATA_TYPE_ID;
                if (storageFits(ctx.recordStart, ctx.recordEnd, storage, f.size) &&
                    convertInto(value, valueLength, storage, f.size, f.type, decode) &&
                    ctx.options.noteReadings &&
                    differsFromSlotCopy(value, valueLength, storage, f.size, f.type, decode)) {
                    noteReading(ctx, KindReading::LongAttributeValue, name, nameLength);
                }
            }
            return;
        }
    }
}

// An attribute name right after the closing quote of the previous value
// (enabled="No"maxTxPower="5") is read as a name: a strict scan would take the quote before it
// for an opening one, read `maxTxPower=` as the name and lose the value on the next save. Kept,
// and the observer hears of it.
void parseAttributes(ParseContext& ctx, const char* text, const char* end, TagInfo& info,
                     unsigned char* base) {
    if (text >= end || *text == '/' || *text == '>') {
        return;
    }
    const char* pos = text;
    info.attributeCount = 0; // counts this tag's attributes, at most kMaxAttributes
    while (pos < end && info.attributeCount < kMaxAttributes) {
        Token name = scanAttributeName(pos, static_cast<std::size_t>(end - pos));
        if (name.start == nullptr || name.next == nullptr) {
            break;
        }
        if (info.attributeCount > 0 && name.start == pos && pos[-1] == '"') {
            noteReading(ctx, KindReading::NameAfterQuote, name.start, name.length);
        }
        // An empty quoted value ("" or '', as the writer prints an empty text) is empty: the
        // value scan would otherwise take the next attribute's name for it.
        const char* p = name.next;
        while (p < end && (*p == ' ' || *p == '=' || *p == '\r' || *p == '\n')) {
            ++p;
        }
        if (end - p >= 2 && (*p == '"' || *p == '\'') && p[1] == *p) {
            storeAttribute(ctx, name.start, name.length, p, 0, info.complexType, nullptr, false);
            ++info.attributeCount;
            pos = p + 2;
            const char* next = pos;
            while (next < end && (*next == ' ' || *next == '\r' || *next == '\n')) {
                ++next;
            }
            if (next >= end || *next == '/' || *next == '>') {
                break;
            }
            // Another attribute follows: a strict scan would take its name for this value.
            noteReading(ctx, KindReading::EmptyAttributeValue, name.start, name.length);
            continue;
        }
        Token value = scanAttributeValue(name.next, static_cast<std::size_t>(end - name.next));
        if (value.next == nullptr) {
            ctx.error("Wrong DI attribute format!");
            break;
        }
        ++info.attributeCount;
        storeAttribute(ctx, name.start, name.length, value.start, value.length, info.complexType,
                       base, false);
        if (value.next >= end || *value.next == '/' || *value.next == '>') {
            break;
        }
        pos = value.next;
    }
}

int matchTag(ParseContext& ctx, const char* tag, std::size_t tagLength, TagInfo& info,
             unsigned char* base, const SchemaElement** cursor, int k) {
    TagClass tc = classifyTag(tag, tagLength);
    info.complexType = -1;
    if (cursor == nullptr) {
        return tc.kind;
    }
    if (tc.content == nullptr) {
        return tc.kind;
    }
    const char* contentEnd = tc.content + tc.contentLength;
    Token name = scanTagName(tc.content, tc.contentLength);
    if (name.start == nullptr) {
        return tc.kind;
    }

    const SchemaElement* r = *cursor;
    if (r != nullptr && !isEndRecord(r)) {
        for (;;) {
            if ((r->xname != nullptr && tokenIs(name.start, name.length, r->xname)) ||
                tokenIs(name.start, name.length, r->name)) {
                break;
            }
            if (r->minOccurs == 1) {
                ctx.at(r); // the message names the element passed over
                ctx.error("The must element not exist!");
                break;
            }
            ++r;
            if (isEndRecord(r)) {
                break;
            }
        }
        *cursor = r;
        ctx.at(r);
    }
    if (r != nullptr && isEndRecord(r) && tc.kind != kTagEnd) {
        if (k == 0) {
            ctx.error("XML DI name is not valid for Current schema!");
        }
        return kTagInvalid;
    }
    if (tc.kind == kTagEnd || tc.kind == kTagInvalid) {
        return tc.kind;
    }
    const Schema& schema = ctx.schema;
    info.complexType =
        r != nullptr ? factsOf(r, schema).complexType : findRootType(schema.complexTypes, name);
    if (r == nullptr && info.complexType >= 0) {
        r = schema.complexTypes[info.complexType].elements;
        *cursor = r;
    }
    if (base != nullptr && r != nullptr && !isEndRecord(r)) {
        const char* after = name.next != nullptr ? name.next : contentEnd;
        parseAttributes(ctx, after, contentEnd, info, elementStorage(ctx, base, r, k));
    }
    return tc.kind;
}

// matchTag's test of a plain name against the element at the cursor.
bool namesElement(const char* token, std::size_t length, const ElementFacts& f) {
    return sameName(token, length, f.xname, f.xnameLength) ||
           sameName(token, length, f.name, f.nameLength);
}

// The common start tags, "<Name>" and "<Name a="v" b="w">" or "<Name a="v"/>", named as the
// element at the cursor: the outcome of matchTag, read in one pass without the general scans.
// Returns -1, having changed nothing, for every other tag; matchTag then reads it.
int quickMatchTag(ParseContext& ctx, const TagSpan& tag, const char* end, TagInfo& info,
                  unsigned char* base, const SchemaElement* r, int k,
                  std::size_t* nameLengthOut) {
    if (!ctx.options.quickPaths || tag.length < 3) {
        return -1;
    }
    const char* content = tag.start + 1;
    std::size_t n = tag.length - 2; // up to the '>'
    std::size_t readable = static_cast<std::size_t>(end - content);
    std::size_t nameLength = plainTagNameRun(content, n, readable);
    const ElementFacts& facts = factsOf(r, ctx.schema);
    if (nameLength == 0 || nameLength >= kNameSize || !namesElement(content, nameLength, facts)) {
        return -1;
    }
    struct Attribute {
        const char* name;
        std::size_t nameLength;
        const char* value;
        std::size_t valueLength;
    } attributes[kMaxAttributes];
    int count = 0;
    int kind = kTagStart;
    if (nameLength < n) {
        // name="value" pairs, one blank apart, each value non-empty and quoted with '"'.
        if (content[nameLength] != ' ') {
            return -1;
        }
        std::size_t i = nameLength + 1;
        for (;;) {
            if (count == kMaxAttributes) {
                return -1;
            }
            std::size_t a = plainAttributeNameRun(content + i, n - i, readable - i);
            std::size_t v = i + a + 2;
            if (a == 0 || a >= kNameSize || v >= n || content[i + a] != '=' ||
                content[i + a + 1] != '"' || !plainAttributeValueChar(content[v])) {
                return -1;
            }
            const auto* quote = static_cast<const char*>(std::memchr(content + v, '"', n - v));
            if (quote == nullptr) {
                return -1;
            }
            for (const char* c = content + v; c < quote; ++c) {
                if (*c == '?' || *c == '!' || *c == ':') {
                    return -1;
                }
            }
            attributes[count++] = {content + i, a, content + v,
                                   static_cast<std::size_t>(quote - (content + v))};
            std::size_t after = static_cast<std::size_t>(quote - content) + 1;
            if (after == n) {
                break;
            }
            if (after + 1 == n && content[after] == '/') {
                kind = kTagEmpty;
                break;
            }
            // One blank, then the next name; the value scan would pass over quotes there too.
            if (content[after] != ' ' || after + 1 >= n || content[after + 1] == '"' ||
                content[after + 1] == '\'' ||
                plainAttributeNameRun(content + after + 1, 1, 1) != 1) {
                return -1;
            }
            i = after + 1;
        }
    }
    info.complexType = facts.complexType;
    if (base != nullptr && count > 0) {
        unsigned char* storage = elementStorage(ctx, base, r, k);
        info.attributeCount = count;
        for (int j = 0; j < count; ++j) {
            const Attribute& at = attributes[j];
            storeAttribute(ctx, at.name, at.nameLength, at.value, at.valueLength,
                           info.complexType, storage, true);
        }
    }
    *nameLengthOut = nameLength;
    return kind;
}

// The element's own end tag right at `at` ("</Name>" with the start tag's plain name): what
// findNextTag would find there, with no line feed on the way.
bool quickEndTag(const char* at, const char* end, const char* name, std::size_t nameLength,
                 TagSpan* close) {
    std::size_t length = nameLength + 3;
    if (static_cast<std::size_t>(end - at) < length || at[0] != '<' || at[1] != '/' ||
        at[length - 1] != '>' || !sameBytes(at + 2, name, nameLength)) {
        return false;
    }
    close->start = at;
    close->length = length;
    close->after = at + length;
    return true;
}

// A single-line value of a plain text element is taken verbatim, leading blanks included,
// unless it would be stored as blanks only: whether it counts as blank is decided on what would
// be stored (decoded, ending at a NUL, cut to the element's capacity). A blank value taken
// verbatim would be written back as blanks and read again as nothing.
bool verbatimText(const char* text, const char* end, const ElementFacts& facts,
                  const char** valueEnd) {
    const char* lt = findFirstOf(text, end, '<', '\n', '\r');
    if (lt == end || *lt != '<') {
        return false; // a line end comes first, or no '<' at all
    }
    *valueEnd = lt;
    if (lt == text || *text == '\0') {
        return false; // nothing would be stored
    }
    if (!isXmlBlank(*text)) {
        return true; // the common case: a character that is not blank comes first
    }
    std::size_t length = static_cast<std::size_t>(lt - text);
    std::string stored(facts.size > 0 ? static_cast<std::size_t>(facts.size) : length + 1, '\0');
    decodeEntitiesBounded(stored.data(), text, length, stored.size());
    for (char c : stored) {
        if (c == '\0') {
            break;
        }
        if (!isXmlBlank(c)) {
            return true;
        }
    }
    return false;
}

bool parseSimpleValue(ParseContext& ctx, const char* text, const char* end,
                      unsigned char* storage, const SchemaElement* r, const char** resume) {
    const ElementFacts& facts = factsOf(r, ctx.schema);
    int32_t type = facts.type;
    const char* valueStart = nullptr;
    std::size_t valueLength = 0;
    const char* valueEnd = nullptr;
    if (r->dataType <= eXML_DATA_TYPE_ID && verbatimText(text, end, facts, &valueEnd)) {
        valueStart = text;
        valueLength = static_cast<std::size_t>(valueEnd - text);
        *resume = valueEnd;
    } else {
        Token value = scanElementText(text, static_cast<std::size_t>(end - text));
        if (value.next == nullptr) {
            return false;
        }
        *resume = value.next;
        valueStart = value.start;
        valueLength = value.length;
    }
    if (ctx.options.noteValues) {
        const char* from = valueStart != nullptr ? valueStart : text;
        const char* to = valueStart != nullptr ? valueStart + valueLength : *resume;
        ctx.noteValue(nullptr, 0, from, static_cast<std::size_t>(to - from), true);
    }
    if (valueStart == nullptr) {
        return true; // an empty value keeps what the storage held
    }
    int32_t size = facts.size;
    if (!storageFits(ctx.recordStart, ctx.recordEnd, storage, size) ||
        !convertInto(valueStart, valueLength, storage, size, type, type <= eXML_DATA_TYPE_ID)) {
        ctx.error("The DI element value doesn't meet with XML schema!");
        return false;
    }
    if (r->dataType == eXML_DATA_TYPE_SIMPLE &&
        !checkSimpleValue(ctx.schema, r->typeIndex, storage, size)) {
        ctx.error("The DI element (simple type) value doesn't meet with XML schema!");
        return false;
    }
    return true;
}

bool parseElementContent(ParseContext& ctx, const char* text, const char* end,
                         const TagInfo& info, const SchemaElement* r, unsigned char* base, int k,
                         const char** resume) {
    unsigned char* storage = elementStorage(ctx, base, r, k);
    if (r->dataType == eXML_DATA_TYPE_COMPLEX) {
        if (info.complexType < 0) {
            ctx.error("XML DI element definition not found!");
            *resume = text;
            return true;
        }
        return parseChildren(ctx, text, end, storage,
                             ctx.schema.complexTypes[info.complexType].elements, resume);
    }
    return parseSimpleValue(ctx, text, end, storage, r, resume);
}

// Keeps the walk's position in the context while one level is read.
struct Level {
    ParseContext& ctx;
    explicit Level(ParseContext& c) : ctx(c) { ctx.enter(); }
    ~Level() { ctx.leave(); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

bool parseChildren(ParseContext& ctx, const char* text, const char* end, unsigned char* base,
                   const SchemaElement* list, const char** resume) {
    const SchemaElement* cursor = list;
    Level level(ctx);
    int k = 0;
    const char* pos = text;
    const char* saved = nullptr;
    bool ok = true;
    bool ended = false;
    TagInfo info;
    clearTagInfo(info);

    while (!isEndRecord(cursor)) {
        if (cursor->schemaKind != eXML_SCHEMA_ATTRIBUTE) {
            ok = false;
            saved = pos;
            ctx.at(cursor);
            TagSpan tag;
            if (findNextTag(ctx, pos, static_cast<std::size_t>(end - pos), &tag)) {
                std::size_t quickName = 0; // the name's length when the quick path read the tag
                int kind = quickMatchTag(ctx, tag, end, info, base, cursor, k, &quickName);
                if (kind < 0) {
                    kind = matchTag(ctx, tag.start, tag.length, info, base, &cursor, k);
                }
                if (kind == kTagInvalid) {
                    break;
                }
                if (kind == kTagEnd) {
                    bool required = false;
                    for (const SchemaElement* r = cursor; !isEndRecord(r); ++r) {
                        if (r->minOccurs == 1) {
                            required = true;
                            break;
                        }
                    }
                    if (!required) {
                        ended = true;
                    }
                    break;
                }
                if (kind == kTagStart) {
                    const char* after = nullptr;
                    ok = parseElementContent(ctx, tag.after, end, info, cursor, base, k, &after);
                    if (!ok) {
                        break;
                    }
                    TagSpan close;
                    if (quickName > 0 &&
                        quickEndTag(after, end, tag.start + 1, quickName, &close)) {
                        pos = close.after;
                    } else if (!findNextTag(ctx, after, static_cast<std::size_t>(end - after),
                                            &close)) {
                        ok = false;
                        break;
                    } else {
                        classifyTag(close.start, close.length);
                        pos = close.after;
                    }
                } else { // empty-element tag: its attributes were stored by matchTag
                    ok = true;
                    pos = tag.after;
                }
            }
        }
        if (k < cursor->maxOccurs - 1) {
            ++k;
        } else {
            k = 0;
            ++cursor;
        }
        if (!ok) {
            break;
        }
    }
    if (k > 0 || ended) {
        *resume = saved;
        return true;
    }
    if (ok) {
        *resume = pos;
        return true;
    }
    return false;
}

} // namespace

namespace {

// atoi over at most n characters (a NUL ends the text too): blanks, a sign, digits; the long
// saturates, then the cast keeps the low 32 bits (atoi is (int) strtol).
int32_t readIntBounded(const char* text, std::size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + n;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    constexpr uint64_t kPositiveLimit = 0x7FFFFFFFFFFFFFFFull;
    uint64_t limit = negative ? kPositiveLimit + 1 : kPositiveLimit;
    uint64_t value = 0;
    bool saturated = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (!saturated && (value > (limit - digit) / 10)) {
            saturated = true;
        }
        if (!saturated) {
            value = value * 10 + digit;
        }
    }
    if (saturated) {
        value = limit;
    }
    uint64_t bits = negative ? (~value + 1) : value;
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

} // namespace

int32_t readInt(const char* text) {
    return readIntBounded(text, std::strlen(text));
}

double readDouble(const char* text) {
    return strtod_l(text, nullptr, cLocale());
}

uint32_t readAddress(const char* text) {
    in_addr addr{};
    if (inet_aton(text, &addr) == 0) {
        return 0xFFFFFFFFu;
    }
    return ntohl(addr.s_addr);
}

uint32_t parseHex(const char* text, std::size_t length) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 8 && i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

bool convertValue(const char* text, std::size_t length, unsigned char* storage, int32_t size,
                  int32_t type, bool decode) {
    return convertInto(text, length, storage, size, type, decode);
}

namespace {

[[gnu::noinline]] bool convertInto(const char* text, std::size_t length, unsigned char* storage,
                                   int32_t size, int32_t type, bool decode) {
    if (text == nullptr || storage == nullptr || size <= 0) {
        return false;
    }
    char* dest = reinterpret_cast<char*>(storage);
    // Numbers are read from the text as from a copy of kWorkSize - 1 characters at most.
    std::size_t workLength = length < kWorkSize - 1 ? length : kWorkSize - 1;
    char work[kWorkSize];
    if (isDecimalType(type) || type == eXML_DATA_TYPE_IPADDRESS) {
        copyBounded(work, text, length, kWorkSize);
    }
    auto store = [&](auto value) {
        std::memcpy(storage, &value, sizeof value);
        return true;
    };
    switch (type) {
    case eXML_DATA_TYPE_STRING:
    case eXML_DATA_TYPE_PASSWORD:
    case eXML_DATA_TYPE_ANY_URI:
    case eXML_DATA_TYPE_ID:
    case eXML_DATA_TYPE_DISPLAY_STRING:
    case eXML_DATA_TYPE_WARNING:
    case eXML_DATA_TYPE_WAVELINK_CUSTOMNAME:
        if (decode) {
            decodeEntitiesBounded(dest, text, length, static_cast<std::size_t>(size));
        } else {
            copyBounded(dest, text, length, static_cast<std::size_t>(size));
        }
        return true;
    case eXML_DATA_TYPE_DECIMAL:
    case eXML_DATA_TYPE_FLOAT:
    case eXML_DATA_TYPE_DOUBLE:
        return size == 8 && store(readDouble(work));
    case eXML_DATA_TYPE_INT:
    case eXML_DATA_TYPE_LONG:
        return size == 4 && store(readIntBounded(text, workLength));
    case eXML_DATA_TYPE_HEX:
        return size >= 4 && store(parseHex(text, length));
    case eXML_DATA_TYPE_BOOLEAN:
        if (workLength > 0 && (text[0] == '1' || text[0] == '0')) {
            if (size >= 4) {
                store(readIntBounded(text, workLength));
            }
        }
        return true;
    case eXML_DATA_TYPE_SHORT:
    case eXML_DATA_TYPE_USHORT:
    case eXML_DATA_TYPE_IPPORT:
        return size == 2 && store(static_cast<uint16_t>(readIntBounded(text, workLength)));
    case eXML_DATA_TYPE_IPADDRESS:
        return size == 4 && store(readAddress(work));
    default:
        return false;
    }
}

} // namespace

bool checkSimpleValue(const Schema& schema, int index, const unsigned char* storage,
                      int32_t size) {
    if (schema.simpleTypes == nullptr || index < 0 || storage == nullptr) {
        return false;
    }
    if (schema.simpleTypes == kSimpleTypes) {
        if (index >= kSimpleTypeCount) {
            return false;
        }
    } else {
        for (int i = 0; i < index; ++i) { // the index must lie before the table's end record
            if (schema.simpleTypes[i].baseType == eXML_DATA_TYPE_UNDEFINED &&
                schema.simpleTypes[i].name[0] == '\0') {
                return false;
            }
        }
    }
    const SimpleType& t = schema.simpleTypes[index];
    if (t.baseType == eXML_DATA_TYPE_UNDEFINED) {
        return false;
    }
    int32_t storedInt = 0;
    double storedDouble = 0;
    std::memcpy(&storedInt, storage, size < 4 ? static_cast<std::size_t>(size) : 4);
    if (size >= 8) {
        std::memcpy(&storedDouble, storage, 8);
    }
    if (t.enumCount > 0) {
        for (int j = 0; j < t.enumCount && t.enumFirst + j < 200; ++j) {
            const EnumEntry& e = schema.enums[t.enumFirst + j];
            if (e.group == -1 && e.text[0] == '\0') {
                break; // the table's end
            }
            bool equal;
            if (t.baseType <= eXML_DATA_TYPE_ID) {
                std::size_t n = static_cast<std::size_t>(size);
                equal = std::strncmp(reinterpret_cast<const char*>(storage), e.text,
                                     n < sizeof e.text ? n : sizeof e.text) == 0;
            } else if (t.baseType == eXML_DATA_TYPE_DECIMAL) {
                equal = size >= 8 && readDouble(e.text) == storedDouble;
            } else {
                equal = readIntBounded(e.text, sizeof e.text) == storedInt;
            }
            if (equal) {
                return true;
            }
        }
        return false;
    }
    if (t.minValue != 0 || t.maxValue != 0) {
        double v = isDecimalType(t.baseType) ? storedDouble : static_cast<double>(storedInt);
        return t.minValue <= v && v <= t.maxValue;
    }
    return false;
}

namespace vorn::xml {

ParseResult parseConfiguration(std::string_view text, ConfigurationRecord* record,
                               const Schema& schema, const ParseOptions& options) {
    ParseContext ctx(schema, options);
    if (schema.complexTypes == nullptr || schema.simpleTypes == nullptr ||
        schema.enums == nullptr || text.data() == nullptr || record == nullptr) {
        return std::move(ctx.result);
    }
    ctx.recordStart = record->bytes;
    ctx.recordEnd = record->bytes + kRecordSize;
    TagInfo info;
    clearTagInfo(info);
    const char* end = text.data() + text.size();
    TagSpan root;
    if (findNextTag(ctx, text.data(), text.size(), &root)) {
        const SchemaElement* cursor = nullptr;
        int kind = matchTag(ctx, root.start, root.length, info, record->bytes, &cursor, 0);
        if (kind != kTagInvalid && info.complexType >= 0) {
            const char* resume = nullptr;
            if (parseChildren(ctx, root.after, end, record->bytes,
                              schema.complexTypes[info.complexType].elements, &resume)) {
                TagSpan close;
                if (resume != nullptr &&
                    findNextTag(ctx, resume, static_cast<std::size_t>(end - resume), &close)) {
                    classifyTag(close.start, close.length);
                }
                ctx.result.rootType = info.complexType;
            }
        }
    }
    return std::move(ctx.result);
}

} // namespace vorn::xml

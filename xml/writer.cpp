/*
 * Turns a configuration record into indented XML text by walking a schema element list.
 * writeComplexElement writes a start tag with the attributes, then every occurrence of each other
 * element, recursing into complex types, then the close tag. All output goes through Out, which
 * fills this thread's Scratch buffer, grows it with one room check per piece, and wipes old memory
 * before freeing it. Each public entry builds a fresh Out, writes into it, then copies the bytes
 * out or hands them to a callback.
 */
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// A thread's reused output buffer. The text holds keys and passwords: a buffer is wiped before
// its memory is given back (when it grows, and when the thread ends). Between writes it holds
// no more than the record it was written from, which stays in memory anyway.
class Scratch {
  public:
    // Starts at 64 KiB, so most documents never trigger grow.
    Scratch() : bytes_(new char[64 * 1024]), size_(64 * 1024) {}
    // Wipes the whole allocation, not just the part last written, because earlier and larger
    // documents may have left text beyond the current end.
    ~Scratch() { OPENSSL_cleanse(bytes_.get(), size_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // A larger buffer holding the first `used` bytes of this one.
    void grow(std::size_t used, std::size_t wanted) {
        // Doubles, unless more is wanted: on a 64 KiB buffer, wanting 70000 gives 131072 and
        // wanting 200000 gives 200000.
        std::size_t size = std::max(size_ * 2, wanted);
        std::unique_ptr<char[]> bigger(new char[size]);
        std::memcpy(bigger.get(), bytes_.get(), used);
        // The old bytes are wiped only after the copy, and before the move frees them.
        OPENSSL_cleanse(bytes_.get(), size_);
        bytes_ = std::move(bigger);
        size_ = size;
    }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

// The writer's output: the thread's buffer with one room check per piece, appended to the
// caller's string once at the end.
class Out {
  public:
    // Every Out starts at the buffer's beginning, so it overwrites whatever the previous Out on
    // this thread wrote.
    Out() : buf_(scratch()), p_(buf_.data()), lim_(buf_.data() + buf_.size()) {}
    // The pieces are small and many: always inline, whatever the optimiser's budget says.
    [[gnu::always_inline]] char* room(std::size_t n) {
        if (static_cast<std::size_t>(lim_ - p_) < n) {
            // Growing can move the buffer, so p_ is read only after this call.
            grow(n);
        }
        return p_;
    }
    [[gnu::always_inline]] void put(const char* s, std::size_t n) {
        std::memcpy(room(n), s, n);
        p_ += n;
    }
    [[gnu::always_inline]] void put(const char* s) { put(s, std::strlen(s)); }
    [[gnu::always_inline]] void put(char c) {
        *room(1) = c;
        ++p_;
    }
    [[gnu::always_inline]] void pad(std::size_t n) {
        std::memset(room(n), ' ', n);
        p_ += n;
    }
    void appendTo(std::string& s) const { s.append(buf_.data(), size()); }
    const char* data() const { return buf_.data(); }
    std::size_t size() const { return static_cast<std::size_t>(p_ - buf_.data()); }

  private:
    static Scratch& scratch() {
        thread_local Scratch buffer;
        return buffer;
    }
    // Kept out of line so the inlined room stays small. It asks for 4096 bytes of slack beyond the
    // request. Then p_ and lim_ are rebuilt from the offset, because the old pointers point into
    // freed memory.
    [[gnu::noinline]] void grow(std::size_t n) {
        std::size_t used = size();
        buf_.grow(used, used + n + 4096);
        p_ = buf_.data() + used;
        lim_ = buf_.data() + buf_.size();
    }
    Scratch& buf_;
    char* p_;
    char* lim_;
};

template <typename T> void putNumber(Out& out, T value) {
    // 32 bytes hold any 64-bit integer, which needs at most 20 characters.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.put(buf, static_cast<std::size_t>(res.ptr - buf));
}

// "%f": fixed notation, six decimals, always with '.' whatever the process locale.
void putFixed(Out& out, double value) {
    char buf[400]; // DBL_MAX has 309 integer digits
    // Six decimals, so 2.5 prints as "2.500000"; to_chars ignores the locale.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.put(buf, static_cast<std::size_t>(res.ptr - buf));
}

// Reads a T through memcpy because record offsets need not be aligned for T.
template <typename T> T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Text held at `storage`, at most the element's capacity minus its terminator.
std::size_t storedTextLength(const SchemaElement* e, const unsigned char* storage) {
    // The capacity counts the terminator: a capacity of 16 allows 15 characters, and a capacity of
    // 1 or less gives 0. An unterminated field stops at the limit.
    int32_t cap = textCapacity(e);
    if (cap <= 0) {
        return 0;
    }
    return strnlen(reinterpret_cast<const char*>(storage), static_cast<std::size_t>(cap - 1));
}

void putEncoded(Out& out, const char* text, std::size_t length) {
    // Runs of ordinary characters are copied whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char* entity;
        std::size_t n;
        switch (text[i]) {
        case '"':
            entity = "&quot;";
            n = 6;
            break;
        case '&':
            entity = "&amp;";
            n = 5;
            break;
        case '\'':
            entity = "&apos;";
            n = 6;
            break;
        case '<':
            entity = "&lt;";
            n = 4;
            break;
        case '>':
            entity = "&gt;";
            n = 4;
            break;
        default:
            continue;
        }
        // Flushes the pending run before the entity. For "a<b", at i=1 it writes "a" then "&lt;",
        // and the final put writes "b", giving "a&lt;b".
        out.put(text + run, i - run);
        out.put(entity, n);
        run = i + 1;
    }
    out.put(text + run, length - run);
}

void putValue(Out& out, const Schema& schema, const SchemaElement* e,
              const unsigned char* storage) {
    switch (effectiveType(e, schema.simpleTypes)) {
    case eXML_DATA_TYPE_STRING:
    case eXML_DATA_TYPE_PASSWORD:
    case eXML_DATA_TYPE_ANY_URI:
    case eXML_DATA_TYPE_ID:
        putEncoded(out, reinterpret_cast<const char*>(storage), storedTextLength(e, storage));
        break;
    case eXML_DATA_TYPE_DECIMAL:
    case eXML_DATA_TYPE_FLOAT:
    case eXML_DATA_TYPE_DOUBLE:
        // These three types are all read as an 8-byte double.
        putFixed(out, load<double>(storage));
        break;
    case eXML_DATA_TYPE_INT:
    case eXML_DATA_TYPE_LONG:
        // INT and LONG are both read as 4 bytes.
        putNumber(out, load<int32_t>(storage));
        break;
    case eXML_DATA_TYPE_HEX: {
        // Eight hex digits cover any 32-bit value. The digits are uppercased with no prefix or
        // padding, so 255 prints "FF".
        char buf[9];
        auto res = std::to_chars(buf, buf + sizeof buf, load<uint32_t>(storage), 16);
        for (char* p = buf; p < res.ptr; ++p) {
            if (*p >= 'a' && *p <= 'f') {
                *p = static_cast<char>(*p - 'a' + 'A');
            }
        }
        out.put(buf, static_cast<std::size_t>(res.ptr - buf));
        break;
    }
    case eXML_DATA_TYPE_BOOLEAN:
    case eXML_DATA_TYPE_BYTE:
        // Read as a signed byte, so a stored 0xFF prints "-1".
        putNumber(out, static_cast<int>(static_cast<signed char>(storage[0])));
        break;
    case eXML_DATA_TYPE_SHORT:
        putNumber(out, static_cast<int>(load<int16_t>(storage)));
        break;
    case eXML_DATA_TYPE_USHORT:
    case eXML_DATA_TYPE_IPPORT:
        putNumber(out, static_cast<int>(load<uint16_t>(storage)));
        break;
    case eXML_DATA_TYPE_IPADDRESS: {
        uint32_t a = load<uint32_t>(storage);
        if (a != 0) {
            putNumber(out, a >> 24);
            out.put('.');
            putNumber(out, (a >> 16) & 0xFF);
            out.put('.');
            putNumber(out, (a >> 8) & 0xFF);
            out.put('.');
            putNumber(out, a & 0xFF);
        }
        break;
    }
    default: // 19, 20, 21 and the codes that hold no value: the bytes as they stand
        // Copied byte for byte with no entity encoding, up to storedTextLength.
        out.put(reinterpret_cast<const char*>(storage), storedTextLength(e, storage));
        break;
    }
}

// The list's attributes in schema order, except that attributes whose text is empty come last:
// a strict reader takes the name after an empty value (enabled="" maxTxPower="9") for that
// value and loses the next attribute, while an empty value last (maxTxPower="9" enabled="")
// costs it nothing.
void putAttributes(Out& out, const Schema& schema, const SchemaElement* list,
                   const unsigned char* base) {
    // Only text types can count as empty, when their first byte is the terminator. A zero number
    // is always written in the first pass.
    auto emptyText = [&](const SchemaElement* e) {
        return isTextType(effectiveType(e, schema.simpleTypes)) && base[e->offset] == '\0';
    };
    // The first pass writes the non-empty attributes, the second the empty ones, each in schema
    // order.
    for (bool emptyPass : {false, true}) {
        for (const SchemaElement* e = list; !isEndRecord(e); ++e) {
            if (e->schemaKind != eXML_SCHEMA_ATTRIBUTE || emptyText(e) != emptyPass) {
                continue;
            }
            out.put(' ');
            out.put(tagName(e));
            out.put("=\"", 2);
            putValue(out, schema, e, base + e->offset);
            out.put('"');
        }
    }
}

// Start tag with the list's attributes ("<name ...>\n"), or the empty-element tag ("/>\n").
void writeOpenTag(Out& out, const Schema& schema, const SchemaElement* list, const char* name,
                  int depth, const unsigned char* base, bool empty) {
    // Four spaces per level of depth.
    out.pad(static_cast<std::size_t>(depth) * 4);
    out.put('<');
    out.put(name);
    putAttributes(out, schema, list, base);
    // The length is picked together with the string, so the terminator is never copied.
    out.put(empty ? "/>\n" : ">\n", empty ? 3 : 2);
}

void writeCloseTag(Out& out, const char* name, int depth) {
    out.pad(static_cast<std::size_t>(depth) * 4);
    out.put("</", 2);
    out.put(name);
    out.put(">\n", 2);
}

void writeSimpleElement(Out& out, const Schema& schema, const SchemaElement* e, const char* tag,
                        int depth, const unsigned char* storage) {
    // The tag length is measured once and used for both tags.
    std::size_t n = std::strlen(tag);
    out.pad(static_cast<std::size_t>(depth) * 4);
    out.put('<');
    out.put(tag, n);
    out.put('>');
    putValue(out, schema, e, storage);
    out.put("</", 2);
    out.put(tag, n);
    out.put(">\n", 2);
}

void writeComplexElement(Out& out, const Schema& schema, const SchemaElement* list,
                         const char* name, int depth, std::size_t rel,
                         const ConfigurationRecord* record) {
    // rel is this element's byte offset inside the record; child offsets are added to it.
    const unsigned char* base = record->bytes + rel;
    // A list with no members, or only attributes, counts as attributes-only and becomes a single
    // self-closing tag.
    bool attributesOnly = true;
    for (const SchemaElement* e = list; !isEndRecord(e); ++e) {
        if (e->schemaKind != eXML_SCHEMA_ATTRIBUTE) {
            attributesOnly = false;
            break;
        }
    }
    writeOpenTag(out, schema, list, name, depth, base, attributesOnly);
    if (attributesOnly) {
        return;
    }
    for (const SchemaElement* e = list; !isEndRecord(e); ++e) {
        if (e->schemaKind == eXML_SCHEMA_ATTRIBUTE) {
            continue;
        }
        const char* tag = tagName(e);
        // Writes every slot up to maxOccurs, whether filled or not. Slot k sits at rel + offset +
        // k*size: rel 100, offset 8, size 12 and k=2 give byte 132.
        for (int32_t k = 0; k < e->maxOccurs; ++k) {
            std::size_t at = rel + static_cast<std::size_t>(e->offset) +
                             static_cast<std::size_t>(k) * static_cast<std::size_t>(e->size);
            if (e->dataType == eXML_DATA_TYPE_COMPLEX) {
                // The child's complex type is found through its name. If the lookup returns a
                // negative index, that occurrence is left out entirely.
                int ct = findComplexTypeCached(schema.complexTypes, e->name);
                if (ct >= 0) {
                    // The slot's offset becomes the child's rel, so nesting keeps adding offsets.
                    writeComplexElement(out, schema, schema.complexTypes[ct].elements, tag,
                                        depth + 1, at, record);
                }
            } else {
                writeSimpleElement(out, schema, e, tag, depth + 1, record->bytes + at);
            }
        }
    }
    writeCloseTag(out, name, depth);
}

} // namespace

void encodeEntities(std::string& out, const char* text, std::size_t maxLength) {
    Out o;
    // strnlen bounds the read by maxLength even if the text has no terminator.
    putEncoded(o, text, strnlen(text, maxLength));
    o.appendTo(out);
}

void formatValue(std::string& out, const Schema& schema, const SchemaElement* e,
                 const unsigned char* storage) {
    Out o;
    putValue(o, schema, e, storage);
    o.appendTo(out);
}

void useXmlText(const Schema& schema, const SchemaElement* list, const char* name,
                const ConfigurationRecord* record,
                const std::function<void(const char* text, std::size_t length)>& use) {
    Out o;
    // The root is at depth 0 and starts at byte 0 of the record.
    writeComplexElement(o, schema, list, name, 0, 0, record);
    // The pointer refers to the thread buffer, so it is valid only during the call, until the next
    // Out on this thread overwrites it.
    use(o.data(), o.size());
}

void writeXmlText(std::string& out, const Schema& schema, const SchemaElement* list,
                  const char* name, const ConfigurationRecord* record) {
    useXmlText(schema, list, name, record,
               [&](const char* text, std::size_t length) { out.append(text, length); });
}

std::string writeXmlString(const SchemaElement* list, const char* name,
                           const ConfigurationRecord* record) {
    std::string out;
    writeXmlText(out, kBuiltinSchema, list, name, record);
    return out;
}

bool writeXmlDocument(FILE* stream, const SchemaElement* list, const char* name,
                      const ConfigurationRecord* record) {
    if (stream == nullptr) {
        return false;
    }
    // The whole document is built in memory before the stream is touched.
    std::string text = writeXmlString(list, name, record);
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        return false;
    }
    std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
    // ferror also reports an error flag set before this call, so a stream that had already failed
    // returns false.
    return written == text.size() && std::ferror(stream) == 0;
}

#include "xml/writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

void appendIndent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 4, ' ');
}

template <typename T> void appendNumber(std::string& out, T value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// "%f": fixed notation, six decimals, always with '.' whatever the process locale.
void appendFixed(std::string& out, double value) {
    char buf[400]; // DBL_MAX has 309 integer digits
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

template <typename T> T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Text held at `storage`, at most the element's capacity minus its terminator.
std::size_t storedTextLength(const SchemaElement* e, const unsigned char* storage) {
    int32_t cap = textCapacity(e);
    if (cap <= 0) {
        return 0;
    }
    return strnlen(reinterpret_cast<const char*>(storage), static_cast<std::size_t>(cap - 1));
}

void appendAttributes(std::string& out, const Schema& schema, const SchemaElement* list,
                      const unsigned char* base) {
    for (const SchemaElement* e = list; !isEndRecord(e); ++e) {
        if (e->schemaKind != eXML_SCHEMA_ATTRIBUTE) {
            continue;
        }
        out += ' ';
        out += tagName(e);
        out += "=\"";
        formatValue(out, schema, e, base + e->offset);
        out += '"';
    }
}

void writeOpenTag(std::string& out, const Schema& schema, const SchemaElement* list,
                  const char* name, int depth, const unsigned char* base) {
    appendIndent(out, depth);
    out += '<';
    out += name;
    appendAttributes(out, schema, list, base);
    out += ">\n";
}

void writeEmptyTag(std::string& out, const Schema& schema, const SchemaElement* list,
                   const char* name, int depth, const unsigned char* base) {
    appendIndent(out, depth);
    out += '<';
    out += name;
    appendAttributes(out, schema, list, base);
    out += "/>\n";
}

void writeCloseTag(std::string& out, const char* name, int depth) {
    appendIndent(out, depth);
    out += "</";
    out += name;
    out += ">\n";
}

void writeSimpleElement(std::string& out, const Schema& schema, const SchemaElement* e,
                        const char* tag, int depth, const unsigned char* storage) {
    appendIndent(out, depth);
    out += '<';
    out += tag;
    out += '>';
    formatValue(out, schema, e, storage);
    out += "</";
    out += tag;
    out += ">\n";
}

void writeComplexElement(std::string& out, const Schema& schema, const SchemaElement* list,
                         const char* name, int depth, std::size_t rel,
                         const ConfigurationRecord* record) {
    const unsigned char* base = record->bytes + rel;
    bool attributesOnly = true;
    for (const SchemaElement* e = list; !isEndRecord(e); ++e) {
        if (e->schemaKind != eXML_SCHEMA_ATTRIBUTE) {
            attributesOnly = false;
            break;
        }
    }
    if (attributesOnly) {
        writeEmptyTag(out, schema, list, name, depth, base);
        return;
    }
    writeOpenTag(out, schema, list, name, depth, base);
    for (const SchemaElement* e = list; !isEndRecord(e); ++e) {
        if (e->schemaKind == eXML_SCHEMA_ATTRIBUTE) {
            continue;
        }
        const char* tag = tagName(e);
        for (int32_t k = 0; k < e->maxOccurs; ++k) {
            std::size_t at = rel + static_cast<std::size_t>(e->offset) +
                             static_cast<std::size_t>(k) * static_cast<std::size_t>(e->size);
            if (e->dataType == eXML_DATA_TYPE_COMPLEX) {
                int ct = findComplexTypeCached(schema.complexTypes, e->name);
                if (ct >= 0) {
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
    // Runs of ordinary characters are appended whole.
    std::size_t run = 0;
    std::size_t i = 0;
    for (; i < maxLength && text[i] != '\0'; ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
        case '"':
            entity = "&quot;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        default:
            continue;
        }
        out.append(text + run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text + run, i - run);
}

void formatValue(std::string& out, const Schema& schema, const SchemaElement* e,
                 const unsigned char* storage) {
    switch (effectiveType(e, schema.simpleTypes)) {
    case eXML_DATA_TYPE_STRING:
    case eXML_DATA_TYPE_PASSWORD:
    case eXML_DATA_TYPE_ANY_URI:
    case eXML_DATA_TYPE_ID:
        encodeEntities(out, reinterpret_cast<const char*>(storage), storedTextLength(e, storage));
        break;
    case eXML_DATA_TYPE_DECIMAL:
    case eXML_DATA_TYPE_FLOAT:
    case eXML_DATA_TYPE_DOUBLE:
        appendFixed(out, load<double>(storage));
        break;
    case eXML_DATA_TYPE_INT:
    case eXML_DATA_TYPE_LONG:
        appendNumber(out, load<int32_t>(storage));
        break;
    case eXML_DATA_TYPE_HEX: {
        char buf[9];
        auto res = std::to_chars(buf, buf + sizeof buf, load<uint32_t>(storage), 16);
        for (char* p = buf; p < res.ptr; ++p) {
            if (*p >= 'a' && *p <= 'f') {
                *p = static_cast<char>(*p - 'a' + 'A');
            }
        }
        out.append(buf, res.ptr);
        break;
    }
    case eXML_DATA_TYPE_BOOLEAN:
    case eXML_DATA_TYPE_BYTE:
        appendNumber(out, static_cast<int>(static_cast<signed char>(storage[0])));
        break;
    case eXML_DATA_TYPE_SHORT:
        appendNumber(out, static_cast<int>(load<int16_t>(storage)));
        break;
    case eXML_DATA_TYPE_USHORT:
    case eXML_DATA_TYPE_IPPORT:
        appendNumber(out, static_cast<int>(load<uint16_t>(storage)));
        break;
    case eXML_DATA_TYPE_IPADDRESS: {
        uint32_t a = load<uint32_t>(storage);
        if (a != 0) {
            appendNumber(out, a >> 24);
            out += '.';
            appendNumber(out, (a >> 16) & 0xFF);
            out += '.';
            appendNumber(out, (a >> 8) & 0xFF);
            out += '.';
            appendNumber(out, a & 0xFF);
        }
        break;
    }
    default: // 19, 20, 21 and the codes that hold no value: the bytes as they stand
        out.append(reinterpret_cast<const char*>(storage), storedTextLength(e, storage));
        break;
    }
}

void writeXmlText(std::string& out, const Schema& schema, const SchemaElement* list,
                  const char* name, const ConfigurationRecord* record) {
    writeComplexElement(out, schema, list, name, 0, 0, record);
}

std::string writeXmlString(const SchemaElement* list, const char* name,
                           const ConfigurationRecord* record) {
    std::string out;
    out.reserve(32 * 1024);
    writeXmlText(out, activeSchema(), list, name, record);
    return out;
}

bool writeXmlDocument(FILE* stream, const SchemaElement* list, const char* name,
                      const ConfigurationRecord* record) {
    if (stream == nullptr) {
        return false;
    }
    std::string text = writeXmlString(list, name, record);
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        return false;
    }
    std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
    return written == text.size() && std::ferror(stream) == 0;
}

/*
 * Keyword tables map the texts found in schema documents to the engine's codes, and keywordCode
 * looks a text up in any one of them. Each table ends with a null-keyword row whose code is the
 * fallback when nothing matches. Several keywords may share a code (string and string.ansi, name
 * and xname), and the first match wins.
 */
#include "schema/types.h"

#include <cstring>

// Each row holds the code, the keyword, a storage text, and the enumerator's own name made into
// text by #code.
#define DT(code, kw, storage)                                                                      \
    { code, kw, storage, #code }
// The storage column is null only for complexType, ref and the end row. An empty keyword matches
// only the SIMPLE row, because strcmp compares exactly.
const KeywordEntry kDataTypeKeywords[] = {
    DT(eXML_DATA_TYPE_STRING, "string", "char"),
    DT(eXML_DATA_TYPE_STRING, "string.ansi", "char"),
    DT(eXML_DATA_TYPE_PASSWORD, "password", "char"),
    DT(eXML_DATA_TYPE_ANY_URI, "anyURI", "char"),
    DT(eXML_DATA_TYPE_ID, "ID", "char"),
    DT(eXML_DATA_TYPE_DECIMAL, "decimal", "double"),
    DT(eXML_DATA_TYPE_INT, "int", "int"),
    DT(eXML_DATA_TYPE_INT, "integer", "int"),
    DT(eXML_DATA_TYPE_INT, "unsigned16", "int"),
    DT(eXML_DATA_TYPE_INT, "signed16", "int"),
    DT(eXML_DATA_TYPE_INT, "unsigned32", "int"),
    DT(eXML_DATA_TYPE_INT, "signed32", "int"),
    DT(eXML_DATA_TYPE_HEX, "hexBinary", "int"),
    DT(eXML_DATA_TYPE_HEX, "hex", "int"),
    DT(eXML_DATA_TYPE_BOOLEAN, "bool", "bool"),
    DT(eXML_DATA_TYPE_BOOLEAN, "boolean", "bool"),
    DT(eXML_DATA_TYPE_LONG, "long", "long"),
    DT(eXML_DATA_TYPE_SHORT, "short", "short"),
    DT(eXML_DATA_TYPE_USHORT, "unsignedShort", "unsigned short"),
    DT(eXML_DATA_TYPE_BYTE, "byte", "byte"),
    DT(eXML_DATA_TYPE_BYTE, "unsignedByte", "byte"),
    DT(eXML_DATA_TYPE_BYTE, "Signed8", "byte"),
    DT(eXML_DATA_TYPE_FLOAT, "float", "float"),
    DT(eXML_DATA_TYPE_DOUBLE, "double", "double"),
    DT(eXML_DATA_TYPE_IPADDRESS, "IPADDRESS", "int"),
    DT(eXML_DATA_TYPE_IPPORT, "IPPORT", "unsigned short"),
    DT(eXML_DATA_TYPE_COMPLEX, "complexType", nullptr),
    DT(eXML_DATA_TYPE_REF, "ref", nullptr),
    DT(eXML_DATA_TYPE_SIMPLE, "", "int"),
    DT(eXML_DATA_TYPE_DISPLAY_STRING, "DISPLAY", "char"),
    DT(eXML_DATA_TYPE_WARNING, "WARNING", "char"),
    DT(eXML_DATA_TYPE_WARNING, "TITLE", "char"),
    DT(eXML_DATA_TYPE_WAVELINK_CUSTOMNAME, "WavelinkCustomNameType", "char"),
    DT(eXML_DATA_TYPE_UNDEFINED, nullptr, nullptr),
};
#undef DT

#define SK(code, kw)                                                                               \
    { code, kw, nullptr, #code }
// Element keywords: object and struct are read as complexType, and objectList as schema.
const KeywordEntry kSchemaKeywords[] = {
    SK(eXML_SCHEMA_ELEMENT, "element"),
    SK(eXML_SCHEMA_COMPLEX, "complexType"),
    SK(eXML_SCHEMA_COMPLEX, "object"),
    SK(eXML_SCHEMA_COMPLEX, "struct"),
    SK(eXML_SCHEMA_SEQUENCE, "sequence"),
    SK(eXML_SCHEMA_ATTRIBUTE, "attribute"),
    SK(eXML_SCHEMA_GROUP, "group"),
    SK(eXML_SCHEMA_SCHEMA, "schema"),
    SK(eXML_SCHEMA_SCHEMA, "objectList"),
    SK(eXML_SCHEMA_SIMPLETYPE, "simpleType"),
    SK(eXML_SCHEMA_RESTRICTION, "restriction"),
    SK(eXML_SCHEMA_ENUMERATION, "enumeration"),
    SK(eXML_SCHEMA_LENGTH, "length"),
    SK(eXML_SCHEMA_MIN_LENGTH, "minLength"),
    SK(eXML_SCHEMA_MAX_LENGTH, "maxLength"),
    SK(eXML_SCHEMA_MIN_INCLUSIVE, "minInclusive"),
    SK(eXML_SCHEMA_MAX_INCLUSIVE, "maxInclusive"),
    SK(eXML_SCHEMA_UNKNOWN, nullptr),
};

// Attribute keywords: count is read as maxOccurs and xname as name. The storage column is null in
// every row.
const KeywordEntry kSchemaAttrKeywords[] = {
    SK(eXML_SCHEMA_ATTR_REF, "ref"),
    SK(eXML_SCHEMA_ATTR_NAME, "name"),
    SK(eXML_SCHEMA_ATTR_NAME, "xname"),
    SK(eXML_SCHEMA_ATTR_TYPE, "type"),
    SK(eXML_SCHEMA_ATTR_MAX_OCCURS, "maxOccurs"),
    SK(eXML_SCHEMA_ATTR_MAX_OCCURS, "count"),
    SK(eXML_SCHEMA_ATTR_MIN_OCCURS, "minOccurs"),
    SK(eXML_SCHEMA_ATTR_SIZE, "size"),
    SK(eXML_SCHEMA_ATTR_BASE, "base"),
    SK(eXML_SCHEMA_ATTR_VALUE, "value"),
    SK(eXML_SCHEMA_ATTR_UNIT, "unit"),
    SK(eXML_SCHEMA_ATTR_UNKNOWN, nullptr),
};
#undef SK

// Scans linearly up to the end row. A null keyword never matches, so it yields the end row's code.
// For example, keywordCode(kSchemaKeywords, "struct") returns eXML_SCHEMA_COMPLEX, while "Struct"
// returns eXML_SCHEMA_UNKNOWN because the comparison is case-sensitive.
int32_t keywordCode(const KeywordEntry* table, const char* keyword) {
    const KeywordEntry* row = table;
    for (; row->keyword != nullptr; ++row) {
        if (keyword != nullptr && std::strcmp(row->keyword, keyword) == 0) {
            return row->code;
        }
    }
    return row->code;
}

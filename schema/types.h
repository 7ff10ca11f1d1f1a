// Type codes of the configuration schema and their keyword tables.
// Threading: constants and pure lookups; any thread.
#pragma once

#include <cstdint>

enum eXML_DATA_TYPE : int32_t {
    eXML_DATA_TYPE_STRING = 0,
    eXML_DATA_TYPE_PASSWORD = 1,
    eXML_DATA_TYPE_ANY_URI = 2,
    eXML_DATA_TYPE_ID = 3,
    eXML_DATA_TYPE_DECIMAL = 4,
    eXML_DATA_TYPE_INT = 5,
    eXML_DATA_TYPE_HEX = 6,
    eXML_DATA_TYPE_BOOLEAN = 7,
    eXML_DATA_TYPE_LONG = 8,
    eXML_DATA_TYPE_SHORT = 9,
    eXML_DATA_TYPE_USHORT = 10,
    eXML_DATA_TYPE_BYTE = 11,
    eXML_DATA_TYPE_FLOAT = 12,
    eXML_DATA_TYPE_DOUBLE = 13,
    eXML_DATA_TYPE_IPADDRESS = 14,
    eXML_DATA_TYPE_IPPORT = 15,
    eXML_DATA_TYPE_COMPLEX = 16,
    eXML_DATA_TYPE_REF = 17,
    eXML_DATA_TYPE_SIMPLE = 18,
    eXML_DATA_TYPE_DISPLAY_STRING = 19,
    eXML_DATA_TYPE_WARNING = 20,
    eXML_DATA_TYPE_WAVELINK_CUSTOMNAME = 21,
    eXML_DATA_TYPE_UNDEFINED = 22,
};

enum eXML_SCHEMA : int32_t {
    eXML_SCHEMA_ELEMENT = 0,
    eXML_SCHEMA_COMPLEX = 1,
    eXML_SCHEMA_SEQUENCE = 2,
    eXML_SCHEMA_ATTRIBUTE = 3,
    eXML_SCHEMA_GROUP = 4,
    eXML_SCHEMA_SCHEMA = 5,
    eXML_SCHEMA_SIMPLETYPE = 6,
    eXML_SCHEMA_RESTRICTION = 7,
    eXML_SCHEMA_ENUMERATION = 8,
    eXML_SCHEMA_LENGTH = 9,
    eXML_SCHEMA_MIN_LENGTH = 10,
    eXML_SCHEMA_MAX_LENGTH = 11,
    eXML_SCHEMA_MIN_INCLUSIVE = 12,
    eXML_SCHEMA_MAX_INCLUSIVE = 13,
    eXML_SCHEMA_MIN_EXCLUSIVE = 14,
    eXML_SCHEMA_MAX_EXCLUSIVE = 15,
    eXML_SCHEMA_UNKNOWN = 16,
};

enum eXML_SCHEMA_ATTR : int32_t {
    eXML_SCHEMA_ATTR_REF = 0,
    eXML_SCHEMA_ATTR_NAME = 1,
    eXML_SCHEMA_ATTR_TYPE = 2,
    eXML_SCHEMA_ATTR_MAX_OCCURS = 3,
    eXML_SCHEMA_ATTR_MIN_OCCURS = 4,
    eXML_SCHEMA_ATTR_SIZE = 5,
    eXML_SCHEMA_ATTR_BASE = 6,
    eXML_SCHEMA_ATTR_VALUE = 7,
    eXML_SCHEMA_ATTR_UNIT = 8,
    eXML_SCHEMA_ATTR_UNKNOWN = 9,
};

// One row of a keyword table: several keywords may name one code. A table ends with a row
// whose keyword is null.
struct KeywordEntry {
    int32_t code;
    const char* keyword;
    const char* storageType; // null where the code has no storage
    const char* enumerator;
};

extern const KeywordEntry kDataTypeKeywords[];
extern const KeywordEntry kSchemaKeywords[];
extern const KeywordEntry kSchemaAttrKeywords[];

// Code of a keyword in a table, or the end row's code when the keyword is not there.
int32_t keywordCode(const KeywordEntry* table, const char* keyword);

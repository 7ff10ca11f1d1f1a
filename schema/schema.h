// The built-in configuration schema and the fixed-layout configuration record it describes.
// Threading: constant tables; the lookups below may run on any thread (their memos are per
// thread).
#pragma once

#include "schema/types.h"

#include <cstddef>
#include <cstdint>

// One entry of an element list. A list ends with a record whose name is null, whose schemaKind
// is eXML_SCHEMA_UNKNOWN and whose dataType is eXML_DATA_TYPE_UNDEFINED.
struct SchemaElement {
    const char* name;  // schema name; for a COMPLEX element also the name of its complex type
    const char* xname; // tag in the document when not empty
    const char* unit;  // unit label shown beside the field ("(dBm)"), possibly empty
    int32_t schemaKind;
    int32_t dataType;
    int32_t typeIndex; // simple-type index for SIMPLE, 0 for COMPLEX, -1 otherwise
    int32_t maxOccurs;
    int32_t minOccurs;
    int32_t size;   // bytes of one occurrence
    int32_t offset; // from the start of the parent's storage
};

struct ComplexTypeEntry {
    const char* name;
    const SchemaElement* elements;
};

constexpr int kSimpleTypeNameSize = 52;
constexpr int kEnumTextSize = 52;

struct SimpleType {
    char name[kSimpleTypeNameSize];
    int32_t baseType;
    double minValue;
    double maxValue;
    int32_t length;
    int32_t enumFirst;
    int32_t enumCount;
};

struct EnumEntry {
    int32_t group;
    char text[kEnumTextSize];
};

constexpr std::size_t kRecordSize = 10456;

// The whole configuration as one block; its layout is given by the schema's offsets.
struct ConfigurationRecord {
    unsigned char bytes[kRecordSize];
};

// The table triple the XML engine uses.
struct Schema {
    const ComplexTypeEntry* complexTypes;
    const SimpleType* simpleTypes;
    const EnumEntry* enums;
};

extern const ComplexTypeEntry kComplexTypes[];
extern const SimpleType kSimpleTypes[];
extern const EnumEntry kEnumEntries[];
extern const Schema kBuiltinSchema;

constexpr int kRootComplexType = 0;
constexpr const char* kRootName = "ZolvoVornPhoneConfig";
constexpr int kComplexTypeCount = 13;
constexpr int kSimpleTypeCount = 14;
constexpr int kEnumEntryCount = 43;


// True for the record that closes an element list.
inline bool isEndRecord(const SchemaElement* e) {
    return e == nullptr || e->name == nullptr || e->schemaKind == eXML_SCHEMA_UNKNOWN ||
           e->dataType == eXML_DATA_TYPE_UNDEFINED;
}

// The element's tag in a document: its xname when not empty, otherwise its name.
inline const char* tagName(const SchemaElement* e) {
    return (e->xname != nullptr && e->xname[0] != '\0') ? e->xname : e->name;
}

// Index of the first complex type of the table with that name, or -1.
int findComplexType(const ComplexTypeEntry* table, const char* name);
int findComplexType(const ComplexTypeEntry* table, const char* name, std::size_t nameLength);
// The same answer, remembered per table and name pointer in a memo of the calling thread (the
// names of the tables are constant texts, looked up again and again by the reader and the
// writer).
int findComplexTypeCached(const ComplexTypeEntry* table, const char* name);

// The element's dataType, or for SIMPLE the base type of its simple type (UNDEFINED when the
// simple type is not in the table).
int32_t effectiveType(const SchemaElement* e, const SimpleType* simpleTypes);
inline int32_t effectiveType(const SchemaElement* e) {
    return effectiveType(e, kSimpleTypes);
}

// True for the text types: values held as NUL-terminated single-byte text.
inline bool isTextType(int32_t type) {
    return (type >= eXML_DATA_TYPE_STRING && type <= eXML_DATA_TYPE_ID) ||
           (type >= eXML_DATA_TYPE_DISPLAY_STRING && type <= eXML_DATA_TYPE_WAVELINK_CUSTOMNAME);
}

// True for the decimal types: values held as a double and printed with six decimals.
inline bool isDecimalType(int32_t type) {
    return type == eXML_DATA_TYPE_DECIMAL || type == eXML_DATA_TYPE_FLOAT ||
           type == eXML_DATA_TYPE_DOUBLE;
}

// Bytes a text element really owns: its size, or less when the next element of its list begins
// inside that size (ProfileNumber, TitleText, CustomName own one byte less than their size).
// Every writer of text into the record copies at most textCapacity - 1 characters and a NUL.
int32_t textCapacity(const SchemaElement* e);

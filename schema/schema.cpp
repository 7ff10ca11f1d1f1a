#include "schema/schema.h"

#include <cstring>

namespace {
Schema g_active = {kComplexTypes, kSimpleTypes, kEnumEntries};
} // namespace

const Schema kBuiltinSchema = {kComplexTypes, kSimpleTypes, kEnumEntries};

const Schema& activeSchema() {
    return g_active;
}

void setActiveSchema(const Schema& schema) {
    g_active = schema;
}

int findComplexType(const ComplexTypeEntry* table, const char* name) {
    if (table == nullptr || name == nullptr) {
        return -1;
    }
    for (int i = 0; table[i].name != nullptr; ++i) {
        if (std::strcmp(table[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

int findComplexType(const ComplexTypeEntry* table, const char* name, std::size_t nameLength) {
    if (table == nullptr || name == nullptr) {
        return -1;
    }
    for (int i = 0; table[i].name != nullptr; ++i) {
        if (std::strlen(table[i].name) == nameLength &&
            std::memcmp(table[i].name, name, nameLength) == 0) {
            return i;
        }
    }
    return -1;
}

int32_t effectiveType(const SchemaElement* e, const SimpleType* simpleTypes) {
    if (e->dataType != eXML_DATA_TYPE_SIMPLE) {
        return e->dataType;
    }
    if (simpleTypes == nullptr || e->typeIndex < 0) {
        return eXML_DATA_TYPE_UNDEFINED;
    }
    for (int i = 0; i <= e->typeIndex; ++i) {
        if (simpleTypes[i].baseType == eXML_DATA_TYPE_UNDEFINED && simpleTypes[i].name[0] == 0) {
            return eXML_DATA_TYPE_UNDEFINED; // index past the end record
        }
    }
    return simpleTypes[e->typeIndex].baseType;
}

int32_t textCapacity(const SchemaElement* e) {
    int32_t capacity = e->size;
    for (const SchemaElement* next = e + 1; !isEndRecord(next); ++next) {
        if (next->offset > e->offset && next->offset - e->offset < capacity) {
            capacity = next->offset - e->offset;
        }
    }
    return capacity < 0 ? 0 : capacity;
}

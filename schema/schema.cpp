/*
 * Lookups over the constant schema tables: complex types by name, an element's effective type, and
 * the text capacity of an element. The cached lookup and textCapacity keep per-thread memos keyed
 * by pointer identity.
 */
#include "schema/schema.h"

#include <cstdint>
#include <cstring>

const Schema kBuiltinSchema = {kComplexTypes, kSimpleTypes, kEnumEntries};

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

// Compares exactly nameLength bytes, so name need not be NUL-terminated. "Prof" with length 4 does
// not match "Profile", because the lengths must agree.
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

int findComplexTypeCached(const ComplexTypeEntry* table, const char* name) {
    struct Slot {
        const ComplexTypeEntry* table;
        const char* name;
        int index;
    };
    // 1024 slots per thread. An equal name at another address is looked up afresh.
    thread_local Slot cache[1024] = {};
    std::uintptr_t key = reinterpret_cast<std::uintptr_t>(name);
    Slot& slot = cache[((key >> 3) ^ (key >> 13)) & 1023];
    // A slot is replaced whenever its table or name differs. A null name is never served from the
    // memo and yields -1.
    if (slot.table != table || slot.name != name || name == nullptr) {
        slot = {table, name, findComplexType(table, name)};
    }
    return slot.index;
}

int32_t effectiveType(const SchemaElement* e, const SimpleType* simpleTypes) {
    if (e->dataType != eXML_DATA_TYPE_SIMPLE) {
        return e->dataType;
    }
    if (simpleTypes == nullptr || e->typeIndex < 0) {
        return eXML_DATA_TYPE_UNDEFINED;
    }
    // For the built-in table the index is checked against kSimpleTypeCount. For other tables, the
    // loop below scans up to typeIndex for the end row, so an index past it yields UNDEFINED.
    if (simpleTypes == kSimpleTypes) {
        return e->typeIndex < kSimpleTypeCount ? simpleTypes[e->typeIndex].baseType
                                               : eXML_DATA_TYPE_UNDEFINED;
    }
    for (int i = 0; i <= e->typeIndex; ++i) {
        if (simpleTypes[i].baseType == eXML_DATA_TYPE_UNDEFINED && simpleTypes[i].name[0] == 0) {
            return eXML_DATA_TYPE_UNDEFINED; // index past the end record
        }
    }
    return simpleTypes[e->typeIndex].baseType;
}

int32_t textCapacity(const SchemaElement* e) {
    // Remembered per element: the tables are constant.
    struct Slot {
        const SchemaElement* element;
        int32_t capacity;
    };
    thread_local Slot cache[1024] = {};
    std::uintptr_t key = reinterpret_cast<std::uintptr_t>(e);
    // The slot follows the element's position in units of SchemaElement, so consecutive rows of
    // one list take consecutive slots.
    Slot& slot = cache[(key / sizeof(SchemaElement)) & 1023];
    if (slot.element == e) {
        return slot.capacity;
    }
    int32_t capacity = e->size;
    // Only later rows of the same list are checked. ProfileNumber (size 11, offset 0) meets
    // ProfileName at 10 and so gets 10.
    for (const SchemaElement* next = e + 1; !isEndRecord(next); ++next) {
        if (next->offset > e->offset && next->offset - e->offset < capacity) {
            capacity = next->offset - e->offset;
        }
    }
    // A negative size is stored as 0.
    slot = {e, capacity < 0 ? 0 : capacity};
    return slot.capacity;
}

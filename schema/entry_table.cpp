/*
 * Flattens the schema into the entry table by a depth-first walk from the root complex type, one
 * entry per element occurrence. buildEntryTable clears the table and fills entry 0.
 * AddSectionItems then appends each list's elements and recurses into each section's complex type,
 * passing down the section's entry index and record offset. table.count is the shared cursor
 * across the recursion and bounds every write.
 */
#include "schema/entry_table.h"

#include <cstring>

ElementEntryTable g_elementEntries;

const char* displayName(const SchemaElement* e) {
    return tagName(e);
}

void AddSectionItems(ElementEntryTable& table, const Schema& schema, ConfigurationRecord* record,
                     InsertSectionItem insert, void* context, void* parentItem, int parentIndex,
                     const SchemaElement* elements, int32_t base) {
    int walked = 0;
    // walked stops the outer loop after kEntryTableSize rows even if no end record is reached.
    for (const SchemaElement* e = elements; !isEndRecord(e) && walked < kEntryTableSize;
         ++e, ++walked) {
        for (int32_t k = 0; k < e->maxOccurs; ++k) {
            if (table.count >= kEntryTableSize) {
                return; // the table is full: never write past it
            }
            int n = table.count;
            ElementEntry& entry = table.entries[n];
            entry.element = e;
            entry.parent = parentIndex;
            entry.simpleChildCount = 0;
            entry.displayName = displayName(e);
            // Only COMPLEX elements become sections. insert may be null, which leaves treeItem
            // null.
            bool section = e->dataType == eXML_DATA_TYPE_COMPLEX;
            if (section) {
                entry.treeItem =
                    insert != nullptr ? insert(context, parentItem, entry.displayName, n) : nullptr;
            } else if (parentIndex != -1) {
                // Top-level fields get parentIndex -1, not 0, so the root's simpleChildCount is
                // never raised.
                ++table.entries[parentIndex].simpleChildCount;
            }
            // Worked: Profile2 under ProfileSettings has base 0, offset 2432 and k 0, giving 2432.
            // Its WLANSettings then gets 2432 + 80 = 2512.
            entry.offset = e->size * k + e->offset + base;
            entry.value = record != nullptr ? record->bytes + entry.offset : nullptr;
            ++table.count;
            if (!section) {
                continue;
            }
            // A section's name is also its complex type's name. If the lookup fails, the rest of
            // this list is abandoned and no blank entry follows the section.
            int ct = findComplexType(schema.complexTypes, e->name);
            if (ct < 0) {
                return;
            }
            entry.childList = schema.complexTypes[ct].elements;
            AddSectionItems(table, schema, record, insert, context, entry.treeItem, n,
                            entry.childList, entry.offset);
            if (table.count < kEntryTableSize) {
                ++table.count; // the blank entry after the subtree
            }
        }
    }
}

void buildEntryTable(ElementEntryTable& table, const Schema& schema, ConfigurationRecord* record,
                     InsertSectionItem insert, void* context, void* rootItem) {
    // Zeroing leaves every blank entry, and entry 0's element, null.
    std::memset(&table, 0, sizeof table);
    ElementEntry& root = table.entries[0];
    root.treeItem = rootItem;
    root.value = record != nullptr ? record->bytes : nullptr;
    root.parent = -1;
    root.displayName = kRootName;
    table.count = 1;
    AddSectionItems(table, schema, record, insert, context, rootItem, -1,
                    schema.complexTypes[kRootComplexType].elements, 0);
}

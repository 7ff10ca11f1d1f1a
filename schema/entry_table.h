// The element entry table: one entry per element occurrence of the schema, in depth-first
// order, each with a pointer to its storage in the record, its section and its display name.
// After the subtree of every section one entry stays blank.
// Threading: the builders fill the table they are given; the program's one table is written by
// the window's thread only (see g_elementEntries).
#pragma once

#include "schema/schema.h"

#include <cstdint>

struct ElementEntry {
    const SchemaElement* element;   // null for the root (entry 0) and blank entries
    const SchemaElement* childList; // a section's element list; null for a field
    unsigned char* value;           // record start + offset
    void* treeItem;                 // the section's tree item; null for a field
    int32_t unused[2];
    int32_t offset;           // from the start of the record
    int32_t parent;           // entry index of the enclosing section; -1 under the root
    int32_t simpleChildCount; // a section's direct fields
    const char* displayName;  // xname when not empty, else name
};

constexpr int kEntryTableSize = 2000;

struct ElementEntryTable {
    ElementEntry entries[kEntryTableSize];
    int count; // entries the last build used
};

// Creates a section's tree item as the last child of `parentItem`, carrying the entry index.
using InsertSectionItem = void* (*)(void* context, void* parentItem, const char* displayName,
                                    int entryIndex);

// Appends the entries of one element list and, recursively, of its sections. Stops at the end
// record, when a section's complex type is missing, or when the table is full.
void AddSectionItems(ElementEntryTable& table, const Schema& schema, ConfigurationRecord* record,
                     InsertSectionItem insert, void* context, void* parentItem, int parentIndex,
                     const SchemaElement* elements, int32_t base);

// Zeroes the table and builds it from the root: entry 0 is the root (its tree item is
// `rootItem`), then AddSectionItems(rootItem, -1, root elements, 0).
void buildEntryTable(ElementEntryTable& table, const Schema& schema, ConfigurationRecord* record,
                     InsertSectionItem insert, void* context, void* rootItem);

// The element's display name: xname when present and not empty, else name.
const char* displayName(const SchemaElement* e);

// The one table of the program, rebuilt with the section tree. Built before any other thread
// starts and written (its tree items, with each rebuild of the tree) only by the window's
// thread; no engine that runs in threads reads it.
extern ElementEntryTable g_elementEntries;

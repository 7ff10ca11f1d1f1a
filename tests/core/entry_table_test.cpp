/*
 * Tests buildEntryTable, which turns a schema into a flat ElementEntryTable and calls an insert
 * callback to make a tree item for each complex section. The first test builds the built-in schema
 * over a static ConfigurationRecord. It checks the table's counts, names and offsets, the all-zero
 * blank entries, each section's simple child count, and the order and parents of the tree items.
 * The second test builds a schema larger than the table and checks that filling stops at
 * kEntryTableSize without touching the guard bytes after it. Recorder logs every insert call and
 * returns a fake handle made from the entry index, and itemOf rebuilds that handle so tests can
 * compare treeItem.
 */
#include "schema/entry_table.h"

#include "test_util.h"

#include <vector>

using namespace testutil;

namespace {

struct Inserted {
    void* parent;
    std::string name;
    int index;
};

struct Recorder {
    std::vector<Inserted> items;
    // Matches the callback signature, with self carrying the Recorder; for example, index 14
    // yields the handle value 1014.
    static void* insert(void* self, void* parent, const char* name, int index) {
        auto* r = static_cast<Recorder*>(self);
        r->items.push_back({parent, name, index});
        return reinterpret_cast<void*>(static_cast<intptr_t>(1000 + index)); // a fake handle
    }
};

// Must use the same 1000 + index formula as Recorder::insert, or the treeItem and parent-item
// checks below fail.
void* itemOf(int index) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(1000 + index));
}

TEST(EntryTable, BuiltInSchema) {
    static ConfigurationRecord record{};
    static ElementEntryTable table;
    Recorder rec;
    void* root = reinterpret_cast<void*>(static_cast<intptr_t>(1));
    // Passing root as the top-level parent lets entry 0 and the parent -1 check below be compared
    // against the value 1.
    buildEntryTable(table, kBuiltinSchema, &record, &Recorder::insert, &rec, root);
    EXPECT_EQ(table.count, 841);
    EXPECT_EQ(rec.items.size(), 176u);
    EXPECT_EQ(table.entries[0].element, nullptr);
    EXPECT_EQ(table.entries[0].treeItem, root);

    EXPECT_STREQ(table.entries[2].displayName, "Profile1");
    for (int i : {14, 215, 416, 617}) {
        SCOPED_TRACE(i);
        ASSERT_NE(table.entries[i].element, nullptr);
        EXPECT_STREQ(table.entries[i].displayName, "PromptMode");
    }
    // The parent field holds a table index, not a pointer.
    EXPECT_EQ(table.entries[14].parent, 6); // Profile1's WLANSettings
    for (int p = 0; p < 4; ++p) {
        // The four profiles sit 2432 bytes apart.
        int index = 2 + p * 201;
        ASSERT_STREQ(table.entries[index].displayName, ("Profile" + std::to_string(p + 1)).c_str());
        EXPECT_EQ(table.entries[index].offset, 2432 * p);
    }
    EXPECT_STREQ(table.entries[12].displayName, "Username");
    EXPECT_EQ(table.entries[12].offset, 252);

    int sections = 0;
    int blanks = 0;
    // Starts at 1 because entry 0 is the root, which has no element but is not blank.
    for (int i = 1; i < table.count; ++i) {
        const ElementEntry& e = table.entries[i];
        if (e.element == nullptr) {
            ++blanks;
            const ElementEntry zero{};
            // A blank must match a value-initialized entry byte for byte, not just have a null
            // element.
            EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0) << "blank entry " << i;
            continue;
        }
        // Each value pointer is the record base plus the entry's offset, so offsets are relative
        // to the record.
        EXPECT_EQ(e.value, record.bytes + e.offset) << i;
        EXPECT_STREQ(e.displayName, tagName(e.element));
        if (e.element->dataType == eXML_DATA_TYPE_COMPLEX) {
            ++sections;
            EXPECT_EQ(e.treeItem, itemOf(i));
            EXPECT_NE(e.childList, nullptr);
            // The entry after the section's subtree is blank: count its fields by parent.
            int fields = 0;
            // The scan runs to the table end rather than stopping at the blank, so it also counts
            // any later entry with this parent.
            for (int j = i + 1; j < table.count; ++j) {
                if (table.entries[j].parent == i && table.entries[j].element != nullptr &&
                    table.entries[j].element->dataType != eXML_DATA_TYPE_COMPLEX) {
                    ++fields;
                }
            }
            EXPECT_EQ(e.simpleChildCount, fields) << e.displayName;
        } else {
            EXPECT_EQ(e.treeItem, nullptr);
            EXPECT_EQ(e.childList, nullptr);
        }
    }
    // Equal section and blank counts, matching the 176 recorded inserts, mean each section gets
    // one tree item and one blank.
    EXPECT_EQ(sections, 176);
    EXPECT_EQ(blanks, 176);

    // The tree items: each section under its parent's item, in depth-first order.
    for (const Inserted& item : rec.items) {
        const ElementEntry& e = table.entries[item.index];
        EXPECT_EQ(item.name, e.displayName);
        // Parent -1 maps to the root item passed to buildEntryTable.
        EXPECT_EQ(item.parent, e.parent == -1 ? root : itemOf(e.parent));
    }
    for (std::size_t i = 1; i < rec.items.size(); ++i) {
        // Strictly rising indices show the inserts happen in table order, so a parent's item
        // exists before its children's.
        EXPECT_LT(rec.items[i - 1].index, rec.items[i].index);
    }

    // The root's version attribute: parent -1, counted nowhere.
    const ElementEntry& version = table.entries[table.count - 1];
    EXPECT_STREQ(version.displayName, "version");
    EXPECT_EQ(version.parent, -1);
    EXPECT_EQ(version.offset, 10448);
    EXPECT_EQ(table.entries[1].simpleChildCount, 0); // ProfileSettings
    std::map<std::string, int> counts;
    for (int i = 1; i < table.count; ++i) {
        const ElementEntry& e = table.entries[i];
        if (e.element != nullptr && e.element->dataType == eXML_DATA_TYPE_COMPLEX) {
            counts[e.element->name] = e.simpleChildCount;
        }
    }
    EXPECT_EQ(counts["GChannel"], 2);
    EXPECT_EQ(counts["AChannel"], 2);
    EXPECT_EQ(counts["GPowerSettings"], 0);
    EXPECT_EQ(counts["APowerSettings"], 0);
    EXPECT_EQ(counts["WLANSettings"], 23);
}

// A schema of 60 sections of 40 fields needs 60 x 42 + 1 entries, more than the table holds.
SchemaElement g_fields[41];
SchemaElement g_sections[61];
const ComplexTypeEntry g_bigTypes[] = {{"Big", g_sections}, {"Part", g_fields}, {nullptr, nullptr}};

TEST(EntryTable, StopsAtTheTableEnd) {
    for (int i = 0; i < 40; ++i) {
        // Forty int fields with offsets 0, 4, 8 … 156; the last entry of each array is all null as
        // a terminator.
        g_fields[i] = {"f", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_INT, -1, 1, 0, 4, 4 * i};
    }
    g_fields[40] = {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0,
                    0,       0,       0};
    for (int i = 0; i < 60; ++i) {
        g_sections[i] = {"Part", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_COMPLEX, 0, 1,
                         0,      0,  0};
    }
    g_sections[60] = g_fields[40];
    struct Guarded {
        ElementEntryTable table;
        unsigned char guard[256];
    };
    // The guard array sits right after the table, so a write past the table's end would change its
    // 0xEE bytes.
    static Guarded g;
    std::memset(g.guard, 0xEE, sizeof g.guard);
    Recorder rec;
    buildEntryTable(g.table, Schema{g_bigTypes, kSimpleTypes, kEnumEntries}, nullptr,
                    &Recorder::insert, &rec, nullptr);
    EXPECT_EQ(g.table.count, kEntryTableSize);
    for (unsigned char b : g.guard) {
        ASSERT_EQ(b, 0xEE);
    }
    // Only an upper bound is checked, since a full table stops sections from getting tree items.
    EXPECT_LE(rec.items.size(), 48u);
}

} // namespace

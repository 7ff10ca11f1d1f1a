// Checks the built-in tables against the layout the files and phones depend on.
#include "schema/path.h"
#include "schema/schema.h"
#include "schema/simple_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Expected {
    const char* path;
    std::size_t offset;
    int32_t size;
    int32_t type;
    int32_t capacity; // for text types, the bytes the element really owns; 0 otherwise
};

constexpr const char* P1 = "ProfileSettings/Profile1/";
// Joins a path prefix such as P1 with the rest of an element path.
std::string p(const char* prefix, const char* rest) {
    return std::string(prefix) + rest;
}

TEST(Schema, SelectedAbsoluteOffsets) {
    const std::string adv = std::string(P1) + "WLANSettings/AdvancedWLANSettings/";
    // Each row holds a path, its absolute byte offset in the record, its element size, its data
    // type and its text capacity (0 where none is checked). Channels are 40 bytes apart with
    // maxTxPower at +36, so GChannel14's power sits at 796 + 520 + 36 = 1352, ending exactly where
    // AChannel36 starts at 1356. Profiles are 2432 bytes apart, so Profile4's Password is at 285 +
    // 7296 = 7581.
    const std::vector<std::tuple<std::string, std::size_t, int32_t, int32_t, int32_t>> rows = {
        {"version", 10448, 4, eXML_DATA_TYPE_INT, 0},
        {p(P1, "ProfileNumber"), 0, 11, eXML_DATA_TYPE_DISPLAY_STRING, 10},
        {p(P1, "ProfileName"), 10, 33, eXML_DATA_TYPE_STRING, 33},
        {p(P1, "ProfileEnabled"), 43, 33, eXML_DATA_TYPE_SIMPLE, 33},
        {p(P1, "WLANSettings/SSID"), 80, 33, eXML_DATA_TYPE_STRING, 33},
        {p(P1, "WLANSettings/TitleText1"), 220, 33, eXML_DATA_TYPE_WARNING, 32},
        {p(P1, "WLANSettings/Username"), 252, 33, eXML_DATA_TYPE_STRING, 33},
        {p(P1, "WLANSettings/Password"), 285, 33, eXML_DATA_TYPE_PASSWORD, 33},
        {p(P1, "WLANSettings/PreSharedKeyValue"), 416, 65, eXML_DATA_TYPE_PASSWORD, 65},
        {p(P1, "WLANSettings/WepKeysTxKey"), 548, 4, eXML_DATA_TYPE_SIMPLE, 0},
        {p(P1, "WLANSettings/WepKey4Value"), 684, 27, eXML_DATA_TYPE_PASSWORD, 27},
        {adv + "MinimumPhyRate", 712, 4, eXML_DATA_TYPE_SIMPLE, 0},
        {adv + "SurplusBandwidth", 720, 8, eXML_DATA_TYPE_SIMPLE, 0},
        {adv + "GPowerSettings/GChannel1/enabled", 796, 33, eXML_DATA_TYPE_SIMPLE, 33},
        {adv + "GPowerSettings/GChannel14/maxTxPower", 796 + 13 * 40 + 36, 4, eXML_DATA_TYPE_SIMPLE,
         0},
        {adv + "APowerSettings/AChannel36/enabled", 1356, 33, eXML_DATA_TYPE_SIMPLE, 33},
        {adv + "APowerSettings/AChannel161/maxTxPower", 1356 + 22 * 40 + 36, 4,
         eXML_DATA_TYPE_SIMPLE, 0},
        {p(P1, "NetworkSettings/DomainName"), 2336, 16, eXML_DATA_TYPE_STRING, 16},
        {p(P1, "NetworkSettings/TitleText"), 2352, 33, eXML_DATA_TYPE_WARNING, 32},
        {p(P1, "NetworkSettings/TFTPServer2"), 2424, 4, eXML_DATA_TYPE_IPADDRESS, 0},
        {"ProfileSettings/Profile2/WLANSettings/Username", 252 + 2432, 33, eXML_DATA_TYPE_STRING,
         33},
        {"ProfileSettings/Profile4/WLANSettings/Password", 285 + 3 * 2432, 33,
         eXML_DATA_TYPE_PASSWORD, 33},
        {"USBSettings/SubnetMask", 9768, 4, eXML_DATA_TYPE_IPADDRESS, 0},
        {"TraceSettings/RemotePort", 9816, 2, eXML_DATA_TYPE_IPPORT, 0},
        {"TraceSettings/SystemLevel", 10082, 33, eXML_DATA_TYPE_SIMPLE, 33},
        {"WavelinkSettings/CustomName1", 10188, 33, eXML_DATA_TYPE_WAVELINK_CUSTOMNAME, 32},
        {"WavelinkSettings/CustomValue4", 10415, 33, eXML_DATA_TYPE_STRING, 33},
    };
    for (const auto& [path, offset, size, type, capacity] : rows) {
        SCOPED_TRACE(path);
        ElementLocation loc;
        ASSERT_TRUE(findElementPath(kBuiltinSchema, path, &loc));
        EXPECT_EQ(loc.offset, offset);
        EXPECT_EQ(loc.element->size, size);
        EXPECT_EQ(loc.element->dataType, type);
        // Rows with capacity 0 are non-text fields, so textCapacity is not checked for them.
        if (capacity != 0) {
            EXPECT_EQ(textCapacity(loc.element), capacity);
        }
    }
}

TEST(Schema, ChannelSpacingAndNumbers) {
    const std::string base = std::string(P1) + "WLANSettings/AdvancedWLANSettings/";
    for (int k = 1; k <= 14; ++k) {
        ElementLocation loc;
        ASSERT_TRUE(findElementPath(
            kBuiltinSchema, base + "GPowerSettings/GChannel" + std::to_string(k) + "/maxTxPower",
            &loc));
        // With k = 14 this gives 796 + 520 + 36 = 1352.
        EXPECT_EQ(loc.offset, 796u + 40u * (k - 1) + 36u);
        EXPECT_STREQ(loc.element->unit, "(dBm)");
    }
    // A-band offsets follow each channel's position in this list, not its number. For example,
    // AChannel100 is ninth, so k = 8 and its offset is 1356 + 320 = 1676.
    const int numbers[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                           116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161};
    int k = 0;
    for (int n : numbers) {
        ElementLocation loc;
        ASSERT_TRUE(findElementPath(
            kBuiltinSchema, base + "APowerSettings/AChannel" + std::to_string(n) + "/enabled",
            &loc));
        EXPECT_EQ(loc.offset, 1356u + 40u * k++);
    }
    ElementLocation loc;
    // Channel names beyond the lists, A165 and G15, must not resolve.
    EXPECT_FALSE(findElementPath(kBuiltinSchema, base + "APowerSettings/AChannel165", &loc));
    EXPECT_FALSE(findElementPath(kBuiltinSchema, base + "GPowerSettings/GChannel15", &loc));
}

// Every element stays inside its parent's storage, elements of one list never share a byte
// (text elements counted by the bytes they really own), and the lists are closed properly.
void checkList(const SchemaElement* list, int32_t parentSize, const std::string& where,
               int* fields) {
    // Holds the half-open byte range [offset, offset + own) of each element in this list, relative
    // to the parent.
    std::vector<std::pair<int32_t, int32_t>> spans;
    const SchemaElement* e = list;
    for (; !isEndRecord(e); ++e) {
        SCOPED_TRACE(where + "/" + tagName(e));
        EXPECT_EQ(e->maxOccurs, 1);
        EXPECT_EQ(e->minOccurs, 0);
        EXPECT_TRUE(e->schemaKind == eXML_SCHEMA_ELEMENT || e->schemaKind == eXML_SCHEMA_ATTRIBUTE);
        EXPECT_NE(e->xname, nullptr);
        EXPECT_NE(e->unit, nullptr);
        // Text elements claim only their capacity. For example, TitleText1 at 220 has size 33 but
        // owns 32 bytes, so Username can start at 252 without counting as an overlap.
        int32_t own = isTextType(effectiveType(e)) ? textCapacity(e) : e->size;
        // Although overlap is judged by owned bytes, the full declared size must still fit inside
        // the parent.
        EXPECT_LE(e->offset + e->size, parentSize);
        spans.push_back({e->offset, e->offset + own});
        // A complex element's children are checked recursively with its size as their parent size,
        // so child offsets are relative to the complex element. Its type is found by element name,
        // not by typeIndex, which must be 0.
        if (e->dataType == eXML_DATA_TYPE_COMPLEX) {
            EXPECT_EQ(e->typeIndex, 0);
            int ct = findComplexType(kComplexTypes, e->name);
            ASSERT_GE(ct, 0) << e->name;
            checkList(kComplexTypes[ct].elements, e->size, where + "/" + tagName(e), fields);
        } else {
            // Counts every non-complex element as one field, so the total can be compared with
            // listFieldPaths.
            ++*fields;
            // A simple element's typeIndex must point inside kSimpleTypes. A string-based type
            // needs one extra byte for the terminator; other base types need exactly the type's
            // length.
            if (e->dataType == eXML_DATA_TYPE_SIMPLE) {
                EXPECT_GE(e->typeIndex, 0);
                EXPECT_LT(e->typeIndex, kSimpleTypeCount);
                const SimpleType& st = kSimpleTypes[e->typeIndex];
                // A text value of `length` characters and its terminator fit the element.
                if (st.baseType == eXML_DATA_TYPE_STRING) {
                    EXPECT_EQ(e->size, st.length + 1);
                } else {
                    EXPECT_EQ(e->size, st.length);
                }
            } else {
                EXPECT_EQ(e->typeIndex, -1);
            }
        }
    }
    // The end record must have null names, an unknown schema kind and an undefined data type.
    EXPECT_EQ(e->name, nullptr);
    EXPECT_EQ(e->xname, nullptr);
    EXPECT_EQ(e->schemaKind, eXML_SCHEMA_UNKNOWN);
    EXPECT_EQ(e->dataType, eXML_DATA_TYPE_UNDEFINED);
    // Sorting by start offset lets each range be checked only against the next one; ranges that
    // touch at an edge are allowed.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_LE(spans[i - 1].second, spans[i].first) << where << " overlap at " << spans[i].first;
    }
}

TEST(Schema, ListsTileTheRecordWithoutOverlap) {
    int fields = 0;
    // Entry 0 of the complex table is the root, and its list must cover the whole record.
    checkList(kComplexTypes[0].elements, static_cast<int32_t>(kRecordSize), "", &fields);
    // 4 profiles x (3 + 23 + 4 + 37 x 2 + 11) fields + USB 3 + Trace 13 + Wavelink 11 + version
    EXPECT_EQ(fields, 4 * (3 + 23 + 4 + 37 * 2 + 11) + 3 + 13 + 11 + 1);
    // listFieldPaths must yield exactly one path per leaf field counted by checkList.
    EXPECT_EQ(static_cast<int>(listFieldPaths(kBuiltinSchema).size()), fields);
}

TEST(Schema, ComplexTypeTable) {
    const char* names[] = {"ZolvoVornPhoneConfig",
                           "ProfileSettings",
                           "USBSettings",
                           "TraceSettings",
                           "WavelinkSettings",
                           "Profile",
                           "WLANSettings",
                           "NetworkSettings",
                           "AdvancedWLANSettings",
                           "GPowerSettings",
                           "GChannel",
                           "APowerSettings",
                           "AChannel"};
    // The table order is fixed, and findComplexType must return each name's own index.
    for (int i = 0; i < kComplexTypeCount; ++i) {
        EXPECT_STREQ(kComplexTypes[i].name, names[i]);
        EXPECT_NE(kComplexTypes[i].elements, nullptr);
        EXPECT_EQ(findComplexType(kComplexTypes, names[i]), i);
    }
    EXPECT_EQ(kComplexTypes[kComplexTypeCount].name, nullptr);
    EXPECT_EQ(kComplexTypes[kComplexTypeCount].elements, nullptr);
    // Lookup is by type name, so an element name such as Profile1 does not resolve.
    EXPECT_EQ(findComplexType(kComplexTypes, "Profile1"), -1);
}

TEST(Schema, SimpleTypesOwnTheirEnumerationGroups) {
    // Maps each simple type index to its enumeration texts in the order they must appear in
    // kEnumEntries.
    const std::map<int, std::vector<std::string>> texts = {
        {kBoolType, {"Yes", "No"}},
        {kHexAsciiType, {"Hex", "ASCII"}},
        {kWepKeyLengthType, {"40", "128"}},
        {kCallPowerSaveModeType, {"U-APSD/PS-POLL", "None"}},
        {kWLANModeType,
         {"802.11b/g", "802.11a", "Auto, 802.11b/g preferred over 802.11a",
          "Auto, 802.11a preferred over 802.11b/g", "Auto, signal strength (RSSI)"}},
        {kAuthType, {"Open", "Open+WEP", "Shared+WEP", "LEAP", "EAP-FAST", "PEAP", "Auto(AKM)"}},
        {kPhyType,
         {"1000000", "2000000", "5000000", "5500000", "6000000", "11000000", "12000000", "18000000",
          "24000000", "36000000", "48000000", "54000000"}},
        {kSyslogType,
         {"Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Info", "Debug"}},
        {kAntennaSelectionType, {"Vertical", "Horizontal", "Diversity"}},
    };
    int total = 0;
    for (int t = 0; t < kSimpleTypeCount; ++t) {
        const SimpleType& st = kSimpleTypes[t];
        SCOPED_TRACE(st.name);
        auto it = texts.find(t);
        if (it == texts.end()) {
            EXPECT_EQ(st.enumCount, 0);
            continue;
        }
        // This is an ASSERT rather than an EXPECT because the loop below indexes by enumCount.
        ASSERT_EQ(st.enumCount, static_cast<int>(it->second.size()));
        for (int j = 0; j < st.enumCount; ++j) {
            // Each type's entries are contiguous from enumFirst, and each entry's group equals the
            // type's index.
            EXPECT_EQ(kEnumEntries[st.enumFirst + j].group, t);
            EXPECT_EQ(kEnumEntries[st.enumFirst + j].text, it->second[j]);
            // An enumerated text fits the elements of its type.
            EXPECT_LE(static_cast<int>(std::strlen(kEnumEntries[st.enumFirst + j].text)),
                      st.baseType == eXML_DATA_TYPE_STRING ? st.length : 11);
        }
        total += st.enumCount;
    }
    // The group sizes must sum to kEnumEntryCount, so no entry lies outside a type's group.
    EXPECT_EQ(total, kEnumEntryCount);
    // Both tables end in a sentinel entry just past their counted entries.
    EXPECT_EQ(kEnumEntries[kEnumEntryCount].group, -1);
    EXPECT_STREQ(kEnumEntries[kEnumEntryCount].text, "");
    EXPECT_EQ(kSimpleTypes[kSimpleTypeCount].baseType, eXML_DATA_TYPE_UNDEFINED);
    EXPECT_STREQ(kSimpleTypes[kSimpleTypeCount].name, "");
}

TEST(Schema, Ranges) {
    struct Row {
        int index;
        int32_t base;
        double min, max;
    } rows[] = {{kWEPKeyRange, eXML_DATA_TYPE_INT, 1, 4},
                {kPowerType, eXML_DATA_TYPE_INT, 2, 17},
                {kSyslogNumberOfFilesType, eXML_DATA_TYPE_INT, 2, 10},
                {kSurplusBandwidthType, eXML_DATA_TYPE_DECIMAL, 0, 7.9},
                {kWavelinkCustomNameType, eXML_DATA_TYPE_STRING, 0, 0}};
    // Bounds are compared as exact doubles, so 7.9 must equal the constant that the table stores.
    for (const Row& r : rows) {
        EXPECT_EQ(kSimpleTypes[r.index].baseType, r.base);
        EXPECT_EQ(kSimpleTypes[r.index].minValue, r.min);
        EXPECT_EQ(kSimpleTypes[r.index].maxValue, r.max);
    }
}

TEST(Schema, Keywords) {
    // Several keyword spellings map to one code, and any unknown word maps to that table's
    // undefined or unknown code.
    EXPECT_EQ(keywordCode(kDataTypeKeywords, "string.ansi"), eXML_DATA_TYPE_STRING);
    EXPECT_EQ(keywordCode(kDataTypeKeywords, "signed32"), eXML_DATA_TYPE_INT);
    EXPECT_EQ(keywordCode(kDataTypeKeywords, "TITLE"), eXML_DATA_TYPE_WARNING);
    EXPECT_EQ(keywordCode(kDataTypeKeywords, ""), eXML_DATA_TYPE_SIMPLE);
    EXPECT_EQ(keywordCode(kDataTypeKeywords, "nope"), eXML_DATA_TYPE_UNDEFINED);
    EXPECT_EQ(keywordCode(kSchemaKeywords, "struct"), eXML_SCHEMA_COMPLEX);
    EXPECT_EQ(keywordCode(kSchemaKeywords, "maxInclusive"), eXML_SCHEMA_MAX_INCLUSIVE);
    // "minExclusive" is not a known schema keyword, so it gives eXML_SCHEMA_UNKNOWN.
    EXPECT_EQ(keywordCode(kSchemaKeywords, "minExclusive"), eXML_SCHEMA_UNKNOWN);
    // "count" is an alias for maxOccurs and "xname" for the name attribute.
    EXPECT_EQ(keywordCode(kSchemaAttrKeywords, "count"), eXML_SCHEMA_ATTR_MAX_OCCURS);
    EXPECT_EQ(keywordCode(kSchemaAttrKeywords, "xname"), eXML_SCHEMA_ATTR_NAME);
    EXPECT_EQ(keywordCode(kSchemaAttrKeywords, "other"), eXML_SCHEMA_ATTR_UNKNOWN);
}

} // namespace

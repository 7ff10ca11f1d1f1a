/*
 * Checks the vorn field model against the built-in schema and the sample configuration. Fields are
 * looked up by path or entry index, value texts are stored through storeFieldText, and values are
 * read back with fieldValueText or fieldShownText. A refusal is shown to change nothing by
 * comparing the record's bytes with a copy taken before the call. The later tests loop over
 * allFields(), so every schema field is held to the same rules by the form, the bulk list's
 * RowChecker and applyRow, the XML writer, and the ranges and lists the field reports about
 * itself.
 */
#include "app/field_model.h"

#include "app/bulk_export.h"
#include "app/record_text.h"
#include "schema/entry_table.h"
#include "test_util.h"
#include "xml/writer.h"

#include <memory>

using namespace testutil;

namespace {

// Path prefixes of Profile1's WLAN and network sections. Paths built from them are looked up
// exactly as written, so a wrong segment makes findField return null and the row's ASSERT_NE stops
// it.
const std::string kW1 = "ProfileSettings/Profile1/WLANSettings/";
const std::string kN1 = "ProfileSettings/Profile1/NetworkSettings/";

// Each call reads and binds the sample file again, so a row that changes its record never affects
// another row. A bindText failure is recorded with EXPECT_TRUE, which does not stop the test, and
// the record is returned either way.
std::unique_ptr<ConfigurationRecord> sampleRecord() {
    auto record = std::make_unique<ConfigurationRecord>();
    std::string xml = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    EXPECT_TRUE(vorn::bindText(xml, record.get()));
    return record;
}

// Joins the items with '|' between them and none at either end, so {"Yes","No"} gives "Yes|No" and
// an empty list gives an empty string. The result lets a List field's allowed values be compared
// as one string.
std::string joined(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& i : items) {
        all += (all.empty() ? "" : "|") + i;
    }
    return all;
}

// The facts of representative fields, as the form and the tool rely on them.
TEST(FieldModel, FactsOfRepresentativeFields) {
    // One expectation per field. For List rows, allowed is compared with the joined list; for
    // every other kind it is compared with allowedText(). The List rows here have capacities 40,
    // 32 and 0, so capacity is checked separately from kind.
    struct Row {
        std::string path;
        vorn::FieldKind kind;
        int32_t capacity;
        std::string allowed; // joined list, or the allowed text for the others
        bool editable;
        bool secret;
    } rows[] = {
        {kW1 + "SSID", vorn::FieldKind::Text, 32, "at most 32 characters", true, false},
        {kW1 + "Password", vorn::FieldKind::Text, 32, "at most 32 characters", true, true},
        {kW1 + "PreSharedKeyValue", vorn::FieldKind::Text, 64, "at most 64 characters", true, true},
        {kW1 + "WepKey3Value", vorn::FieldKind::Text, 26, "at most 26 characters", true, true},
        {"ProfileSettings/Profile1/ProfileNumber", vorn::FieldKind::Text, 9, "at most 9 characters",
         false, false},
        {kW1 + "TitleText1", vorn::FieldKind::Heading, 31,
         "nothing: the setting is shown, not edited", false, false},
        {"WavelinkSettings/CustomName1", vorn::FieldKind::Text, 31, "at most 31 letters or digits",
         true, false},
        {kW1 + "WLANMode", vorn::FieldKind::List, 40,
         "802.11b/g|802.11a|Auto, 802.11b/g preferred over 802.11a|Auto, 802.11a preferred over "
         "802.11b/g|Auto, signal strength (RSSI)",
         true, false},
        {kW1 + "PromptMode", vorn::FieldKind::List, 32, "Yes|No", true, false},
        {"ProfileSettings/Profile3/WLANSettings/PromptMode", vorn::FieldKind::List, 32, "Yes|No",
         false, false},
        {kW1 + "WepKeysTxKey", vorn::FieldKind::List, 0, "1|2|3|4", true, false},
        {kW1 + "WepKey2Length", vorn::FieldKind::List, 0, "40|128", true, false},
        {kW1 + "AdvancedWLANSettings/SurplusBandwidth", vorn::FieldKind::Decimal, 0, "0 to 7.9",
         true, false},
        {"TraceSettings/RemotePort", vorn::FieldKind::Number, 0, "514, or 1024 to 65535", true,
         false},
        {"version", vorn::FieldKind::Number, 0, "-2147483648 to 2147483647", true, false},
        {kN1 + "IPAddress", vorn::FieldKind::Address, 0,
         "an address a.b.c.d whose first number is not 0, or empty for none", true, false},
    };
    // Besides the listed facts, each field's decimal flag must be set exactly when its kind is
    // Decimal, and fieldAtEntry of its entry must return the same Field pointer, so lookups by
    // path and by entry agree.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const vorn::Field* f = vorn::findField(row.path);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind, row.kind);
        EXPECT_EQ(f->capacity, row.capacity);
        EXPECT_EQ(f->kind == vorn::FieldKind::List ? joined(f->allowed) : f->allowedText(),
                  row.allowed);
        EXPECT_EQ(f->editable, row.editable);
        EXPECT_EQ(f->secret, row.secret);
        EXPECT_EQ(f->decimal, row.kind == vorn::FieldKind::Decimal);
        EXPECT_EQ(vorn::fieldAtEntry(f->entry), f);
    }
    // findField answers only for setting paths: both a section path and an unknown leaf under a
    // real section give null.
    EXPECT_EQ(vorn::findField("ProfileSettings/Profile1"), nullptr); // a section
    EXPECT_EQ(vorn::findField("ProfileSettings/Profile1/Nope"), nullptr);
    // The form's rows of the other profiles' PromptMode, by their entry index.
    for (int entry : {215, 416, 617}) {
        // The entry indices are fixed in the test; only the path's suffix and the field being
        // non-editable are checked for them.
        const vorn::Field* f = vorn::fieldAtEntry(entry);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->path.ends_with("/WLANSettings/PromptMode")) << f->path;
        EXPECT_FALSE(f->editable);
    }
    // fieldsUnder counts a setting path as containing itself, so RemotePort gives exactly 1, and
    // the empty prefix matches every field in allFields().
    EXPECT_EQ(vorn::fieldsUnder("ProfileSettings/Profile1/NetworkSettings").size(), 11u);
    EXPECT_EQ(vorn::fieldsUnder("TraceSettings/RemotePort").size(), 1u);
    EXPECT_TRUE(vorn::fieldsUnder("TraceSettings/Remote").empty()); // whole steps only
    EXPECT_EQ(vorn::fieldsUnder("").size(), vorn::allFields().size());
}

// Storing texts with the form's rules; a refusal's message is the form's message and what the
// field accepts, and changes nothing.
TEST(FieldModel, StoreTextsWithTheFormsRules) {
    // message is compared whole with the Status message. shown is compared only when the store
    // succeeds, and can differ from the input: "7.9" for SurplusBandwidth reads back as
    // "7.900000".
    struct Row {
        std::string path;
        std::string text;
        std::string message; // empty: stored
        std::string shown;   // the value text afterwards, when stored
    } rows[] = {
        {kW1 + "SSID", std::string(32, 's'), "", std::string(32, 's')},
        {kW1 + "SSID", std::string(33, 's'), "SSID must not be longer than 32 characters", ""},
        {kW1 + "WLANMode", "802.11a", "", "802.11a"},
        {kW1 + "WLANMode", "802.11A",
         "WLANMode: \"802.11A\" is not one of: 802.11b/g, 802.11a, Auto, 802.11b/g preferred over "
         "802.11a, Auto, 802.11a preferred over 802.11b/g, Auto, signal strength (RSSI)",
         ""},
        {kW1 + "WepKeysTxKey", "4", "", "4"},
        {kW1 + "WepKeysTxKey", "5", "WepKeysTxKey: \"5\" is not one of: 1, 2, 3, 4", ""},
        {kW1 + "AdvancedWLANSettings/SurplusBandwidth", "7.9", "", "7.900000"},
        {kW1 + "AdvancedWLANSettings/SurplusBandwidth", "8",
         "SurplusBandwidth is out of value range! (allowed: 0 to 7.9)", ""},
        {"TraceSettings/RemotePort", "1514", "", "1514"},
        {"TraceSettings/RemotePort", "80",
         "RemotePort is out of range! (allowed: 514, or 1024 to 65535)", ""},
        {"WavelinkSettings/CustomName2", "my name",
         "CustomName2: space is not allowed (allowed: at most 31 letters or digits)", ""},
        {kN1 + "IPAddress", "10.1.2.3", "", "10.1.2.3"},
        {kN1 + "IPAddress", "", "", ""},
        {kN1 + "IPAddress", "0.1.2.3",
         "IPAddress: The first digit of IP address must not be zero! (allowed: an address "
         "a.b.c.d whose first number is not 0, or empty for none)",
         ""},
        {kN1 + "IPAddress", "10.1.2", "IPAddress: \"10.1.2\" is not an address a.b.c.d", ""},
        {kN1 + "IPAddress", "10.1.2.256", "IPAddress: \"10.1.2.256\" is not an address a.b.c.d",
         ""},
        {kN1 + "IPAddress", " 10.1.2.3", "IPAddress: \" 10.1.2.3\" is not an address a.b.c.d", ""},
        {"ProfileSettings/Profile2/WLANSettings/PromptMode", "Yes",
         "ProfileSettings/Profile2/WLANSettings/PromptMode: this setting is shown, not edited", ""},
        {kW1 + "TitleText1", "x",
         "ProfileSettings/Profile1/WLANSettings/TitleText1: this setting is shown, not edited", ""},
        {kW1 + "Username", std::string("a\0b", 3),
         "Username: the value holds a NUL byte "
         "(allowed: at most 32 characters)",
         ""},
    };
    // Each row gets its own sample record and a full copy of it, so a refusal is checked by
    // comparing all kRecordSize bytes: a refused store must have written nothing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + "=" + row.text);
        auto record = sampleRecord();
        ConfigurationRecord before = *record;
        const vorn::Field* f = vorn::findField(row.path);
        ASSERT_NE(f, nullptr);
        vorn::Status s = vorn::storeFieldText(*f, record.get(), row.text);
        if (row.message.empty()) {
            ASSERT_TRUE(s) << s.message();
            EXPECT_EQ(vorn::fieldValueText(*f, *record), row.shown);
        } else {
            EXPECT_FALSE(s);
            EXPECT_EQ(s.message(), row.message);
            EXPECT_EQ(std::memcmp(record->bytes, before.bytes, kRecordSize), 0);
        }
    }
    // The window shows the form's message alone.
    auto record = sampleRecord();
    // The optional fourth argument receives the form's message alone. For port 80 that is
    // "RemotePort is out of range!", while s.message() also carries "(allowed: ...)".
    std::string form;
    EXPECT_FALSE(vorn::storeFieldText(*vorn::findField("TraceSettings/RemotePort"), record.get(),
                                      "80", &form));
    EXPECT_EQ(form, "RemotePort is out of range!");
}

// A list value the record holds but the list does not offer (read from a file) is kept when it
// is written back unchanged, and can never be newly chosen.
TEST(FieldModel, OffListValueIsKeptButNeverChosen) {
    // The off-list values are written straight into the record with the testutil setters, so the
    // model's rules are not applied to them: "802.11n" for WLANMode and 7 for MinimumPhyRate.
    auto record = sampleRecord();
    const vorn::Field* mode = vorn::findField(kW1 + "WLANMode");
    const vorn::Field* rate = vorn::findField(kW1 + "AdvancedWLANSettings/MinimumPhyRate");
    setText(*record, mode->path, "802.11n");
    setValue<int32_t>(*record, rate->path, 7);
    ConfigurationRecord before = *record;
    // Storing the same off-list text the record already holds succeeds and leaves every byte
    // unchanged, as the memcmp against before shows. A different off-list text is refused.
    EXPECT_TRUE(vorn::storeFieldText(*mode, record.get(), "802.11n"));
    EXPECT_TRUE(vorn::storeFieldText(*rate, record.get(), "7"));
    EXPECT_EQ(std::memcmp(record->bytes, before.bytes, kRecordSize), 0);
    EXPECT_FALSE(vorn::storeFieldText(*mode, record.get(), "802.11ac"));
    EXPECT_FALSE(vorn::storeFieldText(*rate, record.get(), "8"));
    EXPECT_EQ(vorn::fieldValueText(*mode, *record), "802.11n");
    // Once changed to a listed value, the old one cannot come back.
    EXPECT_TRUE(vorn::storeFieldText(*mode, record.get(), "802.11a"));
    EXPECT_FALSE(vorn::storeFieldText(*mode, record.get(), "802.11n"));
}

// Every field of the schema is in the model at its element's place and entry, and every
// editable value of a real configuration goes back in through the model's rules: a record
// rebuilt from nothing but the value texts is written as the same document.
TEST(FieldModel, EverySchemaFieldRoundTripsThroughTheModel) {
    // listFieldPaths and allFields() must have the same count and, index by index, the same path,
    // element and offset, so allFields() follows the schema's order.
    std::vector<FieldPath> paths = listFieldPaths(kBuiltinSchema);
    ASSERT_EQ(paths.size(), vorn::allFields().size());
    auto table = std::make_unique<ElementEntryTable>();
    // The entry table is built from the schema alone, with every other argument null. It is used
    // only to check each field's entry index, element, offset and display name.
    buildEntryTable(*table, kBuiltinSchema, nullptr, nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const vorn::Field& f = vorn::allFields()[i];
        ASSERT_EQ(f.path, paths[i].path);
        EXPECT_EQ(f.element, paths[i].location.element);
        EXPECT_EQ(f.offset, paths[i].location.offset);
        ASSERT_GE(f.entry, 0) << f.path;
        EXPECT_EQ(table->entries[f.entry].element, f.element);
        EXPECT_EQ(table->entries[f.entry].offset, static_cast<int32_t>(f.offset));
        EXPECT_EQ(f.displayName, table->entries[f.entry].displayName);
        EXPECT_EQ(vorn::findField(f.path), &f);
    }
    auto source = sampleRecord();
    // Values with XML-special characters, a comma and a quote, a nonzero address and a fractional
    // decimal make the round trip test escaping and number formatting, not just defaults.
    setText(*source, kW1 + "SSID", "Lab & <Co>");
    setText(*source, kW1 + "Password", "pa,ss\"word");
    setValue<uint32_t>(*source, kN1 + "IPAddress", 0x0A000102);
    setValue<double>(*source, kW1 + "AdvancedWLANSettings/SurplusBandwidth", 2.5);
    auto rebuilt = std::make_unique<ConfigurationRecord>();
    // The rebuilt record starts all zero. Non-editable fields cannot be stored through the model,
    // so their bytes are copied from the source over the element's size, and each editable field
    // is stored from the source's value text. Equal XML output then shows that the value texts
    // carry everything the writer uses.
    std::memset(rebuilt.get(), 0, sizeof *rebuilt);
    int stored = 0;
    for (const vorn::Field& f : vorn::allFields()) {
        if (!f.editable) {
            std::memcpy(rebuilt->bytes + f.offset, source->bytes + f.offset,
                        static_cast<std::size_t>(f.element->size));
            continue;
        }
        vorn::Status s = vorn::storeFieldText(f, rebuilt.get(), vorn::fieldValueText(f, *source));
        EXPECT_TRUE(s) << f.path << ": " << s.message();
        ++stored;
    }
    // Requiring more than 400 stores guards against the loop passing while skipping most fields.
    EXPECT_GT(stored, 400);
    EXPECT_EQ(writeXmlString(rootList(), kRootName, rebuilt.get()),
              writeXmlString(rootList(), kRootName, source.get()));
}

// One value rule: for every setting and the same values, `set` (the form's rules, then the
// check that the file reads back the same) and a bulk list's column give the same answer, the
// same message, and store the same value.
TEST(FieldModel, SetAndAListColumnAgreeOnEveryValue) {
    auto base = sampleRecord();
    int compared = 0;
    for (const vorn::Field& f : vorn::allFields()) {
        if (!f.editable || f.kind == vorn::FieldKind::Heading || f.path == kW1 + "Username" ||
            f.path == kW1 + "Password") {
            continue; // not a column: shown only, or the credentials' own columns
        }
        // The probes include whitespace-only and leading-space text, numbers, an address whose
        // first part is 0, a decimal, the field's current value text, and a text one character
        // past capacity. For a capacity of 0 that last probe is "a".
        std::vector<std::string> values = {
            "   ",
            " x",
            "x",
            "1",
            "Yes",
            "0.0.0.0",
            "10.0.0.1",
            "7.9",
            "-3",
            vorn::fieldValueText(f, *base),
            std::string(static_cast<std::size_t>(f.capacity) + 1, 'a')};
        for (const std::string& value : values) {
            if (value.empty()) {
                continue; // an empty cell keeps the configuration's value
            }
            SCOPED_TRACE(f.path + "=\"" + value + "\"");
            auto set = std::make_unique<ConfigurationRecord>(*base);
            std::string setMessage;
            // The set path's answer is either storeFieldText's refusal or, when the store
            // succeeds, a failure of recordText on the changed record. setMessage stays empty only
            // when both succeed.
            if (vorn::Status s = vorn::storeFieldText(f, set.get(), value); !s) {
                setMessage = s.message();
            } else if (auto text = vorn::recordText(*set); !text) {
                setMessage = text.status().message();
            }
            std::vector<const vorn::Field*> columns = {&f};
            // A RowChecker over the base record, with this field as its only column, checks an
            // entry whose single cell is the value. The entry also carries a line number and a
            // 12-character MAC in its row.
            vorn::RowChecker checker(*base, columns);
            CsvEntry entry;
            entry.line = 2;
            std::memcpy(entry.row.mac, "00146E0A1B01", 12);
            entry.cells = {value};
            checker.check(&entry);
            // The checker's refusal must be "column 4: " followed by the set path's message, or
            // empty exactly when set accepted the value.
            EXPECT_EQ(entry.refusal, setMessage.empty() ? "" : "column 4: " + setMessage);
            // When both accept, applyRow on a copy of the base must give the same value text that
            // the set path stored.
            if (setMessage.empty() && entry.refusal.empty()) {
                auto work = std::make_unique<ConfigurationRecord>(*base);
                ASSERT_TRUE(vorn::applyRow(*base, work.get(), entry.row, entry.cells, columns));
                EXPECT_EQ(vorn::fieldValueText(f, *work), vorn::fieldValueText(f, *set));
            }
            ++compared;
        }
    }
    // More than 4000 comparisons show the skips above left most fields in.
    EXPECT_GT(compared, 4000);
}

// The mask has a fixed width: the 7-character "hunter2" is shown as eight asterisks, so the shown
// text does not reveal the length. An empty secret shows as empty, and a non-secret field shows
// its text.
TEST(FieldModel, SecretsAreMaskedWhenShown) {
    auto record = sampleRecord();
    const vorn::Field* pw = vorn::findField(kW1 + "Password");
    const vorn::Field* ssid = vorn::findField(kW1 + "SSID");
    ASSERT_TRUE(vorn::storeFieldText(*pw, record.get(), "hunter2"));
    ASSERT_TRUE(vorn::storeFieldText(*ssid, record.get(), "Lab"));
    EXPECT_EQ(vorn::fieldShownText(*pw, *record), "********");
    EXPECT_EQ(vorn::fieldShownText(*ssid, *record), "Lab");
    ASSERT_TRUE(vorn::storeFieldText(*pw, record.get(), ""));
    EXPECT_EQ(vorn::fieldShownText(*pw, *record), "");
}

// What a field says it accepts is exactly what storing accepts, for every setting: each bound
// of each range and one past it, each list member and one text off the list, a text at its
// capacity and one character more, a decimal's bounds and just past them.
TEST(FieldModel, DescriptionAgreesWithStoringForEverySetting) {
    auto record = sampleRecord();
    int checked = 0;
    for (const vorn::Field& f : vorn::allFields()) {
        if (!f.editable) {
            continue;
        }
        // (value, inside what the description says)
        std::vector<std::pair<std::string, bool>> probes;
        // Tells whether v lies in any of the field's whole ranges, bounds included. With
        // RemotePort's ranges ending at 514 and starting at 1024, the probe 515 is outside.
        auto inside = [&](int64_t v) {
            for (const vorn::WholeRange& r : f.ranges) {
                if (v >= r.low && v <= r.high) {
                    return true;
                }
            }
            return false;
        };
        switch (f.kind) {
        case vorn::FieldKind::Number:
            for (const vorn::WholeRange& r : f.ranges) {
                // Each bound of each range, and one past it. A value one past one range can fall
                // inside another range, and inside() accounts for that.
                for (int64_t v : {r.low - 1, r.low, r.high, r.high + 1}) {
                    probes.emplace_back(std::to_string(v), inside(v));
                }
            }
            break;
        case vorn::FieldKind::Decimal:
            if (f.hasRange) {
                // The decimal probes are printed with six decimals, as fieldValueText showed 7.9
                // earlier. A Decimal field without hasRange gets no probes.
                for (double v : {f.minValue - 0.5, f.minValue, f.maxValue, f.maxValue + 0.5}) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.6f", v);
                    probes.emplace_back(text, v >= f.minValue && v <= f.maxValue);
                }
            }
            break;
        case vorn::FieldKind::List:
            for (const std::string& item : f.allowed) {
                probes.emplace_back(item, true);
            }
            // "Zz9" is expected to be on no field's list.
            probes.emplace_back("Zz9", false);
            break;
        case vorn::FieldKind::Text:
            // Exactly capacity characters must be accepted and one more refused; for SSID that is
            // 32 and 33.
            probes.emplace_back(std::string(static_cast<std::size_t>(f.capacity), 'a'), true);
            probes.emplace_back(std::string(static_cast<std::size_t>(f.capacity) + 1, 'a'), false);
            break;
        case vorn::FieldKind::Address:
            probes.emplace_back("10.0.0.1", true);
            probes.emplace_back("", true);
            probes.emplace_back("0.0.0.1", false);
            break;
        case vorn::FieldKind::Heading:
            break;
        }
        for (const auto& [value, accepted] : probes) {
            auto copy = std::make_unique<ConfigurationRecord>(*record);
            vorn::Status stored = vorn::storeFieldText(f, copy.get(), value);
            // Only isOk() is compared; the field's description and the status message are printed
            // when they disagree.
            EXPECT_EQ(stored.isOk(), accepted)
                << f.path << " = \"" << value << "\" (accepts " << f.allowedText() << "): "
                << stored.message();
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
    // RemotePort as a worked case: its description, and its two ranges, the first ending at 514
    // and the second starting at 1024.
    const vorn::Field* port = vorn::findField("TraceSettings/RemotePort");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->allowedText(), "514, or 1024 to 65535");
    ASSERT_EQ(port->ranges.size(), 2u);
    EXPECT_EQ(port->ranges[0].high, 514);
    EXPECT_EQ(port->ranges[1].low, 1024);
}

} // namespace

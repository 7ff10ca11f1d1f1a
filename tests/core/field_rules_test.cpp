/*
 * Tests StoreFieldValue, which checks an input text against an element's type, writes the value's
 * bytes at the entry, and reports a refusal through the UI. The fixture builds an entry table over
 * a static, zeroed record, so each entry's value points into that record. Each row fills the entry
 * with 0x77 before the call, then checks either the bytes written or, on a refusal, the whole
 * record unchanged. Each expected refusal registers its message, buttons, icon and owner on a
 * FakeUi before the call. Probe elements cover types and sizes the built-in schema lacks, and
 * integerOfText is checked on its own.
 */
#include "app/field_rules.h"

#include "fake_ui.h"
#include "test_util.h"

#include <optional>

using namespace testutil;

namespace {

const std::string kP1 = "ProfileSettings/Profile1/";
const std::string kW1 = kP1 + "WLANSettings/";

// record_ and table_ are static, so the value pointers of the table's entries stay valid into
// record_. SetUp zeroes the record and rebuilds the table, and the Table test calls SetUp again
// for every row.
class FieldRules : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&record_, 0, sizeof record_);
        buildEntryTable(table_, kBuiltinSchema, &record_, nullptr, nullptr, nullptr);
    }
    // Scans the table for the entry whose element and offset match the schema location of path. It
    // throws when none matches, which fails the test. The returned reference points into the
    // static table_.
    const ElementEntry& entry(const std::string& path) {
        ElementLocation loc = at(path);
        for (int i = 0; i < table_.count; ++i) {
            if (table_.entries[i].element == loc.element &&
                table_.entries[i].offset == static_cast<int32_t>(loc.offset)) {
                return table_.entries[i];
            }
        }
        throw std::runtime_error("no entry for " + path);
    }
    static ConfigurationRecord record_;
    static ElementEntryTable table_;
};
ConfigurationRecord FieldRules::record_;
ElementEntryTable FieldRules::table_;

// Raw bytes of a value in the process's own byte order, compared directly with what the rule
// writes; le32(42) matches a 4-byte store of 42.
std::string le32(uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string le16(uint16_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 2);
}
std::string f64(double v) {
    return std::string(reinterpret_cast<const char*>(&v), 8);
}

// stored is compared with the first stored.size() bytes at the entry. For texts it includes the
// terminating NUL, so a 32-character SSID expects 33 bytes.
struct Row {
    const char* path;
    std::string input;
    std::string message; // empty: accepted
    std::string stored;  // bytes expected at the entry when accepted (empty: nothing written)
};

TEST_F(FieldRules, Table) {
    const std::string sb = kW1 + "AdvancedWLANSettings/SurplusBandwidth";
    const std::vector<Row> rows = {
        // text lengths, with the real capacity of each element
        {"ProfileSettings/Profile1/WLANSettings/SSID", std::string(32, 'a'), "",
         std::string(32, 'a') + '\0'},
        {"ProfileSettings/Profile1/WLANSettings/SSID", std::string(33, 'a'),
         "SSID must not be longer than 32 characters", ""},
        {"ProfileSettings/Profile1/WLANSettings/SSID", std::string(40, 'a'),
         "SSID must not be longer than 32 characters", ""},
        {"ProfileSettings/Profile1/WLANSettings/WepKey1Value", std::string(27, 'k'),
         "WepKey1Value must not be longer than 26 characters", ""},
        {"ProfileSettings/Profile1/NetworkSettings/DomainName", "\xE9xample.org", "",
         "\xE9xample.org" + std::string(1, '\0')},
        // custom names: the first offending character decides
        {"WavelinkSettings/CustomName2", "abc123", "", std::string("abc123") + '\0'},
        {"WavelinkSettings/CustomName2", "my name", "CustomName2: space is not allowed", ""},
        {"WavelinkSettings/CustomName2", "my-name", "CustomName2: only allows letters or numbers",
         ""},
        {"WavelinkSettings/CustomName2", "ab-cd ef", "CustomName2: only allows letters or numbers",
         ""},
        {"WavelinkSettings/CustomName2", "caf\xE9", "CustomName2: only allows letters or numbers",
         ""},
        {"WavelinkSettings/CustomName2", std::string(31, 'c'), "", std::string(31, 'c') + '\0'},
        {"WavelinkSettings/CustomName2", std::string(32, 'c'),
         "CustomName2 must not be longer than 31 characters", ""},
        {"WavelinkSettings/CustomName2", "", "", std::string(1, '\0')},
        // decimals: bounds from the simple type, the whole text one number
        {sb.c_str(), "7.9", "", f64(7.9)},
        {sb.c_str(), " 2.5 ", "", f64(2.5)},
        {sb.c_str(), "0", "", f64(0)},
        {sb.c_str(), "", "", f64(0)},
        {sb.c_str(), "7.91", "SurplusBandwidth is out of value range!", ""},
        {sb.c_str(), "8", "SurplusBandwidth is out of value range!", ""},
        {sb.c_str(), "-0.1", "SurplusBandwidth is out of value range!", ""},
        {sb.c_str(), "2,5", "SurplusBandwidth is out of value range!", ""},
        {sb.c_str(), "2.5x", "SurplusBandwidth is out of value range!", ""},
        {sb.c_str(), "nan", "SurplusBandwidth is out of value range!", ""},
        // INT: the canonical form only
        {"version", "42", "", le32(42)},
        {"version", "-2147483648", "", le32(0x80000000u)},
        {"version", "2147483647", "", le32(0x7FFFFFFFu)},
        {"version", "2147483648", "version is out of range!", ""},
        {"version", "042", "version is out of range!", ""},
        {"version", "+42", "version is out of range!", ""},
        {"version", " 42", "version is out of range!", ""},
        {"version", "42 ", "version is out of range!", ""},
        {"version", "", "version is out of range!", ""},
        {"version", "-0", "version is out of range!", ""},
        // IPPORT: 514 or 1024 and up; the integer of the text
        {"TraceSettings/RemotePort", "514", "", le16(514)},
        {"TraceSettings/RemotePort", "1024", "", le16(1024)},
        {"TraceSettings/RemotePort", "65535", "", le16(65535)},
        {"TraceSettings/RemotePort", "1500abc", "", le16(1500)},
        {"TraceSettings/RemotePort", "80", "RemotePort is out of range!", ""},
        {"TraceSettings/RemotePort", "0", "RemotePort is out of range!", ""},
        {"TraceSettings/RemotePort", "513", "RemotePort is out of range!", ""},
        {"TraceSettings/RemotePort", "515", "RemotePort is out of range!", ""},
        {"TraceSettings/RemotePort", "1023", "RemotePort is out of range!", ""},
        {"TraceSettings/RemotePort", "65536", "RemotePort is out of range!", ""},
        {"TraceSettings/RemotePort", "", "RemotePort is out of range!", ""},
        // display-only and heading texts have no rule and store nothing
        {"ProfileSettings/Profile1/ProfileNumber", "anything", "", ""},
        {"ProfileSettings/Profile1/WLANSettings/TitleText1", "anything", "", ""},
    };
    // Every row starts from a zeroed record. The entry's bytes are then set to 0x77, so a stored
    // zero or a short text can be told apart from untouched bytes.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " <- \"" + row.input + "\"");
        SetUp();
        const ElementEntry& e = entry(row.path);
        std::memset(e.value, 0x77, static_cast<std::size_t>(e.element->size));
        // A static copy, reassigned on every row after the 0x77 fill, so it matches the record
        // just before the call.
        static ConfigurationRecord before;
        before = record_;
        FakeUi ui;
        bool accepted = row.message.empty();
        if (!accepted) {
            ui.expect(row.message, "", MsgButtons::Ok, MsgIcon::Error, MsgOwner::MainWindow);
        }
        // The rule dispatches on effectiveType of the element and returns true on accept and false
        // on refusal. No IP octets are passed for these rows.
        EXPECT_EQ(StoreFieldValue(effectiveType(e.element), e, row.input.c_str(), nullptr),
                  accepted);
        // Refusals, and rows with nothing to store, must leave all of record_ unchanged. Otherwise
        // the stored prefix must match, and every byte from its end to the end of the record must
        // be unchanged, so the rule writes no further than expected.
        if (!accepted || row.stored.empty()) {
            EXPECT_EQ(std::memcmp(&before, &record_, sizeof before), 0);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.value), row.stored.size()),
                      row.stored);
            // Nothing beyond what the rule stores changed.
            EXPECT_EQ(std::memcmp(record_.bytes + e.offset + row.stored.size(),
                                  before.bytes + e.offset + row.stored.size(),
                                  kRecordSize - e.offset - row.stored.size()),
                      0);
        }
    }
}

// Types no built-in element has: a probe element of 8 bytes carries each of them.
TEST(FieldRulesProbe, TypesWithoutBuiltInElements) {
    // Bytes a row does not store stay 0x77, so HEX accepting "zz" while writing nothing is checked
    // as all eight bytes untouched.
    struct R {
        int32_t type;
        const char* text;
        bool ok;
        std::string stored;
    } rows[] = {
        {eXML_DATA_TYPE_SHORT, "-32768", true, le16(0x8000)},
        {eXML_DATA_TYPE_SHORT, "32767", true, le16(32767)},
        {eXML_DATA_TYPE_SHORT, "32768", false, ""},
        {eXML_DATA_TYPE_SHORT, "abc", true, le16(0)},
        {eXML_DATA_TYPE_USHORT, "65535", true, le16(65535)},
        {eXML_DATA_TYPE_USHORT, "65536", false, ""},
        {eXML_DATA_TYPE_USHORT, "-1", false, ""},
        {eXML_DATA_TYPE_USHORT, "99999999999999", false, ""},
        {eXML_DATA_TYPE_BOOLEAN, "1", true, le32(1)},
        {eXML_DATA_TYPE_BOOLEAN, "0", true, le32(0)},
        {eXML_DATA_TYPE_BOOLEAN, "2", false, ""},
        {eXML_DATA_TYPE_BOOLEAN, "01", false, ""},
        {eXML_DATA_TYPE_BYTE, "-128", true, std::string(1, '\x80')},
        {eXML_DATA_TYPE_BYTE, "127", true, std::string(1, '\x7F')},
        {eXML_DATA_TYPE_BYTE, "128", false, ""},
        {eXML_DATA_TYPE_BYTE, "007", false, ""},
        {eXML_DATA_TYPE_LONG, "-5", true, le32(0xFFFFFFFBu)},
        {eXML_DATA_TYPE_HEX, "zz", true, ""},
        {eXML_DATA_TYPE_DOUBLE, "1e300", true, f64(1e300)}, // no simple type: any finite value
        {eXML_DATA_TYPE_DOUBLE, "1e999", false, ""},
    };
    for (const R& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " <- " + r.text);
        // A one-element schema array closed by an all-null, undefined-type row. The type under
        // test is given both in the element and in the call.
        SchemaElement probe[2] = {{"probe", "", "", eXML_SCHEMA_ELEMENT, r.type, -1, 1, 0, 8, 0},
                                  {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN,
                                   eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0}};
        unsigned char bytes[8];
        std::memset(bytes, 0x77, sizeof bytes);
        ElementEntry entry{};
        entry.element = probe;
        entry.value = bytes;
        entry.displayName = "probe";
        FakeUi ui;
        if (!r.ok) {
            // Double refusals use the "out of value range!" wording and all other types "out of
            // range!".
            ui.expect(r.type == eXML_DATA_TYPE_DOUBLE ? "probe is out of value range!"
                                                      : "probe is out of range!",
                      "", MsgButtons::Ok, MsgIcon::Error, MsgOwner::MainWindow);
        }
        EXPECT_EQ(StoreFieldValue(r.type, entry, r.text, nullptr), r.ok);
        // The expected bytes are the stored prefix padded with 0x77 to 8; a BYTE of 127 gives 0x7F
        // followed by seven 0x77 bytes.
        std::string expected = r.stored + std::string(8 - r.stored.size(), '\x77');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 8), expected);
    }
}

// An element too small for its type's value takes nothing: the value is refused.
TEST(FieldRulesProbe, ElementTooSmallForItsType) {
    // A 2-byte element declared as INT. The rule refuses "7" instead of writing 4 bytes, and
    // bytes[2] still holding 3 shows nothing was written past the element.
    SchemaElement probe[2] = {
        {"tiny", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_INT, -1, 1, 0, 2, 0},
        {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0}};
    unsigned char bytes[4] = {1, 2, 3, 4};
    ElementEntry entry{};
    entry.element = probe;
    entry.value = bytes;
    entry.displayName = "tiny";
    FakeUi ui;
    ui.expect("tiny is out of range!", "", MsgButtons::Ok, MsgIcon::Error, MsgOwner::MainWindow);
    EXPECT_FALSE(StoreFieldValue(eXML_DATA_TYPE_INT, entry, "7", nullptr));
    EXPECT_EQ(bytes[2], 3);
}

TEST_F(FieldRules, Addresses) {
    const ElementEntry& ip = entry(kP1 + "NetworkSettings/IPAddress");
    const ElementEntry& mask = entry(kP1 + "NetworkSettings/SubnetMask");
    std::memset(ip.value, 0x77, 4);
    {
        FakeUi ui;
        EXPECT_TRUE(StoreFieldValue(eXML_DATA_TYPE_IPADDRESS, ip, "", nullptr));
        EXPECT_EQ(getValue<uint32_t>(record_, kP1 + "NetworkSettings/IPAddress"), 0u);
        IpOctets a{{10, 0, 0, 1}};
        EXPECT_TRUE(StoreFieldValue(eXML_DATA_TYPE_IPADDRESS, ip, "", &a));
        EXPECT_EQ(getValue<uint32_t>(record_, kP1 + "NetworkSettings/IPAddress"), 0x0A000001u);
    }
    // Refused octets: all four zero, or a first octet of zero for either the IP address or the
    // subnet mask. Each row picks its entry by the message's prefix. The final check shows the
    // refusals left the earlier stored address in place.
    struct R {
        IpOctets a;
        const char* message;
    } rows[] = {
        {{{0, 0, 0, 0}}, "IPAddress: 4 zero digits is not valid!"},
        {{{0, 1, 2, 3}}, "IPAddress: The first digit of IP address must not be zero!"},
        {{{0, 255, 255, 0}}, "SubnetMask: The first digit of IP address must not be zero!"}};
    for (const R& r : rows) {
        const ElementEntry& e = std::string(r.message).starts_with("IP") ? ip : mask;
        FakeUi ui;
        ui.expect(r.message, "", MsgButtons::Ok, MsgIcon::Error, MsgOwner::MainWindow);
        EXPECT_FALSE(StoreFieldValue(eXML_DATA_TYPE_IPADDRESS, e, "", &r.a));
    }
    EXPECT_EQ(getValue<uint32_t>(record_, kP1 + "NetworkSettings/IPAddress"), 0x0A000001u);
}

// integerOfText skips leading spaces, reads an optional sign and the digits up to the first other
// character, gives 0 for empty text, and clamps overflow to the 32-bit signed limits.
TEST(IntegerOfText, ReadsLikeTheRulesSay) {
    EXPECT_EQ(integerOfText("  -12x"), -12);
    EXPECT_EQ(integerOfText(""), 0);
    EXPECT_EQ(integerOfText("99999999999999999999999"), 2147483647);
    EXPECT_EQ(integerOfText("-99999999999999999999999"), -2147483648LL);
}

} // namespace

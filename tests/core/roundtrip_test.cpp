// What the writer writes, the reader reads back into the same record.
#include "app/error_log.h"
#include "xml/reader.h"
#include "xml/writer.h"

#include "log_capture.h"
#include "test_util.h"

#include <filesystem>
#include <functional>

using namespace testutil;

namespace {

// Reads text into the record using the three built-in schema tables and the record's full byte
// size as the bound; 0 means the text bound, and the zero-record test shows a rejected text gives
// -1.
int parseInto(const std::string& text, ConfigurationRecord& r) {
    return parseXmlDocument(text.data(), text.size(), &r, sizeof r, kComplexTypes, kSimpleTypes,
                            kEnumEntries);
}

// Serializes the whole record from the root element list under kRootName; the tests compare this
// output byte for byte with other texts.
std::string write(const ConfigurationRecord& r) {
    return writeXmlString(rootList(), kRootName, &r);
}

// Gives each text-typed field one less than its textCapacity, the longest text that still leaves
// its terminator room. For example, ProfileName (capacity 33) gets 32 characters and TitleText1
// (capacity 32) gets 31.
void fillTextFields(ConfigurationRecord& r, const std::function<std::string(int cap)>& make) {
    for (const FieldPath& f : listFieldPaths(kBuiltinSchema)) {
        int32_t type = f.location.element->dataType;
        if (isTextType(type)) {
            setText(r, f.path, make(textCapacity(f.location.element) - 1));
        }
    }
}

TEST(RoundTrip, WorkingFileBinds) {
    LogCapture log;
    std::string text = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    ASSERT_FALSE(text.empty());
    // Static storage keeps this record of over 10 KB off the stack and starts it zeroed.
    static ConfigurationRecord r{};
    ASSERT_EQ(parseInto(text, r), 0);
    EXPECT_TRUE(log.lines().empty());
    // The writer must reproduce the shipped file exactly, so any change to the writer's layout or
    // spacing fails here.
    EXPECT_TRUE(write(r) == text); // the shipped file is in the writer's own form
    EXPECT_EQ(getValue<int32_t>(r, "version"), 1);
    EXPECT_EQ(getText(r, "ProfileSettings/Profile1/ProfileEnabled"), "Yes");
    EXPECT_EQ(getText(r, "ProfileSettings/Profile1/NetworkSettings/DHCPEnabled"), "Yes");
    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(getText(r, "ProfileSettings/Profile" + std::to_string(i) + "/ProfileEnabled"),
                  "No");
    }
    // Every channel is enabled with a power the phones accept; attributes are not checked by
    // the reader, so check them here.
    const std::string adv = "ProfileSettings/Profile1/WLANSettings/AdvancedWLANSettings/";
    // The fields under a channel are its enabled flag and its power; the 2–17 power bounds match
    // kPowerType in the schema tests.
    for (const FieldPath& f : listFieldPaths(kBuiltinSchema)) {
        if (f.path.find("Channel") == std::string::npos) {
            continue;
        }
        if (f.path.ends_with("/enabled")) {
            EXPECT_EQ(getText(r, f.path), "Yes") << f.path;
        } else {
            int32_t p = getValue<int32_t>(r, f.path);
            EXPECT_TRUE(p >= 2 && p <= 17) << f.path;
        }
    }
}

// Each case is a label for SCOPED_TRACE plus an edit made to a record that was read from the
// working file.
struct Awkward {
    const char* name;
    std::function<void(ConfigurationRecord&)> change;
};

TEST(RoundTrip, AwkwardRecords) {
    std::string base = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    const std::string w1 = "ProfileSettings/Profile1/WLANSettings/";
    const std::vector<Awkward> cases = {
        {"every text at its full length",
         [](ConfigurationRecord& r) {
             fillTextFields(r, [](int n) { return std::string(static_cast<std::size_t>(n), 'x'); });
         }},
        {"entity characters in every plain text field",
         [](ConfigurationRecord& r) {
             for (const FieldPath& f : listFieldPaths(kBuiltinSchema)) {
                 int32_t t = f.location.element->dataType;
                 // Only data types whose code is no greater than eXML_DATA_TYPE_ID are filled
                 // here.
                 if (t <= eXML_DATA_TYPE_ID) {
                     std::string s;
                     const char pattern[] = "&<>\"'";
                     // Cycles through the five characters, not the terminator. A capacity of 33
                     // gives 32 characters: six full rounds, then "&<".
                     for (int i = 0; i < textCapacity(f.location.element) - 1; ++i) {
                         s += pattern[i % 5];
                     }
                     setText(r, f.path, s);
                 }
             }
         }},
        {"a 64-character key full of '&'",
         [&](ConfigurationRecord& r) {
             // 64 characters fill PreSharedKeyValue to its 65-byte capacity minus the terminator.
             setText(r, w1 + "PreSharedKeyValue", std::string(64, '&'));
         }},
        {"leading and trailing spaces",
         [&](ConfigurationRecord& r) {
             setText(r, w1 + "SSID", " lead and trail ");
             setText(r, w1 + "Password", " p w ");
             setText(r, "WavelinkSettings/CustomValue2", " x");
         }},
        {"bytes 0x80-0xFF",
         [&](ConfigurationRecord& r) {
             std::string high;
             // Steps 0x80, 0x84 … 0xFC, which is 32 bytes, exactly the SSID's 32-character limit.
             // The last byte is then set to 0xFF so the top value is also covered.
             for (int c = 0x80; c <= 0xFF && high.size() < 32; c += 4) {
                 high += static_cast<char>(c);
             }
             high.back() = '\xFF';
             setText(r, w1 + "SSID", high);
             setText(r, "ProfileSettings/Profile2/ProfileName", "Caf\xE9 \xFC\xDF");
             setText(r, "ProfileSettings/Profile1/NetworkSettings/TitleText", "\xA7 Netz");
         }},
        {"numbers at their edges",
         [&](ConfigurationRecord& r) {
             // These are the largest uint16 port, a near-maximum address, INT32_MIN (written as
             // -2147483647 - 1 because 2147483648 does not fit an int literal) and the
             // SurplusBandwidth maximum.
             setValue<uint16_t>(r, "TraceSettings/RemotePort", 65535);
             setValue<uint32_t>(r, "TraceSettings/RemoteAddress", 0xFFFFFFFEu);
             setValue<int32_t>(r, "version", -2147483647 - 1);
             setValue<double>(r, w1 + "AdvancedWLANSettings/SurplusBandwidth", 7.9);
         }},
    };
    for (const Awkward& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Both records are static and are re-zeroed on each case, so no bytes carry over between
        // cases, including any the reader leaves unwritten.
        static ConfigurationRecord r;
        std::memset(&r, 0, sizeof r);
        // The edits start from a record that reads back; a zeroed record does not, as
        // ZeroRecordDoesNotReadBack shows.
        ASSERT_EQ(parseInto(base, r), 0);
        c.change(r);
        std::string text = write(r);
        static ConfigurationRecord back;
        std::memset(&back, 0, sizeof back);
        ASSERT_EQ(parseInto(text, back), 0) << (log.lines().empty() ? "" : log.lines()[0]);
        // Compares the entire record, not single fields, so any byte the writer loses or the
        // reader misplaces fails the case.
        EXPECT_EQ(std::memcmp(r.bytes, back.bytes, kRecordSize), 0);
        // Writing the re-read record must give the same text again, so one write already reaches a
        // fixed point.
        EXPECT_TRUE(write(back) == text);
    }
}

TEST(RoundTrip, ZeroRecordDoesNotReadBack) {
    LogCapture log;
    static ConfigurationRecord zero{};
    static ConfigurationRecord r{};
    // The writer still produces text for an all-zero record, but the reader rejects it, and its
    // first log line names a simple-type value.
    EXPECT_EQ(parseInto(write(zero), r), -1);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines()[0].find("(simple type) value"), std::string::npos);
}

} // namespace

namespace {

// Inputs the fuzzers found: read over the working file, a text that binds must bind again
// once written, and write the same text again.
TEST(RoundTrip, FuzzFindings) {
    std::string base = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    int checked = 0;
    for (const auto& file :
         std::filesystem::directory_iterator(std::string(VORNBD_FIXTURES) + "/fuzz")) {
        // Only fixtures named "reader-…" are reader inputs; any other file in the directory is
        // skipped.
        if (!file.path().filename().string().starts_with("reader-")) {
            continue;
        }
        SCOPED_TRACE(file.path().string());
        LogCapture log;
        static ConfigurationRecord r1, r2;
        std::memset(&r1, 0, sizeof r1);
        // The fuzz text is read over an already-bound working record, so a partial document
        // changes only what it mentions.
        ASSERT_EQ(parseInto(base, r1), 0);
        // A rejected input is acceptable; only inputs that bind must survive a write and re-read.
        if (parseInto(readFile(file.path().string()), r1) == 0) {
            std::string text = write(r1);
            std::memset(&r2, 0, sizeof r2);
            ASSERT_EQ(parseInto(text, r2), 0);
            EXPECT_TRUE(write(r2) == text);
        }
        ++checked;
    }
    // Fails if no reader fixture was found, so an empty or moved directory cannot pass silently.
    EXPECT_GE(checked, 1);
}

} // namespace

#include "app/error_log.h"
#include "app/record_text.h"
#include "store/codec.h"
#include "xml/reader.h"
#include "xml/scanner.h"
#include "xml/writer.h"

#include "log_capture.h"
#include "test_util.h"

#include <cstring>
#include <map>
#include <memory>
#include <atomic>
#include <thread>

using namespace testutil;

namespace {

const std::string kP1 = "ProfileSettings/Profile1/";
const std::string kW1 = kP1 + "WLANSettings/";
const std::string kAdv = kW1 + "AdvancedWLANSettings/";

// Parses the whole text into r with the built-in type tables and returns the reader's result: the
// tables below expect 0 for a bound document and -1 for a refused one.
int parse(const std::string& text, ConfigurationRecord& r) {
    return parseXmlDocument(text.data(), text.size(), &r, sizeof r, kComplexTypes, kSimpleTypes,
                            kEnumEntries);
}

// A document with `body` inside Profile1's WLANSettings.
std::string wlan(const std::string& body) {
    return "<ZolvoVornPhoneConfig version=\"1\">\n<ProfileSettings>\n<Profile1>\n<WLANSettings>\n" +
           body + "</WLANSettings>\n</Profile1>\n</ProfileSettings>\n</ZolvoVornPhoneConfig>\n";
}
std::string adv(const std::string& body) {
    return wlan("<AdvancedWLANSettings>\n" + body + "</AdvancedWLANSettings>\n");
}
// Builds one expected log line in the reader's format: a fixed prefix, the line number, a comma
// and the message, ended by a line feed.
std::string line(int n, const char* message) {
    return "[xmlParser]:Line " + std::to_string(n) + ", " + message + "\n";
}

// The exact messages the reader logs; the tables compare them byte for byte, so a change in
// wording fails every case that expects that message.
constexpr const char* kNotValid = "XML DI name is not valid for Current schema!";
constexpr const char* kBadValue = "The DI element value doesn't meet with XML schema!";
constexpr const char* kBadSimple =
    "The DI element (simple type) value doesn't meet with XML schema!";
constexpr const char* kBadTag = "Invalid tag format!";
constexpr const char* kNoEnd = "XML end tag not found!";

// One row of the document table: a name for SCOPED_TRACE, the text, the expected parse result and
// every expected log line in order. An empty log means that nothing may be logged.
struct DocCase {
    const char* name;
    std::string text;
    int result;
    std::vector<std::string> log;
};

TEST(Reader, DocumentTable) {
    const std::vector<DocCase> cases = {
        {"root and one section only",
         "<ZolvoVornPhoneConfig><ProfileSettings></ProfileSettings></ZolvoVornPhoneConfig>",
         0,
         {}},
        {"declaration and comments skipped",
         "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n" + wlan("<!-- x --><SSID>a</SSID>\n"),
         0,
         {}},
        {"elements in order", wlan("<SSID>a</SSID>\n<WLANMode>802.11a</WLANMode>\n"), 0, {}},
        {"out of order",
         wlan("<WLANMode>802.11a</WLANMode>\n<SSID>a</SSID>\n"),
         -1,
         {line(6, kNotValid)}},
        {"misspelt tag", wlan("<SSDI>a</SSDI>\n"), -1, {line(5, kNotValid)}},
        {"enumeration mismatch", wlan("<WLANMode>802.11x</WLANMode>\n"), -1, {line(5, kBadSimple)}},
        {"INT enumeration compared as integer",
         adv("<MinimumPhyRate>54000000</MinimumPhyRate>\n"),
         0,
         {}},
        {"INT enumeration one off",
         adv("<MinimumPhyRate>54000001</MinimumPhyRate>\n"),
         -1,
         {line(6, kBadSimple)}},
        {"WEP key length with leading zero", wlan("<WepKey1Length>0128</WepKey1Length>\n"), 0, {}},
        {"decimal range top", adv("<SurplusBandwidth>7.9</SurplusBandwidth>\n"), 0, {}},
        {"decimal range above",
         adv("<SurplusBandwidth>7.95</SurplusBandwidth>\n"),
         -1,
         {line(6, kBadSimple)}},
        {"tx key 0", wlan("<WepKeysTxKey>0</WepKeysTxKey>\n"), -1, {line(5, kBadSimple)}},
        {"tx key 5", wlan("<WepKeysTxKey>5</WepKeysTxKey>\n"), -1, {line(5, kBadSimple)}},
        {"tx key 4", wlan("<WepKeysTxKey>4</WepKeysTxKey>\n"), 0, {}},
        {"attribute out of range unchecked",
         adv("<GPowerSettings>\n<GChannel1 enabled=\"Maybe\" "
             "maxTxPower=\"99\"/>\n</GPowerSettings>\n"),
         0,
         {}},
        {"end tag name not compared", wlan("<SSID>a</Other>\n"), 0, {}},
        {"namespace prefix dropped", wlan("<ns:SSID>a</ns:SSID>\n"), 0, {}},
        {"value not followed by any '<'",
         "<ZolvoVornPhoneConfig><ProfileSettings><Profile1><WLANSettings><SSID>abc",
         -1,
         {}},
        {"element end tag cut off",
         "<ZolvoVornPhoneConfig><ProfileSettings><Profile1><WLANSettings><SSID>abc</SSID",
         -1,
         {line(1, kBadTag)}},
        // Every section present: the missing root end tag is logged but does not fail.
        {"root end tag missing",
         "<ZolvoVornPhoneConfig version=\"1\">\n<ProfileSettings/>\n<USBSettings/>\n"
         "<TraceSettings/>\n<WavelinkSettings/>\n",
         0,
         {line(6, kBadTag)}},
        // Sections still expected when the text ends: the parse fails. The LF behind the
        // section's end tag is counted twice, since that tag is read twice.
        {"text ends before the root's sections",
         "<ZolvoVornPhoneConfig version=\"1\">\n<ProfileSettings>\n</ProfileSettings>\n",
         -1,
         {line(5, kBadTag)}},
        {"no tag at all", "just text", -1, {line(1, kBadTag)}},
        {"empty text", "", -1, {line(1, kBadTag)}},
        {"comment holding a '<'",
         "<!-- a < b -->\n<ZolvoVornPhoneConfig/>",
         -1,
         {line(1, kNoEnd), line(1, kBadTag)}},
        {"unknown root", "<Phone><SSID>a</SSID></Phone>", -1, {}},
        {"section of another list under the root",
         "<ZolvoVornPhoneConfig><SSID>a</SSID>",
         -1,
         {line(1, kNotValid)}},
        {"IP port that does not convert",
         "<ZolvoVornPhoneConfig><TraceSettings><RemotePort>x</RemotePort></TraceSettings>"
         "</ZolvoVornPhoneConfig>",
         0,
         {}},
    };
    // The record is static and wiped before every case, so a value stored by one case cannot
    // satisfy a later one. The LogCapture lives for one pass, so each case sees only its own
    // lines.
    for (const DocCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        static ConfigurationRecord r;
        std::memset(&r, 0, sizeof r);
        EXPECT_EQ(parse(c.text, r), c.result);
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST(Reader, StoresValuesByType) {
    LogCapture log;
    static ConfigurationRecord r{};
    // One document that stores each kind of value: plain and enumerated text, 32-bit integers, a
    // double, attributes, IPv4 addresses and a 16-bit port. GChannel2's single quotes and its
    // unquoted value with blanks around '=' check that these attribute forms store too.
    std::string text =
        "<ZolvoVornPhoneConfig version=\"7\">\n<ProfileSettings>\n<Profile1>\n"
        "<ProfileNumber>12345678901234567890</ProfileNumber>\n<ProfileName>Lab</ProfileName>\n"
        "<WLANSettings>\n<SSID>Vorn</SSID>\n<WLANMode>802.11a</WLANMode>\n"
        "<WepKeysTxKey>3</WepKeysTxKey>\n<WepKey2Length>40</WepKey2Length>\n"
        "<AdvancedWLANSettings>\n<MinimumPhyRate>5500000</MinimumPhyRate>\n"
        "<SurplusBandwidth>2.25</SurplusBandwidth>\n<GPowerSettings>\n"
        "<GChannel2 enabled='No' maxTxPower = 12 />\n<GChannel3 enabled=\"Yes\"/>\n"
        "</GPowerSettings>\n</AdvancedWLANSettings>\n</WLANSettings>\n<NetworkSettings>\n"
        "<IPAddress>10.1.2.3</IPAddress>\n<SubnetMask>no address</SubnetMask>\n"
        "<DefaultGateway>10.258</DefaultGateway>\n<PrimaryDNSServer>0x0A.012.2.3</"
        "PrimaryDNSServer>\n"
        "<TitleText>Head</TitleText>\n</NetworkSettings>\n</Profile1>\n</ProfileSettings>\n"
        "<TraceSettings>\n<RemotePort>70000</RemotePort>\n<KernelLevel>Debug</KernelLevel>\n"
        "</TraceSettings>\n</ZolvoVornPhoneConfig>\n";
    // When the parse fails, the first log line is shown, so the refusal names its reason.
    ASSERT_EQ(parse(text, r), 0) << (log.lines().empty() ? "" : log.lines()[0]);
    // The root's version attribute is stored under the top-level path "version" as a 32-bit
    // integer.
    EXPECT_EQ(getValue<int32_t>(r, "version"), 7);
    EXPECT_EQ(getText(r, kP1 + "ProfileNumber"), "123456789"); // cut to the bytes it owns
    EXPECT_EQ(getText(r, kP1 + "ProfileName"), "Lab");
    EXPECT_EQ(getText(r, kW1 + "SSID"), "Vorn");
    EXPECT_EQ(getText(r, kW1 + "WLANMode"), "802.11a");
    EXPECT_EQ(getValue<int32_t>(r, kW1 + "WepKeysTxKey"), 3);
    EXPECT_EQ(getValue<int32_t>(r, kW1 + "WepKey2Length"), 40);
    EXPECT_EQ(getValue<int32_t>(r, kAdv + "MinimumPhyRate"), 5500000);
    EXPECT_EQ(getValue<double>(r, kAdv + "SurplusBandwidth"), 2.25);
    EXPECT_EQ(getText(r, kAdv + "GPowerSettings/GChannel2/enabled"), "No");
    EXPECT_EQ(getValue<int32_t>(r, kAdv + "GPowerSettings/GChannel2/maxTxPower"), 12);
    EXPECT_EQ(getText(r, kAdv + "GPowerSettings/GChannel3/enabled"), "Yes");
    EXPECT_EQ(getValue<uint32_t>(r, kP1 + "NetworkSettings/IPAddress"), 0x0A010203u);
    // A text that is no address at all is expected to store all ones.
    EXPECT_EQ(getValue<uint32_t>(r, kP1 + "NetworkSettings/SubnetMask"), 0xFFFFFFFFu);
    // The expected value follows the classic short form: in "10.258" the last part fills the low
    // 24 bits, and 258 = 0x000102, which gives 0x0A000102.
    EXPECT_EQ(getValue<uint32_t>(r, kP1 + "NetworkSettings/DefaultGateway"), 0x0A000102u);
    // Each part may be hex or octal: 0x0A and 012 both read as 10, which gives 0x0A0A0203.
    EXPECT_EQ(getValue<uint32_t>(r, kP1 + "NetworkSettings/PrimaryDNSServer"), 0x0A0A0203u);
    EXPECT_EQ(getText(r, kP1 + "NetworkSettings/TitleText"), "Head");
    // Only the low 16 bits of the port are kept: 70000 - 65536 = 4464, and nothing is logged.
    EXPECT_EQ(getValue<uint16_t>(r, "TraceSettings/RemotePort"), 70000 & 0xFFFF);
    EXPECT_EQ(getText(r, "TraceSettings/KernelLevel"), "Debug");
    // Nothing else was touched: ProfileNumber's cut value left ProfileName's first byte alone.
    EXPECT_EQ(r.bytes[10], 'L');
    // The over-long ProfileNumber, the text that is no address and the oversize port are all taken
    // without a log line.
    EXPECT_TRUE(log.lines().empty());
}

TEST(Reader, FailureKeepsValuesStoredBeforeIt) {
    LogCapture log;
    static ConfigurationRecord r{};
    // Username is set before the parse. It comes after the refused WLANMode in the body, so it
    // shows whether the reader goes on after a refusal.
    setText(r, kW1 + "Username", "keep");
    std::string text =
        wlan("<SSID>first</SSID>\n<WLANMode>bogus</WLANMode>\n<Username>x</Username>\n");
    // WLANMode's value is not on its list, so the parse fails at that element.
    EXPECT_EQ(parse(text, r), -1);
    EXPECT_EQ(getText(r, kW1 + "SSID"), "first");
    EXPECT_EQ(getText(r, kW1 + "WLANMode"), "bogus"); // stored, then refused
    // Username still holds the value set beforehand, so nothing after the refusal was read, while
    // SSID, read before it, stays stored.
    EXPECT_EQ(getText(r, kW1 + "Username"), "keep");
}

TEST(Reader, EmptyValuesKeepTheStoredValue) {
    // Each body gives SSID no text, only blanks, only line feeds, or the empty-tag form. The
    // record is set to "old" on each pass and must come out unchanged while the parse still
    // succeeds.
    for (const char* body : {"<SSID></SSID>\n", "<SSID>   </SSID>\n", "<SSID>\n  \n</SSID>\n",
                             "<SSID/>\n", "<SSID />\n"}) {
        SCOPED_TRACE(body);
        LogCapture log;
        static ConfigurationRecord r{};
        setText(r, kW1 + "SSID", "old");
        EXPECT_EQ(parse(wlan(body), r), 0);
        EXPECT_EQ(getText(r, kW1 + "SSID"), "old");
    }
}

TEST(Reader, NamelessEmptyTagTakenForTheCursorElement) {
    LogCapture log;
    static ConfigurationRecord r{};
    // <GChannel9/> has no name: it stands for the element at the cursor (GChannel1) and stores
    // nothing; GChannel2 then matches normally.
    std::string text = adv("<GPowerSettings>\n<GChannel9/>\n<GChannel2 enabled=\"Yes\"/>\n"
                           "</GPowerSettings>\n");
    EXPECT_EQ(parse(text, r), 0);
    // GChannel1 is taken as the element at the cursor but gets no enabled value, and nothing is
    // stored under the unknown GChannel9 path.
    EXPECT_EQ(getText(r, kAdv + "GPowerSettings/GChannel1/enabled"), "");
    EXPECT_EQ(getText(r, kAdv + "GPowerSettings/GChannel9/enabled"), "");
    EXPECT_EQ(getText(r, kAdv + "GPowerSettings/GChannel2/enabled"), "Yes");
}

TEST(Reader, AttributeQuotingForms) {
    // Each row puts its attributes on GChannel4 in a wiped record; a power of 0 means maxTxPower
    // was not stored. Prefixes before ':' are dropped from names and values, unknown attributes
    // are skipped, and entities are decoded. In the single-quoted 'Y s' the value ends at the
    // blank, and the row expects maxTxPower to be lost.
    struct Row {
        const char* attrs;
        const char* enabled;
        int32_t power;
    } rows[] = {
        {"enabled=\"Yes\" maxTxPower=\"5\"", "Yes", 5},
        {"enabled='Yes' maxTxPower='5'", "Yes", 5},
        {"enabled = Yes maxTxPower = 5", "Yes", 5},
        {"enabled=\"Y s\" maxTxPower=\"5\"", "Y s", 5}, // double quotes keep the space
        {"enabled='Y s' maxTxPower='5'", "Y", 0},       // the second word reads as a name
        {"x:enabled=\"a:Yes\" unknown=\"1\" maxTxPower=\"5\"", "Yes", 5},
        {"enabled=\"&quot;Y&amp;\"", "\"Y&", 0},
        {"enabled=\"Y?\" maxTxPower=\"5\"", "", 0}, // '?' ends the attributes
        {"enabled=\"\" maxTxPower=\"14\"", "", 14}, // an empty value, as the writer prints it
        {"enabled='' maxTxPower='14'", "", 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attrs);
        LogCapture log;
        static ConfigurationRecord r;
        std::memset(&r, 0, sizeof r);
        std::string text = adv(std::string("<GPowerSettings>\n<GChannel4 ") + row.attrs +
                               "/>\n</GPowerSettings>\n");
        EXPECT_EQ(parse(text, r), 0);
        EXPECT_EQ(getText(r, kAdv + "GPowerSettings/GChannel4/enabled"), row.enabled);
        EXPECT_EQ(getValue<int32_t>(r, kAdv + "GPowerSettings/GChannel4/maxTxPower"), row.power);
    }
}

TEST(Reader, MalformedAttributeIsLoggedWithoutFailing) {
    LogCapture log;
    static ConfigurationRecord r{};
    std::string text = adv("<GPowerSettings>\n<GChannel4 enabled=\"Yes/>\n</GPowerSettings>\n");
    // The result is deliberately ignored: only the logged line is checked.
    parse(text, r);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], line(7, "Wrong DI attribute format!"));
}

TEST(Reader, EntitiesDecodedForTextTypesOnly) {
    LogCapture log;
    static ConfigurationRecord r{};
    // Entities are expected to be decoded in ProfileName, SSID and CustomValue1, and stored as
    // written in ProfileNumber, TitleText1 and CustomName1.
    std::string text =
        "<ZolvoVornPhoneConfig>\n<ProfileSettings>\n<Profile1>\n"
        "<ProfileNumber>&amp;1</ProfileNumber>\n<ProfileName>a&amp;b&lt;c&gt;&quot;&apos;</"
        "ProfileName>\n"
        "<WLANSettings>\n<SSID>&amp;lt; &#65;</SSID>\n<TitleText1>x&amp;y</TitleText1>\n"
        "</WLANSettings>\n</Profile1>\n</ProfileSettings>\n<WavelinkSettings>\n"
        "<CustomName1>&amp;</CustomName1>\n<CustomValue1>&lt;v&gt;</CustomValue1>\n"
        "</WavelinkSettings>\n</ZolvoVornPhoneConfig>\n";
    ASSERT_EQ(parse(text, r), 0);
    EXPECT_EQ(getText(r, kP1 + "ProfileName"), "a&b<c>\"'");
    EXPECT_EQ(getText(r, kW1 + "SSID"), "&lt; &#65;"); // one pass, nothing numeric
    // "&amp;1" is kept undecoded, and its six characters still fit within the nine that
    // ProfileNumber holds.
    EXPECT_EQ(getText(r, kP1 + "ProfileNumber"), "&amp;1");
    EXPECT_EQ(getText(r, kW1 + "TitleText1"), "x&amp;y");
    EXPECT_EQ(getText(r, "WavelinkSettings/CustomName1"), "&amp;");
    EXPECT_EQ(getText(r, "WavelinkSettings/CustomValue1"), "<v>");
}

TEST(Reader, LeadingBlanksOfPlainTextKept) {
    LogCapture log;
    static ConfigurationRecord r{};
    // Plain text keeps its leading blanks and tabs, while an enumerated value loses them before it
    // is compared with its list.
    std::string text = wlan("<SSID>  two words </SSID>\n<WLANMode>  802.11a</WLANMode>\n"
                            "<Username>\n  multi\n</Username>\n<Password>\tx</Password>\n");
    ASSERT_EQ(parse(text, r), 0);
    EXPECT_EQ(getText(r, kW1 + "SSID"), "  two words ");
    EXPECT_EQ(getText(r, kW1 + "WLANMode"), "802.11a"); // compared with its enumeration
    EXPECT_EQ(getText(r, kW1 + "Username"), "multi\n"); // multi-line: the scanner's rule
    EXPECT_EQ(getText(r, kW1 + "Password"), "\tx");
}

// Leading blanks are kept as long as the element keeps a character that is not blank: when its
// capacity (SSID: 32 characters) would end the value among the blanks, the value is read without
// them, instead of being stored as blanks that read back as nothing.
TEST(Reader, LeadingBlanksPastTheCapacityDropped) {
    // With a capacity of 32 characters, 31 blanks plus "x" fill it exactly and keep their blanks,
    // while 32 blanks plus "x" would leave only blanks, so "x" is stored alone. Capacity counts
    // decoded characters: 29 blanks and four "&amp;" fit three '&', 32 characters in all.
    struct Case {
        std::string value;
        std::string stored;
    } cases[] = {{std::string(31, ' ') + "x", std::string(31, ' ') + "x"},
                 {std::string(32, ' ') + "x", "x"},
                 {std::string(40, ' ') + "Default", "Default"},
                 {std::string(31, ' ') + "&amp;", std::string(31, ' ') + "&"},
                 {std::string(29, ' ') + "&amp;&amp;&amp;&amp;", std::string(29, ' ') + "&&&"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        static ConfigurationRecord r, back;
        std::memset(&r, 0, sizeof r);
        // The full working file is bound first, so every section of the record is filled for the
        // writer; the second parse then changes only SSID.
        ASSERT_EQ(parse(readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml"), r), 0);
        ASSERT_EQ(parse(wlan("<SSID>" + c.value + "</SSID>\n"), r), 0);
        EXPECT_EQ(getText(r, kW1 + "SSID"), c.stored);
        // Writing the record and reading the text into a fresh record checks that the stored
        // value, blanks included, survives the round trip.
        std::string written = writeXmlString(rootList(), kRootName, &r);
        std::memset(&back, 0, sizeof back);
        ASSERT_EQ(parse(written, back), 0);
        EXPECT_EQ(getText(back, kW1 + "SSID"), c.stored);
    }
}

TEST(Reader, TwoParsesBothCountFromLineOne) {
    for (int i = 0; i < 2; ++i) {
        LogCapture log;
        static ConfigurationRecord r{};
        EXPECT_EQ(parse(wlan("\n\n<Nope>x</Nope>\n"), r), -1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{line(7, kNotValid)});
    }
}

TEST(Reader, HostileInputStaysInBounds) {
    // Each text pushes one limit: a 5000-character tag name, a 100000-character value, a huge
    // attribute name and value followed by many attributes, embedded NULs, an unterminated value,
    // repeated sections, brackets and slashes only, an open quote at the end, and 3000 blanks
    // inside a tag.
    std::vector<std::string> texts = {
        std::string(5000, 'A').insert(0, 1, '<').append(">x</A>"),
        wlan("<SSID>" + std::string(100000, 'x') + "</SSID>\n"),
        adv("<GPowerSettings>\n<GChannel1 " + std::string(200, 'n') + "=\"" +
            std::string(300, 'v') + "\" a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10 k=11 l=12 " +
            "enabled=\"Yes\"/>\n</GPowerSettings>\n"),
        wlan("<SSID>a\0b</SSID>\n"),
        std::string("<ZolvoVornPhoneConfig>\0<ProfileSettings>", 39),
        "<ZolvoVornPhoneConfig><ProfileSettings><Profile1><WLANSettings><SSID>unterminated",
        "<ZolvoVornPhoneConfig><ProfileSettings><Profile1><Profile1><Profile1><Profile1>",
        "<<<<>>>></></><//><a/b/c>",
        "<ZolvoVornPhoneConfig version=\"",
        "<ZolvoVornPhoneConfig " + std::string(3000, ' ') + "version=1",
    };
    // A literal with an embedded NUL ends at that NUL when it becomes a std::string, so this text
    // is rebuilt with its explicit length of 17 bytes.
    texts[3] = wlan(std::string("<SSID>a\0b</SSID>\n", 17));
    for (const std::string& t : texts) {
        LogCapture log;
        static ConfigurationRecord r{};
        // Only the result matters here: the sanitizer build proves no access goes astray.
        int result = parse(t, r);
        EXPECT_TRUE(result == -1 || result == 0);
    }
    LogCapture log;
    static ConfigurationRecord r{};
    // The NUL inside the SSID ends the value: only "a" is stored, and the parse still succeeds.
    ASSERT_EQ(parse(texts[3], r), 0);
    EXPECT_EQ(getText(r, kW1 + "SSID"), "a");
    // The 11th and later attributes are not read: `enabled` stood 13th.
    ASSERT_EQ(parse(texts[2], r), 0);
    // enabled comes after more than ten attributes, so it is never read and stays empty, while the
    // parse still succeeds.
    EXPECT_EQ(getText(r, kAdv + "GPowerSettings/GChannel1/enabled"), "");
}

TEST(Reader, ValueReadingIgnoresTheLocale) {
    // This locale's decimal mark is a comma; if the reader followed the locale, "2,5" would read
    // as 2.5.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 locale not generated";
    }
    double d = readDouble("2.5");
    double comma = readDouble("2,5");
    // The C locale is restored right after reading and before any check, so the rest of the run
    // does not inherit the comma locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(d, 2.5);
    // The comma is not taken as a decimal mark, so reading stops before it and gives 2.
    EXPECT_EQ(comma, 2.0);
}

TEST(Reader, IntegerReadingAsAtoi) {
    // Leading white space and a sign are accepted, and reading stops at the first non-digit.
    // Out-of-range rows expect a 64-bit strtol cut to 32 bits: 2147483648 reads as INT_MIN,
    // -2147483649 as INT_MAX, and twenty nines, clamped to LONG_MAX, keep low bits that read as
    // -1.
    struct Row {
        const char* text;
        int32_t value;
    } rows[] = {{"42", 42},
                {"  -7x", -7},
                {"+3", 3},
                {"", 0},
                {"abc", 0},
                {"\t\n 12", 12},
                {"2147483647", 2147483647},
                {"2147483648", -2147483647 - 1},
                {"-2147483649", 2147483647},
                {"99999999999999999999", -1}};
    for (const Row& row : rows) {
        EXPECT_EQ(readInt(row.text), row.value) << row.text;
    }
    // From the expected values: no more than eight hex digits are read, so the first eight of ten
    // give 0xDEADBEEF; a non-hex digit within the count gives 0; and a count of 1 reads only the
    // first 'f'.
    EXPECT_EQ(parseHex("deadBEEF99", 10), 0xDEADBEEFu);
    EXPECT_EQ(parseHex("12g4", 4), 0u);
    EXPECT_EQ(parseHex("ff", 1), 0xFu);
}

// Numbers stored by type are read as atoi reads a copy of the value cut to 999 characters (and
// at a NUL): never beyond the counted text.
TEST(Reader, StoredNumbersReadFromTheCountedText) {
    // The texts sit at the edges: an embedded NUL, exactly 999 and 998 blanks before digits where
    // the 999-character cut decides, and a value past INT_MAX.
    const std::string texts[] = {"42",
                                 "  -7x",
                                 "1",
                                 "0",
                                 "",
                                 "x1",
                                 "70000",
                                 std::string("12\0"
                                             "34",
                                             5),
                                 std::string(999, ' ') + "5",
                                 std::string(998, ' ') + "56",
                                 "2147483648"};
    for (const std::string& text : texts) {
        // Each text is converted with its full count and with half of it, so conversion must stop
        // at the count even when digits follow: "42" with count 1 reads 4.
        for (std::size_t count : {text.size(), text.size() / 2}) {
            // With 999 blanks and "5" the copy holds only blanks and reads 0; with 998 blanks and
            // "56" it keeps the "5" and reads 5.
            std::string copy = text.substr(0, std::min<std::size_t>(count, 999));
            int32_t atoi = readInt(copy.c_str()); // stops at a NUL like the copy
            SCOPED_TRACE(testing::Message() << text.size() << " " << count);
            // The fill pattern shows whether the conversion wrote to the value at all.
            int32_t i32 = 0x5A5A5A5A;
            ASSERT_TRUE(convertValue(text.data(), count, reinterpret_cast<unsigned char*>(&i32), 4,
                                     eXML_DATA_TYPE_INT, false));
            EXPECT_EQ(i32, atoi);
            uint16_t u16 = 0x5A5A;
            ASSERT_TRUE(convertValue(text.data(), count, reinterpret_cast<unsigned char*>(&u16), 2,
                                     eXML_DATA_TYPE_IPPORT, false));
            // The port conversion keeps the low 16 bits of the same atoi value.
            EXPECT_EQ(u16, static_cast<uint16_t>(atoi));
            int32_t flag = 0x5A5A5A5A;
            ASSERT_TRUE(convertValue(text.data(), count, reinterpret_cast<unsigned char*>(&flag), 4,
                                     eXML_DATA_TYPE_BOOLEAN, false));
            // A boolean is written only when the counted text starts with '0' or '1'; otherwise
            // the fill pattern must survive. "  -7x" starts with a blank, so it is left alone.
            bool digit = !copy.empty() && (copy[0] == '0' || copy[0] == '1');
            EXPECT_EQ(flag, digit ? atoi : 0x5A5A5A5A);
        }
    }
}

TEST(Scanner, DecodeEntitiesOnePass) {
    // Each entity is replaced once, from left to right: "&amp;lt;" becomes "&lt;", not '<'.
    // Numeric references and an "&amp" without its semicolon stay as they are.
    char a[] = "&amp;lt; &#65; &quot;&apos;&gt;&lt;&amp &";
    decodeEntities(a);
    EXPECT_STREQ(a, "&lt; &#65; \"'><&amp &");
    char dest[8];
    std::memset(dest, 'Z', sizeof dest);
    // Nine "&amp;" (45 bytes) go into 8 bytes: seven '&' fit before the terminating NUL.
    decodeEntitiesBounded(dest, "&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;", 45, sizeof dest);
    EXPECT_STREQ(dest, "&&&&&&&");
}

// The bounded decoding on random texts against its definition: at most capacity - 1 decoded
// characters, a NUL ends the text, the bytes up to min(count, capacity - 1) behind are NUL, and
// nothing after them is written.
TEST(Scanner, DecodeEntitiesBoundedAgreesWithItsDefinition) {
    // The pieces include a cut "&am" and a bare '&', so entities are split by the count or left
    // incomplete; piece index 6 adds a NUL.
    const char* pieces[] = {"abcdefghijklmnopq", "&", "&amp;", "&lt;", "&quot;", "&am"}; // + NUL
    uint32_t seed = 5;
    // A fixed linear congruential generator gives the same texts on every run, so a failing round
    // number can be replayed.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string src;
        for (int i = next() % 8; i > 0; --i) {
            int p = static_cast<int>(next() % 7);
            src += p == 6 ? std::string(1, '\0') : std::string(pieces[p]);
        }
        // count may stop inside an entity; capacity runs from 1, where only the terminator fits,
        // up to 48.
        std::size_t count = next() % (src.size() + 1);
        std::size_t capacity = 1 + next() % 48;
        std::string want(capacity + 4, 'Z');
        std::size_t w = 0, r = 0, limit = capacity - 1;
        // The reference decode stops at the count, at capacity - 1 written characters, or at a
        // NUL.
        while (r < count && w < limit && src[r] != '\0') {
            static const std::pair<std::string, char> refs[] = {
                {"&amp;", '&'}, {"&gt;", '>'}, {"&lt;", '<'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool matched = false;
            for (const auto& [text, ch] : refs) {
                // An entity counts only when it lies wholly inside the counted text, so an "&amp;"
                // cut to "&am" is copied as plain characters.
                if (count - r >= text.size() && src.compare(r, text.size(), text) == 0) {
                    want[w++] = ch;
                    r += text.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                want[w++] = src[r++];
            }
        }
        // The bytes from the end of the decoded text up to min(count, capacity - 1) become NUL.
        // For "a", NUL, "cd" with count 4 and capacity 6, this gives 'a' and four NULs, and byte 5
        // is left untouched.
        for (std::size_t fill = std::min(count, limit); w < fill; ++w) {
            want[w] = '\0';
        }
        want[w] = '\0';
        // Four 'Z' bytes past the capacity reveal any write beyond it.
        std::string got(capacity + 4, 'Z');
        decodeEntitiesBounded(got.data(), src.data(), count, capacity);
        ASSERT_EQ(got, want) << round;
    }
}

TEST(Scanner, CopyBounded) {
    char d[6];
    std::memset(d, 'Z', sizeof d);
    // Eight characters go into six bytes: five are copied and the sixth byte takes the NUL.
    copyBounded(d, "abcdefgh", 8, sizeof d);
    EXPECT_STREQ(d, "abcde");
    std::memset(d, 'Z', sizeof d);
    // The source's NUL ends the copy, and the bytes up to the count are padded with NULs; only
    // min(4, 5) + 1 = 5 bytes are written, so the last byte stays 'Z'.
    copyBounded(d, "a\0cd", 4, sizeof d);
    EXPECT_EQ(std::string(d, 6), std::string("a\0\0\0\0Z", 6));
}

TEST(Scanner, TokenScans) {
    // Each row gives the expected token text and the offset where scanning resumes. The sets each
    // scan uses are those listed for it in the scans table of FastScansAgreeWithThePlainWalk.
    struct Row {
        const char* text;
        Token (*scan)(const char*, std::size_t);
        const char* token; // null: no token
        int next;          // offset of next, -1: none
    } rows[] = {
        {"Profile1>", scanTagName, "Profile1", 8},
        {"a:b:SSID attr", scanTagName, "SSID", 9},
        {"GChannel1/", scanTagName, nullptr, -1},
        {"GChannel1 /", scanTagName, "GChannel1", 10},
        {"enabled=\"Yes\"", scanAttributeName, "enabled", 7},
        {"=\"Y s\" next", scanAttributeValue, "Y s", 7},
        {"='Y s'", scanAttributeValue, "Y", 4},
        {" = bare>", scanAttributeValue, "bare", 7},
        {"=\"open", scanAttributeValue, nullptr, -1},
        {"=\"x:y\"", scanAttributeValue, "y", 6},
        {"  value  \n<", scanElementText, "value  \n", 10},
        {"   <", scanElementText, nullptr, 3},
        {"no end", scanElementText, nullptr, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // In "a:b:SSID attr", each ':' drops what came before it, and next skips the blank to land
        // at 9. "GChannel1/" meets the stop character '/' before an end character, so it has no
        // token and no next. Only a double quote narrows a value's end set, so "'Y s'" ends at the
        // blank.
        Token t = row.scan(row.text, std::strlen(row.text));
        if (row.token == nullptr) {
            EXPECT_EQ(t.start, nullptr);
        } else {
            ASSERT_NE(t.start, nullptr);
            EXPECT_EQ(std::string(t.start, t.length), row.token);
        }
        if (row.next < 0) {
            EXPECT_EQ(t.next, nullptr);
        } else {
            EXPECT_EQ(t.next, row.text + row.next);
        }
    }
}

TEST(Scanner, ClassifyTag) {
    struct Row {
        const char* tag;
        int kind;
        const char* content;
    } rows[] = {{"<a>", kTagStart, "a>"},
                {"</a>", kTagEnd, "a>"},
                {"<a/>", kTagEmpty, "a/"},
                {"</a/>", kTagInvalid, nullptr}};
    for (const Row& row : rows) {
        TagClass tc = classifyTag(row.tag, std::strlen(row.tag));
        EXPECT_EQ(tc.kind, row.kind) << row.tag;
        if (row.content != nullptr) {
            EXPECT_EQ(std::string(tc.content, tc.contentLength), row.content);
        }
    }
}

} // namespace

namespace {

// The walk of the token scan written plainly, character sets searched as strings: the fast
// scanner must give the same token and position on any text.
Token referenceScan(const char* text, std::size_t n, const char* endSet, const char* stopSet,
                    const char* skipSet, bool dropPrefix) {
    // strchr also matches a set's terminating NUL, so NUL is excluded by hand: a NUL in the text
    // belongs to no set.
    auto in = [](char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; };
    Token t;
    const char* ends = endSet;
    bool begun = false, complete = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        // With dropPrefix, a ':' discards everything scanned so far, so only the part after the
        // last colon can become the token.
        if (dropPrefix && c == ':') {
            begun = complete = false;
            t.length = 0;
            continue;
        }
        // A stop character ends the scan wherever it falls; next keeps the value it had, and a
        // token that is not yet complete is dropped below.
        if (in(c, stopSet)) {
            break;
        }
        // Before the token, skip characters are passed over, and an end character met there means
        // there is no token, with next pointing at that character.
        if (!begun) {
            if (in(c, skipSet)) {
                continue;
            }
            if (!in(c, ends)) {
                begun = true;
                start = i;
                // A token that opens right after a double quote ends only at the next double
                // quote, which is how a quoted value keeps its blanks.
                if (i > 0 && text[i - 1] == '"') {
                    ends = "\"";
                }
                continue;
            }
            t.next = text + i;
            break;
        }
        // Inside the token, the first end character closes it; when that character is also a skip
        // character, scanning continues past it.
        if (!complete) {
            if (!in(c, ends)) {
                continue;
            }
            t.length = i - start;
            complete = true;
            t.next = text + i + (in(c, skipSet) ? 1 : 0);
            if (in(c, skipSet)) {
                continue;
            }
            break;
        }
        // After the token, each skip character moves next forward by one, and next stays at the
        // first character of any other kind.
        if (in(c, skipSet)) {
            t.next = text + i + 1;
            continue;
        }
        t.next = text + i;
        break;
    }
    // An unclosed or empty token reports no start and a length of 0, while next keeps whatever the
    // walk set.
    if (!(complete && t.length > 0)) {
        t.start = nullptr;
        t.length = 0;
    } else {
        t.start = text + start;
    }
    return t;
}

TEST(Scanner, FastScansAgreeWithThePlainWalk) {
    // The alphabet holds every character the four scans treat specially; the explicit NUL at its
    // end is still drawn, because the - 1 only drops the implicit terminator.
    const char alphabet[] = "ab:/?!\"' =<>\r\n\tx\0";
    struct Scan {
        Token (*fast)(const char*, std::size_t);
        const char *end, *stop, *skip;
        bool drop;
    } scans[] = {{scanTagName, " >", ":/?!", " \r\n", true},
                 {scanAttributeName, " =", ":/?!", " \r\n", true},
                 {scanAttributeValue, " >/\"'", "?!", " =\r\n\"'", true},
                 {scanElementText, "<", "", " \r\n", false}};
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 200000; ++round) {
        // Short texts of any characters, and longer ones of mostly plain runs (the scans pass
        // sixteen plain characters at a time).
        char text[48] = {};
        bool runs = round % 2 == 1;
        // Odd rounds build up to 47 characters, mostly plain bytes including high bytes, to
        // exercise the sixteen-at-a-time path; even rounds use fewer than 16 characters of any
        // kind.
        std::size_t n = next() % (runs ? sizeof text : 16);
        for (std::size_t i = 0; i < n; ++i) {
            text[i] = runs && next() % 8 != 0 ? static_cast<char>("ab-.\x80\xFF"[next() % 6])
                                              : alphabet[next() % (sizeof alphabet - 1)];
        }
        for (const Scan& s : scans) {
            Token a = s.fast(text, n);
            Token b = referenceScan(text, n, s.end, s.stop, s.skip, s.drop);
            ASSERT_EQ(a.start, b.start) << std::string(text, n);
            ASSERT_EQ(a.length, b.length) << std::string(text, n);
            ASSERT_EQ(a.next, b.next) << std::string(text, n);
        }
        // The runs of the quick path: reading past the count never changes the answer.
        std::size_t count = n == 0 ? 0 : next() % (n + 1);
        for (auto run : {plainTagNameRun, plainAttributeNameRun}) {
            // The third argument is how far the run may read. The answer for the first count
            // characters must be the same whether it may read to count, to n or to the whole
            // zeroed buffer.
            std::size_t want = run(text, count, count);
            ASSERT_EQ(run(text, count, n), want) << std::string(text, n);
            ASSERT_EQ(run(text, count, sizeof text), want) << std::string(text, n);
        }
    }
}

// The tag walk written plainly: outside a tag '<' opens one; inside, '>' closes it and '<' is
// an error; tags opening with "<!" or "<?" are dropped; every line feed passed counts.
struct WalkResult {
    // found says a tag was closed; start and length give that tag with its brackets; lines counts
    // the line feeds passed; log holds the messages in order.
    bool found;
    std::size_t start, length;
    int lines;
    std::vector<std::string> log;
};

WalkResult referenceWalk(const char* text, std::size_t n) {
    WalkResult w{false, 0, 0, 0, {}};
    // lt is where the open tag's '<' stands, or n when no tag is open.
    std::size_t lt = n; // none open
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        // A line feed is counted whether or not a tag is open, and it neither opens nor closes
        // one.
        if (c == '\n') {
            ++w.lines;
        } else if (lt == n) {
            lt = c == '<' ? i : n;
        } else if (c == '<') {
            w.log.push_back(kNoEnd);
            break;
        } else if (c == '>') {
            // lt + 1 is at most i, so this read stays inside the text. A tag opened by "<!" or
            // "<?" is dropped once it closes, and the search continues.
            if (text[lt + 1] == '!' || text[lt + 1] == '?') {
                lt = n;
                continue;
            }
            w.found = true;
            w.start = lt;
            w.length = i - lt + 1;
            return w;
        }
    }
    // Reaching the end of the text without a closed tag logs the bad-tag message.
    w.log.push_back(kBadTag);
    return w;
}

TEST(Scanner, TagWalkAgreesWithThePlainWalk) {
    // '<', '>' and the line feed appear twice, so they are drawn more often among the 'x' filler.
    const char alphabet[] = "<<>>!?\n\n a/";
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 200000; ++round) {
        char text[70];
        std::size_t n = 1 + next() % sizeof text;
        for (std::size_t i = 0; i < n; ++i) {
            text[i] = next() % 3 != 0 ? 'x' : alphabet[next() % (sizeof alphabet - 1)];
        }
        std::string shown(text, n);
        WalkResult want = referenceWalk(text, n);
        std::vector<std::string> log;
        {
            vorn::xml::ParseContext ctx;
            TagSpan tag;
            bool found = findNextTag(ctx, text, n, &tag);
            ASSERT_EQ(found, want.found) << shown;
            // The context counts lines from 1, so ctx.line - 1 is the number of line feeds walked.
            ASSERT_EQ(ctx.line - 1, want.lines) << shown;
            if (found) {
                ASSERT_EQ(tag.start, text + want.start) << shown;
                ASSERT_EQ(tag.length, want.length) << shown;
                ASSERT_EQ(tag.after, tag.start + tag.length) << shown;
            }
            for (const vorn::xml::ParseMessage& m : ctx.result.messages) {
                log.push_back(vorn::xml::logLine(m));
            }
        }
        ASSERT_EQ(log.size(), want.log.size()) << shown;
        for (std::size_t i = 0; i < log.size(); ++i) {
            // The reader logs against the line it reached, which is 1 plus the line feeds passed.
            ASSERT_EQ(log[i], line(1 + want.lines, want.log[i].c_str())) << shown;
        }
    }
}

} // namespace

namespace {

struct Outcome {
    int result;
    std::string record;
    std::vector<std::string> log;
};

// Runs one parse with the quick paths on or off and reading notes kept. The result is reduced to
// the root result, the record's bytes and one log made of messages with their paths followed by
// notes as kind, line and path.
Outcome readWith(bool quick, const std::string& text) {
    static ConfigurationRecord r;
    std::memset(&r, 0x5C, sizeof r); // what was stored before shows through
    vorn::xml::ParseOptions options;
    options.quickPaths = quick;
    options.noteReadings = true;
    vorn::xml::ParseResult read = vorn::xml::parseConfiguration(text, &r, kBuiltinSchema, options);
    std::vector<std::string> log;
    for (const vorn::xml::ParseMessage& m : read.messages) {
        log.push_back(vorn::xml::logLine(m) + m.path);
    }
    for (const vorn::xml::KindNote& n : read.readings) {
        log.push_back(std::to_string(static_cast<int>(n.kind)) + " " + std::to_string(n.line) +
                      " " + n.path);
    }
    return {read.rootType, std::string(reinterpret_cast<const char*>(r.bytes), sizeof r.bytes),
            log};
}

} // namespace

// The quick path over the common tag shapes must end exactly where the general walk ends: the
// same result, the same bytes in the record, the same log lines (with their line numbers).
TEST(Reader, QuickPathAgreesWithTheGeneralWalk) {
    const std::string working = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    const std::string channel = "<GChannel1 enabled=\"Yes\" maxTxPower=\"17\"/>";
    const std::string ssid = "<SSID>VornVoice</SSID>";
    // Every case replaces one of these exact tags, so both must be present in the working file.
    ASSERT_NE(working.find(channel), std::string::npos);
    ASSERT_NE(working.find(ssid), std::string::npos);
    std::string eleven;
    // Ten attributes, a0 to a9, put enabled in eleventh place, the first position that is not
    // read.
    for (int i = 0; i < 10; ++i) {
        eleven += " a" + std::to_string(i) + "=\"1\"";
    }
    const std::vector<std::string> channels = {
        "<GChannel1 enabled=\"No\" maxTxPower=\"5\"/>",
        "<GChannel1 maxTxPower=\"5\" enabled=\"No\"/>",
        "<GChannel1 enabled=\"No\" maxTxPower=\"5\" />",
        "<GChannel1 enabled=\"No\" 'maxTxPower=\"5\"/>",
        "<GChannel1 enabled=\"No\" \"maxTxPower=\"5\"/>",
        "<GChannel1 'enabled=\"No\"/>",
        "<GChannel1  enabled=\"No\"/>",
        "<GChannel1 enabled='No' maxTxPower='5'/>",
        "<GChannel1 enabled=\"\" maxTxPower=\"5\"/>",
        "<GChannel1 enabled=\"N:o\" maxTxPower=\"5\"/>",
        "<GChannel1 enabled=\"N?o\"/>",
        "<GChannel1 enabled=\"N!o\"/>",
        "<GChannel1 enabled= \"No\"/>",
        "<GChannel1 enabled =\"No\"/>",
        "<GChannel1 enabled=\"No\"maxTxPower=\"5\"/>",
        "<GChannel1 enabled=\" No\"/>",
        "<GChannel1 enabled=\"No\">",
        "<GChannel1 enabled=\"No\"></GChannel1>",
        "<GChannel1 foo=\"1\" enabled=\"No\"/>",
        "<GChannel1" + eleven + " enabled=\"No\"/>",
        "<GChannel1 en\"abled=\"x\"/>",
        "<GChannel1 enabled=\"Ye>s\"/>",
        "<GChannel1 enabled=\"No\" maxTxPower=\"5\"/ >",
        "<GChannel1 enabled=\"No\nmaxTxPower=\"5\"/>",
        "<GChannel1 enabled=\"No\" maxTxPower=\"5\"\n/>",
        "<GChannel1 enabled=\"a&amp;b\" maxTxPower=\"-3\"/>",
        "<GChannel1 enabled=\"No\" maxTxPower=\"5",
        "<GChannel1/>",
        "<GChannel2 enabled=\"No\"/>",
        "<gchannel1 enabled=\"No\"/>",
        "<x:GChannel1 enabled=\"No\"/>",
        "<GChannel1 x:enabled=\"No\"/>",
        std::string("<GChannel1 enabled=\"N\0o\"/>", 26),
    };
    const std::vector<std::string> ssids = {
        "<SSID >x</SSID>",
        "<SSID/>",
        "<SSID\n>x</SSID>",
        "<SSID a=\"1\">x</SSID>",
        "<ProfileName>x</ProfileName>",
        "<x:SSID>x</SSID>",
        "<" + std::string(49, 'S') + ">x</SSID>",
        "<" + std::string(50, 'S') + ">x</SSID>",
        "<SSID>" + std::string(40, 'x') + "</SSID>",
        "<SSID></SSID>",
        "<SSID>",
        "<SSID>x</SSIDX>",
        "<SSID>x</SSI>",
        "<SSID>x</SSID >",
        "<SSID>x\n</SSID>",
        "<SSID>x</SSID",
        "<SSID>x<//SSID>",
        "<SSID>x</WLANMode>",
    };
    std::vector<std::string> texts = {working};
    for (const std::string& c : channels) {
        texts.push_back(working);
        // The copy equals working, so the offset found in working is also the tag's offset in the
        // copy.
        texts.back().replace(working.find(channel), channel.size(), c);
    }
    for (const std::string& s : ssids) {
        texts.push_back(working);
        texts.back().replace(working.find(ssid), ssid.size(), s);
    }
    for (const char* f : {"fuzz/reader-blank-before-nul.bin", "fuzz/reader-empty-attribute.bin",
                          "golden_plain.xml", "empty_record.xml"}) {
        texts.push_back(fixture(f));
    }
    // These count the cases that bound, were refused, or logged something, and the checks at the
    // end keep the table reaching each outcome.
    int bound = 0, refused = 0, logged = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        Outcome quick = readWith(true, texts[i]);
        Outcome general = readWith(false, texts[i]);
        EXPECT_EQ(quick.result, general.result);
        EXPECT_TRUE(quick.record == general.record);
        EXPECT_EQ(quick.log, general.log);
        (quick.result == 0 ? bound : refused) += 1;
        logged += quick.log.empty() ? 0 : 1;
    }
    // The table reaches both ends: documents that bind, documents the walk refuses or logs.
    EXPECT_GT(bound, 10);
    EXPECT_GT(refused, 3);
    EXPECT_GT(logged, 10);
}

namespace {

// The readings kinder than a strict walk keep the file's value, and the parse names each by the
// attribute's full path.
TEST(Reader, LenientReadingsKeepTheValueAndAreReported) {
    // Fifty-five zeros before the digit make a value long enough to be noted as long, though it
    // still reads as 5.
    const std::string zeros(55, '0');
    const std::string channel = kAdv + "GPowerSettings/GChannel1/";
    // A note is expected only where a strict reading would differ: an empty value in last place
    // and a 5 followed by blanks give none, and in the case with both shapes only the long value
    // is noted.
    struct Case {
        const char* name;
        std::string tag;
        int32_t maxTxPower;
        std::vector<std::string> notes; // "kind line path"
    } cases[] = {
        {"a name right after a closing quote", "<GChannel1 enabled=\"No\"maxTxPower=\"5\"/>", 5,
         {"name-after-quote 7 " + channel + "maxTxPower"}},
        {"55 zeros then 5", "<GChannel1 enabled=\"No\" maxTxPower=\"" + zeros + "5\"/>", 5,
         {"long-value 7 " + channel + "maxTxPower"}},
        {"both, through the general walk",
         "<GChannel1 enabled='No'maxTxPower=\"" + zeros + "7\" />", 7,
         {"long-value 7 " + channel + "maxTxPower"}},
        {"an empty value before another attribute", "<GChannel1 enabled=\"\" maxTxPower=\"9\"/>",
         9, {"empty-value 7 " + channel + "enabled"}},
        {"an empty value last", "<GChannel1 maxTxPower=\"9\" enabled=\"\" />", 9, {}},
        {"a long value that reads the same",
         "<GChannel1 maxTxPower=\"5" + std::string(55, ' ') + "\"/>", 5,
         {}},
        {"well-formed", "<GChannel1 enabled=\"No\" maxTxPower=\"5\"/>", 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static ConfigurationRecord r;
        std::memset(&r, 0, sizeof r);
        vorn::xml::ParseOptions options;
        options.noteReadings = true;
        vorn::xml::ParseResult read = vorn::xml::parseConfiguration(
            adv("<GPowerSettings>\n" + c.tag + "\n</GPowerSettings>\n"), &r, kBuiltinSchema,
            options);
        // No case fails or logs a message: each lenient reading is only noted.
        EXPECT_EQ(read.rootType, 0);
        EXPECT_TRUE(read.messages.empty());
        std::vector<std::string> notes;
        for (const vorn::xml::KindNote& n : read.readings) {
            // Notes are mapped to the kind names used in the table; any kind not named here reads
            // as empty-value.
            const char* kind = n.kind == vorn::xml::KindReading::NameAfterQuote ? "name-after-quote"
                               : n.kind == vorn::xml::KindReading::LongAttributeValue
                                   ? "long-value"
                                   : "empty-value";
            notes.push_back(std::string(kind) + " " + std::to_string(n.line) + " " + n.path);
        }
        EXPECT_EQ(getValue<int32_t>(r, kAdv + "GPowerSettings/GChannel1/maxTxPower"),
                  c.maxTxPower);
        EXPECT_EQ(notes, c.notes);
    }
}

// What a strict reader of the phone's side makes of a tag's attributes: the scans alone, each
// name followed by the value scan from where the name ended.
std::map<std::string, std::string> strictAttributes(const std::string& tag) {
    std::map<std::string, std::string> out;
    // Scanning starts at the first blank, past the tag name; a tag without a blank has no
    // attributes.
    std::size_t blank = tag.find(' ');
    const char* p = tag.data() + (blank == std::string::npos ? tag.size() : blank);
    const char* end = tag.data() + tag.size();
    while (p < end) {
        Token name = scanAttributeName(p, static_cast<std::size_t>(end - p));
        // No name, or no position after it, ends the list.
        if (name.start == nullptr || name.next == nullptr) {
            break;
        }
        // The value scan starts where the name scan left next.
        Token value = scanAttributeValue(name.next, static_cast<std::size_t>(end - name.next));
        if (value.next == nullptr) {
            break;
        }
        out[std::string(name.start, name.length)] =
            value.start != nullptr ? std::string(value.start, value.length) : "";
        p = value.next;
    }
    return out;
}

// A configuration read with an empty attribute value before another attribute is exported so
// that a strict reader still gets the other attribute: the writer puts empty values last.
TEST(Reader, EmptyAttributeValueIsExportedSafelyForAStrictReader) {
    std::string xml = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    const std::string tag = "<GChannel1 enabled=\"Yes\" maxTxPower=\"17\"/>";
    // Traced through the scans: for enabled="", the value scan skips '=' and both quotes and takes
    // maxTxPower= up to the next quote as enabled's value. The name scan then stops at '/', so
    // maxTxPower is never found.
    xml.replace(xml.find(tag), tag.size(), "<GChannel1 enabled=\"\" maxTxPower=\"9\"/>");
    // As the file stands, a strict reader loses the 9.
    EXPECT_EQ(strictAttributes("GChannel1 enabled=\"\" maxTxPower=\"9\"/").count("maxTxPower"), 0u);
    auto record = std::make_unique<ConfigurationRecord>();
    // The document is bound, rendered back to text, packed as an export and unpacked, and the
    // unpacked text must equal the rendered one.
    ASSERT_TRUE(vorn::bindText(xml, record.get()));
    auto text = vorn::recordText(*record);
    ASSERT_TRUE(text) << text.status().message();
    auto exported = vorn::encodeStored(StoredFileKind::Export, text.value(), "");
    ASSERT_TRUE(exported);
    auto back = vorn::codec::decodeExport(exported.value().data(), exported.value().size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), text.value()); // the export carries what the writer prints
    std::size_t at = back.value().find("<GChannel1 ");
    ASSERT_NE(at, std::string::npos);
    // This is the tag's content between '<' and '>', the form strictAttributes expects, with the
    // empty value now last.
    std::string written = back.value().substr(at + 1, back.value().find('>', at) - at - 1);
    EXPECT_EQ(written, "GChannel1 maxTxPower=\"9\" enabled=\"\"/");
    // Written this way, the strict scans read maxTxPower as 9 and enabled as empty.
    auto strict = strictAttributes(written);
    EXPECT_EQ(strict["maxTxPower"], "9");
    // And it reads back as the same configuration.
    auto again = std::make_unique<ConfigurationRecord>();
    ASSERT_TRUE(vorn::bindText(back.value(), again.get()));
    // A byte-for-byte comparison of the whole records shows that moving the empty value changed
    // nothing that was bound.
    EXPECT_EQ(std::memcmp(again.get(), record.get(), sizeof *record), 0);
}

// Each message names the setting (or section) the reader was at: the path `get` and `set` use.
TEST(Reader, MessagesNameTheSettingPath) {
    // For a refused value the path ends at the element. For an unknown element it is the enclosing
    // section's path without the trailing slash, since the unknown name has no path of its own.
    struct Case {
        const char* name;
        std::string text;
        std::string path;
        std::string message;
    } cases[] = {
        {"a word off its list", wlan("<SSID>a</SSID>\n<WLANMode>Sometimes</WLANMode>\n"),
         kW1 + "WLANMode", kBadSimple},
        {"a number out of range", wlan("<SSID>a</SSID>\n<WepKeysTxKey>9</WepKeysTxKey>\n"),
         kW1 + "WepKeysTxKey", kBadSimple},
        {"a deeper section", adv("<MinimumPhyRate>6000000</MinimumPhyRate>\n<AntennaSelectionA>"
                                 "Left</AntennaSelectionA>\n"),
         kAdv + "AntennaSelectionA", kBadSimple},
        {"an unknown element", wlan("<Bogus>1</Bogus>\n"), kW1.substr(0, kW1.size() - 1),
         kNotValid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static ConfigurationRecord r;
        std::memset(&r, 0, sizeof r);
        // The default schema and options are used, and only the first message is checked.
        vorn::xml::ParseResult read = vorn::xml::parseConfiguration(c.text, &r);
        ASSERT_FALSE(read.messages.empty());
        EXPECT_EQ(read.messages[0].path, c.path);
        EXPECT_EQ(read.messages[0].text, c.message);
    }
}

// Parses in threads give each thread its own answer: line numbers, paths and records as one
// thread alone gives them.
TEST(Reader, ParsesInThreadsGiveTheSerialAnswer) {
    const std::string working = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    std::vector<std::string> texts;
    // Texts 1, 4 and so on up to 61 (21 of them) get i extra line feeds and an off-list WLANMode,
    // so each refusal names a different line. Every third text is cut to a length that differs per
    // text, and the rest stay whole.
    for (int i = 0; i < 64; ++i) {
        std::string t = working;
        if (i % 3 == 1) { // a bad value at a line that differs per text
            t.insert(t.find("<SSID>"), std::string(static_cast<std::size_t>(i), '\n'));
            const std::string mode = "<WLANMode>Auto";
            t.replace(t.find(mode), mode.size(), "<WLANMode>Never");
        } else if (i % 3 == 2) {
            t.resize(t.size() / 2 + static_cast<std::size_t>(i) * 7); // cut short
        }
        texts.push_back(std::move(t));
    }
    // Each call uses its own zeroed heap record and folds the result, every message with its path,
    // and all record bytes into one string, so any difference shows up in a single comparison.
    auto answer = [](const std::string& text) {
        auto r = std::make_unique<ConfigurationRecord>();
        std::memset(r.get(), 0, sizeof *r);
        vorn::xml::ParseResult read = vorn::xml::parseConfiguration(text, r.get());
        std::string out = std::to_string(read.rootType) + "\n";
        for (const vorn::xml::ParseMessage& m : read.messages) {
            out += vorn::xml::logLine(m) + m.path + "\n";
        }
        return out + std::string(reinterpret_cast<const char*>(r->bytes), sizeof r->bytes);
    };
    std::vector<std::string> serial;
    for (const std::string& t : texts) {
        serial.push_back(answer(t));
    }
    int withMessages = 0;
    for (const std::string& s : serial) {
        withMessages += s.find("[xmlParser]") != std::string::npos ? 1 : 0;
    }
    ASSERT_GT(withMessages, 20); // the texts really differ in what the reader says
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Thread t starts at index t + round and steps by 4, so in each round the four threads
        // parse different texts side by side, and over 20 rounds each text is parsed several
        // times.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = static_cast<std::size_t>(t + round); i < texts.size();
                     i += 4) {
                    // wrong is atomic because all four threads add to it.
                    wrong += answer(texts[i]) != serial[i] ? 1 : 0;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace

/*
 * Tests the XML writer against a built-in configuration record and a small hand-made schema. Each
 * test fills a zeroed record through the test helpers or raw byte copies, then renders it with
 * writeXmlString, writeXmlText or writeXmlDocument. It checks either the whole output or single
 * lines picked out by lineOf. Together the cases pin down indentation, number formats, entity
 * encoding by type, locale independence, and how the stream form reports write failures.
 */
#include "xml/writer.h"

#include "test_util.h"

#include <clocale>
#include <cstdio>

using namespace testutil;

namespace {

const std::string kP1 = "ProfileSettings/Profile1/";
const std::string kAdv = kP1 + "WLANSettings/AdvancedWLANSettings/";

// Returns the whole line that holds the first "<tag", or "" when the tag is absent. When the tag
// is on the first line, rfind returns npos and adding 1 wraps to 0, so the line starts at offset
// 0. The substring runs to the next newline, or to the end of the text when there is none.
std::string lineOf(const std::string& text, const std::string& tag) {
    std::size_t at = text.find("<" + tag);
    if (at == std::string::npos) {
        return "";
    }
    std::size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

TEST(Writer, ZeroRecordMatchesReviewedFile) {
    // The record has static storage, not stack storage, and is zero-initialised once. Each test
    // has its own record, so values never carry over between tests.
    static ConfigurationRecord record{};
    std::string text = writeXmlString(rootList(), kRootName, &record);
    EXPECT_EQ(text, fixture("empty_record.xml"));
}

// Each type has its own text form. A uint32 address is written most significant byte first:
// 0x0A010203 gives 10.1.2.3. A double is written with six decimals: 7.9 gives 7.900000.
// Indentation is four spaces per level: RemotePort sits two levels below the root and gets 8
// spaces, and IPAddress sits four levels down and gets 16.
TEST(Writer, ValuesByType) {
    static ConfigurationRecord r{};
    setValue<uint16_t>(r, "TraceSettings/RemotePort", 514);
    setValue<uint32_t>(r, kP1 + "NetworkSettings/IPAddress", 0x0A010203u);
    setValue<uint32_t>(r, kP1 + "NetworkSettings/SubnetMask", 0xFFFFFF00u);
    setValue<double>(r, kAdv + "SurplusBandwidth", 7.9);
    setValue<int32_t>(r, kAdv + "MinimumPhyRate", 54000000);
    setValue<int32_t>(r, "version", -7);
    setValue<int32_t>(r, kAdv + "GPowerSettings/GChannel3/maxTxPower", 17);
    setText(r, kAdv + "GPowerSettings/GChannel3/enabled", "Yes");
    setText(r, kP1 + "WLANSettings/WLANMode", "Auto, signal strength (RSSI)");

    std::string text = writeXmlString(rootList(), kRootName, &r);
    EXPECT_EQ(lineOf(text, "RemotePort"), "        <RemotePort>514</RemotePort>");
    EXPECT_EQ(lineOf(text, "IPAddress"), "                <IPAddress>10.1.2.3</IPAddress>");
    EXPECT_EQ(lineOf(text, "SubnetMask"), "                <SubnetMask>255.255.255.0</SubnetMask>");
    EXPECT_EQ(lineOf(text, "SurplusBandwidth"),
              "                    <SurplusBandwidth>7.900000</SurplusBandwidth>");
    EXPECT_EQ(lineOf(text, "MinimumPhyRate"),
              "                    <MinimumPhyRate>54000000</MinimumPhyRate>");
    // "version" comes out as an attribute of the root start tag, not as a child element.
    EXPECT_EQ(lineOf(text, "ZolvoVornPhoneConfig"), "<ZolvoVornPhoneConfig version=\"-7\">");
    // GChannel3's two values are written as attributes of one self-closing tag, with enabled
    // before maxTxPower.
    EXPECT_EQ(lineOf(text, "GChannel3"),
              "                        <GChannel3 enabled=\"Yes\" maxTxPower=\"17\"/>");
    EXPECT_EQ(lineOf(text, "WLANMode"),
              "                <WLANMode>Auto, signal strength (RSSI)</WLANMode>");
}

// Whether &, <, >, " and ' become entities depends on the element, not on the text. ProfileName,
// Password and the enabled attribute are encoded. CustomName1, TitleText1 and ProfileNumber are
// written byte for byte.
TEST(Writer, EntitiesEncodedForTextTypesOnly) {
    static ConfigurationRecord r{};
    setText(r, kP1 + "ProfileName", "a&b<c>\"d'");
    setText(r, kP1 + "WLANSettings/Password", "&&");
    setText(r, "WavelinkSettings/CustomName1", "a&b<c>");
    setText(r, kP1 + "WLANSettings/TitleText1", "x<y&z");
    setText(r, kP1 + "ProfileNumber", "<1>");
    setText(r, kAdv + "GPowerSettings/GChannel1/enabled", "\"&");
    std::string text = writeXmlString(rootList(), kRootName, &r);
    EXPECT_EQ(lineOf(text, "ProfileName"),
              "            <ProfileName>a&amp;b&lt;c&gt;&quot;d&apos;</ProfileName>");
    EXPECT_EQ(lineOf(text, "Password"), "                <Password>&amp;&amp;</Password>");
    EXPECT_EQ(lineOf(text, "CustomName1"), "        <CustomName1>a&b<c></CustomName1>");
    EXPECT_EQ(lineOf(text, "TitleText1"), "                <TitleText1>x<y&z</TitleText1>");
    EXPECT_EQ(lineOf(text, "ProfileNumber"), "            <ProfileNumber><1></ProfileNumber>");
    // The trailing space in the search stops lineOf at GChannel1's own tag rather than at a tag
    // whose name only begins with GChannel1. maxTxPower is 0 because the record is zeroed.
    EXPECT_EQ(lineOf(text, "GChannel1 "),
              "                        <GChannel1 enabled=\"&quot;&amp;\" maxTxPower=\"0\"/>");
}

TEST(Writer, HighBytesAndFullFieldsWrittenAsStored) {
    static ConfigurationRecord r{};
    // 32 bytes, each 0xE9, fill the SSID with no terminating zero. The expected line holds the
    // same bytes unchanged.
    std::string ssid(32, '\xE9');
    setText(r, kP1 + "WLANSettings/SSID", ssid);
    // A ProfileNumber filling its own bytes stops before ProfileName's first byte.
    std::memset(r.bytes + 0, '9', 10);
    r.bytes[10] = 'N';
    std::string text = writeXmlString(rootList(), kRootName, &r);
    EXPECT_EQ(lineOf(text, "SSID"), "                <SSID>" + ssid + "</SSID>");
    // Bytes 0 to 9 are all '9' and byte 10 is 'N'. The expected value has nine '9's and no 'N', so
    // the writer's reading of the field ends before byte 10.
    EXPECT_EQ(lineOf(text, "ProfileNumber"),
              "            <ProfileNumber>999999999</ProfileNumber>");
}

TEST(Writer, NumbersIgnoreTheProcessLocale) {
    // A German locale writes a decimal comma. The test is skipped where that locale is not
    // installed.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 locale not generated";
    }
    static ConfigurationRecord r{};
    setValue<double>(r, kAdv + "SurplusBandwidth", 2.5);
    setValue<int32_t>(r, kAdv + "MinimumPhyRate", 11000000);
    std::string text = writeXmlString(rootList(), kRootName, &r);
    // The C locale is restored before the checks run, so later tests run under it whatever these
    // checks find.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(lineOf(text, "SurplusBandwidth"),
              "                    <SurplusBandwidth>2.500000</SurplusBandwidth>");
    EXPECT_EQ(lineOf(text, "MinimumPhyRate"),
              "                    <MinimumPhyRate>11000000</MinimumPhyRate>");
}

// A small schema with the types the built-in one does not use.
const SchemaElement kOddList[] = {
    {"h", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_HEX, -1, 1, 0, 4, 0},
    {"l", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_LONG, -1, 1, 0, 4, 4},
    {"s", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_SHORT, -1, 1, 0, 2, 8},
    {"b", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_BYTE, -1, 1, 0, 1, 10},
    {"t", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_BOOLEAN, -1, 1, 0, 4, 12},
    {"u", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_USHORT, -1, 1, 0, 2, 16},
    {"d", "", "", eXML_SCHEMA_ELEMENT, eXML_DATA_TYPE_DOUBLE, -1, 1, 0, 8, 24},
    {nullptr, nullptr, nullptr, eXML_SCHEMA_UNKNOWN, eXML_DATA_TYPE_UNDEFINED, 0, 0, 0, 0, 0},
};
// Maps the type name "Odd" to kOddList. The row of null pointers ends the table, just as the
// all-null row ends kOddList. In kOddList, the last two numbers of each row match the byte sizes
// and offsets the next test copies its values to.
const ComplexTypeEntry kOddTypes[] = {{"Odd", kOddList}, {nullptr, nullptr}};

TEST(Writer, HexLongShortByteFormats) {
    static ConfigurationRecord r{};
    uint32_t hex = 0xDEADBEEFu;
    // INT32_MIN is spelled as -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int.
    int32_t lng = -2147483647 - 1;
    int16_t sh = -32768;
    uint16_t us = 65535;
    double d = -1.25;
    std::memcpy(r.bytes, &hex, 4);
    std::memcpy(r.bytes + 4, &lng, 4);
    std::memcpy(r.bytes + 8, &sh, 2);
    // 0x80 in a BYTE field prints as -128, so the type is read as signed. HEX prints in upper case
    // with no prefix.
    r.bytes[10] = 0x80;
    r.bytes[12] = 1;
    std::memcpy(r.bytes + 16, &us, 2);
    std::memcpy(r.bytes + 24, &d, 8);
    std::string out;
    writeXmlText(out, Schema{kOddTypes, kSimpleTypes, kEnumEntries}, kOddList, "Odd", &r);
    EXPECT_EQ(out,
              "<Odd>\n    <h>DEADBEEF</h>\n    <l>-2147483648</l>\n    <s>-32768</s>\n"
              "    <b>-128</b>\n    <t>1</t>\n    <u>65535</u>\n    <d>-1.250000</d>\n</Odd>\n");
}

TEST(Writer, StreamFormWritesTheSameBytesFromTheStart) {
    static ConfigurationRecord r{};
    setText(r, kP1 + "WLANSettings/SSID", "Lab");
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The file first holds other text. The writer must start its output at offset 0, and the test
    // compares only as many bytes as the string form produces.
    ASSERT_EQ(std::fputs("garbage that the writer must overwrite", f), 1);
    ASSERT_TRUE(writeXmlDocument(f, rootList(), kRootName, &r));
    // The flush must come before the rewind and read, so the written bytes are in the file when
    // they are read back.
    ASSERT_EQ(std::fflush(f), 0);
    std::string expected = writeXmlString(rootList(), kRootName, &r);
    std::rewind(f);
    std::string got(expected.size(), '\0');
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    EXPECT_EQ(got, expected);
    std::fclose(f);
}

TEST(Writer, FullDeviceIsReported) {
    // Every write to /dev/full fails with "no space", so the document writer must report failure.
    // A null stream must be refused as well.
    FILE* f = std::fopen("/dev/full", "wb");
    if (f == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    static ConfigurationRecord r{};
    EXPECT_FALSE(writeXmlDocument(f, rootList(), kRootName, &r));
    std::fclose(f);
    EXPECT_FALSE(writeXmlDocument(nullptr, rootList(), kRootName, &r));
}

} // namespace

// Per-phone settings from the columns of a bulk list: CSV texts to files, refusals and
// warnings, through the one engine.
#include "app/bulk_export.h"
#include "app/field_model.h"
#include "app/files.h"
#include "app/record_text.h"
#include "test_util.h"

#include <algorithm>
#include <map>
#include <memory>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const std::string kP1 = "ProfileSettings/Profile1/";
const std::string kIp = kP1 + "NetworkSettings/IPAddress";
const std::string kMask = kP1 + "NetworkSettings/SubnetMask";
const std::string kDhcp = kP1 + "NetworkSettings/DHCPEnabled";
const std::string kSsid = kP1 + "WLANSettings/SSID";
const std::string kIp2 = "ProfileSettings/Profile2/NetworkSettings/IPAddress";
const std::string kDhcp2 = "ProfileSettings/Profile2/NetworkSettings/DHCPEnabled";
const std::string kUser = kP1 + "WLANSettings/Username";
const std::string kPass = kP1 + "WLANSettings/Password";

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/vornbd-columns-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directory(dir_ / "out");
    }
    ~TempDir() { fs::remove_all(dir_); }
    fs::path file(const std::string& name) const { return dir_ / name; }
    fs::path out() const { return dir_ / "out"; }

  private:
    fs::path dir_;
};

std::unique_ptr<ConfigurationRecord> baseRecord() {
    auto record = std::make_unique<ConfigurationRecord>();
    std::string xml = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    EXPECT_TRUE(vorn::bindText(xml, record.get()));
    return record;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != ".vornbd.lock") { // the folder's lock, never an export
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The settings an export file holds.
std::unique_ptr<ConfigurationRecord> phoneOf(const fs::path& file) {
    std::string bytes = readFile(file.string());
    auto text = vorn::decodeStored(bytes, {});
    EXPECT_TRUE(text) << file;
    auto record = std::make_unique<ConfigurationRecord>();
    if (text) {
        EXPECT_TRUE(vorn::bindText(text.value().xml, record.get()));
    }
    return record;
}

std::string valueOf(const ConfigurationRecord& r, const std::string& path) {
    return vorn::fieldValueText(*vorn::findField(path), r);
}

struct Outcome {
    BulkCsvReader::OpenResult open = BulkCsvReader::OpenResult::Ok;
    std::string columnError;
    std::string headerError;
    std::string encoding; // how the rows were decoded
    BulkRunResult run;
};

// `settings`: path=value pairs set in the configuration before the run.
Outcome runList(const TempDir& dir, const std::string& csv, const CsvOptions& options = {},
                int jobs = 2, const std::map<std::string, std::string>& settings = {}) {
    {
        std::ofstream f(dir.file("list.csv"), std::ios::binary);
        f << csv;
    }
    auto base = baseRecord();
    for (const auto& [path, value] : settings) {
        EXPECT_TRUE(vorn::storeFieldText(*vorn::findField(path), base.get(), value)) << path;
    }
    Outcome o;
    BulkCsvReader reader;
    o.open = reader.open(dir.file("list.csv").string(), options);
    o.columnError = reader.columnError();
    o.headerError = reader.headerError();
    if (o.open != BulkCsvReader::OpenResult::Ok) {
        return o;
    }
    BulkRunOptions run;
    run.folder = dir.out();
    run.jobs = jobs;
    vorn::Status s = runBulkExport(*base, reader, run, &o.run);
    EXPECT_TRUE(s) << s.message();
    o.encoding = reader.encodingName();
    return o;
}

std::vector<std::string> refusals(const BulkRunResult& r) {
    std::vector<std::string> out;
    for (const BulkRowFailure& f : r.failures) {
        out.push_back(std::to_string(f.line) + " " + f.reason);
    }
    return out;
}

std::vector<std::string> warnings(const BulkRunResult& r) {
    std::vector<std::string> out;
    for (const BulkRowWarning& w : r.warnings) {
        out.push_back(std::to_string(w.line) + " " + w.mac + " " + w.text);
    }
    return out;
}

TEST(BulkColumns, CsvTextsToFilesRefusalsAndWarnings) {
    const std::string head = "MAC,Username,Password,";
    const std::string dhcpWarning =
        kIp + " is set while " + kDhcp + " is Yes: the phone takes its address from DHCP";
    const std::string dhcpWarning2 =
        kIp2 + " is set while " + kDhcp2 + " is Yes: the phone takes its address from DHCP";
    struct Case {
        const char* name;
        std::string csv;
        std::map<std::string, std::map<std::string, std::string>> files; // name -> path -> value
        std::vector<std::string> refused;                                // "line reason"
        std::vector<std::string> warned;                                 // "line mac text"
        CsvOptions options = {};
    } cases[] = {
        {"extra columns land in the right phone only; an empty cell keeps the configuration's",
         head + kIp + "," + kMask + "," + kSsid + "," + kDhcp + "\n" +
             "00146E0A1B01,alice,pw1,10.1.0.11,255.255.0.0,Site-A,No\n" +
             "00146E0A1B02,bob,pw2,10.1.0.12,,,\n" + "00146E0A1B03,carol,pw3\n",
         {{"WLAN00146E0A1B01.xml",
           {{kIp, "10.1.0.11"},
            {kMask, "255.255.0.0"},
            {kSsid, "Site-A"},
            {kDhcp, "No"},
            {kUser, "alice"},
            {kPass, "pw1"}}},
          {"WLAN00146E0A1B02.xml",
           {{kIp, "10.1.0.12"}, {kMask, ""}, {kSsid, "VornVoice"}, {kDhcp, "Yes"}}},
          {"WLAN00146E0A1B03.xml", {{kIp, ""}, {kSsid, "VornVoice"}, {kUser, "carol"}}}},
         {},
         {"3 00146E0A1B02 " + dhcpWarning}},
        {"a bad value refuses only its row, with the field's message",
         head + kIp + "," + kSsid + "\n" + "00146E0A1B01,a,p,10.1.2,S1\n" +
             "00146E0A1B02,b,p,0.1.2.3,S2\n" + "00146E0A1B03,c,p,," + std::string(33, 's') + "\n" +
             "00146E0A1B04,d,p,,S4\n",
         {{"WLAN00146E0A1B04.xml", {{kSsid, "S4"}}}},
         {"2 column 4: IPAddress: \"10.1.2\" is not an address a.b.c.d",
          "3 column 4: IPAddress: The first digit of IP address must not be zero! (allowed: an "
          "address a.b.c.d whose first number is not 0, or empty for none)",
          "4 column 5: SSID must not be longer than 32 characters"},
         {}},
        {"quoted cells as spreadsheets write them",
         head + kSsid + "\n" + "00146E0A1B01,\"smith, j\",\"pa\"\"ss\",\"Lab, 2nd floor\"\n" +
             "00146E0A1B02,\"x\"y,p,S\n" + "00146E0A1B03,u,\"open,S\n" +
             "00146E0A1B04,\"\",,\"\"\n",
         {{"WLAN00146E0A1B01.xml",
           {{kUser, "smith, j"}, {kPass, "pa\"ss"}, {kSsid, "Lab, 2nd floor"}}},
          {"WLAN00146E0A1B04.xml", {{kUser, ""}, {kPass, ""}, {kSsid, "VornVoice"}}}},
         {"3 cell 2 has text after its closing quote",
          "4 cell 3 opens a quote that is not closed on its line"},
         {}},
        {"a three-column row that looks quoted is exported as written, and warned about",
         "MAC,Username,Password\n00146E0A1B01,\"smith, j\",\"pa\"\"ss\"\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "\"smith"}, {kPass, " j\",\"pa\"\"ss\""}}}},
         {},
         {"2 00146E0A1B01 the user name or password begins with '\"': it looks quoted by a "
          "spreadsheet; the quotes are exported as part of it"}},
        {"separators and letter case: one phone; the name keeps the case as written",
         "MAC,Username,Password\n00:14:6e:0A:1B:01,a,p\n00-14-6E-0A-1B-01,b,p\n"
         "00146E0A1B01,c,p\n00:14-6E-0A-1B-02,d,p\n00146E0A1B02,e\n",
         {{"WLAN00146e0A1B01.xml", {{kUser, "a"}}}, {"WLAN00146E0A1B02.xml", {{kUser, "e"}}}},
         {"3 the MAC repeats an earlier row", "4 the MAC repeats an earlier row",
          "5 the MAC is not 12 hexadecimal digits"},
         {"6 00146E0A1B02 the row has no Password cell; the password is empty"}},
        {"--mac-case upper names every file in capitals",
         "MAC,Username,Password\n00:14:6e:0a:1b:01,a,p\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "a"}}}},
         {},
         {},
         {CsvOptions::Encoding::Auto, CsvOptions::MacCase::Upper}},
        {"--mac-case lower",
         "MAC,Username,Password\n00146E0A1B01,a,p\n",
         {{"WLAN00146e0a1b01.xml", {{kUser, "a"}}}},
         {},
         {},
         {CsvOptions::Encoding::Auto, CsvOptions::MacCase::Lower}},
        {"the same static address twice in one column refuses the later row",
         head + kIp + "," + kDhcp + "\n" + "00146E0A1B01,a,p,10.1.0.5,No\n" +
             "00146E0A1B02,b,p,10.1.0.6,No\n" + "00146E0A1B03,c,p,10.1.0.5,No\n",
         {{"WLAN00146E0A1B01.xml", {{kIp, "10.1.0.5"}}},
          {"WLAN00146E0A1B02.xml", {{kIp, "10.1.0.6"}}}},
         {"4 column 4: " + kIp + " 10.1.0.5 is already given to the phone of line 2"},
         {}},
        {"a row refused for one address column does not take its other column's address",
         head + kIp + "," + kIp2 + "\n" + "00146E0A1B01,a,p,10.1.0.1,10.2.0.1\n" +
             "00146E0A1B02,b,p,10.1.0.2,10.2.0.1\n" + "00146E0A1B03,c,p,10.1.0.2,10.2.0.3\n",
         {{"WLAN00146E0A1B01.xml", {{kIp, "10.1.0.1"}, {kIp2, "10.2.0.1"}}},
          {"WLAN00146E0A1B03.xml", {{kIp, "10.1.0.2"}, {kIp2, "10.2.0.3"}}}},
         {"3 column 5: " + kIp2 + " 10.2.0.1 is already given to the phone of line 2"},
         {"2 00146E0A1B01 " + dhcpWarning, "2 00146E0A1B01 " + dhcpWarning2,
          "4 00146E0A1B03 " + dhcpWarning, "4 00146E0A1B03 " + dhcpWarning2}},
        {"a cell goes through the rule set uses: blanks alone would read back as nothing; "
         "leading blanks are kept",
         head + kSsid + "\n" + "00146E0A1B01,a,p,   \n" + "00146E0A1B02,b,p,  Lab\n",
         {{"WLAN00146E0A1B02.xml", {{kSsid, "  Lab"}}}},
         {"2 column 4: " + kSsid +
          ": the value would not read back the same (leading blanks, line breaks or characters "
          "the file cannot keep)"},
         {}},
        {"cells: fewer are empty, more are refused",
         head + kSsid + "," + kIp + "\n" + "00146E0A1B01,a,p,S1\n" +
             "00146E0A1B02,b,p,S2,10.0.0.2,extra\n",
         {{"WLAN00146E0A1B01.xml", {{kSsid, "S1"}, {kIp, ""}}}},
         {"3 the row has 6 cells; the header names 5"},
         {}},
        {"a UTF-8 list with a byte-order mark is converted; a character beyond ISO-8859-1 "
         "refuses its row",
         "\xEF\xBB\xBF" + head + kSsid + "\n" +
             "00146E0A1B01,Jos\xC3\xA9,p\xC3\xA4ss,Caf\xC3\xA9\n" +
             "00146E0A1B02,b,\xE2\x82\xAC,S\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "Jos\xE9"}, {kPass, "p\xE4ss"}, {kSsid, "Caf\xE9"}}}},
         {"3 the line holds a character beyond ISO-8859-1 (or bytes that are not UTF-8) at "
          "column 16"},
         {}},
        {"UTF-8 by option, three columns",
         "MAC,Username,Password\n00146E0A1B01,J\xC3\xBCrgen,p\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "J\xFCrgen"}}}},
         {},
         {},
         {CsvOptions::Encoding::Utf8, CsvOptions::MacCase::AsWritten}},
        {"lines of a list with columns may be 4096 bytes long",
         head + kSsid + "\n" + "00146E0A1B01,a,p,S" + std::string(4070, ' ') + "\n" +
             "00146E0A1B02,a,p,S" + std::string(4080, ' ') + "\n",
         {},
         {"2 column 4: SSID must not be longer than 32 characters",
          "3 the line is longer than 4096 characters"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Outcome o = runList(dir, c.csv, c.options);
        ASSERT_EQ(o.open, BulkCsvReader::OpenResult::Ok) << o.columnError;
        EXPECT_EQ(refusals(o.run), c.refused);
        EXPECT_EQ(warnings(o.run), c.warned);
        std::vector<std::string> expected;
        for (const auto& [name, values] : c.files) {
            expected.push_back(name);
        }
        ASSERT_EQ(filesIn(dir.out()), expected);
        for (const auto& [name, values] : c.files) {
            auto phone = phoneOf(dir.out() / name);
            for (const auto& [path, value] : values) {
                EXPECT_EQ(valueOf(*phone, path), value) << name << " " << path;
            }
        }
    }
}

TEST(BulkColumns, HeadersThatRefuseTheWholeList) {
    const std::string head = "MAC,Username,Password,";
    struct Case {
        std::string header;
        BulkCsvReader::OpenResult open;
        std::string message;
    } cases[] = {
        {head + kP1 + "NetworkSettings/Nope", BulkCsvReader::OpenResult::BadColumn,
         "column 4 \"ProfileSettings/Profile1/NetworkSettings/Nope\": no such setting"},
        {head + kIp + ",ProfileSettings/Profile1", BulkCsvReader::OpenResult::BadColumn,
         "column 5 \"ProfileSettings/Profile1\": no such setting"},
        {head + "ProfileSettings/Profile2/WLANSettings/PromptMode",
         BulkCsvReader::OpenResult::BadColumn,
         "column 4 \"ProfileSettings/Profile2/WLANSettings/PromptMode\": this setting is shown, "
         "not edited"},
        {head + kIp + "," + kIp, BulkCsvReader::OpenResult::BadColumn,
         "column 5 \"" + kIp + "\": named twice"},
        {head + kPass, BulkCsvReader::OpenResult::BadColumn,
         "column 4 \"" + kPass + "\": the Password column already sets it"},
        {head, BulkCsvReader::OpenResult::BadColumn, "column 4 \"\": no such setting"},
        {"MAC,Username,Password;" + kIp, BulkCsvReader::OpenResult::BadHeader, ""},
        {"mac,username,password," + kIp, BulkCsvReader::OpenResult::BadHeader, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TempDir dir;
        Outcome o = runList(dir, c.header + "\n00146E0A1B01,a,p,10.0.0.1\n");
        EXPECT_EQ(o.open, c.open);
        EXPECT_EQ(o.columnError, c.message);
        EXPECT_TRUE(filesIn(dir.out()).empty());
    }
}

// Lists as spreadsheets save them, written here by hand byte for byte: each is read as the user
// meant it.
TEST(BulkColumns, ListsAsSpreadsheetsSaveThem) {
    const std::string utf8Note =
        "the list has no byte-order mark but line 2 holds UTF-8: the list was read as UTF-8";
    struct Case {
        const char* name;
        std::string csv;
        std::map<std::string, std::map<std::string, std::string>> files; // name -> path -> value
        std::vector<std::string> refused;                                // "line reason"
        std::vector<std::string> warned;                                 // "line mac text"
        std::vector<std::string> notes;
        std::string encoding;
        CsvOptions options = {};
    } cases[] = {
        {"LibreOffice, UTF-8 without a byte-order mark, three columns",
         "MAC,Username,Password\n00146E0A1B01,J\xC3\xBCrgen,p\xC3\xA4ssword\n"
         "00146E0A1B02,Zo\xC3\xAB,pw\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "J\xFCrgen"}, {kPass, "p\xE4ssword"}}},
          {"WLAN00146E0A1B02.xml", {{kUser, "Zo\xEB"}}}},
         {},
         {},
         {utf8Note},
         "utf-8"},
        {"UTF-8 decided on the first non-ASCII line; a later character beyond ISO-8859-1, or a "
         "byte that is not UTF-8, refuses its row at its column",
         "MAC,Username,Password," + kSsid + "\n00146E0A1B01,a,p,Lab\n" +
             "00146E0A1B02,b,p,Caf\xC3\xA9\n00146E0A1B03,c,p,\xE2\x82\xAC\n" +
             "00146E0A1B04,d,\xE9t\xE9,S\n",
         {{"WLAN00146E0A1B01.xml", {{kSsid, "Lab"}}},
          {"WLAN00146E0A1B02.xml", {{kSsid, "Caf\xE9"}}}},
         {"4 the line holds a character beyond ISO-8859-1 (or bytes that are not UTF-8) at "
          "column 18",
          "5 the line holds a character beyond ISO-8859-1 (or bytes that are not UTF-8) at "
          "column 16"},
         {},
         {"the list has no byte-order mark but line 3 holds UTF-8: the list was read as UTF-8"},
         "utf-8"},
        {"LibreOffice, \"Quote all text cells\", with a column",
         "\"MAC\",\"Username\",\"Password\",\"" + kSsid + "\"\n" +
             "\"00146E0A1B01\",\"smith, j\",\"pa\"\"ss\",\"Lab, 2nd\"\n" +
             "\"00146E0A1B02\",\"bob\",\"pw\",\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "smith, j"}, {kPass, "pa\"ss"}, {kSsid, "Lab, 2nd"}}},
          {"WLAN00146E0A1B02.xml", {{kUser, "bob"}, {kSsid, "VornVoice"}}}},
         {},
         {},
         {},
         "iso-8859-1"},
        {"LibreOffice, \"Quote all text cells\", three columns: the rows are read quoted too",
         "\"MAC\",\"Username\",\"Password\"\n\"00146E0A1B01\",\"smith, j\",\"pa,ss\"\n"
         "\"00146E0A1B02\",\"x\",\"y\",\"z\"\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "smith, j"}, {kPass, "pa,ss"}}}},
         {"3 the row has 4 cells; the header names 3"},
         {},
         {},
         "iso-8859-1"},
        {"Excel, \"CSV UTF-8\": a byte-order mark and CR LF",
         "\xEF\xBB\xBFMAC,Username,Password\r\n00146E0A1B01,J\xC3\xBCrgen,x\r\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "J\xFCrgen"}, {kPass, "x"}}}},
         {},
         {},
         {},
         "utf-8"},
        {"Excel, \"CSV\" in Windows-1252",
         "MAC,Username,Password\r\n00146E0A1B01,J\xFCrgen,p\xE4ss\r\n00146E0A1B02,Caf\xC3,x\r\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "J\xFCrgen"}, {kPass, "p\xE4ss"}}},
          {"WLAN00146E0A1B02.xml", {{kUser, "Caf\xC3"}}}},
         {},
         {},
         {},
         "iso-8859-1"},
        {"Excel in a locale with a decimal comma: ';' between the cells, three columns",
         "MAC;Username;Password\r\n00146E0A1B01;smith, j;pa;ss\r\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "smith, j"}, {kPass, "pa;ss"}}}},
         {},
         {},
         {},
         "iso-8859-1"},
        {"Excel, ';' with a column: cells quoted only when they need it",
         "MAC;Username;Password;" + kSsid + "\r\n00146E0A1B01;a,b;p;\"Lab; 2nd\"\r\n" +
             "00146E0A1B02;c;p;S,1\r\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "a,b"}, {kSsid, "Lab; 2nd"}}},
          {"WLAN00146E0A1B02.xml", {{kUser, "c"}, {kSsid, "S,1"}}}},
         {},
         {},
         {},
         "iso-8859-1"},
        {"Google Sheets: UTF-8 without a mark, CR LF, no line end after the last row",
         "MAC,Username,Password," + kSsid + "\r\n00146E0A1B01,\"smith, j\",p,Caf\xC3\xA9\r\n" +
             "00146E0A1B02,Zo\xC3\xAB,p,S",
         {{"WLAN00146E0A1B01.xml", {{kUser, "smith, j"}, {kSsid, "Caf\xE9"}}},
          {"WLAN00146E0A1B02.xml", {{kUser, "Zo\xEB"}, {kSsid, "S"}}}},
         {},
         {},
         {utf8Note},
         "utf-8"},
        {"lines of blanks and tabs are skipped and warned about; empty lines are skipped",
         "MAC,Username,Password\n\n   \n00146E0A1B01,a,p\n\t \t\n\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "a"}}}},
         {},
         {"3  the line holds only blanks or tabs; it was skipped",
          "5  the line holds only blanks or tabs; it was skipped"},
         {},
         "iso-8859-1"},
        {"credentials of blanks alone are exported as written, and warned about",
         "MAC,Username,Password\n00146E0A1B01,   ,  \n00146E0A1B02, a, b\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, ""}, {kPass, ""}}},
          {"WLAN00146E0A1B02.xml", {{kUser, " a"}, {kPass, " b"}}}},
         {},
         {"2 00146E0A1B01 the user name is only blanks: it is exported so, and reads back as "
          "empty",
          "2 00146E0A1B01 the password is only blanks: it is exported so, and reads back as "
          "empty"},
         {},
         "iso-8859-1"},
        {"--csv-encoding iso-8859-1 keeps the bytes as they are",
         "MAC,Username,Password\n00146E0A1B01,J\xC3\xBCrgen,p\n",
         {{"WLAN00146E0A1B01.xml", {{kUser, "J\xC3\xBCrgen"}}}},
         {},
         {},
         {},
         "iso-8859-1",
         {CsvOptions::Encoding::Latin1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Outcome o = runList(dir, c.csv, c.options);
        ASSERT_EQ(o.open, BulkCsvReader::OpenResult::Ok) << o.headerError << o.columnError;
        EXPECT_EQ(refusals(o.run), c.refused);
        EXPECT_EQ(warnings(o.run), c.warned);
        EXPECT_EQ(o.run.notes, c.notes);
        EXPECT_EQ(o.encoding, c.encoding);
        std::vector<std::string> expected;
        for (const auto& [name, values] : c.files) {
            expected.push_back(name);
        }
        ASSERT_EQ(filesIn(dir.out()), expected);
        for (const auto& [name, values] : c.files) {
            auto phone = phoneOf(dir.out() / name);
            for (const auto& [path, value] : values) {
                EXPECT_EQ(valueOf(*phone, path), value) << name << " " << path;
            }
        }
    }
}

// A first line that is not a header of ours says what was expected and what was found.
TEST(BulkColumns, HeaderRefusalsSayWhatIsWrong) {
    const std::string expected = "the first line must be exactly MAC,Username,Password (or "
                                 "MAC;Username;Password, then any setting columns)";
    struct Case {
        std::string header;
        std::string message;
        CsvOptions options = {};
    } cases[] = {
        {"MAC,Username,Password," + std::string(4100, 'x'),
         "the first line is longer than 4096 bytes, the longest a header may be"},
        {"MAC\tUsername\tPassword", expected + "; found \"MAC?Username?Password\""},
        {"\"MAC\",\"User\",\"Password\"", expected + "; found \"\"MAC\",\"User\",\"Password\"\""},
        {"MAC,Username,Password",
         expected + "; found \"MAC,Username,Password\" (the separator is ';')",
         {CsvOptions::Encoding::Auto, CsvOptions::MacCase::AsWritten, ';'}},
        {"MAC;Username,Password", expected + "; found \"MAC;Username,Password\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.substr(0, 40));
        TempDir dir;
        Outcome o = runList(dir, c.header + "\n00146E0A1B01,a,p\n", c.options);
        EXPECT_EQ(o.open, BulkCsvReader::OpenResult::BadHeader);
        EXPECT_EQ(o.headerError, c.message);
        EXPECT_TRUE(filesIn(dir.out()).empty());
    }
    // A header of 4096 bytes is still one.
    TempDir dir;
    std::string header = "MAC,Username,Password," + kSsid;
    header += "," + kP1 + "Nope" + std::string(4096 - header.size() - kP1.size() - 5, 'x');
    ASSERT_EQ(header.size(), 4096u);
    Outcome o = runList(dir, header + "\n");
    EXPECT_EQ(o.open, BulkCsvReader::OpenResult::BadColumn);
}

// Static addresses are judged on the address each phone ends up with in each enabled profile:
// its cell, else the configuration's.
TEST(BulkColumns, EffectiveStaticAddresses) {
    const std::string kEnabled2 = "ProfileSettings/Profile2/ProfileEnabled";
    const std::map<std::string, std::string> static1 = {{kDhcp, "No"}, {kIp, "10.0.0.5"}};
    auto inherit = [](const std::string& count, const std::string& address, const std::string& path,
                      const std::string& also = "") {
        return count + " inherit" + (count.ends_with(" phone") ? "s " : " ") + address +
               " with DHCP off (" + path + ")" + also +
               ": give each phone its own address in a column, or turn DHCP on";
    };
    struct Case {
        const char* name;
        std::string csv;
        std::map<std::string, std::string> settings;
        std::vector<std::string> files;
        std::vector<std::string> refused;
        std::vector<std::string> notes;
    } cases[] = {
        {"phones without a cell of their own all inherit the address: one warning, no refusal",
         "MAC,Username,Password\n00146E0A1B01,a,p\n00146E0A1B02,b,p\n00146E0A1B03,c,p\n",
         static1,
         {"WLAN00146E0A1B01.xml", "WLAN00146E0A1B02.xml", "WLAN00146E0A1B03.xml"},
         {},
         {inherit("3 phones", "10.0.0.5", kIp)}},
        {"a cell giving the address an earlier phone inherits is refused with that phone's line",
         "MAC,Username,Password," + kIp + "\n00146E0A1B01,a,p,\n00146E0A1B02,b,p,10.0.0.5\n" +
             "00146E0A1B03,c,p,10.0.0.6\n",
         static1,
         {"WLAN00146E0A1B01.xml", "WLAN00146E0A1B03.xml"},
         {"3 column 4: " + kIp +
          " 10.0.0.5 is already given to the phone of line 2 (the "
          "configuration's address, which that phone inherits)"},
         {}},
        {"a cell first, then a phone that inherits the same address: warned, with the line",
         "MAC,Username,Password," + kIp + "\n00146E0A1B01,a,p,10.0.0.5\n00146E0A1B02,b,p,\n",
         static1,
         {"WLAN00146E0A1B01.xml", "WLAN00146E0A1B02.xml"},
         {},
         {inherit("1 phone", "10.0.0.5", kIp, ", the address line 2 gives its phone")}},
        {"a phone with DHCP on in its row inherits nothing; one with DHCP off does",
         "MAC,Username,Password," + kDhcp + "," + kIp + "\n00146E0A1B01,a,p,Yes,\n" +
             "00146E0A1B02,b,p,No,\n00146E0A1B03,c,p,,10.0.0.5\n",
         static1,
         {"WLAN00146E0A1B01.xml", "WLAN00146E0A1B02.xml"},
         {"4 column 5: " + kIp +
          " 10.0.0.5 is already given to the phone of line 3 (the "
          "configuration's address, which that phone inherits)"},
         {}},
        {"a disabled profile's address is no phone's; enabled by the row, it is",
         "MAC,Username,Password," + kEnabled2 + "\n00146E0A1B01,a,p,\n00146E0A1B02,b,p,Yes\n" +
             "00146E0A1B03,c,p,Yes\n",
         {{kDhcp2, "No"}, {kIp2, "10.0.0.5"}},
         {"WLAN00146E0A1B01.xml", "WLAN00146E0A1B02.xml", "WLAN00146E0A1B03.xml"},
         {},
         {inherit("2 phones", "10.0.0.5", kIp2)}},
        {"each profile's address separately",
         "MAC,Username,Password," + kEnabled2 + "," + kIp2 + "\n00146E0A1B01,a,p,Yes,10.0.0.5\n",
         {{kDhcp, "No"}, {kIp, "10.0.0.5"}, {kDhcp2, "No"}, {kIp2, "10.0.1.5"}},
         {"WLAN00146E0A1B01.xml"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Outcome o = runList(dir, c.csv, {}, 2, c.settings);
        ASSERT_EQ(o.open, BulkCsvReader::OpenResult::Ok) << o.headerError << o.columnError;
        EXPECT_EQ(refusals(o.run), c.refused);
        EXPECT_EQ(o.run.notes, c.notes);
        EXPECT_EQ(filesIn(dir.out()), c.files);
    }
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The files of a three-column list are the bytes they always were (digests recorded before
// the columns were read).
TEST(BulkColumns, ThreeColumnListsKeepTheirBytes) {
    TempDir dir;
    Outcome o = runList(dir, fixture("bulk_three_columns.csv"));
    ASSERT_EQ(o.open, BulkCsvReader::OpenResult::Ok);
    EXPECT_TRUE(o.run.failures.empty());
    std::string digests;
    for (const std::string& name : filesIn(dir.out())) {
        digests += hex(files::fileDigest(dir.out() / name)) + "  " + name + "\n";
    }
    EXPECT_EQ(digests, fixture("bulk_three_columns.sha256"));
}

// Any number of threads makes the same files from a list with columns.
TEST(BulkColumns, SameBytesForAnyJobCount) {
    std::string csv = "MAC,Username,Password," + kIp + "," + kSsid + "\n";
    for (int i = 0; i < 60; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "00146E0A%04X,u%d,p%d,10.2.%d.%d,S%d\n", i, i, i, i / 200,
                      i % 200 + 1, i % 7);
        csv += line;
    }
    TempDir one;
    TempDir four;
    runList(one, csv, {}, 1);
    runList(four, csv, {}, 4);
    std::vector<std::string> names = filesIn(one.out());
    ASSERT_EQ(names.size(), 60u);
    ASSERT_EQ(filesIn(four.out()), names);
    for (const std::string& name : names) {
        EXPECT_EQ(readFile((one.out() / name).string()), readFile((four.out() / name).string()))
            << name;
    }
}

} // namespace

// A stopped run reports the rows done: the rows read but never made are neither counted nor
// listed as exported with a warning.
TEST(BulkColumns, StoppedRunReportsOnlyTheRowsDone) {
    std::string csv = "MAC,Username,Password," + kSsid + "\n";
    for (int i = 0; i < 400; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "0014%08X,u%d\n", i, i); // no Password cell: warned
        csv += line;
    }
    TempDir dir;
    {
        std::ofstream f(dir.file("list.csv"), std::ios::binary);
        f << csv;
    }
    auto base = baseRecord();
    BulkCsvReader reader;
    ASSERT_EQ(reader.open(dir.file("list.csv").string()), BulkCsvReader::OpenResult::Ok);
    BulkRunOptions options;
    options.folder = dir.out();
    options.jobs = 1;
    int polls = 0;
    options.cancelled = [&] { return ++polls > 300; }; // stop with rows still queued
    std::vector<long> written;
    options.rowWritten = [&](long line, const std::string&) { written.push_back(line); };
    BulkRunResult run;
    ASSERT_TRUE(runBulkExport(*base, reader, options, &run));
    EXPECT_TRUE(run.interrupted);
    EXPECT_EQ(run.rows, run.written + static_cast<long>(run.failures.size()));
    EXPECT_EQ(static_cast<long>(written.size()), run.written);
    EXPECT_EQ(run.warnings.size(), written.size());
    for (const BulkRowWarning& w : run.warnings) {
        EXPECT_NE(std::find(written.begin(), written.end(), w.line), written.end()) << w.line;
    }
    EXPECT_EQ(static_cast<long>(filesIn(dir.out()).size()), run.written);
}

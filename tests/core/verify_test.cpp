// Auditing a deployed folder: missing, stale, stray and good files, and pruning the strays.
#include "app/verify.h"

#include "app/field_model.h"
#include "app/record_text.h"
#include "test_util.h"

#include "store/cipher.h"
#include "store/transform.h"

#include <algorithm>
#include <memory>
#include <tuple>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Paths into the built-in schema; Profile1 is the profile these tests change.
const std::string kP1 = "ProfileSettings/Profile1/";
const std::string kIp = kP1 + "NetworkSettings/IPAddress";
const std::string kSsid = kP1 + "WLANSettings/SSID";

class VerifyTest : public ::testing::Test {
  protected:
    // Each test gets its own folder; "served" under it is the audited folder, and base_ is the
    // configuration bound from data/VornCfg.xml.
    void SetUp() override {
        char tmpl[] = "/tmp/vornbd-verify-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        out_ = dir_ / "served";
        fs::create_directory(out_);
        // Turns off the store's diagnostic logging for this fixture.
        setDebugLogStream(nullptr);
        base_ = std::make_unique<ConfigurationRecord>();
        std::string xml = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
        ASSERT_TRUE(vorn::bindText(xml, base_.get()));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // CSV lists go into dir_, not out_, so the audited folder holds only exported files and the
    // ones a test puts there.
    std::string list(const std::string& name, const std::string& csv) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << csv;
        return path;
    }
    // Exports every row of csv into out_ with two jobs; any failed row fails the test.
    void bulk(const ConfigurationRecord& base, const std::string& csv) {
        BulkCsvReader reader;
        ASSERT_EQ(reader.open(csv), BulkCsvReader::OpenResult::Ok);
        BulkRunOptions options;
        options.folder = out_;
        options.jobs = 2;
        BulkRunResult run;
        ASSERT_TRUE(runBulkExport(base, reader, options, &run));
        ASSERT_TRUE(run.failures.empty());
    }
    // A failed audit is recorded and yields an empty result, so the caller's checks fail instead
    // of crashing.
    vorn::VerifyResult verify(const std::string& csv, int jobs = 2) {
        BulkCsvReader reader;
        EXPECT_EQ(reader.open(csv), BulkCsvReader::OpenResult::Ok);
        vorn::VerifyOptions options;
        options.jobs = jobs;
        auto r = vorn::verifyFolder(*base_, reader, out_, options);
        EXPECT_TRUE(r) << r.status().message();
        return r ? r.take() : vorn::VerifyResult{};
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    fs::path out_;
    std::unique_ptr<ConfigurationRecord> base_;
};

// The names are indexed by the state's value, so they must follow VerifyState's enumerator order.
std::string describe(const vorn::VerifyRow& r) {
    static const char* states[] = {"match", "missing", "stale", "unreadable", "refused"};
    std::string text =
        std::to_string(r.line) + " " + r.file + " " + states[static_cast<int>(r.state)];
    for (const vorn::SettingDifference& d : r.differences) {
        text += " | " + d.path + ": " + d.expected + " <- " + d.found;
    }
    if (!r.reason.empty()) {
        text += " (" + r.reason + ")";
    }
    return text;
}

TEST_F(VerifyTest, MissingStaleStrayAndGoodFiles) {
    const std::string header = "MAC,Username,Password," + kIp + "," + kSsid + "\n";
    std::string csv =
        list("phones.csv",
             header + "00146E0A1B01,alice,pw1,10.1.0.1,Lab\n" + "00146e0a1b02,bob,pw2,10.1.0.2,\n" +
                 "00146E0A1B03,carol,pw3,10.1.0.3,\n" + "00146E0A1B04,dave,pw4,10.1.0.4,Hall\n");
    bulk(*base_, csv);
    // The phone of line 3 is missing; line 4's file was made from an older list and an older
    // configuration; line 2's file has been renamed in capitals (names are compared without
    // letter case); one phone left the list.
    fs::remove(out_ / "WLAN00146E0A1B03.xml");
    auto older = std::make_unique<ConfigurationRecord>(*base_);
    setText(*older, kP1 + "NetworkSettings/DomainName", "old.example");
    bulk(*older, list("old.csv", header + "00146E0A1B04,dave,oldpw,10.1.0.44,Hall\n" +
                                     "00146E0A1BFF,gone,pw,10.1.0.9,\n"));
    fs::rename(out_ / "WLAN00146e0a1b02.xml", out_ / "WLAN00146E0A1B02.xml");
    // Files that are never strays: the default export, a temporary, other names.
    std::ofstream(out_ / "WLANDefault.xml") << "x";
    std::ofstream(out_ / ".vornbd-1234-1.tmp") << "x";
    std::ofstream(out_ / "WLAN00146E0A1B0G.xml") << "x";
    std::ofstream(out_ / "notes.txt") << "x";

    // One thread and three must give the same rows in the same order.
    for (int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        vorn::VerifyResult r = verify(csv, jobs);
        std::vector<std::string> rows;
        for (const vorn::VerifyRow& row : r.rows) {
            rows.push_back(describe(row));
        }
        // Passwords are masked on both sides; the row still counts as a difference.
        std::vector<std::string> expected = {
            "2 WLAN00146E0A1B01.xml match",
            "3 WLAN00146E0A1B02.xml match",
            "4 WLAN00146E0A1B03.xml missing",
            "5 WLAN00146E0A1B04.xml stale"
            " | ProfileSettings/Profile1/WLANSettings/Password: ******** <- ********"
            " | ProfileSettings/Profile1/NetworkSettings/IPAddress: 10.1.0.4 <- 10.1.0.44"
            " | ProfileSettings/Profile1/NetworkSettings/DomainName:  <- old.example",
        };
        EXPECT_EQ(rows, expected);
        // The default export, the temporary, a name with a non-hex digit and notes.txt are never
        // strays.
        EXPECT_EQ(r.strays, std::vector<std::string>{"WLAN00146E0A1BFF.xml"});
        EXPECT_FALSE(r.matches());
        EXPECT_EQ(r.count(vorn::VerifyState::Match), 2);
    }

    // Pruning removes the stray and nothing else; then only the missing and stale rows differ.
    vorn::PruneResult pruned = vorn::pruneStrays(out_, verify(csv).strays);
    EXPECT_EQ(pruned.removed, std::vector<std::string>{"WLAN00146E0A1BFF.xml"});
    EXPECT_TRUE(pruned.refused.empty());
    EXPECT_FALSE(fs::exists(out_ / "WLAN00146E0A1BFF.xml"));
    EXPECT_TRUE(fs::exists(out_ / "WLANDefault.xml"));
    EXPECT_TRUE(fs::exists(out_ / ".vornbd-1234-1.tmp"));
    EXPECT_TRUE(verify(csv).strays.empty());

    // A new bulk run mends the folder: it matches.
    bulk(*base_, csv);
    fs::remove(out_ / "WLAN00146e0a1b02.xml"); // bulk wrote its own spelling beside the capitals
    vorn::VerifyResult mended = verify(csv);
    EXPECT_TRUE(mended.matches());
    EXPECT_EQ(mended.count(vorn::VerifyState::Match), 4);
}

TEST_F(VerifyTest, RefusedRowsUnreadableFilesAndCaseVariants) {
    std::string csv =
        list("phones.csv", "MAC,Username,Password," + kIp + "\n" + "00146E0A1B01,a,p,10.1.2\n" +
                               "00146E0A1B02,b,p,\n" + "00146E0A1B03,c,p,\n");
    std::ofstream(out_ / "WLAN00146E0A1B01.xml") << "left from before";
    std::ofstream(out_ / "WLAN00146E0A1B02.xml") << "not an export file";
    bulk(*base_, list("good.csv", "MAC,Username,Password\n00146E0A1B03,c,p\n"));
    // The same content under a second spelling of the name, lower-case letters and .XML extension.
    fs::copy_file(out_ / "WLAN00146E0A1B03.xml", out_ / "wlan00146e0a1b03.XML");
    vorn::VerifyResult r = verify(csv);
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0].state, vorn::VerifyState::Refused);
    EXPECT_EQ(r.rows[0].reason, "column 4: IPAddress: \"10.1.2\" is not an address a.b.c.d");
    EXPECT_EQ(r.rows[1].state, vorn::VerifyState::Unreadable);
    EXPECT_EQ(r.rows[2].state, vorn::VerifyState::Match);
    EXPECT_EQ(r.rows[2].file, "WLAN00146E0A1B03.xml");
    // A refused row's file is not a stray (its row is there); a second spelling is.
    EXPECT_EQ(r.strays, std::vector<std::string>{"wlan00146e0a1b03.XML"});
    EXPECT_FALSE(r.matches());
}

TEST_F(VerifyTest, PruneNeverGoesThroughALink) {
    fs::path outside = dir_ / "outside.xml";
    std::ofstream(outside) << "keep me";
    // A link inside the folder that points outside it.
    fs::create_symlink(outside, out_ / "WLAN00146E0A1B09.xml");
    fs::create_directory(out_ / "WLAN00146E0A1B08.xml");
    // The refused list keeps the order of the names passed in.
    vorn::PruneResult pruned = vorn::pruneStrays(
        out_, {"WLAN00146E0A1B09.xml", "WLAN00146E0A1B08.xml", "../outside.xml", "WLAN.xml"});
    // The user's own link goes, never what it points to; a folder stays; other names are refused.
    EXPECT_EQ(pruned.removed, std::vector<std::string>{"WLAN00146E0A1B09.xml"});
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(readFile(outside.string()), "keep me");
    ASSERT_EQ(pruned.refused.size(), 3u);
    EXPECT_EQ(pruned.refused[0].name, "WLAN00146E0A1B08.xml");
    EXPECT_EQ(pruned.refused[0].reason, "not a regular file; left as it is");
    EXPECT_EQ(pruned.refused[1].reason, "not the name of a phone's file");
    EXPECT_EQ(pruned.refused[2].reason, "not the name of a phone's file");
    EXPECT_TRUE(fs::is_directory(out_ / "WLAN00146E0A1B08.xml"));
}

// Threads start only for a batch of more than kVerifyThreadThreshold rows; on both sides of it the
// answer is the one thread's answer, with the reader's lines kept on the row they concern.
TEST_F(VerifyTest, ThreadsStartPastTheThresholdWithTheSameAnswer) {
    // Builds threshold+1 rows, numbered 0 to threshold.
    const int threshold = static_cast<int>(vorn::kVerifyThreadThreshold);
    std::string all = "MAC,Username,Password\n";
    char mac[13];
    for (int i = 0; i <= threshold; ++i) {
        // "0014" plus eight hex digits is 12 characters; 13 leaves room for the terminator.
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        all += std::string(mac) + ",u" + std::to_string(i) + ",p\n";
    }
    bulk(*base_, list("all.csv", all));
    // Every file stale; every seventh one decodes but holds no configuration, its reader line
    // at a line of its own.
    std::string xml = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    std::string changed = xml;
    // Both words have 9 letters, so the text keeps its length and every file differs from the
    // base.
    changed.replace(changed.find("VornVoice"), 9, "Elsewhere");
    for (int i = 0; i <= threshold; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        std::string text = changed;
        // Rows 0, 7, 14 and so on get i extra newlines before <SSID> and a WLANMode value the
        // parser rejects.
        if (i % 7 == 0) {
            text.insert(text.find("<SSID>"), std::string(static_cast<std::size_t>(i), '\n'));
            text.replace(text.find("<WLANMode>Auto"), 14, "<WLANMode>Never");
        }
        std::vector<unsigned char> bytes;
        ASSERT_EQ(makeExportFile(text, &bytes), 0);
        std::ofstream(out_ / ("WLAN" + std::string(mac) + ".xml"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Cuts off the final row, leaving exactly threshold rows.
    std::string below = all.substr(0, all.rfind('\n', all.size() - 2) + 1); // threshold rows
    for (const auto& [name, csv, threads] :
         {std::tuple{"at the threshold", below, 1}, std::tuple{"one past it", all, 4}}) {
        SCOPED_TRACE(name);
        std::string path = list("rows.csv", csv);
        vorn::VerifyResult one = verify(path, 1);
        vorn::VerifyResult many = verify(path, 4);
        EXPECT_EQ(one.threads, 1);
        EXPECT_EQ(many.threads, threads);
        ASSERT_EQ(one.rows.size(), many.rows.size());
        int unreadable = 0;
        for (std::size_t i = 0; i < one.rows.size(); ++i) {
            ASSERT_EQ(describe(one.rows[i]), describe(many.rows[i]));
            ASSERT_EQ(one.rows[i].log, many.rows[i].log);
            if (one.rows[i].state == vorn::VerifyState::Unreadable) {
                ++unreadable;
                ASSERT_EQ(one.rows[i].log.size(), 1u);
                // The line counts the newlines put in before the bad value.
                EXPECT_EQ(one.rows[i].log[0],
                          "[xmlParser]:Line " + std::to_string(9 + 7 * (unreadable - 1)) +
                              ", The DI element (simple type) value doesn't meet with XML "
                              "schema!\n");
            } else {
                ASSERT_EQ(one.rows[i].state, vorn::VerifyState::Stale) << describe(one.rows[i]);
                EXPECT_TRUE(one.rows[i].log.empty());
            }
        }
        // The multiples of 7 among 0 to n-1 number (n+6)/7, e.g. n=15 gives 3 (rows 0, 7, 14).
        EXPECT_EQ(unreadable, (static_cast<int>(one.rows.size()) + 6) / 7);
    }
}

} // namespace

// The bulk CSV list read from hostile bytes: every row a line of its own, every refusal with its
// line, nothing of a password in what is echoed, read errors seen as errors.
#include "app/bulk_csv.h"
#include "failing_new.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class CsvFile {
  public:
    explicit CsvFile(const std::string& bytes) {
        char tmpl[] = "/tmp/vornbd-csv-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream(path(), std::ios::binary) << bytes;
    }
    ~CsvFile() { fs::remove_all(dir_); }
    std::string path() const { return (dir_ / "list.csv").string(); }

  private:
    fs::path dir_;
};

// One entry as the callers see it: "line mac: user/password" or "line mac: refusal".
std::string describe(const CsvEntry& e) {
    std::string text = std::to_string(e.line) + " " + e.macText + ": ";
    if (!e.refusal.empty()) {
        return text + e.refusal;
    }
    return text + e.row.username + "/" + e.row.password;
}

TEST(BulkCsvReader, HostileBytesToRowsAndRefusals) {
    const std::string header = "MAC,Username,Password\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> entries;
        long failAt = -1;  // the test hook's read error after this many bytes
        long failedAt = 0; // the line the read error is reported at (0: no error)
    } cases[] = {
        {"a NUL is a character of its line, never its end",
         header + "00146E0A1B01,alice\0x,pw\n"s + "00146E0A1B02,bob,pw2\n",
         {"2 00146E0A1B01: the line holds the control character 0x00 at column 19",
          "3 00146E0A1B02: bob/pw2"}},
        {"a bare CR inside a line refuses the row instead of joining two",
         header + "00146E0A1B01,a,pw\r00146E0A1B02,b,pw2\n",
         {"2 00146E0A1B01: the line holds the control character 0x0D at column 18"}},
        {"other control bytes refuse the row",
         header + "00146E0A1B01,a\x01,pw\n" + "00146E0A1B02,b,p\x1Fw\r\n" + "00146E0A1B03,c,d\n",
         {"2 00146E0A1B01: the line holds the control character 0x01 at column 15",
          "3 00146E0A1B02: the line holds the control character 0x1F at column 17",
          "4 00146E0A1B03: c/d"}},
        {"a list with bare CR line ends is read as lines",
         "MAC,Username,Password\r00146E0A1B01,a,pw\r\r00146E0A1B02,b,pw2\r00146E0A1B03,c,d",
         {"2 00146E0A1B01: a/pw", "4 00146E0A1B02: b/pw2", "5 00146E0A1B03: c/d"}},
        {"a tab-separated row echoes no password",
         header + "00146E0A1B01\talice\tsecret\n",
         {"2 00146E0A1B01: the line holds the control character 0x09 at column 13"}},
        {"a semicolon-separated row echoes no password",
         header + "00146E0A1B01;alice;secret\n" + "0014;6E0A1B01,a,b\n",
         {"2 00146E0A1B01: the MAC is not 12 hexadecimal digits",
          "3 0014: the MAC is not 12 hexadecimal digits"}},
        {"at most 17 characters of hexadecimal digits, colons and dashes are echoed",
         header + "00:14:6E:0A:1B:01:99,u,p\n" + "00-14-6E-0A-1B-01,u,p\n" + "../secret,u,p\n" +
             "00146E0A1B0G,u,p\n",
         {"2 00:14:6E:0A:1B:01: the MAC is not 12 hexadecimal digits", "3 00-14-6E-0A-1B-01: u/p",
          "4 : the MAC is not 12 hexadecimal digits",
          "5 00146E0A1B0: the MAC is not 12 hexadecimal digits"}},
        {"a long line is measured with its NUL bytes",
         header + "00146E0A1B01,u,\0"s + std::string(190, 'p') + "\n" + "00146E0A1B02,v,w\n",
         {"2 00146E0A1B01: the line is longer than 199 characters", "3 00146E0A1B02: v/w"}},
        {"a read error ends the list as an error at the line reached",
         header + "00146E0A1B01,a,pw\n" + "00146E0A1B02,b,pw2\n" + "00146E0A1B03,c,pw3\n",
         {"2 00146E0A1B01: a/pw"},
         static_cast<long>(header.size()) + 25,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CsvFile file(c.bytes);
        testsupport::ListReadFails faults(c.failAt, EIO);
        CsvOptions options;
        options.faults = &faults;
        BulkCsvReader reader;
        ASSERT_EQ(reader.open(file.path(), options), BulkCsvReader::OpenResult::Ok);
        std::vector<std::string> seen;
        CsvEntry entry;
        while (reader.next(&entry)) {
            seen.push_back(describe(entry));
        }
        EXPECT_EQ(seen, c.entries);
        EXPECT_EQ(reader.failed(), c.failedAt != 0);
        if (c.failedAt != 0) {
            EXPECT_EQ(reader.failedLine(), c.failedAt);
            EXPECT_EQ(reader.error(), EIO);
        }
    }

    // A folder in place of the list cannot be read: an error, not a list with a bad header.
    char tmpl[] = "/tmp/vornbd-csv-XXXXXX";
    fs::path folder = ::mkdtemp(tmpl);
    BulkCsvReader reader;
    EXPECT_EQ(reader.open(folder.string()), BulkCsvReader::OpenResult::ReadError);
    EXPECT_EQ(reader.error(), EISDIR);
    fs::remove_all(folder);
}

// A list with bare CR line ends read from a pipe that hands over the header up to its CR alone
// (a writer that sends line by line): still read as lines, not refused as a whole.
TEST(BulkCsvReader, BareCrHeaderArrivingAloneThroughAPipe) {
    for (std::string header :
         {"MAC,Username,Password\r"s,
          "MAC,Username,Password,ProfileSettings/Profile1/WLANSettings/SSID\r"s}) {
        SCOPED_TRACE(header);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::string rest = header.find("SSID") != std::string::npos
                               ? "00146E0A1B01,a,pw,S\r00146E0A1B02,b,pw2,T\r"
                               : "00146E0A1B01,a,pw\r00146E0A1B02,b,pw2\r";
        std::thread writer([&] {
            EXPECT_EQ(::write(fds[1], header.data(), header.size()),
                      static_cast<ssize_t>(header.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(::write(fds[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
            ::close(fds[1]);
        });
        BulkCsvReader reader;
        EXPECT_EQ(reader.open("/dev/fd/" + std::to_string(fds[0])), BulkCsvReader::OpenResult::Ok);
        std::vector<std::string> seen;
        CsvEntry entry;
        while (reader.next(&entry)) {
            seen.push_back(describe(entry));
        }
        writer.join();
        ::close(fds[0]);
        std::vector<std::string> expected = {"2 00146E0A1B01: a/pw", "3 00146E0A1B02: b/pw2"};
        EXPECT_EQ(seen, expected);
    }
}

// 300,000 distinct MACs that all land on one slot of a multiplicative hash (the value times the
// golden-ratio constant, bits 20 and up): the set must still do linear work.
TEST(MacSet, StaysLinearOnKeysCraftedToCollide) {
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    uint64_t inverse = kGolden; // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 6; ++i) {
        inverse *= 2 - kGolden * inverse;
    }
    ASSERT_EQ(kGolden * inverse, 1u);
    constexpr uint64_t kLow40 = (uint64_t{1} << 40) - 1;
    constexpr std::size_t kCount = 300000;
    MacSet set;
    for (uint64_t r = 1; r <= kCount; ++r) {
        uint64_t key = (r * inverse) & kLow40; // key * kGolden == r modulo 2^40
        ASSERT_TRUE(set.insert(key - 1)) << r;
    }
    EXPECT_FALSE(set.insert(((7 * inverse) & kLow40) - 1));
    EXPECT_LT(set.probes(), 8 * kCount);
}

} // namespace

// The command-line tool in shared and served folders: concurrent changes, links and modes,
// read-only documents, interrupted bulk runs.
#include "../core/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Handle for one tool run started by start(); finish() must be called once per Child, since it
// reaps the process and deletes errFile.
struct Child {
    pid_t pid = -1;
    std::string errFile;
};

// Starts the tool in `cwd` with stderr to a file and no standard input or terminal.
Child start(const std::vector<std::string>& args, const fs::path& cwd,
            const std::map<std::string, std::string>& env = {}) {
    Child c;
    // The stderr file name joins this process id and a clock count so the two overlapping runs in
    // one round never share a file. It starts with ".stderr", not ".vornbd-", so temporaries()
    // never counts it.
    c.errFile = (cwd / ".stderr").string() + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Only the child (pid 0) enters the block below; the parent goes straight to return.
    c.pid = ::fork();
    if (c.pid == 0) {
        // Exit code 125 marks a failed chdir and 127 a failed execv, so finish() can tell either
        // apart from the tool's own codes.
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(125);
        }
        // Standard input and output both go to /dev/null; only stderr is kept, in errFile.
        int in = ::open("/dev/null", O_RDONLY);
        int err = ::open(c.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(in, 1);
        ::dup2(err, 2);
        ::setsid();
        // These entries are added to the inherited environment, replacing any variable of the same
        // name.
        for (const auto& [k, v] : env) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        // argv[0] is the tool path itself, followed by the args, and the list must end with
        // nullptr for execv.
        std::vector<char*> argv;
        std::string exe = VORNBD_CLI;
        argv.push_back(exe.data());
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    return c;
}

// Waits for the child; its exit status (or 128 + signal) and what it said on stderr.
std::pair<int, std::string> finish(const Child& c) {
    // A run killed by a signal reports 128 plus its number, so SIGINT (2) gives 130 and SIGTERM
    // (15) gives 143, the same as a tool that exits with those codes itself.
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    // The stderr file is read before it is removed, so it never lingers in the test folder.
    std::string err = readFile(c.errFile);
    ::unlink(c.errFile.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

// Runs the tool to completion, for steps that need no overlap or signal.
std::pair<int, std::string> runCli(const std::vector<std::string>& args, const fs::path& cwd,
                                   const std::map<std::string, std::string>& env = {}) {
    return finish(start(args, cwd, env));
}

class CliFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/vornbd-clifiles-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::copy_file(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml", dir_ / "VornCfg.xml");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Lists names in `folder` (an empty string means dir_ itself) that begin with ".vornbd-";
    // rfind(…, 0) == 0 is a prefix test.
    std::vector<std::string> temporaries(const std::string& folder) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_ / folder)) {
            std::string n = e.path().filename().string();
            if (n.rfind(".vornbd-", 0) == 0) {
                out.push_back(n);
            }
        }
        return out;
    }
    // Writes a header and `rows` rows. The MAC is "0014" plus eight hex digits, 12 characters plus
    // the terminator, so mac holds 13. Row 10 gives 00140000000A.
    void writeCsv(const std::string& name, int rows) {
        std::ofstream out(path(name));
        out << "MAC,Username,Password\n";
        char mac[13];
        for (int i = 0; i < rows; ++i) {
            std::snprintf(mac, sizeof mac, "0014%08X", i);
            out << mac << ",user" << i << ",pw" << i << "\n";
        }
    }
    fs::path dir_;
};

// Only encrypt, set and decrypt get this password; export-default and bulk run without it.
const std::map<std::string, std::string> kPw = {{"VORNBD_PASSWORD", "s3cret"}};

// Two `set` runs on one document at the same time both land.
TEST_F(CliFilesTest, ConcurrentSetsBothLand) {
    ASSERT_EQ(runCli({"encrypt", "VornCfg.xml", "doc.xml"}, dir_, kPw).first, 0);
    // Each round uses new values, e.g. round 2 sets port 1516 and SSID Floor2, so a value left
    // over from an earlier round cannot pass the check.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::string port = std::to_string(1514 + round);
        std::string ssid = "Floor" + std::to_string(round);
        // Both runs start before either is waited for, so their updates of doc.xml overlap.
        Child a = start({"set", "doc.xml", "TraceSettings/RemotePort=" + port}, dir_, kPw);
        Child b = start({"set", "doc.xml", "ProfileSettings/Profile1/WLANSettings/SSID=" + ssid},
                        dir_, kPw);
        // Both are reaped before any ASSERT can return, so no child is left running.
        auto ra = finish(a);
        auto rb = finish(b);
        ASSERT_EQ(ra.first, 0) << ra.second;
        ASSERT_EQ(rb.first, 0) << rb.second;
        // Both values are in the file.
        std::string out = path("check.xml");
        ASSERT_EQ(runCli({"decrypt", "doc.xml", "check.xml"}, dir_, kPw).first, 0);
        std::string xml = readFile(out);
        EXPECT_NE(xml.find("<RemotePort>" + port + "</RemotePort>"), std::string::npos);
        EXPECT_NE(xml.find("<SSID>" + ssid + "</SSID>"), std::string::npos);
        fs::remove(out);
    }
    // No ".vornbd-" file may remain in dir_ after the overlapping writes.
    EXPECT_TRUE(temporaries("").empty());
}

// A read-only document and a document of another user are never replaced; a link in an export
// folder is never written through; an export mode that others could write is refused.
TEST_F(CliFilesTest, FilesThatAreNotOursToReplace) {
    ASSERT_EQ(runCli({"encrypt", "VornCfg.xml", "doc.xml"}, dir_, kPw).first, 0);
    std::string before = readFile(path("doc.xml"));
    // Mode 0400 lets the owner read but not write.
    ASSERT_EQ(::chmod(path("doc.xml").c_str(), 0400), 0);
    auto r = runCli({"set", "doc.xml", "TraceSettings/RemotePort=1514"}, dir_, kPw);
    EXPECT_EQ(r.first, 1);
    EXPECT_NE(r.second.find("read-only"), std::string::npos) << r.second;
    // Decrypting a document onto itself must also fail with status 1 and leave its bytes
    // unchanged.
    r = runCli({"decrypt", "doc.xml", "doc.xml"}, dir_, kPw);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(readFile(path("doc.xml")), before);

    fs::create_directory(path("tftp"));
    {
        std::ofstream secret(path("secret.txt"));
        secret << "keep";
    }
    fs::create_symlink(path("secret.txt"), path("tftp/WLANDefault.xml"));
    // Row 10 of the CSV maps to this name, so that row meets a link.
    fs::create_symlink(path("secret.txt"), path("tftp/WLAN00140000000A.xml"));
    r = runCli({"export-default", "VornCfg.xml", "--out", "tftp"}, dir_);
    EXPECT_EQ(r.first, 1);
    EXPECT_NE(r.second.find("WLANDefault.xml: a symbolic link"), std::string::npos) << r.second;
    writeCsv("phones.csv", 12);
    r = runCli({"bulk", "VornCfg.xml", "phones.csv", "--out", "tftp"}, dir_);
    EXPECT_EQ(r.first, 1);
    // Of 12 rows, only row 10 hits the link: 11 created, 1 failed.
    EXPECT_NE(r.second.find("11 files created, 1 failed"), std::string::npos) << r.second;
    EXPECT_NE(r.second.find("WLAN00140000000A.xml: a symbolic link"), std::string::npos)
        << r.second;
    // The link target is unchanged, and the link is still a link rather than having been replaced.
    EXPECT_EQ(readFile(path("secret.txt")), "keep");
    EXPECT_TRUE(fs::is_symlink(path("tftp/WLAN00140000000A.xml")));
    EXPECT_TRUE(temporaries("tftp").empty());

    // Group-writable, other-writable, setuid, sticky, a non-octal digit and a word. Each must exit
    // 2 even though the WLANDefault.xml link is still present, which keeps a bad mode apart from
    // the file refusals that exit 1.
    for (const char* bad : {"0664", "0646", "4644", "1644", "9", "rw"}) {
        SCOPED_TRACE(bad);
        r = runCli({"export-default", "VornCfg.xml", "--out", "tftp", "--mode", bad}, dir_);
        EXPECT_EQ(r.first, 2) << r.second;
    }
    // The link is removed so the next export can create a real file.
    fs::remove(path("tftp/WLANDefault.xml"));
    r = runCli({"export-default", "VornCfg.xml", "--out", "tftp", "--mode", "0640"}, dir_);
    EXPECT_EQ(r.first, 0) << r.second;
    struct stat st {};
    ASSERT_EQ(::stat(path("tftp/WLANDefault.xml").c_str(), &st), 0);
    // The 07777 mask keeps the permission bits plus setuid, setgid and sticky, so an extra special
    // bit would fail the check.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // 0600 is accepted (exit 0) but warned about, since only the owner could read the file.
    r = runCli({"export-default", "VornCfg.xml", "--out", "tftp", "--mode", "0600"}, dir_);
    EXPECT_EQ(r.first, 0);
    EXPECT_NE(r.second.find("cannot serve"), std::string::npos) << r.second;
}

// SIGINT or SIGTERM in the middle of a long list: the run stops, leaves no temporary file,
// writes its report marked interrupted and exits 130 or 143.
TEST_F(CliFilesTest, InterruptedBulkRunStopsCleanly) {
    // 50000 rows keep the run busy long enough to be signalled partway through.
    writeCsv("phones.csv", 50000);
    fs::create_directory(path("out"));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        {
            // A stale report is planted so the check below proves the run wrote a new one.
            std::ofstream old(path("report.json"));
            old << "{\"an\": \"earlier run\"}";
        }
        Child c = start({"bulk", "VornCfg.xml", "phones.csv", "--out", "out", "--jobs", "2",
                         "--report", "report.json"},
                        dir_);
        // Wait until the run has published some files, then stop it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls until more than 600 entries exist in out; if 30 seconds pass, the signal is sent
        // anyway.
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t n = 0;
            for (auto it = fs::directory_iterator(path("out")); it != fs::directory_iterator();
                 ++it) {
                ++n;
            }
            if (n > 600) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(::kill(c.pid, signal), 0);
        auto [status, err] = finish(c);
        EXPECT_EQ(status, 128 + signal) << err;
        EXPECT_NE(err.find("interrupted after"), std::string::npos) << err;
        EXPECT_TRUE(temporaries("out").empty());
        std::string report = readFile(path("report.json"));
        EXPECT_NE(report.find("\"interrupted\": true"), std::string::npos) << report;
        // The counts are those of the rows done, and each of them is listed: rows read but
        // forgotten when the run stopped are not counted as read.
        auto count = [&](const std::string& key) {
            // The number starts key.size() + 4 characters after the match (two quotes, colon,
            // space); for example, "written": 612 yields 612, since stol stops at the comma. A
            // missing key gives -1.
            std::size_t at = report.find("\"" + key + "\": ");
            return at == std::string::npos ? -1L : std::stol(report.substr(at + key.size() + 4));
        };
        std::size_t listed = 0;
        // Each search restarts one past the last match, counting every row entry once.
        for (std::size_t at = report.find("{\"line\": "); at != std::string::npos;
             at = report.find("{\"line\": ", at + 1)) {
            ++listed;
        }
        EXPECT_GT(count("written"), 0);
        // Every row counted as read is written, refused or failed, so no row is counted without an
        // outcome.
        EXPECT_EQ(count("total_rows"), count("written") + count("refused") + count("failed"));
        EXPECT_EQ(static_cast<long>(listed), count("total_rows"));
        std::size_t files = 0;
        for (auto it = fs::directory_iterator(path("out")); it != fs::directory_iterator(); ++it) {
            ++files;
        }
        // Fewer files than rows shows the run really stopped early.
        EXPECT_LT(files, 50000u);
        // out is recreated empty so the second signal starts from scratch.
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
    }
}

} // namespace

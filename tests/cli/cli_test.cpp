// Runs the built vornbd-cli as a user would and checks its output, files and exit codes.
#include "app/document.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "xml/reader.h"
#include "xml/writer.h"

#include "../core/fake_ui.h"
#include "../core/test_util.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

// Runs the tool in `cwd` with extra environment variables; standard input is empty.
Result run(const std::vector<std::string>& args, const fs::path& cwd,
           const std::map<std::string, std::string>& env = {}) {
    char outName[] = "/tmp/vornbd-cli-out-XXXXXX";
    char errName[] = "/tmp/vornbd-cli-err-XXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(125);
        }
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::setsid(); // no controlling terminal: no password prompt can hang
        ::unsetenv("VORNBD_PASSWORD");
        for (const auto& [k, v] : env) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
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
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(outFd, 0, SEEK_SET);
    ::lseek(errFd, 0, SEEK_SET);
    r.out = drain(outFd);
    r.err = drain(errFd);
    ::close(outFd);
    ::close(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vornbd-cli-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::copy_file(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml", dir_ / "VornCfg.xml");
        setDebugLogStream(nullptr);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    Result cli(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
        return run(args, dir_, env);
    }
    void makeDocument(const std::string& name, const std::string& password) {
        Result r = cli({"encrypt", "VornCfg.xml", name}, {{"VORNBD_PASSWORD", password}});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    fs::path dir_;
};

const std::map<std::string, std::string> kPw = {{"VORNBD_PASSWORD", "s3cret"}};

TEST_F(CliTest, ShowEachKind) {
    std::string plain = readFile(path("VornCfg.xml"));
    Result r = cli({"show", "VornCfg.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain);

    makeDocument("doc.xml", "s3cret");
    r = cli({"show", "doc.xml"}, kPw);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
    r = cli({"show", "doc.xml"}, {{"VORNBD_PASSWORD", "wrong"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vornbd-cli: doc.xml: wrong password, or the document file is damaged\n");
    r = cli({"show", "doc.xml"}); // no password source and no terminal
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a password is needed"), std::string::npos);

    std::vector<unsigned char> exported;
    ASSERT_EQ(makeExportFile(plain, &exported), 0);
    std::ofstream(path("WLANDefault.xml"), std::ios::binary)
        .write(reinterpret_cast<const char*>(exported.data()),
               static_cast<std::streamsize>(exported.size()));
    r = cli({"show", "WLANDefault.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain);

    std::ofstream(path("junk.bin")) << "\x01\x02junk";
    r = cli({"show", "junk.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("expected an export file, a password-protected document file or plain "
                         "XML"),
              std::string::npos);
    r = cli({"show", "missing.xml"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(CliTest, CheckAndPrint) {
    Result r = cli({"check", "VornCfg.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = cli({"print", "VornCfg.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readFile(path("VornCfg.xml")));

    std::ofstream(path("bad.xml")) << "<ZolvoVornPhoneConfig>\n<ProfileSettings>\n<Profile1>\n"
                                      "<ProfileEnabled>Maybe</ProfileEnabled>\n";
    r = cli({"check", "bad.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[xmlParser]:Line 4, The DI element (simple type) value doesn't meet "
                         "with XML schema!\n"),
              std::string::npos);
    r = cli({"print", "bad.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::ofstream(path("usb.xml")) << "<USBSettings><DHCPEnabled>Yes</DHCPEnabled></USBSettings>";
    EXPECT_EQ(cli({"check", "usb.xml"}).status, 1);
    EXPECT_FALSE(fs::exists(path("error.txt")));
    EXPECT_FALSE(fs::exists(path("xmlError.txt")));
}

TEST_F(CliTest, SetThenGetEachKindOfField) {
    const std::string w = "ProfileSettings/Profile1/WLANSettings/";
    const std::string adv = w + "AdvancedWLANSettings/";
    struct Row {
        std::string path;
        std::string value;
        std::string shown; // what get prints afterwards
    } rows[] = {
        {w + "SSID", " Lab & <Co> ", " Lab & <Co> "},
        {w + "WLANMode", "802.11a", "802.11a"},
        {w + "WepKeysTxKey", "3", "3"},
        {w + "WepKey2Length", "40", "40"},
        {w + "PreSharedKeyValue", std::string(64, '&'), std::string(64, '&')},
        {adv + "MinimumPhyRate", "54000000", "54000000"},
        {adv + "SurplusBandwidth", "2.5", "2.500000"},
        {adv + "GPowerSettings/GChannel3/maxTxPower", "5", "5"},
        {adv + "APowerSettings/AChannel161/enabled", "No", "No"},
        {"ProfileSettings/Profile1/NetworkSettings/IPAddress", "10.1.2.3", "10.1.2.3"},
        {"ProfileSettings/Profile1/NetworkSettings/IPAddress", "", ""},
        {"TraceSettings/RemotePort", "1514", "1514"},
        {"TraceSettings/NumberOfFiles", "10", "10"},
        {"WavelinkSettings/CustomName1", "Agent7", "Agent7"},
        {"version", "2", "2"},
    };
    makeDocument("doc.xml", "s3cret");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + "=" + row.value);
        for (const char* file : {"VornCfg.xml", "doc.xml"}) {
            Result r = cli({"set", file, row.path + "=" + row.value}, kPw);
            ASSERT_EQ(r.status, 0) << r.err;
            r = cli({"get", file, row.path}, kPw);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, row.shown + "\n");
        }
    }
    // The document stayed a document under the same password.
    std::string bytes = readFile(path("doc.xml"));
    EXPECT_EQ(
        classifyStoredFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
        StoredFileKind::Document);
    EXPECT_EQ(fs::status(path("doc.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CliTest, RejectedSetChangesNothing) {
    const std::string before = readFile(path("VornCfg.xml"));
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {{"ProfileSettings/Profile1/WLANSettings/SSID=ok", "TraceSettings/RemotePort=80"},
         1,
         "vornbd-cli: RemotePort is out of range!\n"},
        {{"ProfileSettings/Profile1/WLANSettings/WepKeysTxKey=5"},
         1,
         "vornbd-cli: WepKeysTxKey: \"5\" is not one of: 1, 2, 3, 4\n"},
        {{"WavelinkSettings/CustomName2=my name"},
         1,
         "vornbd-cli: CustomName2: space is not allowed\n"},
        {{"ProfileSettings/Profile1/NetworkSettings/SubnetMask=0.255.255.0"},
         1,
         "vornbd-cli: SubnetMask: The first digit of IP address must not be zero!\n"},
        {{"ProfileSettings/Profile1/NetworkSettings/SubnetMask=1.2.3"},
         1,
         "vornbd-cli: SubnetMask: \"1.2.3\" is not an address a.b.c.d\n"},
        {{"ProfileSettings/Profile2/WLANSettings/PromptMode=Yes"},
         1,
         "vornbd-cli: ProfileSettings/Profile2/WLANSettings/PromptMode: this setting is shown, "
         "not edited\n"},
        {{"ProfileSettings/Profile1/Nope=1"},
         1,
         "vornbd-cli: ProfileSettings/Profile1/Nope: no such setting\n"},
        {{"no-equals-sign"}, 2, "vornbd-cli: \"no-equals-sign\": expected PATH=VALUE\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"set", "VornCfg.xml"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Result r = cli(args);
        EXPECT_EQ(r.status, row.status) << row.args[0];
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(readFile(path("VornCfg.xml")), before);
    }
    // --out leaves the source alone.
    Result r = cli({"set", "VornCfg.xml", "TraceSettings/RemotePort=2000", "--out", "new.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("VornCfg.xml")), before);
    EXPECT_EQ(cli({"get", "new.xml", "TraceSettings/RemotePort"}).out, "2000\n");
    std::vector<std::string> leftovers;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().starts_with(".")) {
            leftovers.push_back(e.path().string());
        }
    }
    EXPECT_TRUE(leftovers.empty());
}

TEST_F(CliTest, EncryptDecryptAndPasswordSources) {
    std::ofstream(path("pw.txt")) << "from-file\nsecond line\n";
    Result r = cli({"--password-file", "pw.txt", "encrypt", "VornCfg.xml", "doc.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = cli({"decrypt", "doc.xml", "plain.xml"}, {{"VORNBD_PASSWORD", "from-file"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("plain.xml")), readFile(path("VornCfg.xml")));
    // The file wins over the environment.
    r = cli({"--password-file", "pw.txt", "check", "doc.xml"}, {{"VORNBD_PASSWORD", "other"}});
    EXPECT_EQ(r.status, 0);
    r = cli({"decrypt", "VornCfg.xml", "x.xml"}, kPw);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(path("x.xml")));
}

TEST_F(CliTest, PasswordPromptOnATerminal) {
    makeDocument("doc.xml", "tty-pw");
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir_.c_str()) != 0) {
            ::_exit(125);
        }
        ::unsetenv("VORNBD_PASSWORD");
        ::execl(VORNBD_CLI, VORNBD_CLI, "get", "doc.xml", "TraceSettings/RemotePort",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    bool answered = false;
    for (int i = 0; i < 100; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[256];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        seen.append(buf, static_cast<std::size_t>(n));
        if (!answered && seen.find("Password: ") != std::string::npos) {
            ASSERT_EQ(::write(master, "tty-pw\n", 7), 7);
            answered = true;
        }
    }
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        ::usleep(100000);
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL); // never leave a tool waiting on a terminal behind
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    EXPECT_TRUE(answered);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(seen.find("514"), std::string::npos);
    EXPECT_EQ(seen.find("tty-pw"), std::string::npos); // never echoed
}

TEST_F(CliTest, ExportDefault) {
    fs::create_directory(path("out"));
    Result r = cli({"export-default", "VornCfg.xml", "--out", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = readFile(path("out/WLANDefault.xml"));
    std::string xml;
    ASSERT_EQ(
        readExportFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &xml),
        0);
    EXPECT_EQ(xml, readFile(path("VornCfg.xml")));
    EXPECT_EQ(fs::status(path("out/WLANDefault.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

std::map<std::string, std::string> filesIn(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out[e.path().filename().string()] = readFile(e.path().string());
    }
    return out;
}

std::string csvOf(int rows, int start = 0) {
    std::string text = "MAC,Username,Password\n";
    char mac[13];
    for (int i = start; i < start + rows; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        text += std::string(mac) + ",user" + std::to_string(i) + ",pw" + std::to_string(i) + "\n";
    }
    return text;
}

TEST_F(CliTest, BulkMatchesTheWindowAndAnyJobCount) {
    std::string csv = csvOf(40) + "00146E0A1B01,a,b,c\r\n\n";
    std::ofstream(path("phones.csv"), std::ios::binary) << csv;
    makeDocument("doc.xml", "s3cret");
    for (const char* jobs : {"1", "2"}) {
        fs::create_directory(path(std::string("out") + jobs));
        Result r = cli(
            {"bulk", "doc.xml", "phones.csv", "--out", std::string("out") + jobs, "--jobs", jobs},
            kPw);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "41 files written, 0 rows refused\n");
    }
    auto one = filesIn(path("out1"));
    EXPECT_EQ(one.size(), 41u);
    EXPECT_EQ(one, filesIn(path("out2")));

    // The window's Bulk Export writes the same bytes.
    fs::path window = path("window");
    fs::create_directory(window);
    fs::copy_file(path("VornCfg.xml"), window / "VornCfg.xml");
    {
        FakeUi ui;
        static ConfigurationRecord record;
        CMyVornBDDoc doc(window, &record);
        ASSERT_TRUE(doc.OnNewDocument());
        ui.expect("WLAN<MAC>.xml files are successfully created! ", "Success");
        ASSERT_TRUE(doc.OnBulkExport(path("phones.csv")));
    }
    for (const auto& [name, bytes] : one) {
        EXPECT_EQ(readFile((window / name).string()), bytes) << name;
    }
}

TEST_F(CliTest, BulkWithoutTheRowLimitAndWithAReport) {
    std::ofstream(path("many.csv")) << csvOf(600) << "../evil,x,y\n"
                                    << "00140000000A,dup,dup\n";
    fs::create_directory(path("out"));
    Result r = cli(
        {"bulk", "VornCfg.xml", "many.csv", "--out", "out", "--report", "r.json", "--jobs", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("600 files written, 2 rows refused\n"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(path("out")), fs::directory_iterator()), 600);
    EXPECT_EQ(readFile(path("r.json")),
              "{\n  \"written\": 600,\n  \"refused\": 2,\n  \"failed\": 0,\n  \"rows\": [\n"
              "    {\"line\": 602, \"mac\": \"\", \"status\": \"refused\", \"reason\": "
              "\"the MAC is not 12 hexadecimal digits\"},\n"
              "    {\"line\": 603, \"mac\": \"00140000000A\", \"status\": \"refused\", "
              "\"reason\": \"the MAC repeats an earlier row\"}\n  ]\n}\n");
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "WLAN../evil.xml"));
}

// Hostile lists: each row stays on its line, no password is echoed, and a list that cannot be
// read fails the run.
TEST_F(CliTest, BulkHostileLists) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string csv; // empty: a folder stands in place of the list
        int status;
        std::string err;
        std::vector<std::string> files;
    } cases[] = {
        {"NUL inside a line", "MAC,Username,Password\n00146E0A1B01,alice\0x,pw\n00146E0A1B02,b,c\n"s,
         1,
         "1 files written, 1 rows refused\n  line 2, MAC \"00146E0A1B01\": the line holds the "
         "control character 0x00 at column 19\n",
         {"WLAN00146E0A1B02.xml"}},
        {"tab-separated row", "MAC,Username,Password\n00146E0A1B01\tuser\ttopsecret\n", 1,
         "0 files written, 1 rows refused\n  line 2, MAC \"00146E0A1B01\": the line holds the "
         "control character 0x09 at column 13\n",
         {}},
        {"a folder as the list", "", 1, "vornbd-cli: list.csv: cannot read line 1: Is a directory\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("list.csv"));
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
        if (c.csv.empty()) {
            fs::create_directory(path("list.csv"));
        } else {
            std::ofstream(path("list.csv"), std::ios::binary) << c.csv;
        }
        Result r = cli({"bulk", "VornCfg.xml", "list.csv", "--out", "out", "--report", "r.json"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(path("out"))) {
            written.push_back(e.path().filename().string());
        }
        EXPECT_EQ(written, c.files);
        if (fs::exists(path("r.json"))) {
            EXPECT_EQ(readFile(path("r.json")).find("topsecret"), std::string::npos);
        }
    }
}

TEST_F(CliTest, UsageErrors) {
    EXPECT_EQ(cli({}).status, 2);
    EXPECT_EQ(cli({"frobnicate"}).status, 2);
    EXPECT_EQ(cli({"get", "VornCfg.xml"}).status, 2);
    EXPECT_EQ(cli({"bulk", "VornCfg.xml", "x.csv", "--jobs", "0"}).status, 2);
    Result r = cli({"show", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("FILE"), std::string::npos);
    std::ofstream(path("h.csv")) << "mac,username,password\n";
    r = cli({"bulk", "VornCfg.xml", "h.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vornbd-cli: h.csv: the first line must be exactly MAC,Username,Password\n");
}

} // namespace

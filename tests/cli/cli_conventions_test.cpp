// vornbd-cli as scripts use it: command lines (run by a shell, so redirections and pipes are the
// user's own) -> exit status, standard output, a fragment of standard error. Lines without
// shell syntax run in the same process through vorn::cli::run as well.
#include "app/files.h"
#include "cli/cli.h"

#include "../core/test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

// Runs a shell command line in `cwd`; $CLI is the program. No terminal, empty stdin.
Outcome shell(const std::string& line, const fs::path& cwd,
              const std::map<std::string, std::string>& env = {}) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(125);
        }
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(err), 2);
        ::setsid();
        ::unsetenv("VORNBD_PASSWORD");
        ::setenv("CLI", VORNBD_CLI, 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        for (const auto& [k, v] : env) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = drain(::fileno(out));
    o.err = drain(::fileno(err));
    std::fclose(out);
    std::fclose(err);
    return o;
}

// The same command line run in this process, on temporary files for its streams.
Outcome inProcess(const std::vector<std::string>& args, const fs::path& cwd,
                  const std::map<std::string, std::string>& env = {}) {
    fs::path before = fs::current_path();
    fs::current_path(cwd);
    ::unsetenv("VORNBD_PASSWORD");
    for (const auto& [k, v] : env) {
        ::setenv(k.c_str(), v.c_str(), 1);
    }
    FILE* in = std::fopen("/dev/null", "rb");
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Outcome o;
    {
        vorn::cli::Context ctx(in, out, err);
        o.status = vorn::cli::run(ctx, args);
    }
    std::fflush(out);
    std::fflush(err);
    o.out = drain(::fileno(out));
    o.err = drain(::fileno(err));
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    fs::current_path(before);
    return o;
}

// Splits a line without shell syntax into its words.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            if (!word.empty()) {
                out.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        out.push_back(word);
    }
    return out;
}

const std::string kSsid = "ProfileSettings/Profile1/WLANSettings/SSID";
const std::string kPsk = "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue";
const std::string kPort = "TraceSettings/RemotePort";

class CliConventionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vornbd-cliconv-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::string plain =
            readFile((fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml").string());
        write("VornCfg.xml", plain);
        write("pa", "alpha\n");
        write("pb", "bravo\n");
        // a.xml: the shipped configuration under "alpha"; b.xml: changed, under "bravo"; its
        // export file beside it.
        ASSERT_EQ(sh("$CLI encrypt VornCfg.xml a.xml --password-file pa").status, 0);
        ASSERT_EQ(sh("$CLI set VornCfg.xml " + kPort + "=1514 " + kPsk +
                     "=key-of-b --out b.plain && $CLI encrypt b.plain b.xml --password-file pb "
                     "&& $CLI export-default b.plain --out .")
                      .status,
                  0);
        // Values the reader changes or the form would refuse.
        std::string bad = plain;
        replace(bad, "<RemotePort>514</RemotePort>", "<RemotePort>99999</RemotePort>");
        replace(bad, "maxTxPower=\"17\"", "maxTxPower=\"99\"");
        write("bad.xml", bad);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static void replace(std::string& s, const std::string& from, const std::string& to) {
        std::size_t at = s.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    Outcome sh(const std::string& line, const std::map<std::string, std::string>& env = {}) {
        return shell(line, dir_, env);
    }
    fs::path dir_;
};

struct Case {
    const char* line; // a shell command line; $CLI is the program
    int status;
    const char* out; // the exact standard output, or null: not checked
    const char* err; // a fragment of standard error ("" : nothing at all)
    bool inProcess;  // also run through vorn::cli::run (no shell syntax in `line`)
};

void expectCase(const Case& c, const Outcome& o, const char* how) {
    SCOPED_TRACE(std::string(how) + ": " + c.line);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.out != nullptr) {
        EXPECT_EQ(o.out, c.out);
    }
    if (std::string(c.err).empty()) {
        EXPECT_EQ(o.err, "");
    } else {
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
}

TEST_F(CliConventionsTest, CommandLinesToResults) {
    const std::string versionLine = std::string("vornbd-cli ") + VORNBD_VERSION + "\n";
    const Case cases[] = {
        // Global options anywhere on the line.
        {"$CLI get a.xml TraceSettings/RemotePort --password-file pa", 0, "514\n", "", true},
        {"$CLI --password-file pa get a.xml TraceSettings/RemotePort", 0, "514\n", "", true},
        {"$CLI get --password-file=pa -q a.xml TraceSettings/RemotePort", 0, "514\n", "", true},
        // Diagnostic lines name the file they concern.
        {"$CLI -v show WLANDefault.xml", 0, nullptr, "vornbd-cli: WLANDefault.xml: export file\n",
         true},
        {"$CLI get b.xml TraceSettings/RemotePort -v --password-file pb", 0, "1514\n",
         "vornbd-cli: b.xml: password-protected document file\n", true},
        // Version and help.
        {"$CLI --version", 0, versionLine.c_str(), "", true},
        {"$CLI show x.xml --version", 0, versionLine.c_str(), "", true},
        // Unknown commands and options are named; usage errors are 2.
        {"$CLI frobnicate a.xml", 2, "", "vornbd-cli: frobnicate: unknown command", true},
        {"$CLI show --frob VornCfg.xml", 2, "", "--frob", true},
        {"$CLI", 2, "", "a command is needed", true},
        {"$CLI bulk VornCfg.xml x.csv --jobs 0", 2, "", "--jobs", true},
        // - is standard input and standard output; no file named "-" appears.
        {"$CLI decrypt a.xml - --password-file pa | head -1 && test ! -e ./-", 0,
         "<ZolvoVornPhoneConfig version=\"1\">\n", "", false},
        {"$CLI get - TraceSettings/RemotePort < b.plain", 0, "1514\n", "", false},
        {"cat b.xml | $CLI get - TraceSettings/RemotePort --password-file pb", 0, "1514\n", "",
         false},
        // Standard output by any name is written as a stream: an appended log keeps its lines.
        {"echo first > log && $CLI decrypt a.xml /dev/stdout --password-file pa >> log && "
         "head -1 log && grep -c '^<ZolvoVornPhoneConfig' log",
         0, "first\n1\n", "", false},
        {"echo first > log && $CLI decrypt a.xml log --password-file pa >> log && head -1 log", 0,
         "first\n", "", false},
        {"$CLI decrypt a.xml /proc/self/fd/1 --password-file pa | wc -l | tr -d ' '", 0, nullptr,
         "", false},
        {"$CLI show VornCfg.xml > /dev/full", 1, "",
         "vornbd-cli: standard output: cannot write: No space left on device", false},
        {"$CLI decrypt a.xml /dev/full --password-file pa", 1, "",
         "vornbd-cli: /dev/full: cannot write: No space left on device", true},
        // A question whose answer cannot be written is trouble, neither "clean" nor "findings".
        {"$CLI check --json VornCfg.xml nofile.xml", 2,
         "{\"files\": [\n  {\"file\": \"VornCfg.xml\", \"status\": \"clean\", \"findings\": []},\n"
         "  {\"file\": \"nofile.xml\", \"status\": \"error\", \"error\": \"nofile.xml: No such "
         "file or directory\", \"findings\": []}\n]}\n",
         "vornbd-cli: nofile.xml: No such file or directory", true},
        {"$CLI check --json VornCfg.xml > /dev/full", 2, "",
         "vornbd-cli: standard output: cannot write", false},
        {"$CLI diff a.xml b.xml --password-file-a pa --password-file-b pb > /dev/full", 2, "",
         "vornbd-cli: standard output: cannot write", false},
        // The same mistake, the same status, in every command: a missing file ...
        {"$CLI show missing.xml", 2, "", "vornbd-cli: missing.xml: No such file or directory",
         true},
        {"$CLI get missing.xml version", 2, "", "missing.xml", true},
        {"$CLI check missing.xml", 2, "", "missing.xml", true},
        {"$CLI diff missing.xml VornCfg.xml", 2, "", "missing.xml", true},
        {"$CLI export-default missing.xml", 2, "", "missing.xml", true},
        {"$CLI set missing.xml version=1", 2, "", "missing.xml", true},
        {"$CLI export-default VornCfg.xml --out nowhere", 2, "", "nowhere: not a folder", true},
        {"$CLI bulk VornCfg.xml x.csv --out nowhere", 2, "", "nowhere: not a folder", true},
        // ... a wrong password ...
        {"$CLI show a.xml --password-file pb", 2, "", "a.xml: wrong password", true},
        {"$CLI check a.xml --password-file pb", 2, "", "a.xml: wrong password", true},
        {"$CLI diff a.xml VornCfg.xml --password-file pb", 2, "", "a.xml: wrong password", true},
        {"$CLI passwd a.xml --password-file pb --new-password-file pa", 2, "",
         "a.xml: wrong password", true},
        {"$CLI set a.xml version=1 --password-file pb", 2, "", "a.xml: wrong password", true},
        // ... an unknown setting and a refused value.
        {"$CLI get VornCfg.xml Trace/Nope", 2, "", "vornbd-cli: Trace/Nope: no such setting", true},
        {"$CLI set VornCfg.xml Trace/Nope=1", 2, "", "vornbd-cli: Trace/Nope: no such setting",
         true},
        {"$CLI set VornCfg.xml TraceSettings/RemotePort=80", 2, "",
         "vornbd-cli: VornCfg.xml: TraceSettings/RemotePort: RemotePort is out of range! "
         "(allowed: 514, or 1024 to 65535)",
         true},
        // A document needs a password: no terminal, no source.
        {"$CLI show a.xml", 2, "",
         "vornbd-cli: a.xml: a password is needed: give --password-file, set VORNBD_PASSWORD, "
         "or run on a terminal",
         true},
        // Several paths and sections print path=value lines, secrets masked; one path asked by
        // name prints its value; \n and \\ keep a value on its line.
        {"$CLI get b.plain TraceSettings/RemotePort ProfileSettings/Profile1/WLANSettings/"
         "PreSharedKeyValue",
         0,
         "TraceSettings/RemotePort=1514\n"
         "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue=********\n",
         "", true},
        {"$CLI get b.plain ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue "
         "TraceSettings/RemotePort --show-secrets",
         0,
         "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue=key-of-b\n"
         "TraceSettings/RemotePort=1514\n",
         "", true},
        {"$CLI get b.plain ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue", 0,
         "key-of-b\n", "", true},
        {"$CLI get b.plain TraceSettings/RemotePort --json", 0,
         "{\n  \"TraceSettings/RemotePort\": \"1514\"\n}\n", "", true},
        {"$CLI get b.plain TraceSettings | grep -c =", 0, "13\n", "", false},
        // Strict checks: every finding on its own line, naming file, path and value.
        {"$CLI check --strict VornCfg.xml b.plain WLANDefault.xml", 0, "", "", true},
        {"$CLI check VornCfg.xml bad.xml", 0, "", "", true},
        {"$CLI check --strict VornCfg.xml bad.xml", 1, "",
         "vornbd-cli: bad.xml: TraceSettings/RemotePort: \"99999\": read as \"34463\"", true},
        {"$CLI check bad.xml --strict", 1, "", "GChannel1/maxTxPower: \"99\": not one of: 2, 3,",
         true},
        {"$CLI check --strict bad.xml missing.xml", 2, "", "missing.xml", true},
        // diff across the three kinds, each file with its own password.
        {"$CLI diff a.xml b.xml --password-file-a pa --password-file-b pb", 1,
         "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue:  -> ********\n"
         "TraceSettings/RemotePort: 514 -> 1514\n",
         "", true},
        {"$CLI diff a.xml WLANDefault.xml --password-file pa --show-secrets", 1,
         "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue:  -> key-of-b\n"
         "TraceSettings/RemotePort: 514 -> 1514\n",
         "", true},
        {"$CLI diff b.xml b.plain --password-file pb", 0, "", "", true},
        {"$CLI diff VornCfg.xml a.xml", 2, "", "a.xml: a password is needed", true},
        {"$CLI diff a.xml b.xml --password-file pa", 2, "", "b.xml: wrong password", true},
        // fields: the map of paths.
        {"$CLI fields TraceSettings/RemotePort", 0,
         "TraceSettings/RemotePort\tnumber\teditable\t514, or 1024 to 65535\n", "", true},
        {"$CLI fields TraceSettings/RemotePort --in b.plain --json", 0, nullptr, "", true},
        {"$CLI fields ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue --in b.plain", 0,
         "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue\ttext (secret)\teditable\t"
         "at most 64 characters\t********\n",
         "", true},
        {"$CLI fields ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue --in b.plain "
         "--show-secrets",
         0,
         "ProfileSettings/Profile1/WLANSettings/PreSharedKeyValue\ttext (secret)\teditable\t"
         "at most 64 characters\tkey-of-b\n",
         "", true},
        {"$CLI fields Nope", 2, "", "Nope: no such setting", true},
    };
    for (const Case& c : cases) {
        expectCase(c, sh(c.line), "shell");
        if (c.inProcess) {
            std::vector<std::string> args = words(c.line);
            args.erase(args.begin()); // $CLI
            expectCase(c, inProcess(args, dir_), "in process");
        }
    }
}

// A secret never needs to be on the command line: from standard input or a file, and the
// document's password changes without plain text on disk.
TEST_F(CliConventionsTest, SecretsFromStdinAndFilesAndPasswd) {
    Outcome o =
        sh("printf 'k3y with\\\\slash\\r\\nsecond line\\n' | $CLI set a.xml --value-stdin " + kPsk +
           " --password-file pa");
    ASSERT_EQ(o.status, 0) << o.err;
    o = sh("$CLI get a.xml " + kPsk + " --password-file pa");
    EXPECT_EQ(o.out, "k3y with\\\\slash\n");
    write("ssid.txt", "Caf\xC3\xA9 Lab\n");
    o = sh("$CLI set a.xml --value-from " + kSsid + "=ssid.txt --password-file pa " + kPort +
           "=1515");
    ASSERT_EQ(o.status, 0) << o.err;
    o = sh("$CLI get a.xml " + kSsid + " " + kPort + " --password-file pa --json");
    EXPECT_EQ(o.out,
              "{\n  \"" + kSsid + "\": \"Caf\xC3\xA9 Lab\",\n  \"" + kPort + "\": \"1515\"\n}\n");
    // Standard input cannot hold both the file and the value, nor two values.
    for (const std::string& line : {"$CLI set - --value-stdin " + kPsk + " < VornCfg.xml",
                                    "$CLI set - --value-from " + kSsid + "=- < VornCfg.xml",
                                    "printf 'a\\nb\\n' | $CLI set VornCfg.xml --value-stdin " +
                                        kSsid + " --value-from " + kPsk + "=-"}) {
        o = sh(line);
        EXPECT_EQ(o.status, 2) << line;
        EXPECT_NE(o.err.find("standard input already holds"), std::string::npos) << o.err;
    }
    EXPECT_EQ(sh("$CLI get VornCfg.xml " + kSsid).out, "VornVoice\n");
    // A tab or carriage return in a value is escaped too, so it keeps fields' columns apart.
    write("tab.txt", "a\tb\\c\n");
    ASSERT_EQ(sh("$CLI set a.xml --value-from " + kSsid + "=tab.txt --password-file pa").status, 0);
    EXPECT_EQ(sh("$CLI get a.xml " + kSsid + " --password-file pa").out, "a\\tb\\\\c\n");
    EXPECT_EQ(sh("$CLI fields " + kSsid + " --in a.xml --password-file pa").out,
              kSsid + "\ttext\teditable\tat most 32 characters\ta\\tb\\\\c\n");

    // passwd: the old password from the usual sources, the new one from a file; the text
    // inside is kept byte for byte.
    std::string before = sh("$CLI show a.xml --password-file pa").out;
    write("pc", "charlie\n");
    o = sh("$CLI passwd a.xml --new-password-file pc", {{"VORNBD_PASSWORD", "alpha"}});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(sh("$CLI show a.xml --password-file pc").out, before);
    EXPECT_EQ(sh("$CLI show a.xml --password-file pa").status, 2);
    EXPECT_EQ(fs::status(dir_ / "a.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // An empty new password, no new password at all (no terminal), and a file that is not a
    // document are refused, and the document stays as it was.
    std::string bytes = readFile((dir_ / "a.xml").string());
    write("empty", "\n");
    o = sh("$CLI passwd a.xml --password-file pc --new-password-file empty");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("an empty password cannot protect a document"), std::string::npos);
    o = sh("$CLI passwd a.xml --password-file pc");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("a.xml: a new password is needed"), std::string::npos) << o.err;
    EXPECT_EQ(readFile((dir_ / "a.xml").string()), bytes);
    o = sh("$CLI passwd VornCfg.xml --new-password-file pc");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("not a password-protected document"), std::string::npos);
    for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".vornbd-")) << e.path();
    }
}

// An output that is not a regular file (a device, a pipe, the error stream) is written as a
// stream, set --out as well as decrypt.
TEST_F(CliConventionsTest, OutputsThatAreNotRegularFiles) {
    const Case cases[] = {
        {"$CLI set VornCfg.xml TraceSettings/RemotePort=1514 --out /dev/null", 0, "", "", true},
        {"mkfifo own.fifo && (timeout 5 head -1 own.fifo > got &) && "
         "$CLI set VornCfg.xml TraceSettings/RemotePort=1514 --out own.fifo && sleep 0.2 && "
         "cat got",
         0, "<ZolvoVornPhoneConfig version=\"1\">\n", "", false},
        {"$CLI set b.plain TraceSettings/RemotePort=1516 --out /dev/stderr 2>&1 >/dev/null | "
         "grep RemotePort",
         0, "        <RemotePort>1516</RemotePort>\n", "", false},
    };
    for (const Case& c : cases) {
        expectCase(c, sh(c.line), "shell");
        if (c.inProcess) {
            std::vector<std::string> args = words(c.line);
            args.erase(args.begin());
            expectCase(c, inProcess(args, dir_), "in process");
        }
    }
    // A pipe another user made (anyone may, in a shared folder such as /tmp) gets nothing.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a pipe of another user needs root to set up";
    }
    ASSERT_EQ(sh("mkfifo -m 0622 theirs.fifo && chown 65534:65534 theirs.fifo").status, 0);
    // Were it opened, the open would wait for a reader: timeout says so (124).
    for (const char* line :
         {"timeout 5 $CLI decrypt a.xml theirs.fifo --password-file pa",
          "timeout 5 $CLI set b.plain TraceSettings/RemotePort=1516 --out theirs.fifo"}) {
        Outcome o = sh(line);
        EXPECT_EQ(o.status, 1) << line << o.err;
        EXPECT_NE(o.err.find("theirs.fifo: a pipe that belongs to another user"), std::string::npos)
            << o.err;
    }
}

// A report with its times and the configuration's digest masked.
std::string masked(const std::string& report) {
    std::string out = std::regex_replace(
        report,
        std::regex(
            "\"(started|finished)\": \"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\""),
        "\"$1\": \"T\"");
    return std::regex_replace(out, std::regex("\"(config|csv)_sha256\": \"[0-9a-f]{64}\""),
                              "\"$1_sha256\": \"H\"");
}

// The bulk report: versioned, every count, reason codes, valid UTF-8 whatever the bytes.
TEST_F(CliConventionsTest, BulkReportIsVersionedAndUtf8) {
    write("caf\xE9.csv", "MAC,Username,Password\n00146E0A1B01,ren\xE9,pw\nnot-a-mac,x,y\n"
                         "00146E0A1B01,dup,dup\n");
    fs::create_directory(dir_ / "out");
    Outcome o = sh("$CLI bulk VornCfg.xml caf\xE9.csv --out out --report - -q");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "vornbd-cli: caf\xE9.csv: line 3, MAC \"\": the MAC is not 12 hexadecimal "
                     "digits\nvornbd-cli: caf\xE9.csv: line 4, MAC \"00146E0A1B01\": the MAC "
                     "repeats an earlier row\n");
    const std::string expected =
        std::string("{\n  \"report\": \"vornbd-cli bulk\",\n  \"report_version\": 1,\n"
                    "  \"tool_version\": \"") +
        VORNBD_VERSION +
        "\",\n  \"config\": \"VornCfg.xml\",\n  \"csv\": \"caf\xC3\xA9.csv\",\n"
        "  \"out\": \"out\",\n  \"dry_run\": false,\n  \"unfinished\": false,\n"
        "  \"started\": \"T\",\n  \"rows\": [\n"
        "    {\"line\": 2, \"mac\": \"00146E0A1B01\", \"status\": \"written\", \"action\": "
        "\"created\", \"code\": \"ok\", \"message\": \"\"},\n"
        "    {\"line\": 3, \"mac\": \"\", \"status\": \"refused\", \"action\": null, "
        "\"code\": \"bad-mac\", \"message\": \"the MAC is not 12 hexadecimal digits\"},\n"
        "    {\"line\": 4, \"mac\": \"00146E0A1B01\", \"status\": \"refused\", \"action\": "
        "null, \"code\": \"duplicate-mac\", \"message\": \"the MAC repeats an earlier row\"}\n"
        "  ],\n  \"finished\": \"T\",\n  \"config_sha256\": \"H\",\n  \"csv_sha256\": \"H\",\n"
        "  \"interrupted\": false,\n  \"error\": null,\n  \"total_rows\": 3,\n"
        "  \"written\": 1,\n  \"refused\": 2,\n  \"failed\": 0,\n  \"warned\": 0,\n"
        "  \"created\": 1,\n  \"updated\": 0,\n  \"unchanged\": 0,\n  \"removed\": 0,\n"
        "  \"pruned\": [],\n  \"warnings\": []\n}\n";
    EXPECT_EQ(masked(o.out), expected);
    // The digests are those of the files as read.
    for (const auto& [field, file] :
         {std::pair<std::string, std::string>{"csv", "caf\xE9.csv"}, {"config", "VornCfg.xml"}}) {
        std::string bytes = readFile((dir_ / file).string());
        EXPECT_NE(o.out.find("\"" + field + "_sha256\": \"" +
                             files::hexDigest(bytes.data(), bytes.size()) + "\""),
                  std::string::npos)
            << field;
    }
    // A dry run lists the rows it would write as checked.
    o = sh("$CLI bulk VornCfg.xml caf\xE9.csv --out out --dry-run --report - -q");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("{\"line\": 2, \"mac\": \"00146E0A1B01\", \"status\": \"checked\", "
                         "\"action\": \"unchanged\", \"code\": \"ok\""),
              std::string::npos)
        << o.out;
    // A run that stops before its rows still replaces an earlier report.
    write("out/r.json", "{\"an\": \"earlier run\"}");
    o = sh("$CLI bulk VornCfg.xml missing.csv --out out --report out/r.json");
    EXPECT_EQ(o.status, 2);
    std::string report = readFile((dir_ / "out/r.json").string());
    EXPECT_NE(report.find("\"error\": \"missing.csv: No such file or directory\""),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"total_rows\": 0"), std::string::npos);
    // A report whose folder is missing is refused before any phone's file is written.
    fs::create_directory(dir_ / "fresh");
    o = sh("$CLI bulk VornCfg.xml caf\xE9.csv --out fresh --report nodir/r.json");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "vornbd-cli: nodir/r.json: nodir is not a folder\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "fresh"));
}

// verify answers a question: 0 the folder matches, 1 it does not (missing, stale, stray), 2
// trouble; --prune removes the strays it listed.
TEST_F(CliConventionsTest, VerifyAFolder) {
    write("phones.csv", "MAC,Username,Password\n00146E0A1B01,a,1\n00146E0A1B02,b,2\n"
                        "00146E0A1B03,c,3\n");
    fs::create_directory(dir_ / "srv");
    ASSERT_EQ(sh("$CLI bulk VornCfg.xml phones.csv --out srv -q").status, 0);
    Outcome o = sh("$CLI verify VornCfg.xml phones.csv --out srv");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    o = sh("$CLI verify VornCfg.xml phones.csv --out srv --json > /dev/full");
    EXPECT_EQ(o.status, 2) << o.err;
    // One missing, one stale, one stray, one good.
    fs::remove(dir_ / "srv/WLAN00146E0A1B02.xml");
    ASSERT_EQ(sh("mkdir stale && "
                 "$CLI bulk b.plain phones.csv --out stale -q && "
                 "cp stale/WLAN00146E0A1B03.xml srv/ && cp stale/WLAN00146E0A1B01.xml "
                 "srv/WLAN00146E0AFFFF.xml")
                  .status,
              0);
    o = sh("$CLI verify VornCfg.xml phones.csv --out srv");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "missing\tWLAN00146E0A1B02.xml\tline 3\n"
                     "stale\tWLAN00146E0A1B03.xml\tline 4\n"
                     "\tProfileSettings/Profile1/WLANSettings/PreSharedKeyValue: ******** -> \n"
                     "\tTraceSettings/RemotePort: 1514 -> 514\n"
                     "stray\tWLAN00146E0AFFFF.xml\n");
    EXPECT_NE(o.err.find("1 match, 1 missing, 1 stale, 0 unreadable, 0 refused, 1 stray"),
              std::string::npos)
        << o.err;
    o = sh("$CLI verify VornCfg.xml phones.csv --out srv --json --prune");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("\"matches\": false"), std::string::npos);
    EXPECT_NE(o.out.find("\"pruned\": [\"WLAN00146E0AFFFF.xml\"]"), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(dir_ / "srv/WLAN00146E0AFFFF.xml"));
    EXPECT_EQ(sh("$CLI verify VornCfg.xml phones.csv --out nowhere").status, 2);
    EXPECT_EQ(sh("$CLI verify VornCfg.xml missing.csv --out srv").status, 2);
}

} // namespace

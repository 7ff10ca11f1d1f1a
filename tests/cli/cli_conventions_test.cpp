// vornbd-cli as scripts use it: command lines (run by a shell, so redirections and pipes are the
// user's own) -> exit status, standard output, a fragment of standard error. Lines without
// shell syntax run in the same process through vorn::cli::run as well.
#include "app/files.h"
#include "cli/cli.h"

#include "../core/test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
        replace(bad, "<RemoteAddress></RemoteAddress>", "<RemoteAddress>0.0.0.0</RemoteAddress>");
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
        {"$CLI check --strict bad.xml", 1, "",
         "vornbd-cli: bad.xml: TraceSettings/RemoteAddress: \"0.0.0.0\": RemoteAddress: 4 zero "
         "digits is not valid! (allowed: an address a.b.c.d whose first number is not 0, or "
         "empty for none); read as \"\"\n",
         true},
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
        {"$CLI fields TraceSettings/RemotePort --json | grep -c "
         "'\"min\": 514, \"max\": 65535, \"ranges\": \\[\\[514, 514\\], \\[1024, 65535\\]\\]'",
         0, "1\n", "", false},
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
        "  \"csv_encoding\": \"iso-8859-1\",\n"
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
// Lists as spreadsheets save them, through the command line: the encoding and the separator
// are the list's own, said once and recorded in the report.
TEST_F(CliConventionsTest, BulkListsAsSpreadsheetsSaveThem) {
    const std::string user = "ProfileSettings/Profile1/WLANSettings/Username";
    const std::string pass = "ProfileSettings/Profile1/WLANSettings/Password";
    write("sheets.csv", "MAC,Username,Password\r\n00146E0A1B01,J\xC3\xBCrgen,p\xC3\xA4ss\r\n"
                        "  \r\n");
    write("excel.csv", "MAC;Username;Password\r\n00146E0A1B02;\xC9mile;pa,ss\r\n");
    write("quoted.csv", "\"MAC\",\"Username\",\"Password\"\n\"00146E0A1B03\",\"smith, j\",\"x\"\n");
    fs::create_directory(dir_ / "out");
    Outcome o = sh("$CLI bulk VornCfg.xml sheets.csv --out out --report r.json");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("vornbd-cli: warning: the list has no byte-order mark but line 2 holds "
                         "UTF-8: "
                         "the list was read as UTF-8\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("sheets.csv: line 3, MAC \"\": the line holds only blanks or tabs; "
                         "it was skipped"),
              std::string::npos)
        << o.err;
    std::string report = readFile((dir_ / "r.json").string());
    EXPECT_NE(report.find("\"csv_encoding\": \"utf-8\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"warned\": 1,"), std::string::npos) << report;
    ASSERT_EQ(sh("$CLI bulk VornCfg.xml excel.csv --out out -q").status, 0);
    ASSERT_EQ(sh("$CLI bulk VornCfg.xml quoted.csv --out out -q").status, 0);
    struct Value {
        std::string file, path, value; // the value as get prints it (UTF-8)
    } values[] = {
        {"WLAN00146E0A1B01.xml", user, "J\xC3\xBCrgen"},
        {"WLAN00146E0A1B01.xml", pass, "p\xC3\xA4ss"},
        {"WLAN00146E0A1B02.xml", user, "\xC3\x89mile"},
        {"WLAN00146E0A1B02.xml", pass, "pa,ss"},
        {"WLAN00146E0A1B03.xml", user, "smith, j"},
    };
    for (const Value& v : values) {
        o = sh("$CLI get out/" + v.file + " " + v.path);
        EXPECT_EQ(o.out, v.value + "\n") << v.file << " " << v.path << o.err;
    }
    // Decided on the way, so a list from a pipe is read the same.
    fs::create_directory(dir_ / "piped");
    ASSERT_EQ(sh("cat sheets.csv | $CLI bulk VornCfg.xml - --out piped -q").status, 0);
    EXPECT_EQ(sh("$CLI get piped/WLAN00146E0A1B01.xml " + user).out, "J\xC3\xBCrgen\n");
    // The bytes as they are, by choice; a separator forced against the header refuses the list.
    ASSERT_EQ(sh("$CLI bulk VornCfg.xml sheets.csv --out out -q --csv-encoding latin1").status, 0);
    o = sh("$CLI get out/WLAN00146E0A1B01.xml " + user);
    EXPECT_EQ(o.out, "J\xC3\x83\xC2\xBCrgen\n");
    o = sh("$CLI bulk VornCfg.xml sheets.csv --out out --csv-separator ';'");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "vornbd-cli: sheets.csv: the first line must be exactly "
                     "MAC,Username,Password (or MAC;Username;Password, then any setting "
                     "columns); found \"MAC,Username,Password\" (the separator is ';')\n");
}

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

namespace {

std::string phoneList(int rows) {
    std::string csv = "MAC,Username,Password\n";
    char mac[13];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        csv += std::string(mac) + ",u,p\n";
    }
    return csv;
}

// The names in a folder, less the folder's writer lock (which stays, and is no export file).
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != ".vornbd.lock") {
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Reports and outputs refuse what documents refuse, before any phone's file is written: a
// read-only file, another user's, one of the run's inputs (the list, the configuration, a
// password file, a value's file), a folder; decrypt never writes the plain text over its
// document, while encrypt f f still replaces the plain text in place.
TEST_F(CliConventionsTest, ReportsAndOutputsNeverReplaceWhatTheyMustNot) {
    write("list.csv", phoneList(3));
    write("ro.json", "keep");
    ::chmod((dir_ / "ro.json").c_str(), 0400);
    write("others.json", "keep");
    bool otherUser = ::geteuid() == 0 && ::chown((dir_ / "others.json").c_str(), 65534, 65534) == 0;
    fs::create_directory(dir_ / "dir.json");
    write("value.txt", "1514\n");
    struct Case {
        std::string line;
        int status;
        std::string err;
        std::string kept; // a file that must hold what it held
    } cases[] = {
        {"$CLI bulk VornCfg.xml list.csv --out out --report ro.json", 2,
         "vornbd-cli: ro.json: the file is read-only\n", "ro.json"},
        {"$CLI bulk VornCfg.xml list.csv --out out --report list.csv", 2,
         "vornbd-cli: list.csv: the file is one of this run's inputs; it is not replaced\n",
         "list.csv"},
        {"$CLI bulk VornCfg.xml list.csv --out out --report VornCfg.xml", 2,
         "vornbd-cli: VornCfg.xml: the file is one of this run's inputs; it is not replaced\n",
         "VornCfg.xml"},
        {"$CLI bulk a.xml list.csv --out out --report pa --password-file pa", 2,
         "vornbd-cli: pa: the file is one of this run's inputs; it is not replaced\n", "pa"},
        {"$CLI bulk VornCfg.xml list.csv --out out --report dir.json", 2,
         "vornbd-cli: dir.json: Is a directory\n", ""},
        {"$CLI bulk VornCfg.xml list.csv --out out --report others.json", 2,
         "vornbd-cli: others.json: the file belongs to another user; save it elsewhere\n",
         "others.json"},
        {"$CLI decrypt a.xml a.xml --password-file pa", 1,
         "vornbd-cli: a.xml: the file is one of this run's inputs; it is not replaced\n", "a.xml"},
        {"$CLI set VornCfg.xml --value-from " + kPort + "=value.txt --out value.txt", 1,
         "vornbd-cli: value.txt: the file is one of this run's inputs; it is not replaced\n",
         "value.txt"},
        {"$CLI set b.plain " + kPort + "=1514 --out b.plain", 1,
         "vornbd-cli: b.plain: the file is one of this run's inputs; it is not replaced\n",
         "b.plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.kept == "others.json" && !otherUser) {
            continue; // needs root to give the file away
        }
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        std::string before = c.kept.empty() ? "" : readFile((dir_ / c.kept).string());
        Outcome o = sh(c.line);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
        if (!c.kept.empty()) {
            EXPECT_EQ(readFile((dir_ / c.kept).string()), before);
        }
    }
    // encrypt f f replaces the plain text with the document, as it always did.
    ASSERT_EQ(sh("cp VornCfg.xml p.xml && $CLI encrypt p.xml p.xml --password-file pa").status, 0);
    EXPECT_EQ(sh("$CLI show p.xml --password-file pa -q | cmp -s - VornCfg.xml").status, 0);
}

// A password file that is standard input while the document is read from there too is a
// usage error naming both.
TEST_F(CliConventionsTest, PasswordAndDocumentBothOnStandardInput) {
    for (const char* file : {"/dev/stdin", "-", "/dev/fd/0"}) {
        SCOPED_TRACE(file);
        Outcome o = sh(std::string("$CLI show - --password-file ") + file + " < a.xml");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, std::string("vornbd-cli: --password-file ") + file +
                             ": the file is read from standard input, so the password cannot be "
                             "read from it too; give the password in another file\n");
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(sh("$CLI show - --password-file pa < a.xml > /dev/null").status, 0);
}

// Every ending is reported: SIGTERM and SIGHUP stop a run within a second, also inside a line
// that never ends or while the list sends nothing, with the report marked interrupted and no
// temporary left; a signal ignored at start (nohup) stays ignored; a closed or broken error
// stream neither stops the files nor the report, and the exit status is the run's.
TEST_F(CliConventionsTest, EveryEndingIsReported) {
    struct Case {
        const char* name;
        std::string feed;   // what is written into the list's pipe
        std::string signal; // sent a second after the start
        std::string prefix; // before the command (nohup)
        int status;
    } cases[] = {
        {"SIGTERM inside an endless line",
         "printf 'MAC,Username,Password\\n00146E0A1B01,a,p\\n00146E0A1B02,b,'; exec cat /dev/zero",
         "TERM", "", 143},
        {"SIGHUP inside an endless line",
         "printf 'MAC,Username,Password\\n00146E0A1B01,a,p\\n00146E0A1B02,b,'; exec cat /dev/zero",
         "HUP", "", 129},
        {"SIGTERM while the list sends nothing",
         "printf 'MAC,Username,Password\\n00146E0A1B01,a,p\\n'; exec sleep 20", "TERM", "", 143},
        {"SIGHUP while the header is awaited", "exec sleep 20", "HUP", "", 129},
        // Under nohup the SIGHUP is ignored; the SIGTERM after it stops the run.
        {"nohup", "printf 'MAC,Username,Password\\n'; exec sleep 20", "HUP", "nohup ", 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        fs::remove(dir_ / "list.fifo");
        fs::remove(dir_ / "r.json");
        std::string line = "mkfifo list.fifo; (" + c.feed + ") > list.fifo & feeder=$!; " +
                           c.prefix +
                           "$CLI bulk VornCfg.xml list.fifo --out out --report r.json -q "
                           "2>err.txt & pid=$!; sleep 1; ";
        if (!c.prefix.empty()) {
            line += "kill -" + c.signal + " $pid; sleep 1; kill -0 $pid && echo alive; ";
            line += "t0=$(date +%s%N); kill -TERM $pid; ";
        } else {
            line += "t0=$(date +%s%N); kill -" + c.signal + " $pid; ";
        }
        // A run that ignores the stop is killed after five seconds (status 137), not waited for.
        line += "(sleep 5; kill -KILL $pid) 2>/dev/null & watchdog=$!; "
                "wait $pid; rc=$?; t1=$(date +%s%N); kill $feeder $watchdog 2>/dev/null; "
                "echo \"$rc $(( (t1 - t0) / 1000000 ))\"";
        Outcome o = sh(line);
        int rc = -1;
        long ms = -1;
        std::string alive;
        std::istringstream words(o.out);
        if (!c.prefix.empty()) {
            words >> alive;
            EXPECT_EQ(alive, "alive"); // the ignored SIGHUP did not stop it
        }
        words >> rc >> ms;
        EXPECT_EQ(rc, c.status) << o.out << readFile((dir_ / "err.txt").string());
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 1000);
        std::string report = readFile((dir_ / "r.json").string());
        EXPECT_NE(report.find("\"interrupted\": true"), std::string::npos) << report;
        for (const std::string& name : namesIn(dir_ / "out")) {
            EXPECT_FALSE(name.starts_with(".")) << name;
        }
    }

    // The error or output stream broken (its reader gone before the first message: SIGPIPE)
    // or closed: every file and the report are written, and the status is the run's (0).
    write("list.csv", phoneList(300));
    for (std::string redirect : {"2>&1 | true", "2>&-", ">&- 2>&-", "2>/dev/full"}) {
        SCOPED_TRACE(redirect);
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        fs::remove(dir_ / "r.json");
        std::string pipe = redirect.ends_with("| true") ? " | true" : "";
        std::string streams = pipe.empty() ? redirect : redirect.substr(0, redirect.size() - 7);
        Outcome o = sh("{ sleep 0.3; $CLI bulk VornCfg.xml list.csv --out out --report r.json " +
                       streams + "; echo $? > rc.txt; }" + pipe);
        EXPECT_EQ(readFile((dir_ / "rc.txt").string()), "0\n");
        std::string report = readFile((dir_ / "r.json").string());
        EXPECT_NE(report.find("\"written\": 300,"), std::string::npos) << report;
        EXPECT_NE(report.find("\"interrupted\": false"), std::string::npos) << report;
        EXPECT_EQ(namesIn(dir_ / "out").size(), 300u);
    }
    // verify answers with its status also when its error stream is broken: the folder matches.
    Outcome o = sh("{ sleep 0.3; $CLI verify VornCfg.xml list.csv --out out 2>&1 >/dev/null; "
                   "echo $? > rc.txt; } | true");
    EXPECT_EQ(readFile((dir_ / "rc.txt").string()), "0\n");
}

// A real memory limit: the run ends with one message and status 1, its report says why, and
// no temporary is left (no abort).
TEST_F(CliConventionsTest, RealMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under ulimit -v";
#endif
    write("big.csv", phoneList(20000));
    fs::create_directory(dir_ / "out");
    Outcome o = sh("ulimit -v 100000 && $CLI bulk VornCfg.xml big.csv --out out --jobs 8 "
                   "--report r.json -q");
    ASSERT_NE(o.status, 134) << o.err;
    if (o.status == 0) {
        GTEST_SKIP() << "the run fit in the limit here";
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.err == "vornbd-cli: out of memory\n" ||
                o.err == "vornbd-cli: cannot start a thread: Resource temporarily unavailable\n")
        << o.err;
    std::string report = readFile((dir_ / "r.json").string());
    EXPECT_TRUE(report.find("\"error\": \"out of memory\"") != std::string::npos ||
                report.find("\"error\": \"cannot start a thread") != std::string::npos)
        << report;
    for (const std::string& name : namesIn(dir_ / "out")) {
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
}

// set and passwd replace a document and keep its ACL: the named user keeps read, the group
// gains nothing.
TEST_F(CliConventionsTest, SetAndPasswdKeepTheDocumentsAcl) {
    write("pc", "charlie\n");
    for (const std::string& line : {"$CLI set a.xml " + kPort + "=1514 --password-file pa",
                                    std::string("$CLI passwd a.xml --password-file pa "
                                                "--new-password-file pc")}) {
        SCOPED_TRACE(line);
        ASSERT_EQ(::chmod((dir_ / "a.xml").c_str(), 0640), 0);
        // u::rw-, u:nobody:r--, g::---, m::r--, o::---
        const unsigned char acl[] = {
            2, 0,    0,    0,    1,    0,    6,    0, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    4,
            0, 0xFE, 0xFF, 0,    0,    4,    0,    0, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0,
            4, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
        if (::setxattr((dir_ / "a.xml").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) !=
            0) {
            GTEST_SKIP() << "no POSIX ACLs here";
        }
        Outcome o = sh(line);
        ASSERT_EQ(o.status, 0) << o.err;
        unsigned char now[sizeof acl + 16];
        ssize_t n =
            ::getxattr((dir_ / "a.xml").c_str(), "system.posix_acl_access", now, sizeof now);
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof acl));
        EXPECT_EQ(std::memcmp(now, acl, sizeof acl), 0);
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "a.xml").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

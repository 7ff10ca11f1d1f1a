// Runs the built vornbd-cli as a user would and checks its output, files and exit codes.
#include "app/document.h"
#include "app/process.h"
#include "cli/cli.h"
#include "cli/passwords.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "xml/reader.h"
#include "xml/writer.h"

#include "../core/fake_ui.h"
#include "../core/test_util.h"
#include "failing_new.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// What one child run left behind: its exit status (-1 when it did not exit normally, for example
// when a signal killed it) and all it wrote to standard output and standard error.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads from the descriptor's current offset to end of file in 64 KiB pieces and stops at the
// first read that returns 0 or an error. The caller must seek to the start first, because the
// child wrote through the same open file and left the shared offset at its end.
std::string drain(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<std::size_t>(n));
    }
    return s;
}

// Runs the tool in `cwd` with extra environment variables and the signals at their defaults;
// standard input is empty.
// Runs the tool in a child: the program, or with `faults` the CLI library's entry point with
// those failures injected.
Result run(const std::vector<std::string>& args, const fs::path& cwd,
           const std::map<std::string, std::string>& env = {}, rlim_t fileSizeLimit = RLIM_INFINITY,
           vorn::FaultInjector* faults = nullptr) {
    // Output goes to temporary files, not pipes. The parent reads only after waitpid, and a child
    // writing more than a pipe holds would block with nobody reading it.
    char outName[] = "/tmp/vornbd-cli-out-XXXXXX";
    char errName[] = "/tmp/vornbd-cli-err-XXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    // The child sets up its surroundings, then either execs the built program or, when faults are
    // given, calls the CLI library directly.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Each setup failure exits with its own status: 125 for chdir, 124 for setrlimit and 127
        // for exec. None of them can be mistaken for the tool's 0, 1 or 2.
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(125);
        }
        // Standard input is /dev/null, so a command that reads a list or a password from "-" sees
        // end of file at once.
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::setsid(); // no controlling terminal: no password prompt can hang
        // The file-size case expects "File too large" and status 1. That answer must come from the
        // tool's own handling of the signal, not from a disposition inherited from the test
        // runner.
        std::signal(SIGXFSZ, SIG_DFL);
        // The soft and hard limits are both set to the requested size. The limit is applied only
        // when one is asked for, and a refused setrlimit stops the child instead of letting the
        // case run unlimited.
        rlimit limit{fileSizeLimit, fileSizeLimit};
        if (fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(124);
        }
        ::unsetenv("VORNBD_PASSWORD");
        // Extra variables are set after VORNBD_PASSWORD is removed, so a case that passes it (even
        // empty) gives the only value the tool sees.
        for (const auto& [k, v] : env) {
            ::setenv(k.c_str(), v.c_str(), 1);
        }
        // A FaultInjector is an object in this process's memory and would not survive an exec, so
        // the child runs the library's entry point itself with the injector placed in the context.
        if (faults != nullptr) {
            vorn::hardenProcess();
            int rc = vorn::runGuarded("vornbd-cli", [&] {
                vorn::cli::Context ctx(stdin, stdout, stderr);
                ctx.faults = faults;
                return vorn::cli::run(ctx, args);
            });
            // _exit skips the stdio flushing that exit() does, so any output still buffered for
            // the temporary files is flushed here or lost.
            std::fflush(stdout);
            std::fflush(stderr);
            ::_exit(rc);
        }
        // Builds the argument list execv needs: the program path as argv[0], the test's arguments,
        // then a null terminator.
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
    // Death by a signal maps to -1, so any test expecting 0, 1 or 2 fails on a crash instead of
    // passing.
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

// Each test gets a fresh temporary folder holding a copy of the shipped sample configuration, and
// TearDown removes it. Runs use that folder as their working directory, so arguments and the
// tool's messages use short relative names such as "doc.xml".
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
    // Runs the real program in the test folder, with no size limit and no injected faults.
    Result cli(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}) {
        return run(args, dir_, env);
    }
    // Creates a password-protected document from the sample by running encrypt with the password
    // given through VORNBD_PASSWORD; a failure is reported with the tool's standard error.
    void makeDocument(const std::string& name, const std::string& password) {
        Result r = cli({"encrypt", "VornCfg.xml", name}, {{"VORNBD_PASSWORD", password}});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    fs::path dir_;
};

// The password most runs use. Runs on plain files simply have it in their environment.
const std::map<std::string, std::string> kPw = {{"VORNBD_PASSWORD", "s3cret"}};

// show prints the same plain XML for each of the three kinds it reads: plain XML, a protected
// document and an export file. Every failure (wrong password, no password source, unknown bytes, a
// missing file) exits 2 with nothing on standard output.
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
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vornbd-cli: doc.xml: wrong password, or the document file is damaged\n");
    // The child has no controlling terminal (setsid) and no VORNBD_PASSWORD, so no prompt is
    // possible and the tool must refuse.
    r = cli({"show", "doc.xml"}); // no password source and no terminal
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a password is needed"), std::string::npos);

    // Builds an export file in this process; makeExportFile answers 0 when it succeeds.
    std::vector<unsigned char> exported;
    ASSERT_EQ(makeExportFile(plain, &exported), 0);
    std::ofstream(path("WLANDefault.xml"), std::ios::binary)
        .write(reinterpret_cast<const char*>(exported.data()),
               static_cast<std::streamsize>(exported.size()));
    r = cli({"show", "WLANDefault.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain);

    // The content starts like no VornBD format and holds no tag, so it is refused as none of the
    // three kinds.
    std::ofstream(path("junk.bin")) << "\x01\x02junk";
    r = cli({"show", "junk.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("expected an export file, a password-protected document file or plain "
                         "XML"),
              std::string::npos);
    r = cli({"show", "missing.xml"});
    EXPECT_EQ(r.status, 2);
}

// A document or export file cut short or lengthened is damaged, never read as plain text (it
// holds a '<' somewhere in its ciphertext more often than not); binary data is no VornBD file.
TEST_F(CliTest, DamagedFilesAreNamedDamaged) {
    // Each damaged variant starts with a valid header but has the wrong length. It must be named
    // damaged instead of falling through to plain-XML reading, which could find a stray '<' in the
    // ciphertext.
    makeDocument("doc.xml", "s3cret");
    const std::string document = readFile(path("doc.xml"));
    std::vector<unsigned char> exported;
    ASSERT_EQ(makeExportFile(readFile(path("VornCfg.xml")), &exported), 0);
    const std::string exportBytes(exported.begin(), exported.end());
    // A header like a program's, with a '<' placed after it, so a reader that only looked for a
    // tag would take it for XML; it must be called foreign instead.
    std::string lsLike = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0') +
                         "<not xml>";
    const std::string damaged = "damaged: it begins as an export file or a password-protected "
                                "document, but its length does not check out";
    const std::string foreign = "not a VornBD file";
    struct Case {
        const char* name;
        std::string bytes;
        std::string says;
    } cases[] = {
        {"a document cut by 3 bytes", document.substr(0, document.size() - 3), damaged},
        {"a document cut by 16 bytes", document.substr(0, document.size() - 16), damaged},
        {"a document with bytes added", document + "<tail>", damaged},
        {"an export file cut short", exportBytes.substr(0, exportBytes.size() - 5), damaged},
        {"an export file's first block only", exportBytes.substr(0, 60), damaged},
        {"a program", lsLike, foreign},
        {"a NUL before the first tag", std::string("ab\0<x/>", 7), foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path("f.xml"), std::ios::binary) << c.bytes;
        // Each case goes through both show and get, because the two commands take the same reading
        // path. get also needs a setting path, so "version" is added to its arguments.
        for (const char* command : {"show", "get"}) {
            std::vector<std::string> args = {command, "f.xml"};
            if (std::string(command) == "get") {
                args.push_back("version");
            }
            Result r = cli(args, kPw);
            EXPECT_EQ(r.status, 2) << command;
            EXPECT_EQ(r.out, "") << command;
            // rfind with position 0 tests that the message begins with the expected text; the rest
            // of the message may vary.
            EXPECT_EQ(r.err.rfind("vornbd-cli: f.xml: " + c.says, 0), 0u) << command << r.err;
            // No parser diagnostic appears, so these files are refused before any XML parsing.
            EXPECT_EQ(r.err.find("[xmlParser]"), std::string::npos) << r.err;
        }
    }
    // Text, tabs and line ends before the first tag still read as plain XML.
    std::ofstream(path("f.xml"), std::ios::binary) << "note:\t\r\n" + readFile(path("VornCfg.xml"));
    // The sample's version setting is 1, so this shows the file was still read as plain XML
    // despite the prefix.
    EXPECT_EQ(cli({"get", "f.xml", "version"}).out, "1\n");
}

// A plain file is read as the window's open reads it: text before the first tag is passed over.
TEST_F(CliTest, PlainFilesAsTheWindowOpensThem) {
    // Leading text, whitespace and a byte-order mark are skipped when looking for the first tag.
    // show still prints the file's bytes unchanged, prefix included, and check gives the same
    // status as show.
    const std::string xml = readFile(path("VornCfg.xml"));
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"text before the first tag", "Exported by hand, 2026-12-01\n" + xml, 0},
        {"blanks and a byte-order mark", "\xEF\xBB\xBF \r\n" + xml, 0},
        {"no tag at all", "nothing to read here\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path("in.xml"), std::ios::binary) << c.bytes;
        Result r = cli({"show", "in.xml"});
        EXPECT_EQ(r.status, c.status) << r.err;
        // On success the output is the input byte for byte, not a re-serialisation; on failure it
        // is empty.
        EXPECT_EQ(r.out, c.status == 0 ? c.bytes : "");
        EXPECT_EQ(cli({"check", "in.xml"}).status, c.status);
    }
}

// check reports findings with status 1, while print treats a non-configuration as an input error
// with status 2.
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
    EXPECT_EQ(r.status, 2); // not a configuration: an input error (check answers 1: findings)
    EXPECT_EQ(r.out, "");
    // A file whose root element is another kind of settings is a finding for check (status 1).
    std::ofstream(path("usb.xml")) << "<USBSettings><DHCPEnabled>Yes</DHCPEnabled></USBSettings>";
    EXPECT_EQ(cli({"check", "usb.xml"}).status, 1);
    // Neither run leaves the parser's error files behind in the working folder.
    EXPECT_FALSE(fs::exists(path("error.txt")));
    EXPECT_FALSE(fs::exists(path("xmlError.txt")));
}

// Every row is set and read back in both a plain file and a protected document. Special
// characters, markup and spaces in an SSID round-trip unchanged, an empty address is accepted, and
// a real number comes back printed with six decimals (2.5 reads back as 2.500000).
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
    // After all the edits, classifyStoredFile still sees a protected document.
    EXPECT_EQ(
        classifyStoredFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
        StoredFileKind::Document);
    // Rewrites keep the document readable and writable by its owner only (0600).
    EXPECT_EQ(fs::status(path("doc.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Each refused edit exits 2 with one message and leaves the file byte for byte. The first row
// pairs a valid SSID with an out-of-range port, so one bad value refuses the whole command and
// nothing is applied.
TEST_F(CliTest, RejectedSetChangesNothing) {
    const std::string before = readFile(path("VornCfg.xml"));
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {{"ProfileSettings/Profile1/WLANSettings/SSID=ok", "TraceSettings/RemotePort=80"},
         2,
         "vornbd-cli: VornCfg.xml: TraceSettings/RemotePort: RemotePort is out of range! "
         "(allowed: 514, or 1024 to 65535)\n"},
        {{"ProfileSettings/Profile1/WLANSettings/WepKeysTxKey=5"},
         2,
         "vornbd-cli: VornCfg.xml: ProfileSettings/Profile1/WLANSettings/WepKeysTxKey: "
         "WepKeysTxKey: \"5\" is not one of: 1, 2, 3, 4\n"},
        {{"WavelinkSettings/CustomName2=my name"},
         2,
         "vornbd-cli: VornCfg.xml: WavelinkSettings/CustomName2: CustomName2: space is not "
         "allowed (allowed: at most 31 letters or digits)\n"},
        {{"ProfileSettings/Profile1/NetworkSettings/SubnetMask=0.255.255.0"},
         2,
         "vornbd-cli: VornCfg.xml: ProfileSettings/Profile1/NetworkSettings/SubnetMask: "
         "SubnetMask: The first digit of IP address must not be zero! (allowed: an address "
         "a.b.c.d whose first number is not 0, or empty for none)\n"},
        {{"ProfileSettings/Profile1/NetworkSettings/SubnetMask=1.2.3"},
         2,
         "vornbd-cli: VornCfg.xml: ProfileSettings/Profile1/NetworkSettings/SubnetMask: "
         "SubnetMask: \"1.2.3\" is not an address a.b.c.d\n"},
        {{"ProfileSettings/Profile2/WLANSettings/PromptMode=Yes"},
         2,
         "vornbd-cli: VornCfg.xml: ProfileSettings/Profile2/WLANSettings/PromptMode: this "
         "setting is shown, not edited\n"},
        {{"ProfileSettings/Profile1/Nope=1"},
         2,
         "vornbd-cli: ProfileSettings/Profile1/Nope: no such setting (vornbd-cli fields lists "
         "them)\n"},
        {{"no-equals-sign"}, 2, "vornbd-cli: \"no-equals-sign\": expected PATH=VALUE\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"set", "VornCfg.xml"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        // No password is given, since the source is plain XML.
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
    // A dot-named entry left in the folder would be a leftover temporary from an atomic write;
    // none may remain.
    std::vector<std::string> leftovers;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().starts_with(".")) {
            leftovers.push_back(e.path().string());
        }
    }
    EXPECT_TRUE(leftovers.empty());
}

// Only the first line of the password file is used: the document opens with "from-file", and
// "second line" is ignored.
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
    // decrypt of a file that is not a protected document fails with status 2 and creates no output
    // file.
    r = cli({"decrypt", "VornCfg.xml", "x.xml"}, kPw);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(path("x.xml")));
}

// Every password source, read as the window reads typed text: UTF-8 to ISO-8859-1, nothing
// outside it, nothing empty for a document, nothing unbounded, no unreadable file taken as "".
TEST_F(CliTest, PasswordSourcesToResults) {
    // A folder given as the password file must fail as unreadable, not be read as an empty
    // password.
    fs::create_directory(path("folder"));
    // long.txt is one byte over the limit; max.txt is exactly at the limit and ends in CRLF. The
    // document made from max.txt opens with the bare x's, so the CR is stripped with the line end.
    std::ofstream(path("long.txt")) << std::string(kMaxPasswordLine + 1, 'x') << "\n";
    std::ofstream(path("max.txt")) << std::string(kMaxPasswordLine, 'x') << "\r\n";
    std::ofstream(path("empty.txt")) << "\nsecond\n";
    // A two-byte UTF-8 letter; the expected document opens with the single Latin-1 byte 0xE4 in
    // its place.
    std::ofstream(path("utf8.txt")) << "p\xC3\xA4sswort\n";
    const std::string empty = "vornbd-cli: doc.xml: an empty password cannot protect a document "
                              "(the window would read it as a plain file); give a password\n";
    struct Case {
        const char* name;
        std::string file; // --password-file, or none
        std::map<std::string, std::string> env;
        int status;
        std::string err;
        std::string opensWith; // the password the new document opens with
    } cases[] = {
        {"a folder",
         "folder",
         {},
         2,
         "vornbd-cli: folder: cannot read the password file: Is a directory\n",
         ""},
        {"a first line over 4 KiB",
         "long.txt",
         {},
         2,
         "vornbd-cli: long.txt: the first line of the password file is longer than 4096 bytes\n",
         ""},
        {"an endless line",
         "/dev/zero",
         {},
         2,
         "vornbd-cli: /dev/zero: the first line of the password file is longer than 4096 bytes\n",
         ""},
        {"a line of 4 KiB", "max.txt", {}, 0, "", std::string(kMaxPasswordLine, 'x')},
        {"an empty first line", "empty.txt", {}, 2, empty, ""},
        {"an empty variable", "", {{"VORNBD_PASSWORD", ""}}, 2, empty, ""},
        {"UTF-8 in the variable",
         "",
         {{"VORNBD_PASSWORD", "p\xC3\xA4sswort"}},
         0,
         "",
         "p\xE4sswort"},
        {"UTF-8 in the file", "utf8.txt", {}, 0, "", "p\xE4sswort"},
        {"beyond ISO-8859-1",
         "",
         {{"VORNBD_PASSWORD", "\xE2\x82\xACuro"}},
         2,
         "vornbd-cli: doc.xml: the password holds a character outside ISO-8859-1 (Latin-1), or "
         "is not "
         "UTF-8 text\n",
         ""},
        {"not UTF-8",
         "",
         {{"VORNBD_PASSWORD", "p\xE4sswort"}},
         2,
         "vornbd-cli: doc.xml: the password holds a character outside ISO-8859-1 (Latin-1), or "
         "is not "
         "UTF-8 text\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // doc.xml is removed first, so a failing case shows by the file being absent.
        fs::remove(path("doc.xml"));
        std::vector<std::string> args;
        if (!c.file.empty()) {
            args = {"--password-file", c.file};
        }
        args.insert(args.end(), {"encrypt", "VornCfg.xml", "doc.xml"});
        Result r = cli(args, c.env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // An empty opensWith marks a case that must fail and leave no document.
        if (c.opensWith.empty()) {
            EXPECT_FALSE(fs::exists(path("doc.xml")));
            continue;
        }
        std::string bytes = readFile(path("doc.xml")), xml;
        // readDocumentFile answers 0 when the given password opens the document, so the key was
        // derived from the converted Latin-1 bytes.
        EXPECT_EQ(readDocumentFile(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), c.opensWith.c_str(), &xml),
                  0);
    }

    // A document an older tool protected with an empty password is read, but never written
    // back with it.
    std::vector<unsigned char> doc;
    // Builds a document protected with an empty password, as an older tool could.
    ASSERT_EQ(makeDocumentFile(readFile(path("VornCfg.xml")), "", &doc), 0);
    std::ofstream(path("old.xml"), std::ios::binary)
        .write(reinterpret_cast<const char*>(doc.data()), static_cast<std::streamsize>(doc.size()));
    const std::map<std::string, std::string> none = {{"VORNBD_PASSWORD", ""}};
    EXPECT_EQ(cli({"check", "old.xml"}, none).status, 0);
    Result r = cli({"set", "old.xml", "TraceSettings/RemotePort=1515"}, none);
    EXPECT_EQ(r.status, 2);
    // The expected text is the empty-password message with its "vornbd-cli: doc.xml" prefix cut
    // off and the old.xml prefix put in its place.
    EXPECT_EQ(r.err,
              "vornbd-cli: old.xml" + empty.substr(std::string("vornbd-cli: doc.xml").size()));
    // The refused rewrite left the old document byte for byte.
    EXPECT_EQ(readFile(path("old.xml")), std::string(doc.begin(), doc.end()));

    // A document an older tool keyed with the UTF-8 bytes still opens with the same password,
    // and is written back keyed as the window keys it.
    ASSERT_EQ(makeDocumentFile(readFile(path("VornCfg.xml")), "p\xC3\xA4sswort", &doc), 0);
    std::ofstream(path("utf8.xml"), std::ios::binary)
        .write(reinterpret_cast<const char*>(doc.data()), static_cast<std::streamsize>(doc.size()));
    const std::map<std::string, std::string> umlaut = {{"VORNBD_PASSWORD", "p\xC3\xA4sswort"}};
    EXPECT_EQ(cli({"check", "utf8.xml"}, umlaut).status, 0);
    r = cli({"set", "utf8.xml", "TraceSettings/RemotePort=1515"}, umlaut);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rewritten = readFile(path("utf8.xml")), xml;
    EXPECT_EQ(readDocumentFile(reinterpret_cast<const unsigned char*>(rewritten.data()),
                               rewritten.size(), "p\xE4sswort", &xml),
              0);

    // Values are converted the same way, and back to the locale's encoding when printed.
    const std::string ssid = "ProfileSettings/Profile1/WLANSettings/SSID";
    // Values are stored in the file as Latin-1 (0xE9), and get prints them back as UTF-8.
    r = cli({"set", "VornCfg.xml", ssid + "=Caf\xC3\xA9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(path("VornCfg.xml")).find("<SSID>Caf\xE9</SSID>"), std::string::npos);
    EXPECT_EQ(cli({"get", "VornCfg.xml", ssid}).out, "Caf\xC3\xA9\n");
    // A character with no Latin-1 form is refused with status 2, and the earlier value stays in
    // the file.
    r = cli({"set", "VornCfg.xml", ssid + "=\xE2\x82\xAC"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(cli({"get", "VornCfg.xml", ssid}).out, "Caf\xC3\xA9\n");
}

// forkpty gives the child a real terminal, so the tool prompts for the password. The loop polls
// the master for up to 100 rounds of 100 ms each.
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
    std::string seen, limits;
    bool answered = false;
    for (int i = 0; i < 100; ++i) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[256];
        ssize_t n = ::read(master, buf, sizeof buf);
        // A read returning 0 or an error ends the loop; on Linux the master reports an error once
        // the child has closed its side of the terminal.
        if (n <= 0) {
            break;
        }
        seen.append(buf, static_cast<std::size_t>(n));
        if (!answered && seen.find("Password for doc.xml: ") != std::string::npos) {
            // The limits are read while the tool waits at the prompt, before the password is
            // typed, so they show the hardening in effect at that moment.
            limits = readFile("/proc/" + std::to_string(pid) + "/limits");
            ASSERT_EQ(::write(master, "tty-pw\n", 7), 7);
            answered = true;
        }
    }
    int status = 0;
    // The child gets up to 50 rounds of 100 ms to exit before it is killed.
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
    // It held a password: it could leave no core dump.
    EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos)
        << limits;
    // The value get printed, 514, is the sample's remote port.
    EXPECT_NE(seen.find("514"), std::string::npos);
    // The terminal does not echo the typed password, so it never appears in what the master read.
    EXPECT_EQ(seen.find("tty-pw"), std::string::npos); // never echoed
}

// export-default writes out/WLANDefault.xml, which decodes back to the sample's exact bytes. Its
// mode must let the owner read it but give no group or other write and no owner execute.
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
    // Served by a daemon of another user: 0666 less the umask (the tests run under 022 or
    // stricter), never more.
    EXPECT_EQ(fs::status(path("out/WLANDefault.xml")).permissions() &
                  (fs::perms::group_write | fs::perms::others_write | fs::perms::owner_exec),
              fs::perms::none);
    EXPECT_NE(fs::status(path("out/WLANDefault.xml")).permissions() & fs::perms::owner_read,
              fs::perms::none);
}

// Maps each file name in a folder to its content, skipping the lock file.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != ".vornbd.lock") { // the folder's lock, never an export
            out[e.path().filename().string()] = readFile(e.path().string());
        }
    }
    return out;
}

// Builds a list with a header and rows whose MACs are "0014" plus i in eight hex digits. For
// example, csvOf(2, 10) gives 00140000000A,user10,pw10 and 00140000000B,user11,pw11.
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
    // Forty generated rows plus one with an extra column, a CRLF ending and a trailing empty line.
    // The empty line is skipped and the extra column accepted, so 41 files result.
    std::string csv = csvOf(40) + "00146E0A1B01,a,b,c\r\n\n";
    std::ofstream(path("phones.csv"), std::ios::binary) << csv;
    makeDocument("doc.xml", "s3cret");
    for (const char* jobs : {"1", "2"}) {
        fs::create_directory(path(std::string("out") + jobs));
        Result r = cli(
            {"bulk", "doc.xml", "phones.csv", "--out", std::string("out") + jobs, "--jobs", jobs},
            kPw);
        ASSERT_EQ(r.status, 0) << r.err;
        // Without -v, the summary is the tool's only output on standard error.
        EXPECT_EQ(r.err, "41 files created\n");
    }
    auto one = filesIn(path("out1"));
    EXPECT_EQ(one.size(), 41u);
    // One and two jobs must produce identical files.
    EXPECT_EQ(one, filesIn(path("out2")));

    // The window's Bulk Export writes the same bytes.
    fs::path window = path("window");
    fs::create_directory(window);
    fs::copy_file(path("VornCfg.xml"), window / "VornCfg.xml");
    {
        // The window's Bulk Export runs in this process. FakeUi checks that the success box
        // appears with the expected text and title.
        FakeUi ui;
        static ConfigurationRecord record;
        CMyVornBDDoc doc(window, &record);
        ASSERT_TRUE(doc.OnNewDocument());
        ui.expect("WLAN<MAC>.xml files are successfully created! ", "Success");
        ASSERT_TRUE(doc.OnBulkExport(path("phones.csv")));
    }
    // Every file the CLI wrote must match the window's file byte for byte.
    for (const auto& [name, bytes] : one) {
        EXPECT_EQ(readFile((window / name).string()), bytes) << name;
    }
}

// Runs that use threads answer as one thread does, byte for byte: a folder of phone files that
// are stale, missing, cut short or decode to no configuration (each with reader lines at lines
// of its own), and a list with refused rows among them.
TEST_F(CliTest, ParallelRunsGiveTheSerialAnswer) {
    // The list has 1200 rows, with a refused non-MAC row after every row whose index is a multiple
    // of 97 (0, 97, …, 1164): 13 refused rows in all.
    const int rows = 1200;
    std::string csv = "MAC,Username,Password\n";
    char mac[13];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        csv += std::string(mac) + ",user" + std::to_string(i) + ",pw\n";
        if (i % 97 == 0) {
            csv += "00ZZ" + std::to_string(i) + ",x,y\n"; // refused: not a MAC
        }
    }
    std::ofstream(path("phones.csv"), std::ios::binary) << csv;
    fs::copy_file(path("VornCfg.xml"), path("site.xml"));
    fs::create_directory(path("out"));
    // The first build exits 1 because of the refused rows, but every valid row's file is still
    // written.
    Result made = cli({"bulk", "site.xml", "phones.csv", "--out", "out", "--jobs", "1"});
    ASSERT_EQ(made.status, 1) << made.err; // the refused rows
    // Changing the port in site.xml afterwards makes every existing file stale.
    ASSERT_EQ(cli({"set", "site.xml", "TraceSettings/RemotePort=1515"}).status, 0);
    std::string xml = readFile(path("VornCfg.xml"));
    // Every fifth phone's file is damaged by its index modulo 15. A remainder of 0 removes the
    // file, 5 cuts it to 100 bytes, and 10 replaces it with an export whose WLANMode is "Never",
    // which fails the schema.
    for (int i = 0; i < rows; i += 5) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        fs::path file = fs::path(path("out")) / ("WLAN" + std::string(mac) + ".xml");
        if (i % 15 == 0) {
            fs::remove(file);
        } else if (i % 15 == 5) {
            fs::resize_file(file, 100);
        } else {
            std::string text = xml;
            // The replaced files get i%50 blank lines before the SSID, so the schema finding falls
            // on a different line per file. For i=115 that is 15 lines.
            text.insert(text.find("<SSID>"), std::string(static_cast<std::size_t>(i % 50), '\n'));
            // Replaces the 14 characters "<WLANMode>Auto" so that the file decodes but fails
            // validation.
            text.replace(text.find("<WLANMode>Auto"), 14, "<WLANMode>Never");
            std::vector<unsigned char> bytes;
            ASSERT_EQ(makeExportFile(text, &bytes), 0);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    const std::vector<std::vector<std::string>> commands = {
        {"verify", "site.xml", "phones.csv", "--out", "out"},
        {"verify", "site.xml", "phones.csv", "--out", "out", "--json"},
        {"bulk", "site.xml", "phones.csv", "--out", "out", "--dry-run", "--report", "-"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + command.back());
        // Appends the job count, then replaces the started/finished timestamps with a fixed "T" so
        // that runs can be compared byte for byte.
        auto with = [&](const char* jobs) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--jobs", jobs});
            Result r = cli(args);
            // The report's clock times are the only thing two runs may differ in.
            static const std::regex kTime("\"(started|finished)\": \"[0-9T:Z-]+\"");
            r.out = std::regex_replace(r.out, kTime, "\"$1\": \"T\"");
            return r;
        };
        Result one = with("1");
        // Stale, missing and refused rows mean no command here may exit 0.
        EXPECT_GE(one.status, 1) << one.err;
        if (command[0] == "verify") {
            EXPECT_NE(one.err.find("out/WLAN001400000064.xml: [xmlParser]:Line 9, The DI element "
                                   "(simple type) value doesn't meet with XML schema!\n"),
                      std::string::npos)
                << one.err;
            EXPECT_EQ(one.err.find("site.xml: [xmlParser]"), std::string::npos) << one.err;
        }
        // Two, four and eight jobs must match the single-job status, standard output and standard
        // error exactly.
        for (const char* jobs : {"2", "4", "8"}) {
            Result many = with(jobs);
            EXPECT_EQ(many.status, one.status) << jobs;
            EXPECT_TRUE(many.out == one.out) << jobs;
            EXPECT_TRUE(many.err == one.err) << jobs << "\n" << many.err.substr(0, 2000);
        }
    }
}

TEST_F(CliTest, BulkWithoutTheRowLimitAndWithAReport) {
    std::ofstream(path("many.csv")) << csvOf(600) << "../evil,x,y\n"
                                    << "00140000000A,dup,dup\n";
    fs::create_directory(path("out"));
    Result r = cli(
        {"bulk", "VornCfg.xml", "many.csv", "--out", "out", "--report", "r.json", "--jobs", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("600 files created, 2 rows refused\n"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(path("out")).size(), 600u);
    // Every row is listed once, in line order, the 600 written (published by two threads in
    // batches) before the two refused.
    std::string report = readFile(path("r.json"));
    // The report's fixed text up to the started timestamp. The suffix check below covers
    // everything after the rows list.
    std::string head =
        "{\n  \"report\": \"vornbd-cli bulk\",\n  \"report_version\": 1,\n"
        "  \"tool_version\": \"" VORNBD_VERSION "\",\n  \"config\": \"VornCfg.xml\",\n"
        "  \"csv\": \"many.csv\",\n  \"out\": \"out\",\n  \"dry_run\": false,\n"
        "  \"unfinished\": false,\n  \"started\": \"";
    std::string firstRow =
        "\",\n  \"rows\": [\n"
        "    {\"line\": 2, \"mac\": \"001400000000\", \"status\": \"written\", \"action\": "
        "\"created\", \"code\": \"ok\", \"message\": \"\"},\n";
    std::string lastRows =
        "    {\"line\": 601, \"mac\": \"001400000257\", \"status\": \"written\", \"action\": "
        "\"created\", \"code\": \"ok\", \"message\": \"\"},\n"
        "    {\"line\": 602, \"mac\": \"\", \"status\": \"refused\", \"action\": null, "
        "\"code\": \"bad-mac\", \"message\": \"the MAC is not 12 hexadecimal digits\"},\n"
        "    {\"line\": 603, \"mac\": \"00140000000A\", \"status\": \"refused\", "
        "\"action\": null, \"code\": \"duplicate-mac\", \"message\": \"the MAC repeats an "
        "earlier row\"}\n  ],\n  \"finished\": \"";
    std::string counts =
        "  \"csv_encoding\": \"iso-8859-1\",\n"
        "  \"interrupted\": false,\n  \"error\": null,\n  \"total_rows\": 602,\n"
        "  \"written\": 600,\n  \"refused\": 2,\n  \"failed\": 0,\n  \"warned\": 0,\n"
        "  \"created\": 600,\n  \"updated\": 0,\n  \"unchanged\": 0,\n  \"removed\": 0,\n"
        "  \"pruned\": [],\n  \"warnings\": []\n}\n";
    EXPECT_EQ(report.substr(0, head.size()), head);
    EXPECT_NE(report.find(firstRow), std::string::npos) << report.substr(0, 400);
    EXPECT_NE(report.find(lastRows), std::string::npos);
    ASSERT_GE(report.size(), counts.size());
    EXPECT_EQ(report.substr(report.size() - counts.size()), counts);
    long listed = 0;
    long lastLine = 0;
    bool ordered = true;
    // Scans every row object, reading the number after the 9 characters of {"line": . The line
    // numbers must rise strictly, and there must be exactly 602 rows.
    for (std::size_t at = report.find("{\"line\": "); at != std::string::npos;
         at = report.find("{\"line\": ", at + 1)) {
        long line = std::stol(report.substr(at + 9));
        ordered = ordered && line > lastLine;
        lastLine = line;
        ++listed;
    }
    EXPECT_EQ(listed, 602);
    EXPECT_TRUE(ordered);
    // The path-like MAC produced no file outside the output folder.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "WLAN../evil.xml"));
}

// Hostile lists: each row stays on its line, no password is echoed, and a list that cannot be
// read fails the run.
TEST_F(CliTest, BulkHostileLists) {
    using namespace std::string_literals;
    // Each bad line is refused on its own line with a message that quotes only the MAC. In the
    // first case the NUL follows the 18 characters "00146E0A1B01,alice", so it is column 19; in
    // the second the tab follows the 12-digit MAC at column 13.
    struct Case {
        const char* name;
        std::string csv; // empty: a folder stands in place of the list
        int status;
        std::string err;
        std::vector<std::string> files;
    } cases[] = {
        {"NUL inside a line",
         "MAC,Username,Password\n00146E0A1B01,alice\0x,pw\n00146E0A1B02,b,c\n"s,
         1,
         "vornbd-cli: list.csv: line 2, MAC \"00146E0A1B01\": the line holds the control "
         "character 0x00 at column 19\n1 file created, 1 row refused\n",
         {"WLAN00146E0A1B02.xml"}},
        {"tab-separated row",
         "MAC,Username,Password\n00146E0A1B01\tuser\ttopsecret\n",
         1,
         "vornbd-cli: list.csv: line 2, MAC \"00146E0A1B01\": the line holds the control "
         "character 0x09 at column 13\n0 files written, 1 row refused\n",
         {}},
        {"a folder as the list",
         "",
         1,
         "vornbd-cli: list.csv: cannot read line 1: Is a directory\n",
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
        for (const auto& [name, bytes] : filesIn(path("out"))) {
            written.push_back(name);
        }
        EXPECT_EQ(written, c.files);
        // When a report was written, it must not contain the row's password.
        if (fs::exists(path("r.json"))) {
            EXPECT_EQ(readFile(path("r.json")).find("topsecret"), std::string::npos);
        }
    }
}

// Limits and failures of the process: one message, status 1, the old file kept, no temporary.
TEST_F(CliTest, LimitsAndInjectedFailures) {
    // The fault injectors are handed to run, which places them in the CLI context inside the
    // child.
    std::ofstream(path("list.csv")) << csvOf(300);
    testsupport::ThreadStartFails noThread(2, EAGAIN);
    testsupport::OutOfMemoryAt noMemory(40);
    testsupport::ListReadFails badList(100, EIO);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        rlim_t fileSizeLimit;
        vorn::FaultInjector* faults;
        int status;
        std::string err;
        std::string reportError; // the report's "error" (empty: no report asked for)
    } cases[] = {
        {"a file-size limit",
         {"encrypt", "VornCfg.xml", "out/kept.xml"},
         kPw,
         8192,
         nullptr,
         1,
         "vornbd-cli: out/kept.xml: File too large\n",
         ""},
        {"a thread that cannot start",
         {"bulk", "VornCfg.xml", "list.csv", "--out", "out", "--report", "r.json"},
         {},
         RLIM_INFINITY,
         &noThread,
         1,
         "vornbd-cli: cannot start a thread: Resource temporarily unavailable\n",
         "\"cannot start a thread: Resource temporarily unavailable\""},
        {"out of memory",
         {"bulk", "VornCfg.xml", "list.csv", "--out", "out", "--jobs", "2", "--report", "r.json"},
         {},
         RLIM_INFINITY,
         &noMemory,
         1,
         "vornbd-cli: out of memory\n",
         "\"out of memory\""},
        // verify could not answer: trouble (2), not "does not match".
        {"verify without a thread",
         {"verify", "VornCfg.xml", "big.csv", "--out", "out", "--jobs", "4"},
         {},
         RLIM_INFINITY,
         &noThread,
         2,
         "vornbd-cli: cannot start a thread: Resource temporarily unavailable\n",
         ""},
        {"verify out of memory",
         {"verify", "VornCfg.xml", "big.csv", "--out", "out", "--jobs", "2"},
         {},
         RLIM_INFINITY,
         &noMemory,
         2,
         "vornbd-cli: out of memory\n",
         ""},
        {"a read error in the list",
         {"bulk", "VornCfg.xml", "list.csv", "--out", "out", "--jobs", "1"},
         {},
         RLIM_INFINITY,
         &badList,
         1,
         "vornbd-cli: list.csv: cannot read line 5: Input/output error\n"
         "vornbd-cli: list.csv: line 5, MAC \"\": the list could not be read from here on: "
         "Input/output error\n3 files created, 1 failed\n",
         ""},
    };
    // big.csv gives the verify cases 600 rows to check.
    std::ofstream(path("big.csv")) << csvOf(600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
        // Each case starts with an old file and an earlier report. After the failure, kept.xml
        // must still read "old", and a requested report must carry the error.
        std::ofstream(path("out/kept.xml")) << "old";
        std::ofstream(path("r.json")) << "{\"an\": \"earlier run\"}";
        // The file-size case caps writes at 8192 bytes, so encrypting into out/kept.xml fails with
        // "File too large" while the old file survives.
        Result r = run(c.args, dir_, c.env, c.fileSizeLimit, c.faults);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (!c.reportError.empty()) {
            std::string report = readFile(path("r.json"));
            EXPECT_NE(report.find("\"error\": " + c.reportError), std::string::npos) << report;
        }
        EXPECT_EQ(readFile(path("out/kept.xml")), "old");
        // No dot-named temporary may remain in the output folder; only the lock file is allowed.
        for (const auto& e : fs::directory_iterator(path("out"))) {
            std::string name = e.path().filename().string();
            EXPECT_FALSE(name.starts_with(".") && name != ".vornbd.lock") << e.path();
        }
    }
}

// A missing command, an unknown command, missing arguments and a zero job count all exit 2. --help
// exits 0 and prints usage on standard output.
TEST_F(CliTest, UsageErrors) {
    EXPECT_EQ(cli({}).status, 2);
    EXPECT_EQ(cli({"frobnicate"}).status, 2);
    EXPECT_EQ(cli({"get", "VornCfg.xml"}).status, 2);
    EXPECT_EQ(cli({"bulk", "VornCfg.xml", "x.csv", "--jobs", "0"}).status, 2);
    Result r = cli({"show", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("FILE"), std::string::npos);
    // The header must match exactly; a lower-case header is refused with status 2, and the message
    // quotes the line that was found.
    std::ofstream(path("h.csv")) << "mac,username,password\n";
    r = cli({"bulk", "VornCfg.xml", "h.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vornbd-cli: h.csv: the first line must be exactly MAC,Username,Password "
                     "(or MAC;Username;Password, then any setting columns); found "
                     "\"mac,username,password\"\n");
}

} // namespace

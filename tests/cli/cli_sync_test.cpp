// Repeated, unattended runs into one served folder: only what changed is written, strays are
// pruned only after a clean run, one writer at a time, and the questions answer by status.
#include "../core/test_util.h"

#include <fcntl.h>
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

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string drain(FILE* f) {
    std::string s;
    char buf[65536];
    std::size_t n;
    std::rewind(f);
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, n);
    }
    return s;
}

// Runs a shell command line in `cwd`; $CLI is the program; empty stdin, no terminal.
Outcome shell(const std::string& line, const fs::path& cwd) {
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
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = drain(out);
    o.err = drain(err);
    std::fclose(out);
    std::fclose(err);
    return o;
}

struct FileState {
    ino_t ino;
    long long mtime;
    mode_t mode;
    gid_t group;
    bool operator==(const FileState&) const = default;
};

// The export files of a folder (the lock file is none), by name.
std::map<std::string, FileState> statesIn(const fs::path& dir) {
    std::map<std::string, FileState> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        struct stat st {};
        if (name == ".vornbd.lock" || ::lstat(e.path().c_str(), &st) != 0) {
            continue;
        }
        out[name] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                     st.st_mode & 07777, st.st_gid};
    }
    return out;
}

std::string list(const std::vector<std::string>& rows) {
    std::string csv = "MAC,Username,Password\n";
    for (const std::string& r : rows) {
        csv += r + "\n";
    }
    return csv;
}

class CliSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vornbd-sync-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::copy_file(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml", dir_ / "VornCfg.xml");
        fs::create_directory(dir_ / "out");
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    Outcome sh(const std::string& line) { return shell(line, dir_); }
    fs::path dir_;
};

const std::string kRows[] = {"00146E0A1B01,alice,pw1", "00146E0A1B02,bob,pw2",
                             "00146E0A1B03,carol,pw3"};

// One folder through a sequence of runs: what each run does to each file, said per file with
// -v and counted in the summary; a file left alone keeps its inode and time.
TEST_F(CliSyncTest, RepeatedRunsWriteOnlyWhatChanged) {
    write("three.csv", list({kRows[0], kRows[1], kRows[2]}));
    write("one-changed.csv", list({kRows[0], "00146E0A1B02,bob,NEW", kRows[2]}));
    const std::string f1 = "WLAN00146E0A1B01.xml", f2 = "WLAN00146E0A1B02.xml",
                      f3 = "WLAN00146E0A1B03.xml";
    struct Step {
        const char* name;
        std::string line;
        std::string err;                   // -v lines after the configuration's, then the summary
        std::vector<std::string> replaced; // files with a new inode
        std::vector<std::string> touched;  // same inode, the run's mode (0640) and group
    } steps[] = {
        {"first run",
         "$CLI -v bulk VornCfg.xml three.csv --out out --mode 0644",
         "vornbd-cli: out/" + f1 + ": created\nvornbd-cli: out/" + f2 +
             ": created\nvornbd-cli: out/" + f3 + ": created\n3 files created\n",
         {f1, f2, f3},
         {}},
        {"the same again",
         "$CLI -v bulk VornCfg.xml three.csv --out out --mode 0644",
         "3 files unchanged\n",
         {},
         {}},
        {"a dry run of one changed row",
         "$CLI -v bulk VornCfg.xml one-changed.csv --out out --mode 0644 --dry-run",
         "vornbd-cli: out/" + f2 + ": would be updated\n1 file to update, 2 unchanged\n",
         {},
         {}},
        {"one row changed",
         "$CLI -v bulk VornCfg.xml one-changed.csv --out out --mode 0644",
         "vornbd-cli: out/" + f2 + ": updated\n1 file updated, 2 unchanged\n",
         {f2},
         {}},
        {"the mode only",
         "$CLI -v bulk VornCfg.xml one-changed.csv --out out --mode 0640",
         "vornbd-cli: out/" + f1 + ": updated\nvornbd-cli: out/" + f2 +
             ": updated\nvornbd-cli: out/" + f3 + ": updated\n3 files updated\n",
         {},
         {f1, f2, f3}},
        {"the group only",
         "chgrp daemon out/" + f3 +
             " && $CLI -v bulk VornCfg.xml one-changed.csv --out out "
             "--mode 0640",
         "vornbd-cli: out/" + f3 + ": updated\n1 file updated, 2 unchanged\n",
         {},
         {f3}},
        {"--force",
         "$CLI -v bulk VornCfg.xml one-changed.csv --out out --mode 0640 --force",
         "vornbd-cli: out/" + f1 + ": updated\nvornbd-cli: out/" + f2 +
             ": updated\nvornbd-cli: out/" + f3 + ": updated\n3 files updated\n",
         {f1, f2, f3},
         {}},
        {"one setting changed",
         "$CLI set VornCfg.xml TraceSettings/RemotePort=1515 && "
         "$CLI -v bulk VornCfg.xml one-changed.csv --out out --mode 0640",
         "vornbd-cli: out/" + f1 + ": updated\nvornbd-cli: out/" + f2 +
             ": updated\nvornbd-cli: out/" + f3 + ": updated\n3 files updated\n",
         {f1, f2, f3},
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto before = statesIn(dir_ / "out");
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a rewrite shows in mtime
        Outcome o = sh(step.line);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "vornbd-cli: VornCfg.xml: plain XML\n" + step.err);
        auto after = statesIn(dir_ / "out");
        ASSERT_EQ(after.size(), 3u);
        for (const auto& [name, state] : after) {
            bool replaced =
                std::find(step.replaced.begin(), step.replaced.end(), name) != step.replaced.end();
            bool touched =
                std::find(step.touched.begin(), step.touched.end(), name) != step.touched.end();
            if (replaced) {
                EXPECT_TRUE(!before.count(name) || before[name].ino != state.ino) << name;
            } else if (touched) {
                EXPECT_EQ(before[name].ino, state.ino) << name;
                EXPECT_EQ(state.mode, 0640u) << name; // what the run gives, set in place
                EXPECT_EQ(state.group, ::getegid()) << name;
            } else {
                EXPECT_EQ(before[name], state) << name; // inode, time and mode kept
            }
        }
        // Whatever was done, the folder holds what a run would write now.
        std::string csv =
            step.line.find("three.csv") != std::string::npos ? "three.csv" : "one-changed.csv";
        EXPECT_EQ(sh("$CLI verify VornCfg.xml " + csv + " --out out -q").status,
                  step.line.find("--dry-run") != std::string::npos ? 1 : 0);
    }
    // export-default: the same rule.
    ASSERT_EQ(sh("$CLI export-default VornCfg.xml --out out").status, 0);
    auto before = statesIn(dir_ / "out");
    Outcome o = sh("$CLI -v export-default VornCfg.xml --out out");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "vornbd-cli: VornCfg.xml: plain XML\nvornbd-cli: out/WLANDefault.xml: "
                     "unchanged\n");
    EXPECT_EQ(statesIn(dir_ / "out"), before);
}

// --prune removes, by verify's rules, the phone files no row names, and only after a clean run
// of the whole list, never more than --prune-max.
TEST_F(CliSyncTest, PruneOnlyAfterACleanRun) {
    write("two.csv", list({kRows[0], kRows[1]}));
    write("typo.csv", list({kRows[0], kRows[1], "00146E0A1BZZ,x,y"}));
    const std::vector<std::string> kStrays = {"WLAN00146E0A1B03.xml", "WLAN00146E0A1B05.xml",
                                              "wlan00146e0a1b04.xml"};
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::string errHas;
        std::vector<std::string> left; // besides the two rows' files and the bystanders
    } cases[] = {
        {"a clean run removes the strays",
         "two.csv --prune --prune-max 3",
         0,
         "vornbd-cli: out/WLAN00146E0A1B03.xml: removed\nvornbd-cli: out/WLAN00146E0A1B05.xml: "
         "removed\nvornbd-cli: out/wlan00146e0a1b04.xml: removed\n2 files unchanged, 3 removed\n",
         {}},
        {"a dry run only says so", "two.csv --prune --prune-max 3 --dry-run", 0,
         "vornbd-cli: out/WLAN00146E0A1B03.xml: would be removed\n", kStrays},
        {"a refused row: nothing removed", "typo.csv --prune --prune-max 3", 1,
         "--prune: nothing was removed: some rows were refused or failed", kStrays},
        {"more strays than allowed", "two.csv --prune --prune-max 2", 1,
         "nothing was removed: 3 stray files are more than the 2 allowed", kStrays},
        {"by default a tenth of the rows", "two.csv --prune", 1,
         "nothing was removed: 3 stray files are more than the 1 allowed", kStrays},
        {"without --prune", "two.csv", 0, "2 files unchanged\n", kStrays},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        ASSERT_EQ(sh("$CLI bulk VornCfg.xml two.csv --out out -q").status, 0);
        // Strays of two spellings and a link of ours (removed itself, never its target), and
        // bystanders no prune may touch.
        write("out/WLAN00146E0A1B03.xml", "a phone no longer listed");
        write("out/wlan00146e0a1b04.xml", "another");
        write("out/WLANDefault.xml", "default");
        write("out/notes.txt", "notes");
        write("target.txt", "kept");
        fs::create_symlink(dir_ / "target.txt", dir_ / "out/WLAN00146E0A1B05.xml");
        Outcome o = sh("$CLI -v bulk VornCfg.xml " + c.args + " --out out");
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
        std::vector<std::string> expected = {"WLAN00146E0A1B01.xml", "WLAN00146E0A1B02.xml",
                                             "WLANDefault.xml", "notes.txt"};
        expected.insert(expected.end(), c.left.begin(), c.left.end());
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> names;
        for (const auto& [name, state] : statesIn(dir_ / "out")) {
            names.push_back(name);
        }
        EXPECT_EQ(names, expected);
        EXPECT_EQ(readFile((dir_ / "target.txt").string()), "kept");
    }
    // A stray that is a folder is refused by name; the run fails.
    fs::create_directory(dir_ / "out/WLAN00146E0A1B09.xml");
    Outcome o = sh("$CLI bulk VornCfg.xml two.csv --out out --prune --prune-max 5");
    EXPECT_FALSE(fs::exists(dir_ / "out/WLAN00146E0A1B03.xml"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("out/WLAN00146E0A1B09.xml: not a regular file"), std::string::npos)
        << o.err;
    EXPECT_TRUE(fs::is_directory(dir_ / "out/WLAN00146E0A1B09.xml"));
}

// One writer per folder: a second waits, then gives up naming the holder; an audit waits for
// the writer and sees the whole run; while the run goes on, its report says it is unfinished.
TEST_F(CliSyncTest, OneWriterPerFolder) {
    std::string csv = "MAC,Username,Password\\n";
    std::string rows;
    for (int i = 0; i < 6; ++i) {
        rows += "printf '00146E0A1B0" + std::to_string(i) + ",u,p\\n'; sleep 0.3; ";
    }
    write("all.csv", list({"00146E0A1B00,u,p", "00146E0A1B01,u,p", "00146E0A1B02,u,p",
                           "00146E0A1B03,u,p", "00146E0A1B04,u,p", "00146E0A1B05,u,p"}));
    // The writer reads its list slowly from a pipe.
    std::thread writer([&] {
        Outcome o = sh("{ printf '" + csv + "'; " + rows +
                       "} | $CLI bulk VornCfg.xml - --out out --report out/r.json");
        EXPECT_EQ(o.status, 0) << o.err;
    });
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) {
                t.join();
            }
        }
    } join{writer};
    // Once the writer holds the lock, its process id is in the lock file.
    std::string holder;
    for (int i = 0; i < 200 && holder.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(dir_ / "out/.vornbd.lock")) {
            holder = readFile((dir_ / "out/.vornbd.lock").string());
        }
    }
    ASSERT_FALSE(holder.empty());
    std::string pid = holder.substr(0, holder.find('\n'));
    std::string report = readFile((dir_ / "out/r.json").string());
    EXPECT_NE(report.find("\"unfinished\": true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"process\": " + pid), std::string::npos) << report;

    Outcome second = sh("$CLI bulk VornCfg.xml all.csv --out out --wait 0");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("out: folder busy (process " + pid + " is writing into it)"),
              std::string::npos)
        << second.err;
    Outcome busyAudit = sh("$CLI verify VornCfg.xml all.csv --out out --wait 0");
    EXPECT_EQ(busyAudit.status, 2) << busyAudit.err;
    // An audit that waits sees the run's every file, never part of it.
    Outcome audit = sh("$CLI verify VornCfg.xml all.csv --out out --wait 30");
    EXPECT_EQ(audit.status, 0) << audit.out << audit.err;
    writer.join();
    report = readFile((dir_ / "out/r.json").string());
    EXPECT_NE(report.find("\"unfinished\": false"), std::string::npos);
    EXPECT_NE(report.find("\"created\": 6"), std::string::npos) << report;
    EXPECT_EQ(readFile((dir_ / "out/.vornbd.lock").string()), ""); // no stale holder named
}

// Two runs with different configurations started together: both succeed, one after the other,
// and the folder matches exactly one of them.
TEST_F(CliSyncTest, OverlappingRunsLeaveOneConfiguration) {
    std::string csv = "MAC,Username,Password\n";
    char mac[13];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        csv += std::string(mac) + ",u,p\n";
    }
    write("list.csv", csv);
    ASSERT_EQ(sh("cp VornCfg.xml b.xml && $CLI set b.xml TraceSettings/RemotePort=1515").status, 0);
    Outcome o = sh("$CLI bulk VornCfg.xml list.csv --out out --jobs 1 -q & "
                   "$CLI bulk b.xml list.csv --out out --jobs 1 -q & "
                   "wait %1; a=$?; wait %2; echo $a $?");
    EXPECT_EQ(o.out, "0 0\n") << o.err;
    int a = sh("$CLI verify VornCfg.xml list.csv --out out -q").status;
    int b = sh("$CLI verify b.xml list.csv --out out -q").status;
    EXPECT_EQ(a + b, 1) << a << " " << b; // one matches (0), the other does not (1)
    // --no-lock goes on beside a holder.
    o = sh("flock out/.vornbd.lock sleep 2 & sleep 0.3; "
           "$CLI bulk VornCfg.xml list.csv --out out --wait 0 -q; echo $?; "
           "$CLI bulk VornCfg.xml list.csv --out out --no-lock -q; echo $?");
    EXPECT_EQ(o.out, "1\n0\n") << o.err;
}

// An auditor who may only read the folder: verify takes no lock it cannot open (and creates
// none), so a writer's lock does not stop it.
TEST_F(CliSyncTest, ReadOnlyAuditorNeedsNoLock) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root to run the audit as another user";
    }
    write("two.csv", list({kRows[0], kRows[1]}));
    ASSERT_EQ(sh("$CLI bulk VornCfg.xml two.csv --out out --no-lock --mode 0644 -q").status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "out/.vornbd.lock")); // --no-lock takes none
    EXPECT_EQ(sh("$CLI verify VornCfg.xml two.csv --out out -q").status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "out/.vornbd.lock")); // an audit creates none
    // A writer's lock file the auditor may not open: the audit goes on beside the writer.
    ASSERT_EQ(sh("touch out/.vornbd.lock && chmod 0600 out/.vornbd.lock && "
                 "chmod 0755 . out && chmod 0644 VornCfg.xml two.csv")
                  .status,
              0);
    Outcome o = sh("flock out/.vornbd.lock sleep 3 & sleep 0.3; "
                   "setpriv --reuid=65534 --regid=65534 --clear-groups "
                   "$CLI verify VornCfg.xml two.csv --out out --wait 0; echo $?");
    EXPECT_EQ(o.out, "0\n") << o.err;
    // Root may open it: the same audit finds the folder busy.
    o = sh("flock out/.vornbd.lock sleep 2 & sleep 0.3; "
           "$CLI verify VornCfg.xml two.csv --out out --wait 0; echo $?");
    EXPECT_EQ(o.out, "2\n") << o.err;
}

// Questions answered by the exit status alone with -q; set and passwd leave a file alone when
// nothing would change.
TEST_F(CliSyncTest, QuietQuestionsAndUnchangedEdits) {
    write("two.csv", list({kRows[0], kRows[1]}));
    ASSERT_EQ(sh("$CLI bulk VornCfg.xml two.csv --out out -q && cp VornCfg.xml b.xml && "
                 "$CLI set b.xml TraceSettings/RemotePort=1515 && "
                 "printf 'old\\n' > pw.old && printf 'new\\n' > pw.new && "
                 "$CLI encrypt VornCfg.xml doc.xml --password-file pw.old")
                  .status,
              0);
    write("out/WLAN00146E0A1B09.xml", "stray");
    struct Case {
        const char* line;
        int status;
    } quiet[] = {
        {"$CLI diff VornCfg.xml VornCfg.xml -q", 0},
        {"$CLI diff VornCfg.xml b.xml -q", 1},
        {"$CLI check VornCfg.xml -q", 0},
        {"$CLI verify b.xml two.csv --out out -q", 1},
        {"$CLI verify VornCfg.xml two.csv --out out -q", 1}, // the stray
        {"$CLI verify VornCfg.xml two.csv --out out -q --prune", 0},
        {"$CLI verify VornCfg.xml two.csv --out out -q --json", 0},
    };
    for (const Case& c : quiet) {
        SCOPED_TRACE(c.line);
        Outcome o = sh(c.line);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
    EXPECT_FALSE(fs::exists(dir_ / "out/WLAN00146E0A1B09.xml"));

    struct Edit {
        const char* line;
        const char* file;
        bool kept;
        const char* err;
    } edits[] = {
        {"$CLI -v set b.xml TraceSettings/RemotePort=1515", "b.xml", true,
         "vornbd-cli: b.xml: plain XML\nvornbd-cli: b.xml: unchanged\n"},
        {"$CLI set b.xml TraceSettings/RemotePort=1516", "b.xml", false, ""},
        {"$CLI -v passwd doc.xml --password-file pw.old --new-password-file pw.old", "doc.xml",
         true, "vornbd-cli: doc.xml: unchanged\n"},
        {"$CLI passwd doc.xml --password-file pw.old --new-password-file pw.new", "doc.xml", false,
         ""},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.line);
        auto before = statesIn(dir_);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Outcome o = sh(e.line);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(before[e.file] == statesIn(dir_)[e.file], e.kept);
        EXPECT_NE(o.err.find(e.err), std::string::npos) << o.err;
    }
    EXPECT_EQ(sh("$CLI get doc.xml TraceSettings/RemotePort --password-file pw.new").status, 0);
}

// The secure store's step lines are for --debug; -v names files only.
TEST_F(CliSyncTest, StepLinesOnlyWithDebug) {
    Outcome v = sh("$CLI -v export-default VornCfg.xml --out out");
    EXPECT_EQ(v.err, "vornbd-cli: VornCfg.xml: plain XML\n"
                     "vornbd-cli: out/WLANDefault.xml: created\n");
    Outcome d = sh("$CLI --debug export-default VornCfg.xml --out out --force");
    EXPECT_NE(d.err.find("encrypt_data done"), std::string::npos) << d.err;
}

} // namespace

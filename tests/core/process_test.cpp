// The process set-up both programs run at start, each case in a child process: no core dumps,
// a file-size limit as a write error, thread-start and allocation failures as one message and
// status 1, the environment's password gone from the environment block.
#include "app/bulk_csv.h"
#include "app/bulk_export.h"
#include "app/files.h"
#include "app/process.h"
#include "app/error_log.h"
#include "xml/reader.h"

#include "failing_new.h"
#include "process_util.h"
#include "test_util.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace testutil;

namespace {

struct ChildResult {
    int status = -1; // exit status, or -signal
    std::string err;
};

// Runs `body` in a child with SIGXFSZ at its default and stderr captured; its return value is
// the exit status.
ChildResult inChild(const std::function<int()>& body) {
    char errName[] = "/tmp/vornbd-proc-err-XXXXXX";
    int errFd = ::mkstemp(errName);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        ::dup2(errFd, 2);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.err = readFile(errName);
    ::close(errFd);
    ::unlink(errName);
    return r;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename() != ".vornbd.lock") { // the folder's lock, never an export
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A bulk run over `rows` phones into `folder`, as the command-line tool runs it; a failed run
// says why as "prog: ..." and ends with 1.
int bulkRun(const fs::path& folder, int rows, int jobs, vorn::FaultInjector* faults = nullptr) {
    std::string csv = "MAC,Username,Password\n";
    char mac[13];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(mac, sizeof mac, "0014%08X", i);
        csv += std::string(mac) + ",u,p\n";
    }
    std::ofstream(folder / "list.csv") << csv;
    auto record = std::make_unique<ConfigurationRecord>();
    std::string xml = readFile(std::string(VORNBD_SOURCE_DIR) + "/data/VornCfg.xml");
    redirectErrorLog(std::fopen("/dev/null", "w"));
    if (parseXmlDocument(xml.data(), xml.size(), record.get(), sizeof *record, kComplexTypes,
                         kSimpleTypes, kEnumEntries) != kRootComplexType) {
        return 3;
    }
    fs::create_directory(folder / "out");
    BulkCsvReader reader;
    if (reader.open((folder / "list.csv").string()) != BulkCsvReader::OpenResult::Ok) {
        return 4;
    }
    BulkRunOptions options;
    options.folder = folder / "out";
    options.jobs = jobs;
    options.faults = faults;
    BulkRunResult result;
    if (vorn::Status s = runBulkExport(*record, reader, options, &result); !s) {
        std::fprintf(stderr, "prog: %s\n", s.message().c_str());
        return 1;
    }
    return result.written == rows ? 0 : 5;
}

TEST(ProcessSetup, LimitsAndFailuresInAChild) {
    char tmpl[] = "/tmp/vornbd-proc-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    struct Case {
        const char* name;
        std::function<int()> body;
        int status;
        std::string err;
        std::vector<std::string> outFiles; // what the bulk run left in its folder
    } cases[] = {
        {"core dumps are off",
         [] {
             vorn::hardenProcess();
             rlimit core{};
             return ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 &&
                            core.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0
                        ? 0
                        : 1;
         },
         0, "", {}},
        {"a file-size limit is a write error that keeps the old file",
         [&dir] {
             vorn::hardenProcess();
             rlimit limit{4096, 4096};
             ::setrlimit(RLIMIT_FSIZE, &limit);
             std::string big(10000, 'x');
             vorn::Status s = files::writeFile(dir / "out" / "kept.xml", big.data(), big.size());
             if (s) {
                 return 1;
             }
             std::fprintf(stderr, "%s\n", s.message().c_str());
             return 0;
         },
         0, (dir / "out" / "kept.xml").string() + ": " + files::reason(EFBIG) + "\n", {"kept.xml"}},
        {"a thread that cannot start",
         [&dir] {
             vorn::hardenProcess();
             testsupport::ThreadStartFails faults(2, EAGAIN);
             return vorn::runGuarded("prog", [&] { return bulkRun(dir, 50, 3, &faults); });
         },
         1, "prog: cannot start a thread: " + files::reason(EAGAIN) + "\n", {}},
        {"the publishing thread cannot start",
         [&dir] {
             vorn::hardenProcess();
             testsupport::ThreadStartFails faults(4, EAGAIN);
             return vorn::runGuarded("prog", [&] { return bulkRun(dir, 50, 3, &faults); });
         },
         1, "prog: cannot start a thread: " + files::reason(EAGAIN) + "\n", {}},
        // From the first failure on every allocation fails until the run has ended: its way
        // out (stopping, joining, removing the temporaries) allocates nothing.
        {"out of memory in a worker",
         [&dir] {
             vorn::hardenProcess();
             testsupport::OutOfMemoryAt faults(20);
             return vorn::runGuarded("prog", [&] { return bulkRun(dir, 2000, 2, &faults); });
         },
         1, "prog: out of memory\n", {}},
        {"out of memory with eight threads",
         [&dir] {
             vorn::hardenProcess();
             testsupport::OutOfMemoryAt faults(700);
             return vorn::runGuarded("prog", [&] { return bulkRun(dir, 3000, 8, &faults); });
         },
         1, "prog: out of memory\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        std::ofstream(dir / "out" / "kept.xml") << "old";
        ChildResult r = inChild(c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile((dir / "out" / "kept.xml").string()), "old");
        // Files a bulk run finished are fine; no temporary file may be left.
        for (const std::string& name : namesIn(dir / "out")) {
            EXPECT_FALSE(name.starts_with(".")) << name;
        }
    }
    fs::remove_all(dir);
}

// The password in the environment is read once and overwritten in the environment block itself:
// run in a fresh process, since only a process's own start-up block shows in /proc/self/environ.
TEST(ProcessSetup, EnvironmentSecretLeavesNoTrace) {
    const std::string secret = "hunter2-in-the-environment";
    if (std::getenv("VORNBD_ENVIRONMENT_CHILD") != nullptr) {
        std::string taken;
        ASSERT_TRUE(vorn::takeEnvironmentSecret("VORNBD_PASSWORD", &taken));
        EXPECT_EQ(taken, secret);
        EXPECT_EQ(std::getenv("VORNBD_PASSWORD"), nullptr);
        std::string block = readFile("/proc/self/environ");
        EXPECT_NE(block.find("VORNBD_ENVIRONMENT_CHILD"), std::string::npos);
        EXPECT_EQ(block.find(secret), std::string::npos);
        EXPECT_FALSE(vorn::takeEnvironmentSecret("VORNBD_PASSWORD", &taken));
        return;
    }
    ::setenv("VORNBD_PASSWORD", secret.c_str(), 1);
    ::setenv("VORNBD_ENVIRONMENT_CHILD", "1", 1);
    auto out = runProgram({"/proc/self/exe", "--gtest_filter=ProcessSetup.EnvironmentSecret*"},
                          "/dev/null");
    ::unsetenv("VORNBD_PASSWORD");
    ::unsetenv("VORNBD_ENVIRONMENT_CHILD");
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;

    // A password held in a string is overwritten to its whole capacity when wiped.
    std::string held(100, 's');
    held.resize(10);
    const char* bytes = held.data();
    std::size_t capacity = held.capacity();
    vorn::wipe(held);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.data(), bytes);
    EXPECT_EQ(std::string(bytes, capacity).find('s'), std::string::npos);
}

} // namespace

// The file layer in shared and served folders: links, owners, modes, locks, leftovers.
#include "app/files.h"

#include "failing_new.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace testutil;
using vorn::Fault;

namespace {

constexpr uid_t kOtherUser = 65534; // nobody
constexpr gid_t kOtherGroup = 65534;

// A fresh folder per test, removed afterwards.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vornbd-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void put(const std::string& name, const std::string& text, mode_t mode = 0644) {
        int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
    }
    mode_t modeOf(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(::lstat(path(name).c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    vorn::Status write(const std::string& name, const std::string& text,
                       files::Target target = files::Target::Chosen,
                       std::optional<mode_t> mode = std::nullopt) {
        files::WriteOptions options;
        options.target = target;
        options.mode = mode;
        options.warn = [this](const std::string& w) { warnings_.push_back(w); };
        options.faults = faults_;
        return files::writeFile(path(name), text.data(), text.size(), options);
    }
    static bool root() { return ::geteuid() == 0; }

    fs::path dir_;
    std::vector<std::string> warnings_;
    vorn::FaultInjector* faults_ = nullptr; // given to every write()
};

// A link named like an export target is never written through nor replaced, whether it leads
// out of the folder or to another target in it; nothing changes on either side.
TEST_F(FilesTest, ExportFolderRefusesLinks) {
    fs::create_directory(path("served"));
    put("outside.txt", "secret");
    put("served/WLAN00146E0A1B02.xml", "other phone");
    fs::create_symlink(path("outside.txt"), path("served/WLAN00146E0A1B01.xml"));
    fs::create_symlink("WLAN00146E0A1B02.xml", path("served/WLANDefault.xml"));

    for (const char* name : {"served/WLAN00146E0A1B01.xml", "served/WLANDefault.xml"}) {
        SCOPED_TRACE(name);
        vorn::Status s = write(name, "new bytes", files::Target::ExportFolder);
        EXPECT_EQ(s.fault(), Fault::Unsafe);
        EXPECT_NE(s.message().find(name), std::string::npos) << s.message();
        EXPECT_TRUE(fs::is_symlink(path(name)));
    }
    files::ExportFolder folder;
    ASSERT_TRUE(folder.open(path("served")));
    vorn::Status staged = folder.stage("WLAN00146E0A1B01.xml", "x", 1, 7);
    EXPECT_EQ(staged.fault(), Fault::Unsafe);
    EXPECT_NE(staged.message().find("WLAN00146E0A1B01.xml"), std::string::npos);
    EXPECT_TRUE(folder.publish().empty());
    folder.close();

    EXPECT_EQ(readFile(path("outside.txt")), "secret");
    EXPECT_EQ(readFile(path("served/WLAN00146E0A1B02.xml")), "other phone");
    EXPECT_EQ(modeOf("outside.txt"), 0644u);
    std::vector<std::string> expected = {"WLAN00146E0A1B01.xml", "WLAN00146E0A1B02.xml",
                                         "WLANDefault.xml"};
    std::vector<std::string> served;
    for (const auto& e : fs::directory_iterator(path("served"))) {
        served.push_back(e.path().filename().string());
    }
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, expected);
}

// A link that appears after a file was staged is not replaced when the batch is published.
TEST_F(FilesTest, LinkPlantedBeforePublishIsNotReplaced) {
    put("outside.txt", "secret");
    files::ExportFolder folder;
    ASSERT_TRUE(folder.open(dir_));
    ASSERT_TRUE(folder.stage("WLAN00146E0A1B01.xml", "abc", 3, 4));
    fs::create_symlink(path("outside.txt"), path("WLAN00146E0A1B01.xml"));
    auto failures = folder.publish();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, 4);
    EXPECT_EQ(failures[0].status.fault(), Fault::Unsafe);
    EXPECT_TRUE(fs::is_symlink(path("WLAN00146E0A1B01.xml")));
    EXPECT_EQ(readFile(path("outside.txt")), "secret");
    folder.close();
    EXPECT_EQ(names(), (std::vector<std::string>{"WLAN00146E0A1B01.xml", "outside.txt"}));
}

// Publishing stopped part way: the files renamed before the stop are in place, the others stay
// staged until discarded (their ids come back) and leave no temporary behind.
TEST_F(FilesTest, PublishStopsBetweenRenames) {
    struct Case {
        int renamesBeforeStop;
    } cases[] = {{0}, {2}, {5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renamesBeforeStop);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        files::ExportFolder folder;
        ASSERT_TRUE(folder.open(dir_));
        for (long id = 1; id <= 5; ++id) {
            std::string name = "WLAN00146E0A1B0" + std::to_string(id) + ".xml";
            ASSERT_TRUE(folder.stage(name, "abc", 3, id));
        }
        int asked = 0;
        EXPECT_TRUE(folder.publish([&] { return asked++ == c.renamesBeforeStop; }).empty());
        EXPECT_EQ(folder.staged(), static_cast<std::size_t>(5 - std::min(5, c.renamesBeforeStop)));
        std::vector<long> left;
        folder.discard(&left);
        std::vector<long> expectedLeft;
        for (long id = c.renamesBeforeStop + 1; id <= 5; ++id) {
            expectedLeft.push_back(id);
        }
        EXPECT_EQ(left, expectedLeft);
        folder.close();
        std::vector<std::string> expected;
        for (int id = 1; id <= c.renamesBeforeStop; ++id) {
            expected.push_back("WLAN00146E0A1B0" + std::to_string(id) + ".xml");
        }
        EXPECT_EQ(names(), expected);
    }
}

// Export files get 0666 less the umask (or the mode asked for), never the mode of a file they
// replace: a 6777 file planted by another user in a sticky folder.
TEST_F(FilesTest, ExportModesComeFromTheUmaskNotFromTheReplacedFile) {
    mode_t mask = files::processUmask();
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    put("WLANDefault.xml", "planted", 0644);
    if (root()) {
        ASSERT_EQ(::chown(path("WLANDefault.xml").c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(::chmod(path("WLANDefault.xml").c_str(), 06777), 0);
    }
    ASSERT_TRUE(write("WLANDefault.xml", "ours", files::Target::ExportFolder));
    EXPECT_EQ(readFile(path("WLANDefault.xml")), "ours");
    EXPECT_EQ(modeOf("WLANDefault.xml"), 0666u & ~mask & ~0022u);
    struct stat st {};
    ASSERT_EQ(::stat(path("WLANDefault.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());

    ASSERT_TRUE(write("WLAN00146E0A1B01.xml", "ours", files::Target::ExportFolder, 0640));
    EXPECT_EQ(modeOf("WLAN00146E0A1B01.xml"), 0640u);
    EXPECT_TRUE(warnings_.empty());
    ASSERT_TRUE(write("WLAN00146E0A1B02.xml", "ours", files::Target::ExportFolder, 0600));
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("cannot serve it"), std::string::npos);
}

TEST(ExportMode, OnlyModesNobodyElseCanWrite) {
    struct Case {
        mode_t mode;
        bool allowed;
    } cases[] = {{0644, true}, {0640, true}, {0600, true}, {0444, true}, {0664, false},
                 {0646, false}, {04644, false}, {02644, false}, {01644, false}, {0777, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(static_cast<bool>(files::checkExportMode(c.mode)), c.allowed);
    }
}

// Documents and plain outputs: private while written, the old file's permissions after, never
// the special bits; read-only files, other users' files and their links are not replaced.
TEST_F(FilesTest, ChosenFilesKeepPermissionsAndRefuseOthersFiles) {
    std::vector<mode_t> tempModes;
    testsupport::WriteWatcher watcher([&](const std::string& temp, const void*, std::size_t) {
        struct stat st {};
        if (::stat(path(temp).c_str(), &st) == 0) {
            tempModes.push_back(st.st_mode & 07777);
        }
    });
    faults_ = &watcher;
    ASSERT_TRUE(write("new.xml", "a"));
    EXPECT_EQ(modeOf("new.xml"), 0600u);

    put("kept.xml", "old", 0640);
    ASSERT_EQ(::chmod(path("kept.xml").c_str(), 02660), 0);
    ASSERT_TRUE(write("kept.xml", "new"));
    EXPECT_EQ(readFile(path("kept.xml")), "new");
    EXPECT_EQ(modeOf("kept.xml"), 0660u);
    for (mode_t m : tempModes) {
        EXPECT_EQ(m, 0600u);
    }
    EXPECT_EQ(tempModes.size(), 2u);

    put("ro.xml", "old", 0444);
    vorn::Status s = write("ro.xml", "new");
    EXPECT_EQ(s.fault(), Fault::Denied);
    EXPECT_NE(s.message().find("read-only"), std::string::npos);
    EXPECT_EQ(readFile(path("ro.xml")), "old");

    fs::create_directory(path("dir.xml"));
    EXPECT_EQ(write("dir.xml", "x").fault(), Fault::Unsafe);

    // A link of our own is followed to its file, which is replaced in its own folder.
    fs::create_directory(path("real"));
    put("real/doc.xml", "old", 0640);
    fs::create_symlink(path("real/doc.xml"), path("mine.xml"));
    ASSERT_TRUE(write("mine.xml", "through"));
    EXPECT_TRUE(fs::is_symlink(path("mine.xml")));
    EXPECT_EQ(readFile(path("real/doc.xml")), "through");
    EXPECT_EQ(modeOf("real/doc.xml"), 0640u);

    if (!root()) {
        GTEST_SKIP() << "files of another user need root to set up";
    }
    put("theirs.xml", "theirs", 0666);
    ASSERT_EQ(::chown(path("theirs.xml").c_str(), kOtherUser, kOtherGroup), 0);
    s = write("theirs.xml", "ours");
    EXPECT_EQ(s.fault(), Fault::Denied);
    EXPECT_NE(s.message().find("another user"), std::string::npos);
    EXPECT_EQ(readFile(path("theirs.xml")), "theirs");

    fs::create_symlink(path("real/doc.xml"), path("their-link.xml"));
    ASSERT_EQ(::lchown(path("their-link.xml").c_str(), kOtherUser, kOtherGroup), 0);
    s = write("their-link.xml", "ours");
    EXPECT_EQ(s.fault(), Fault::Unsafe);
    EXPECT_EQ(readFile(path("real/doc.xml")), "through");

    // A group the file had is kept where the system allows it.
    put("group.xml", "old", 0640);
    ASSERT_EQ(::chown(path("group.xml").c_str(), ::geteuid(), kOtherGroup), 0);
    ASSERT_TRUE(write("group.xml", "new"));
    struct stat st {};
    ASSERT_EQ(::stat(path("group.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kOtherGroup);
}

// Two writers that lock, read, change and write back both land; a writer that finds the file
// changed under it writes nothing; a lock held too long is reported, not waited for forever.
TEST_F(FilesTest, LockedUpdatesNeverLoseAChange) {
    put("count.txt", "0");
    auto bump = [&] {
        for (int i = 0; i < 20; ++i) {
            auto lock = files::lockForUpdate(path("count.txt"));
            ASSERT_TRUE(lock) << lock.status().message();
            std::string next = std::to_string(std::stoi(lock.value().bytes()) + 1);
            files::WriteOptions options;
            options.expected = &lock.value();
            ASSERT_TRUE(files::writeFile(path("count.txt"), next.data(), next.size(), options));
        }
    };
    std::thread a(bump), b(bump);
    a.join();
    b.join();
    EXPECT_EQ(readFile(path("count.txt")), "40");

    auto lock = files::lockForUpdate(path("count.txt"));
    ASSERT_TRUE(lock);
    put("count.txt", "changed behind our back");
    files::WriteOptions options;
    options.expected = &lock.value();
    vorn::Status s = files::writeFile(path("count.txt"), "41", 2, options);
    EXPECT_EQ(s.fault(), Fault::Changed);
    EXPECT_EQ(readFile(path("count.txt")), "changed behind our back");
    lock.value().release();

    int fd = ::open(path("count.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto busy = files::lockForUpdate(path("count.txt"), std::chrono::milliseconds(100));
    EXPECT_EQ(busy.status().fault(), Fault::Busy);
    ::close(fd);
    EXPECT_EQ(names(), std::vector<std::string>{"count.txt"});
}

// What a killed run left behind is removed by the next run in the folder; a live run's files
// and other users' files are not.
TEST_F(FilesTest, TemporariesOfDeadRunsAreRemoved) {
    const std::string dead = ".vornbd-0123456789abcdef";
    const std::string alive = ".vornbd-fedcba9876543210";
    put(dead + ".lock", "");
    put(dead + "-0.tmp", "half a file");
    put(dead + "-1.tmp", "another");
    put(".vornbd-00000000000000aa-3.tmp", "no lock file at all");
    put(alive + ".lock", "");
    put(alive + "-0.tmp", "being written");
    put(".vornbd-notours.tmp", "not our pattern");
    int held = ::open(path(alive + ".lock").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(write("doc.xml", "saved"));
    std::vector<std::string> expected = {alive + "-0.tmp", alive + ".lock", ".vornbd-notours.tmp",
                                         "doc.xml"};
    EXPECT_EQ(names(), expected);
    ::close(held);
    EXPECT_EQ(files::removeStaleTemporaries(dir_), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{".vornbd-notours.tmp", "doc.xml"}));
}

// A write that fails leaves the old file and no temporary.
TEST_F(FilesTest, FailedWritesLeaveNothingBehind) {
    put("doc.xml", "old", 0600);
    EXPECT_TRUE(passesWithFileSizeLimit(8, [&] {
        vorn::Status s = write("doc.xml", std::string(64, 'x'));
        return s.fault() == Fault::Io && s.message().find("File too large") != std::string::npos;
    }));
    EXPECT_EQ(readFile(path("doc.xml")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"doc.xml"});

    testsupport::CreateFails noCreate(EACCES, 1);
    faults_ = &noCreate;
    vorn::Status s = write("WLANDefault.xml", "x", files::Target::ExportFolder);
    faults_ = nullptr;
    EXPECT_EQ(s.fault(), Fault::Denied);
    EXPECT_EQ(names(), std::vector<std::string>{"doc.xml"});

    EXPECT_EQ(write("missing/doc.xml", "x").fault(), Fault::NotFound);
}

// When the file system cannot be flushed as a whole, each file of the batch is flushed on its
// own: the ones that fail are named and not published, the others are.
TEST_F(FilesTest, FailedFlushNamesTheFilesItLost) {
    testsupport::SyncFails badSync(EIO, 2);
    files::ExportFolder folder;
    ASSERT_TRUE(folder.open(dir_, std::nullopt, &badSync));
    for (long id = 1; id <= 3; ++id) {
        std::string name = "WLAN00146E0A1B0" + std::to_string(id) + ".xml";
        ASSERT_TRUE(folder.stage(name, "abc", 3, id));
    }
    auto failures = folder.publish();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, 2);
    EXPECT_EQ(failures[0].name, "WLAN00146E0A1B02.xml");
    EXPECT_NE(failures[0].status.message().find("Input/output error"), std::string::npos);
    folder.close();
    EXPECT_EQ(names(), (std::vector<std::string>{"WLAN00146E0A1B01.xml", "WLAN00146E0A1B03.xml"}));
}

} // namespace

namespace {

// POSIX ACLs as the kernel stores them in system.posix_acl_access / _default: a version, then
// (tag, permissions, id) entries in tag order.
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id = 0xFFFFFFFFu;
    bool operator==(const AclEntry&) const = default;
};

std::string aclBytes(const std::vector<AclEntry>& entries) {
    std::string bytes;
    auto put = [&](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
    uint32_t version = 2;
    put(&version, 4);
    for (const AclEntry& e : entries) {
        put(&e.tag, 2);
        put(&e.perm, 2);
        put(&e.id, 4);
    }
    return bytes;
}

// The file's extended access ACL; empty when it has none.
std::vector<AclEntry> aclOf(const std::string& path, const char* name = "system.posix_acl_access") {
    char buf[512];
    ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
    std::vector<AclEntry> out;
    for (ssize_t at = 4; n > 0 && at + 8 <= n; at += 8) {
        AclEntry e{};
        std::memcpy(&e.tag, buf + at, 2);
        std::memcpy(&e.perm, buf + at + 2, 2);
        std::memcpy(&e.id, buf + at + 4, 4);
        out.push_back(e);
    }
    return out;
}

} // namespace

// Reports and outputs refuse what documents refuse: a read-only file, another user's, one of
// the run's inputs, a folder, a link at the report's name; a missing folder is named. A new
// report is 0666 less the umask, as reports always were.
TEST_F(FilesTest, TargetsThatAreNeverReplaced) {
    put("readonly.json", "keep", 0400);
    put("others.json", "keep", 0644);
    put("list.csv", "keep", 0644);
    put("config.xml", "keep", 0644);
    put("elsewhere.json", "keep", 0644);
    fs::create_directory(path("folder.json"));
    fs::create_symlink(path("elsewhere.json"), path("link.json"));
    bool otherUser = root() && ::chown(path("others.json").c_str(), kOtherUser, kOtherGroup) == 0;
    files::WriteOptions base;
    base.inputs = {*files::fileIdOf(path("list.csv")), *files::fileIdOf(path("config.xml"))};
    struct Case {
        const char* name;
        files::Target target;
        Fault fault;
        const char* says;
    } cases[] = {
        {"readonly.json", files::Target::Report, Fault::Denied, "read-only"},
        {"readonly.json", files::Target::Chosen, Fault::Denied, "read-only"},
        {"others.json", files::Target::Report, Fault::Denied, "another user"},
        {"list.csv", files::Target::Report, Fault::Denied, "this run's inputs"},
        {"config.xml", files::Target::Report, Fault::Denied, "this run's inputs"},
        {"config.xml", files::Target::Chosen, Fault::Denied, "this run's inputs"},
        {"folder.json", files::Target::Report, Fault::Unsafe, "Is a directory"},
        {"link.json", files::Target::Report, Fault::Unsafe, "symbolic link"},
        {"missing/r.json", files::Target::Report, Fault::NotFound, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.target == files::Target::Report ? " report" : ""));
        if (std::string(c.name) == "others.json" && !otherUser) {
            continue; // needs root to give the file away
        }
        files::WriteOptions options = base;
        options.target = c.target;
        vorn::Status checked = files::checkTarget(path(c.name), options);
        vorn::Status s = files::writeFile(path(c.name), "new", 3, options);
        EXPECT_EQ(s.fault(), c.fault) << s.message();
        EXPECT_EQ(checked.fault(), c.fault) << checked.message();
        EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
    }
    for (const char* name :
         {"readonly.json", "others.json", "list.csv", "config.xml", "elsewhere.json"}) {
        EXPECT_EQ(readFile(path(name)), "keep") << name;
    }
    EXPECT_EQ(modeOf("readonly.json"), 0400u);
    // A folder the user may not write into is found by the check (as nobody when root, who
    // may write anywhere).
    fs::create_directory(path("locked"));
    ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (root() && (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0)) {
            ::_exit(3);
        }
        files::WriteOptions options;
        options.target = files::Target::Report;
        vorn::Status s = files::checkTarget(path("locked/r.json"), options);
        ::_exit(s.fault() == Fault::Denied ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    files::WriteOptions report = base;
    report.target = files::Target::Report;
    ASSERT_TRUE(files::writeFile(path("r.json"), "{}", 2, report));
    EXPECT_EQ(modeOf("r.json"), 0666u & ~files::processUmask());
    ASSERT_EQ(::chmod(path("r.json").c_str(), 0640), 0);
    ASSERT_TRUE(files::writeFile(path("r.json"), "{1}", 3, report));
    EXPECT_EQ(modeOf("r.json"), 0640u);
    EXPECT_EQ(readFile(path("r.json")), "{1}");
}

// A replaced file keeps its access ACL (a named user, and the mask that limits the group);
// a file without one does not get the entries of the folder's default ACL.
TEST_F(FilesTest, ReplacedFilesKeepTheirAcl) {
    put("doc.xml", "old", 0640);
    // u::rw-, u:nobody:r--, g::---, m::r--, o::---
    std::vector<AclEntry> acl = {
        {kUserObj, 6}, {kUser, 4, kOtherUser}, {kGroupObj, 0}, {kMask, 4}, {kOther, 0}};
    std::string bytes = aclBytes(acl);
    if (::setxattr(path("doc.xml").c_str(), "system.posix_acl_access", bytes.data(), bytes.size(),
                   0) != 0) {
        GTEST_SKIP() << "no POSIX ACLs here: " << files::reason(errno);
    }
    ASSERT_EQ(aclOf(path("doc.xml")), acl);
    for (files::Target target : {files::Target::Chosen, files::Target::Report}) {
        SCOPED_TRACE(target == files::Target::Chosen ? "document" : "report");
        files::WriteOptions options;
        options.target = target;
        ASSERT_TRUE(files::writeFile(path("doc.xml"), "new", 3, options));
        EXPECT_EQ(readFile(path("doc.xml")), "new");
        EXPECT_EQ(aclOf(path("doc.xml")), acl);
        EXPECT_EQ(modeOf("doc.xml"), 0640u); // the group bits are the mask: r--
    }

    // A folder whose default ACL gives everyone write: a file the admin stripped of its ACL
    // stays without one; a new file gets the folder's, as the system gives it.
    fs::create_directory(path("shared"));
    std::string defaults =
        aclBytes({{kUserObj, 7}, {kUser, 6, kOtherUser}, {kGroupObj, 5}, {kMask, 7}, {kOther, 5}});
    ASSERT_EQ(::setxattr(path("shared").c_str(), "system.posix_acl_default", defaults.data(),
                         defaults.size(), 0),
              0);
    put("shared/plain.xml", "old", 0600);
    ASSERT_FALSE(aclOf(path("shared/plain.xml")).empty()); // inherited; the admin removes it
    ASSERT_EQ(::removexattr(path("shared/plain.xml").c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(path("shared/plain.xml").c_str(), 0600), 0);
    ASSERT_TRUE(write("shared/plain.xml", "new"));
    EXPECT_TRUE(aclOf(path("shared/plain.xml")).empty());
    EXPECT_EQ(modeOf("shared/plain.xml"), 0600u);
    ASSERT_TRUE(write("shared/fresh.xml", "new"));
    EXPECT_FALSE(aclOf(path("shared/fresh.xml")).empty());
}

// Export files are never writable by group or others, whatever the umask or a default ACL
// (o::rwx) would give them; the ACL's named entries lose write through the mask.
TEST_F(FilesTest, ExportFilesAreNeverGroupOrOtherWritable) {
    mode_t old = ::umask(0);
    ASSERT_TRUE(write("WLAN00146E0A1B01.xml", "x", files::Target::ExportFolder));
    ::umask(002);
    ASSERT_TRUE(write("WLAN00146E0A1B02.xml", "x", files::Target::ExportFolder));
    ::umask(old);
    EXPECT_EQ(modeOf("WLAN00146E0A1B01.xml"), 0644u);
    EXPECT_EQ(modeOf("WLAN00146E0A1B02.xml"), 0644u);

    fs::create_directory(path("acl"));
    std::string defaults =
        aclBytes({{kUserObj, 7}, {kUser, 7, kOtherUser}, {kGroupObj, 7}, {kMask, 7}, {kOther, 7}});
    if (::setxattr(path("acl").c_str(), "system.posix_acl_default", defaults.data(),
                   defaults.size(), 0) != 0) {
        GTEST_SKIP() << "no POSIX ACLs here: " << files::reason(errno);
    }
    files::ExportFolder folder;
    ASSERT_TRUE(folder.open(path("acl")));
    ASSERT_TRUE(folder.stage("WLAN00146E0A1B03.xml", "x", 1, 1));
    EXPECT_TRUE(folder.publish().empty());
    folder.close();
    EXPECT_EQ(modeOf("acl/WLAN00146E0A1B03.xml") & 0022u, 0u);
    for (const AclEntry& e : aclOf(path("acl/WLAN00146E0A1B03.xml"))) {
        if (e.tag == kMask || e.tag == kOther) {
            EXPECT_EQ(e.perm & 2u, 0u) << e.tag;
        }
    }
}

// A folder opened once is used by descriptor: swapped for a link meanwhile, the file still goes
// into the folder opened at the start.
TEST_F(FilesTest, FolderSwappedForALinkKeepsItsFiles) {
    fs::create_directory(path("site"));
    fs::create_directory(path("elsewhere"));
    auto site = files::Folder::open(path("site"));
    ASSERT_TRUE(site) << site.status().message();
    fs::rename(path("site"), path("site.old"));
    fs::create_directory_symlink(path("elsewhere"), path("site"));
    files::WriteOptions options;
    options.target = files::Target::Report;
    options.folder = &site.value();
    ASSERT_TRUE(files::checkTarget(path("site/report.json"), options));
    ASSERT_TRUE(files::writeFile(path("site/report.json"), "{}", 2, options));
    EXPECT_EQ(readFile(path("site.old/report.json")), "{}");
    EXPECT_FALSE(fs::exists(path("elsewhere/report.json")));
}

// In a sticky folder anyone may write into, a link on the way to a file written is followed
// only when it is the user's or the folder owner's, whatever fs.protected_symlinks says.
TEST_F(FilesTest, ForeignLinksInStickySharedFoldersAreNotFollowed) {
    if (!root()) {
        GTEST_SKIP() << "needs root to make a link that belongs to another user";
    }
    fs::create_directory(path("s1777"));
    ASSERT_EQ(::chmod(path("s1777").c_str(), 01777), 0);
    fs::create_directory(path("target"));
    fs::create_directory_symlink(path("target"), path("s1777/sub"));
    fs::create_symlink(path("target/doc.xml"), path("s1777/doc.xml"));
    ASSERT_EQ(::lchown(path("s1777/sub").c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::lchown(path("s1777/doc.xml").c_str(), kOtherUser, kOtherGroup), 0);
    struct Case {
        const char* name;
        files::Target target;
    } cases[] = {{"s1777/sub/site.xml", files::Target::Chosen},
                 {"s1777/sub/WLANDefault.xml", files::Target::ExportFolder},
                 {"s1777/doc.xml", files::Target::Chosen}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorn::Status s = write(c.name, "x", c.target);
        EXPECT_EQ(s.fault(), Fault::Unsafe) << s.message();
    }
    files::ExportFolder folder;
    EXPECT_EQ(folder.open(path("s1777/sub")).fault(), Fault::Unsafe);
    EXPECT_TRUE(fs::is_empty(path("target")));
    // The user's own link in the same folder is followed.
    ASSERT_EQ(::lchown(path("s1777/sub").c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_TRUE(write("s1777/sub/site.xml", "mine"));
    EXPECT_EQ(readFile(path("target/site.xml")), "mine");
}

/*
 * Writes files so that a target is replaced whole, by a temporary in the same folder that is
 * flushed and then renamed over it. A run first creates and locks its own lock file in the folder,
 * whose name carries a sixteen-digit run id. The run's temporaries carry the same id, so
 * removeStaleIn can tell leftovers of finished runs from files of runs still working.
 * resolveTarget walks to the target one name at a time and decides whether links are followed and
 * whether an existing file may be replaced. writeFile, ExportFolder (files staged in a batch and
 * published together) and StreamedFile (one file written in pieces) all end in publish. LockedFile
 * and FolderLock use flock, for a file read before it is rewritten and for all writers and readers
 * of a folder.
 */
#include "app/files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vorn::files {

namespace {

// True (with the injected reason) when the test's injector says a creation fails.
bool creationFailsOnPurpose(FaultInjector* faults, int* error) {
    // Without an injector creation goes ahead; with one, a nonzero createFailure() is taken as the
    // errno to report.
    if (faults == nullptr) {
        return false;
    }
    *error = faults->createFailure();
    return *error != 0;
}

// Lets a test's injector see each buffer just before it is written to a temporary; does nothing
// without an injector.
void observeWrite(FaultInjector* faults, const std::string& temp, const void* data,
                  std::size_t length) {
    if (faults != nullptr) {
        faults->written(temp, data, length);
    }
}

// Every name this code creates starts with this prefix. Locks are prefix + run id + ".lock" and
// temporaries are prefix + run id + "-" + counter + ".tmp", for example
// ".vornbd-0123456789abcdef-3.tmp"; runIdOf accepts exactly these two shapes.
constexpr const char* kTempPrefix = ".vornbd-";
constexpr const char* kTempSuffix = ".tmp";
constexpr const char* kLockSuffix = ".lock";

// EACCES, EPERM and EROFS become Fault::Denied, so a read-only file system reads as a refusal;
// every other errno is Fault::Io. The message is "what: " followed by the strerror text.
Status ioFailure(const std::string& what, int error) {
    return Status(error == EACCES || error == EPERM || error == EROFS ? Fault::Denied : Fault::Io,
                  what + ": " + reason(error));
}

// Loops because write may store fewer bytes than asked, e.g. 100000 bytes going out as 65536 and
// then 34464. EINTR retries without advancing. A zero return sets errno to EIO, so a caller
// reading errno after false always finds a reason.
bool writeAll(int fd, const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Retries only on EINTR; any other failure returns false with errno left for the caller to report.
bool fsyncRetry(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Sixteen hexadecimal digits from the system's random source.
std::string newRunId() {
    // Eight bytes give sixteen hex digits, the exact width runIdOf checks for.
    unsigned char raw[8] = {};
    std::size_t got = 0;
    while (got < sizeof raw) {
        // getrandom may deliver fewer bytes than asked, so it is called until all eight arrive; an
        // error other than EINTR stops the loop and the fallback below takes over.
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // The fallback XORs the steady clock's ticks with the process id shifted 40 bits. Uniqueness
    // in the folder is still enforced by takeRunLock's O_EXCL.
    if (got < sizeof raw) { // no random source: time and process still make a unique name
        uint64_t v =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(::getpid()) << 40);
        std::memcpy(raw, &v, sizeof raw);
    }
    // Each byte becomes two lowercase digits, high half first: 0x3c gives "3c".
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char c : raw) {
        id += kHex[c >> 4];
        id += kHex[c & 15];
    }
    return id;
}

// The run id of a temporary or lock name of ours, or empty.
std::string runIdOf(const std::string& name, bool* isLock) {
    // The name must start with the prefix and have at least sixteen more characters; anything else
    // returns empty and is skipped by callers. `isLock` must not be null and is written only when
    // an id is returned.
    const std::size_t prefix = std::strlen(kTempPrefix);
    if (name.compare(0, prefix, kTempPrefix) != 0 || name.size() < prefix + 16) {
        return "";
    }
    std::string id = name.substr(prefix, 16);
    // Only lowercase hex is accepted, matching newRunId; a name with 'A' in the id is not one of
    // ours.
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return "";
        }
    }
    std::string rest = name.substr(prefix + 16);
    // A lock has nothing after the id but ".lock".
    if (rest == kLockSuffix) {
        *isLock = true;
        return id;
    }
    // A temporary needs "-", at least one character, then ".tmp": rest "-3.tmp" (six characters,
    // more than five) is accepted, "-.tmp" is not. The characters between are not checked to be
    // digits.
    if (rest.size() > 1 + std::strlen(kTempSuffix) && rest[0] == '-' &&
        rest.compare(rest.size() - std::strlen(kTempSuffix), std::string::npos, kTempSuffix) == 0) {
        *isLock = false;
        return id;
    }
    return "";
}

// This run's lock file in the folder: created, locked, and checked to be still the file at its
// name (a cleaning run may have removed it between the two steps).
Status takeRunLock(int dirFd, std::string* run, int* lockFd, FaultInjector* faults) {
    // Up to 100 fresh ids. A name that already exists (EEXIST), or a lock file lost to a cleaner,
    // means another try; any other open error ends at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string id = newRunId();
        std::string name = kTempPrefix + id + kLockSuffix;
        int error = 0;
        if (creationFailsOnPurpose(faults, &error)) {
            return ioFailure("cannot create a temporary file", error);
        }
        // O_EXCL makes the file this run's alone, and O_NOFOLLOW refuses a link placed at the
        // name. Mode 0600 is reduced by the umask.
        int fd =
            ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return ioFailure("cannot create a temporary file", errno);
        }
        // Blocking flock, retried on EINTR. The file is brand new, so the only holder it can wait
        // for is a cleaner that opened it in the meantime.
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat mine {
        }, there{};
        // The locked descriptor must still be the file at the name (same device and inode). If a
        // cleaner unlinked it, this lock guards an orphan, so the descriptor is closed and a new
        // id tried.
        if (rc == 0 && ::fstat(fd, &mine) == 0 &&
            ::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
            *run = id;
            *lockFd = fd;
            return Status::ok();
        }
        ::close(fd);
    }
    // Reached only when all 100 attempts lost to collisions or cleaners.
    return Status(Fault::Io, "cannot create a temporary file");
}

// Rebuilds the name exactly as takeRunLock built it, so close() can unlink the lock by name.
std::string lockNameOf(const std::string& run) {
    return kTempPrefix + run + kLockSuffix;
}

// Allocates nothing: the name was made when the lock was taken.
void dropRunLock(int dirFd, const std::string& name, int* lockFd) {
    // The name is unlinked while the lock is still held and only then closed. A cleaner therefore
    // never finds this name unlocked while the run is alive. A descriptor of -1 (no lock taken)
    // removes nothing.
    if (*lockFd >= 0) {
        ::unlinkat(dirFd, name.c_str(), 0);
        ::close(*lockFd);
        *lockFd = -1;
    }
}

// Two passes. The first lists every lock and temporary of ours except those of `ownRun`; an empty
// ownRun excludes nothing, since runIdOf never returns an empty id. The second holds each foreign
// lock that can be locked at once, since its run is over, and treats every other lock's run as
// live. It removes temporaries of runs neither live nor still owning a lock name, and finally
// unlinks the held locks. Returns how many temporaries and locks were removed together.
std::size_t removeStaleIn(int dirFd, const std::string& ownRun) {
    // A separate descriptor for the scan, because closedir closes the descriptor fdopendir takes;
    // the caller's dirFd stays open.
    int scanFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(scanFd);
    // When fdopendir fails it has not taken the descriptor, so it is closed here.
    if (dir == nullptr) {
        ::close(scanFd);
        return 0;
    }
    std::vector<std::string> locks;
    std::vector<std::pair<std::string, std::string>> temps; // run, name
    // Names are only collected while the directory stream is open; removal waits until it is
    // closed.
    while (dirent* e = ::readdir(dir)) {
        bool isLock = false;
        std::string name = e->d_name;
        std::string run = runIdOf(name, &isLock);
        if (run.empty() || run == ownRun) {
            continue;
        }
        if (isLock) {
            locks.push_back(name);
        } else {
            temps.emplace_back(run, name);
        }
    }
    ::closedir(dir);
    // Only regular files owned by the effective user are judged or removed, checked without
    // following links.
    const uid_t me = ::geteuid();
    auto ownedRegular = [&](const std::string& name, struct stat* st) {
        return ::fstatat(dirFd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st->st_mode) && st->st_uid == me;
    };
    std::size_t removed = 0;
    std::vector<std::pair<std::string, int>> held; // stale locks kept locked while cleaning
    std::vector<std::string> live;
    for (const std::string& name : locks) {
        struct stat st {};
        bool dummy = false;
        std::string run = runIdOf(name, &dummy);
        // A lock owned by another user, or not a regular file, is not ours to judge, so its run
        // counts as live.
        if (!ownedRegular(name, &st)) {
            live.push_back(run); // not ours to judge: leave its temporaries alone
            continue;
        }
        // O_NONBLOCK keeps opening a special file from hanging; a read-only descriptor is enough
        // for flock.
        int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            live.push_back(run);
            continue;
        }
        // Non-blocking: a lock held by a running run fails at once with EWOULDBLOCK.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            live.push_back(run); // a run is still working
            continue;
        }
        // Held until the end. A second cleaner meanwhile fails its own non-blocking lock and
        // treats this run as live.
        held.emplace_back(name, fd);
    }
    for (const auto& temp : temps) {
        const std::string& run = temp.first;
        const std::string& name = temp.second;
        // Temporaries of a live run are left alone.
        if (std::find(live.begin(), live.end(), run) != live.end()) {
            continue;
        }
        // True when this run's lock was found stale and is held here; its temporaries can then go
        // without a recheck.
        bool lockFileThere = std::any_of(held.begin(), held.end(), [&](const auto& h) {
            bool d = false;
            return runIdOf(h.first, &d) == run;
        });
        if (!lockFileThere) {
            // No lock file at all: the run removed it, so it is over; but a run creates its
            // lock before its first temporary, so check the lock is still absent now.
            struct stat st {};
            std::string lockName = kTempPrefix + run + kLockSuffix;
            // A lock that exists now but was not in the listing belongs to a run that started
            // after the scan; its temporaries are skipped this time.
            if (::fstatat(dirFd, lockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                continue;
            }
        }
        struct stat st {};
        // Ownership is checked again at removal, and only successful unlinks are counted.
        if (ownedRegular(name, &st) && ::unlinkat(dirFd, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    // Locks go last, after their runs' temporaries; closing the descriptor then drops the flock.
    for (auto& [name, fd] : held) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

// What a new file in the folder would get, to tell a file of another mode or group.
void newFileTraits(int dirFd, bool* defaultAcl, gid_t* group) {
    *defaultAcl = ::fgetxattr(dirFd, "system.posix_acl_default", nullptr, 0) > 0;
    // A positive size for the default-ACL attribute means new files take entries from the folder's
    // default ACL. A set-group-id folder gives new files its own group; otherwise, or when fstat
    // fails, they get the effective group.
    struct stat st {};
    *group = ::fstat(dirFd, &st) == 0 && (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
}

// A symbolic link found in the folder `dirFd` may be followed on the way to a file written:
// in a sticky folder anyone may write into, only the user's own links and the folder owner's.
bool linkMayBeFollowed(int dirFd, const struct stat& link) {
    // A folder that cannot be examined allows no links.
    struct stat dir {};
    if (::fstat(dirFd, &dir) != 0) {
        return false;
    }
    // Shared means both sticky and writable by others. Outside such a folder every link may be
    // followed. In a root-owned folder of mode 1777, a link owned by another ordinary user is
    // refused.
    bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

constexpr const char* kForeignLink =
    "a symbolic link of another user in a folder anyone may write into; it is not followed";
// The most links one walk may follow. It is counted across nested walks through the shared `links`
// counter.
constexpr int kMaxLinks = 40;

// ENOENT and ENOTDIR become NotFound, EACCES and EPERM Denied, everything else Io. The message is
// only the strerror text; callers add the path.
Status walkFailure(int error) {
    return Status(error == ENOENT || error == ENOTDIR ? Fault::NotFound
                  : error == EACCES || error == EPERM ? Fault::Denied
                                                      : Fault::Io,
                  reason(error));
}

// Opens the folder `path` (relative to `base`, AT_FDCWD: the working folder) one name at a
// time: an O_PATH descriptor, or -1 with the reason in `why`.
int walkFolder(int base, const std::string& path, int* links, Status* why) {
    // An absolute path starts at the root, a relative one at `base`. O_PATH descriptors only name
    // a location; reading the folder's entries is left to the caller.
    int fd = ::openat(path.starts_with('/') ? AT_FDCWD : base, path.starts_with('/') ? "/" : ".",
                      O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = walkFailure(errno);
        return -1;
    }
    std::size_t at = 0;
    // Splits on '/'. Empty pieces (from "a//b" or a trailing slash) and "." are skipped, so
    // "/srv/./tftp/" walks "srv" then "tftp".
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        struct stat st {};
        // ".." is not checked for a link, since it names the parent of the current descriptor.
        // Every other piece is examined without following; a link is resolved here by hand, so
        // each link met must pass linkMayBeFollowed.
        if (name != ".." && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            // The counter rises before the checks, so the 41st link met ends in ELOOP.
            if (++*links > kMaxLinks) {
                ::close(fd);
                *why = walkFailure(ELOOP);
                return -1;
            }
            if (!linkMayBeFollowed(fd, st)) {
                ::close(fd);
                *why = Status(Fault::Unsafe, name + ": " + kForeignLink);
                return -1;
            }
            char target[PATH_MAX];
            // readlinkat does not NUL-terminate, so only the n bytes returned are used. A relative
            // target is resolved from the folder holding the link; an absolute one from the root.
            ssize_t n = ::readlinkat(fd, name.c_str(), target, sizeof target - 1);
            if (n < 0) {
                int e = errno;
                ::close(fd);
                *why = walkFailure(e);
                return -1;
            }
            // The target is walked as a folder with the same link counter, and its descriptor
            // replaces the current one. A link to a file in mid-path fails as not a folder.
            int next = walkFolder(fd, std::string(target, static_cast<std::size_t>(n)), links, why);
            ::close(fd);
            if (next < 0) {
                return -1;
            }
            fd = next;
            continue;
        }
        // O_DIRECTORY|O_NOFOLLOW makes a piece that is not a folder fail. errno is saved before
        // close can change it.
        int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        ::close(fd);
        if (next < 0) {
            *why = walkFailure(e == ELOOP ? ENOTDIR : e); // a link put there since the look
            return -1;
        }
        fd = next;
    }
    // The caller owns the returned O_PATH descriptor.
    return fd;
}

// Opens a folder for writing files into it by name (see Folder).
int openFolder(const fs::path& folder, Status* why) {
    // Each opening starts a fresh link count; an empty path means the working folder.
    int links = 0;
    int pathFd = walkFolder(AT_FDCWD, folder.empty() ? "." : folder.string(), &links, why);
    if (pathFd < 0) {
        return -1;
    }
    // An O_PATH descriptor cannot list or lock a folder, so "." is reopened read-only. The O_PATH
    // one is closed either way.
    int fd = ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = walkFailure(errno);
    }
    ::close(pathFd);
    return fd;
}

// The extended attribute where the kernel keeps a file's access ACL.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// The extended access ACL of the file `name` in `dirFd` as stored by the kernel (empty: the
// file has none beyond its mode, or the file system keeps none); false on a read error.
bool readAccessAcl(int dirFd, const std::string& name, std::string* acl, int* error) {
    acl->clear();
    // Used only when the file cannot be opened, e.g. it is not readable. The attribute is then
    // read by path through this process's /proc entry for the folder descriptor, with lgetxattr so
    // a link at the name is not followed.
    std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Size first, then the bytes. ERANGE means the ACL grew between the two calls, and the pair is
    // repeated, up to four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = fd >= 0 ? ::fgetxattr(fd, kAccessAcl, nullptr, 0)
                            : ::lgetxattr(path.c_str(), kAccessAcl, nullptr, 0);
        if (n >= 0) {
            acl->resize(static_cast<std::size_t>(n));
            n = fd >= 0 ? ::fgetxattr(fd, kAccessAcl, acl->data(), acl->size())
                        : ::lgetxattr(path.c_str(), kAccessAcl, acl->data(), acl->size());
            if (n >= 0) {
                acl->resize(static_cast<std::size_t>(n));
                break;
            }
        }
        acl->clear();
        if (errno == ERANGE) {
            continue; // changed between the two calls
        }
        // ENODATA (no extended ACL) and ENOTSUP (the file system keeps none) both leave `acl`
        // empty and succeed.
        if (errno != ENODATA && errno != ENOTSUP) {
            *error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        break;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return true;
}

// Gives the temporary `fd` the access ACL of the file it replaces: `acl`, or none at all (a
// folder's default ACL gave the new file entries the old one did not have). 0 or errno.
int keepAccessAcl(int fd, const std::string& acl) {
    // A non-empty ACL is set as the old file's exact bytes. An empty one removes whatever a
    // default ACL gave the temporary; an attribute already absent, or unsupported, counts as done.
    if (!acl.empty()) {
        return ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
    }
    if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return errno;
    }
    return 0;
}

// Creates one temporary of a run.
int createTemp(int dirFd, const std::string& run, unsigned long* counter, mode_t mode,
               std::string* name, int* error, FaultInjector* faults) {
    // The injected failure is checked once per call, before any name is tried.
    if (creationFailsOnPurpose(faults, error)) {
        return -1;
    }
    // The counter belongs to the run and only grows, so its names never repeat within the run.
    // EEXIST (a leftover with the same name) moves on to the next number, up to 100.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = kTempPrefix + run + "-" + std::to_string((*counter)++) + kTempSuffix;
        // `mode` is reduced by the umask or the folder's default ACL: 0666 with umask 022 gives
        // 0644.
        int fd = ::openat(dirFd, name->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
    }
    *error = EEXIST;
    return -1;
}

// Returns the raw 32-byte digest, not hex; empty when the digest cannot be computed.
std::string sha256(const void* data, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data, length, digest, &n, EVP_sha256(), nullptr) != 1) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(digest), n);
}

} // namespace

// The C library's text for an errno value; all messages here use it.
std::string reason(int error) {
    return std::strerror(error);
}

// Made absolute, then links resolved in the part that exists (weakly_canonical). On error the
// absolute path is only normalized lexically, so "a/../b" becomes ".../b". If even fs::absolute
// fails, `p` itself is used.
fs::path normalized(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) {
        absolute = p;
    }
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// ASCII letters only are folded: "ABC" matches "abc", while bytes of 128 and above must match
// exactly. Different lengths never match.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(a[i]);
        unsigned char d = static_cast<unsigned char>(b[i]);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        }
        if (d >= 'A' && d <= 'Z') {
            d = static_cast<unsigned char>(d - 'A' + 'a');
        }
        if (c != d) {
            return false;
        }
    }
    return true;
}

// Follows links. Only the owner's write bit is checked; a path that cannot be stat'ed is not
// read-only.
bool isReadOnly(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// The umask can only be read by setting it, so it is set to 077 and then restored. The static
// makes this happen once, on the first call.
mode_t processUmask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(077);
        ::umask(m);
        return m;
    }();
    return mask;
}

// Only the nine permission bits are allowed: 0644 passes, 04755 is refused for the set-id bit,
// 0664 for group write.
Status checkExportMode(mode_t mode) {
    if ((mode & ~static_cast<mode_t>(0777)) != 0) {
        return Status(Fault::Invalid, "the set-id and sticky bits are not allowed on export files");
    }
    if ((mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Status(Fault::Invalid,
                      "export files may not be writable by group or others: anyone could "
                      "rewrite a phone's configuration");
    }
    return Status::ok();
}

// Follows links. The device and inode pair is what resolveTarget compares against a run's inputs;
// an empty path or a stat failure gives nullopt.
std::optional<FileId> fileIdOf(const fs::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

// The descriptor is owned; -1 means none.
Folder::~Folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The source is left at -1, so only one object closes the descriptor.
Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

// Closes its own descriptor before taking the other's.
Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

// A failure message names the folder, or "." for an empty path.
Result<Folder> Folder::open(const fs::path& folder) {
    Folder opened;
    Status why;
    opened.fd_ = openFolder(folder, &why);
    if (opened.fd_ < 0) {
        return Result<Folder>(why.fault(), (folder.empty() ? fs::path(".") : folder).string() +
                                               ": " + why.message());
    }
    opened.path_ = folder.empty() ? fs::path(".") : folder;
    return opened;
}

// Reads at most 64 MiB (64 << 20 = 67108864 bytes). An unreadable or larger file gives an empty
// digest.
std::string fileDigest(const fs::path& path) {
    auto bytes = readFile(path, std::size_t{64} << 20);
    return bytes ? sha256(bytes.value().data(), bytes.value().size()) : std::string();
}

// Lowercase hex of the SHA-256, 64 characters; empty when the digest cannot be computed.
std::string hexDigest(const void* data, std::size_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : sha256(data, length)) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

// O_NONBLOCK keeps a FIFO from blocking the open; it is then refused as not a regular file.
Result<std::string> readFileAt(int dirFd, const std::string& name, std::size_t limit,
                               bool followLinks) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    int fd = ::openat(dirFd, name.c_str(), flags);
    if (fd < 0) {
        int e = errno;
        // With O_NOFOLLOW, ELOOP means the last name is a link. Other open errors: ENOENT becomes
        // NotFound, everything else Denied.
        if (e == ELOOP && !followLinks) {
            return Result<std::string>(Fault::Unsafe, "a symbolic link, not a file");
        }
        return Result<std::string>(e == ENOENT ? Fault::NotFound : Fault::Denied, reason(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result<std::string>(Fault::Unsafe, "not a regular file");
    }
    auto out = readStream(fd, limit);
    ::close(fd);
    return out;
}

// Reads to end of file. The limit is checked after each append, so a file of exactly `limit` bytes
// passes; with limit 10, an 11-byte file fails as Malformed.
Result<std::string> readStream(int fd, std::size_t limit) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Result<std::string>(Fault::Io, reason(errno));
        }
        if (n == 0) {
            return out;
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > limit) {
            return Result<std::string>(Fault::Malformed, "the file is too large");
        }
    }
}

// Follows links and adds the path to any failure message.
Result<std::string> readFile(const fs::path& path, std::size_t limit) {
    auto bytes = readFileAt(AT_FDCWD, path.string(), limit, true);
    if (!bytes) {
        return Result<std::string>(bytes.status().fault(),
                                   path.string() + ": " + bytes.status().message());
    }
    return bytes;
}

// ---- LockedFile ----------------------------------------------------------------------------

LockedFile::~LockedFile() {
    // Closing releases the lock.
    release();
}

// The source is left at -1, so only the new object closes and unlocks.
LockedFile::LockedFile(LockedFile&& other) noexcept
    : fd_(other.fd_), bytes_(std::move(other.bytes_)), digest_(std::move(other.digest_)) {
    other.fd_ = -1;
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        bytes_ = std::move(other.bytes_);
        digest_ = std::move(other.digest_);
        other.fd_ = -1;
    }
    return *this;
}

// The flock lock belongs to this open file description, the only one opened for it, so closing
// ends the lock.
void LockedFile::release() {
    if (fd_ >= 0) {
        ::close(fd_); // closing drops the lock
        fd_ = -1;
    }
}

// Opens, locks, checks the name still refers to the locked file, then reads it. A missing file
// succeeds with an empty LockedFile holding no descriptor. The deadline covers waiting and
// reopening together.
Result<LockedFile> lockForUpdate(const fs::path& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        LockedFile locked;
        // Read-only is enough for flock; O_NONBLOCK keeps a FIFO from hanging the open.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) {
                return locked; // nothing there yet: nothing to lose
            }
            return Result<LockedFile>(Fault::Denied, path.string() + ": " + reason(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Result<LockedFile>(Fault::Unsafe, path.string() + ": not a regular file");
        }
        // Polled every 20 ms with LOCK_NB instead of blocking, so the timeout is kept: a 1000 ms
        // timeout gives about 50 tries.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                int e = errno;
                ::close(fd);
                return Result<LockedFile>(Fault::Io, path.string() + ": " + reason(e));
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return Result<LockedFile>(
                    Fault::Busy, path.string() +
                                     ": another program is changing this file; try again when "
                                     "it has finished");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The lock belongs to the file, not the name: another writer may have replaced the
        // file while we waited. Then lock the new one.
        struct stat mine {
        }, there{};
        // stat follows the path as the open did, and the inode is compared with the locked
        // descriptor's. On a mismatch the loop starts over on the new file until the deadline.
        if (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &there) != 0 ||
            mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
            ::close(fd);
            if (std::chrono::steady_clock::now() >= deadline) {
                return Result<LockedFile>(Fault::Busy, path.string() + ": the file keeps changing");
            }
            continue;
        }
        // From here the LockedFile owns the descriptor, so every early return below closes it
        // through its destructor.
        locked.fd_ = fd;
        std::string bytes;
        char buf[65536];
        for (;;) {
            // pread at the offset of the bytes read so far, until end of file, refused beyond 64
            // MiB.
            ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(bytes.size()));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return Result<LockedFile>(Fault::Io, path.string() + ": " + reason(errno));
            }
            if (n == 0) {
                break;
            }
            bytes.append(buf, static_cast<std::size_t>(n));
            if (bytes.size() > (std::size_t{64} << 20)) {
                return Result<LockedFile>(Fault::Malformed,
                                          path.string() + ": the file is too large");
            }
        }
        // The digest of exactly these bytes; writeFile compares the file's current contents
        // against it through `options.expected`.
        locked.digest_ = sha256(bytes.data(), bytes.size());
        locked.bytes_ = std::move(bytes);
        return locked;
    }
}

// ---- one file ------------------------------------------------------------------------------

namespace {

// Not copyable because it owns `dirFd`. `st` holds the lstat of the final name once found, and
// `exists` says whether one was found.
struct ResolvedTarget {
    fs::path folder;
    std::string name;
    int dirFd = -1; // the folder, opened (owned)
    bool exists = false;
    struct stat st {};
    ResolvedTarget() = default;
    ResolvedTarget(const ResolvedTarget&) = delete;
    ResolvedTarget& operator=(const ResolvedTarget&) = delete;
    ~ResolvedTarget() {
        if (dirFd >= 0) {
            ::close(dirFd);
        }
    }
};

// A single path component: "", ".", ".." and anything containing '/' (such as "a/b") are refused.
bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Where a file to be written really is, after the rules for folders, links, owners, modes and
// the run's inputs; its folder opened once.
Status resolveTarget(const fs::path& target, const WriteOptions& options, ResolvedTarget* out) {
    const std::string shown = target.string();
    // With a Folder already open, its descriptor is duplicated close-on-exec so this result owns a
    // copy. Only the target's file name is used then.
    if (options.folder != nullptr) {
        out->folder = options.folder->path();
        out->name = target.filename().string();
        out->dirFd = ::fcntl(options.folder->fd(), F_DUPFD_CLOEXEC, 0);
        if (out->dirFd < 0) {
            return ioFailure(shown, errno);
        }
    } else {
        // Otherwise the parent path is walked by openFolder, under the same link rules.
        out->folder = target.parent_path();
        out->name = target.filename().string();
        Status why;
        out->dirFd = openFolder(out->folder, &why);
        if (out->dirFd < 0) {
            return Status(why.fault(),
                          (out->folder.empty() ? fs::path(".") : out->folder).string() + ": " +
                              why.message());
        }
    }
    // "dir/" has an empty file name and "x/.." has ".."; both are refused.
    if (!validName(out->name)) {
        return Status(Fault::Invalid, shown + ": not a file name");
    }
    if (options.target == Target::ExportFolder) {
        return Status::ok(); // staging checks the name (no link, a regular file)
    }
    bool viaLink = false;
    // Looks at the name without following. A link is resolved one level, moving folder, descriptor
    // and name to the link's target, and the loop looks again.
    for (int links = 0;; ++links) {
        if (::fstatat(out->dirFd, out->name.c_str(), &out->st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return ioFailure(shown, errno);
            }
            // ENOENT means a new file, which is fine, unless it was reached through a link: a link
            // to nothing is refused.
            if (viaLink) {
                return Status(Fault::Unsafe,
                              shown + ": a symbolic link to nothing (" + reason(ENOENT) + ")");
            }
            return Status::ok();
        }
        if (!S_ISLNK(out->st.st_mode)) {
            break;
        }
        // Reports never follow a link.
        if (options.target == Target::Report) {
            return Status(Fault::Unsafe, shown + ": a symbolic link has this name; it is not "
                                                 "written through nor replaced");
        }
        // A document's link: followed when it is the user's or root's, and in a shared sticky
        // folder only when it is the user's or the folder owner's.
        if ((out->st.st_uid != ::geteuid() && out->st.st_uid != 0) ||
            !linkMayBeFollowed(out->dirFd, out->st)) {
            return Status(Fault::Unsafe, shown + ": a symbolic link that belongs to another user; "
                                                 "it is not written through");
        }
        // Counts links followed at the final name only; the 41st is refused. The folder walks
        // below each use their own `walked` counter.
        if (links >= kMaxLinks) {
            return Status(Fault::Unsafe,
                          shown + ": a symbolic link to nothing (" + reason(ELOOP) + ")");
        }
        char buf[PATH_MAX];
        ssize_t n = ::readlinkat(out->dirFd, out->name.c_str(), buf, sizeof buf - 1);
        if (n < 0) {
            return ioFailure(shown, errno);
        }
        fs::path next(std::string(buf, static_cast<std::size_t>(n)));
        int walked = 0;
        Status why;
        // The target's folder is walked from the link's folder, or from the root when absolute. A
        // link "out.cfg" to "../shared/out.cfg" walks ".." then "shared", and the name becomes
        // "out.cfg".
        int pathFd = walkFolder(out->dirFd, next.parent_path().string(), &walked, &why);
        int dirFd = pathFd < 0 ? -1 : ::openat(pathFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // errno is saved right after the open, before close can change it.
        int e = errno;
        if (pathFd >= 0) {
            ::close(pathFd);
        }
        if (dirFd < 0) {
            return Status(Fault::Unsafe, shown + ": a symbolic link to nothing (" +
                                             (pathFd < 0 ? why.message() : reason(e)) + ")");
        }
        ::close(out->dirFd);
        out->dirFd = dirFd;
        // The folder path is kept for messages and for checkTarget's write check.
        out->folder = next.is_absolute() ? next.parent_path() : out->folder / next.parent_path();
        out->name = next.filename().string();
        if (!validName(out->name)) {
            return Status(Fault::Invalid, shown + ": not a file name");
        }
        viaLink = true;
    }
    // The final name exists and is not a link.
    out->exists = true;
    if (!S_ISREG(out->st.st_mode)) {
        return Status(Fault::Unsafe,
                      shown + ": " +
                          (S_ISDIR(out->st.st_mode) ? reason(EISDIR) : "not a regular file"));
    }
    // Only the user's own, writable, regular file is replaced.
    if (out->st.st_uid != ::geteuid()) {
        return Status(Fault::Denied, shown + ": the file belongs to another user; save it "
                                             "elsewhere");
    }
    if ((out->st.st_mode & S_IWUSR) == 0) {
        return Status(Fault::Denied, shown + ": the file is read-only");
    }
    // Compared by device and inode, so a different path or a link to one of the run's inputs is
    // caught as well.
    for (const FileId& input : options.inputs) {
        if (input.dev == out->st.st_dev && input.ino == out->st.st_ino) {
            return Status(Fault::Denied,
                          shown + ": the file is one of this run's inputs; it is not replaced");
        }
    }
    return Status::ok();
}

} // namespace

// Runs the same resolution as writeFile and creates nothing, so a run can be refused before it
// does its work.
Status checkTarget(const fs::path& target, const WriteOptions& options) {
    ResolvedTarget where;
    if (Status s = resolveTarget(target, options, &where); !s) {
        return s;
    }
    // The temporary is made in the folder: it must take new files (a read-only folder or file
    // system fails here rather than after the run).
    if (::faccessat(where.dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        // The access check uses the effective ids (AT_EACCESS). The message names the folder, or
        // "." for an empty path.
        return ioFailure((where.folder.empty() ? fs::path(".") : where.folder).string(), errno);
    }
    return Status::ok();
}

// Resolves the target, takes a run lock and cleans leftovers, then writes and flushes a temporary.
// If `expected` holds a file, it checks that file is unchanged, then publishes by rename. Export
// targets go through stageFile and may be left alone when identical. Documents and reports keep
// the old file's mode, group and access ACL.
Status writeFile(const fs::path& target, const void* data, std::size_t length,
                 const WriteOptions& options) {
    ResolvedTarget where;
    if (Status s = resolveTarget(target, options, &where); !s) {
        return s;
    }
    // A local ExportFolder takes over the folder descriptor; where.dirFd is set to -1 so it is not
    // closed twice. On every return its destructor discards temporaries and drops the run lock.
    ExportFolder folder;
    folder.mode_ = options.mode;
    folder.dirFd_ = where.dirFd;
    where.dirFd = -1;
    folder.path_ = where.folder;
    folder.faults_ = options.faults;
    // The run lock comes before any temporary; removeStaleIn relies on that order.
    if (Status s = takeRunLock(folder.dirFd_, &folder.run_, &folder.lockFd_, options.faults); !s) {
        return Status(s.fault(), target.string() + ": " + s.message());
    }
    folder.lockName_ = lockNameOf(folder.run_);
    // The count of removed files is not needed here.
    removeStaleIn(folder.dirFd_, folder.run_);

    int error = 0;
    if (options.target == Target::ExportFolder) {
        newFileTraits(folder.dirFd_, &folder.folderHasDefaultAcl_, &folder.newFileGroup_);
        folder.force_ = options.force;
        Action action = Action::Created;
        // stageFile may find the file identical and leave `batch_` empty, or fix its mode and
        // group in place.
        if (Status s = folder.stageFile(where.name, data, length, 0, &action); !s) {
            return Status(s.fault(), target.string() + ": " + s.message());
        }
        if (options.action != nullptr) {
            *options.action = action;
        }
        if (folder.batch_.empty()) {
            // The file holds these bytes already (its mode may have been set in place).
            if (action == Action::Updated && options.warn && folder.createdMode() &&
                (*folder.createdMode() & (S_IRGRP | S_IROTH)) == 0) {
                options.warn(target.string() +
                             ": neither group nor others may read the file; a TFTP or HTTP "
                             "server running as another user cannot serve it");
            }
            return Status::ok();
        }
        // One file: flushed on its own rather than with the whole file system.
        ExportFolder::Staged& staged = folder.batch_.back();
        // Only this temporary is flushed and marked flushed, so publish skips the syncfs of the
        // whole file system.
        int fd = ::openat(folder.dirFd_, staged.temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !fsyncRetry(fd)) {
            int e = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            folder.discard();
            // errno is saved before the discard, which may change it.
            return ioFailure(target.string(), e);
        }
        ::close(fd);
        staged.flushed = true;
    } else {
        // A document or plain output: private until complete, then the old file's permissions
        // and access ACL. A new report: 0666 less the umask, as reports always were.
        std::string acl;
        // The ACL is read before the temporary exists, from the file about to be replaced.
        if (where.exists && !readAccessAcl(folder.dirFd_, where.name, &acl, &error)) {
            return ioFailure(target.string() + ": the file's access list (ACL) cannot be read",
                             error);
        }
        // With umask 022, a new report gets 0644. A new document stays 0600, and an existing
        // file's mode is copied below.
        const mode_t createMode = options.target == Target::Report && !where.exists ? 0666 : 0600;
        std::string temp;
        int fd = createTemp(folder.dirFd_, folder.run_, &folder.counter_, createMode, &temp, &error,
                            options.faults);
        if (fd < 0) {
            return ioFailure(target.string() + ": cannot create a temporary file", error);
        }
        observeWrite(options.faults, temp, data, length);
        // The data is flushed before mode, group and ACL are set; errno is captured right after.
        bool ok = writeAll(fd, data, length) && fsyncRetry(fd);
        int e = errno;
        std::string why;
        if (ok && where.exists) {
            // Only the old permission bits are copied; set-id and sticky bits are dropped by the
            // mask 0777.
            ok = ::fchmod(fd, where.st.st_mode & 0777) == 0;
            e = errno;
            // The group is kept only when it differs from ours. A failure is only a warning, and
            // the write goes on with our group.
            if (ok && where.st.st_gid != ::getegid() &&
                ::fchown(fd, static_cast<uid_t>(-1), where.st.st_gid) != 0 && options.warn) {
                options.warn(target.string() + ": the file's group could not be kept (" +
                             reason(errno) + "); it now has your group");
            }
            if (ok) {
                // The ACL is set after fchmod, so the mode change cannot alter the restored
                // entries.
                e = keepAccessAcl(fd, acl);
                if (e != 0) {
                    ok = false;
                    why = "the file's access list (ACL) could not be kept (" + reason(e) +
                          "); it is not replaced";
                }
            }
        }
        // A close error counts only when nothing failed before.
        if (::close(fd) != 0 && ok) {
            ok = false;
            e = errno;
        }
        // Recorded even on failure, so discard() removes the temporary; flushed is true because it
        // was synced above.
        folder.batch_.push_back({temp, where.name, 0, true});
        if (!ok) {
            folder.discard();
            return Status(e == EACCES || e == EPERM ? Fault::Denied : Fault::Io,
                          target.string() + ": " + (why.empty() ? reason(e) : why));
        }
    }
    // The current file is read again without following a link and compared with the digest taken
    // when it was locked. A change, or a file that cannot be read, discards the temporary and
    // replaces nothing.
    if (options.expected != nullptr && options.expected->exists()) {
        auto now = readFileAt(folder.dirFd_, where.name, std::size_t{64} << 20, false);
        if (!now || sha256(now.value().data(), now.value().size()) != options.expected->digest()) {
            folder.discard();
            return Status(Fault::Changed, target.string() +
                                              ": the file was changed by another program while "
                                              "it was being written; nothing was written");
        }
    }
    // Only the first failure is reported for this one file.
    std::vector<ExportFolder::Failure> failures = folder.publish();
    if (!failures.empty()) {
        return Status(failures.front().status.fault(),
                      target.string() + ": " + failures.front().status.message());
    }
    // createdMode_ is set by stageFile or keepSame to the mode the published file has.
    if (options.target == Target::ExportFolder && options.warn && folder.createdMode() &&
        (*folder.createdMode() & (S_IRGRP | S_IROTH)) == 0) {
        options.warn(target.string() +
                     ": neither group nor others may read the file; a TFTP or HTTP server running "
                     "as another user cannot serve it");
    }
    return Status::ok();
}

// ---- the folder's writer lock --------------------------------------------------------------

const char* actionName(Action action) {
    // A value outside the enum falls through to "updated".
    switch (action) {
    case Action::Created:
        return "created";
    case Action::Updated:
        return "updated";
    case Action::Unchanged:
        return "unchanged";
    case Action::Removed:
        return "removed";
    }
    return "updated";
}

FolderLock::~FolderLock() {
    release();
}

// Only an exclusive holder truncates its pid; a shared holder never wrote one.
void FolderLock::release() {
    if (fd_ >= 0) {
        if (exclusive_) {
            // The next holder writes its own id; a stale one must not name this process. Should
            // the truncation fail, the next holder's write replaces the id all the same.
            if (::ftruncate(fd_, 0) != 0) {
                errno = 0;
            }
        }
        ::close(fd_);
        fd_ = -1;
    }
}

// Writers take LOCK_EX on the folder's lock file and write their pid into it; readers take LOCK_SH
// and never create the file. Waiting polls until `options.wait` runs out. A lock file that cannot
// be used leaves readers unlocked but stops writers, except when the file system refuses locks.
Status FolderLock::acquire(const fs::path& folder, const FolderLockOptions& options) {
    release();
    // A disabled lock holds nothing and succeeds.
    if (options.disabled) {
        return Status::ok();
    }
    const fs::path path = (folder.empty() ? fs::path(".") : folder) / kFolderLockName;
    int fd = -1;
    if (options.exclusive) {
        // Created when missing with 0644 less the umask. O_NOFOLLOW turns a link at the name into
        // ELOOP, and O_NONBLOCK keeps a FIFO from hanging the open.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            // Another user's lock file: a read-only descriptor locks it just as well.
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) {
            int e = errno;
            if (e == ELOOP) {
                return Status(Fault::Unsafe, path.string() +
                                                 ": a symbolic link has the lock file's name; "
                                                 "it is not used");
            }
            return ioFailure(path.string(), e);
        }
    } else {
        // A reader never creates the file; absence or no access lets it go on unlocked.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return Status::ok(); // no writer has run here, or no access: an audit goes on
        }
    }
    struct stat st {};
    // Not a regular file: readers go on unlocked, writers are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (!options.exclusive) {
            return Status::ok();
        }
        return Status(Fault::Unsafe, path.string() + ": not a regular file; it is not used");
    }
    const auto deadline = std::chrono::steady_clock::now() + options.wait;
    const int kind = options.exclusive ? LOCK_EX : LOCK_SH;
    for (;;) {
        if (::flock(fd, kind | LOCK_NB) == 0) {
            break;
        }
        int e = errno;
        if (e == EINTR) {
            continue;
        }
        // The file system does not support flock: a warning, then success without a lock.
        if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) {
            ::close(fd);
            if (options.warn) {
                options.warn(path.parent_path().string() +
                             ": the file system refuses locks; going on without the folder's "
                             "lock");
            }
            return Status::ok();
        }
        // Only EWOULDBLOCK, meaning someone else holds the lock, is waited for.
        if (e != EWOULDBLOCK) {
            ::close(fd);
            return ioFailure(path.string(), e);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // At most 31 bytes are read as the holder's pid, so "4242\n" names process 4242. An
            // empty file, as when only readers hold it, gives the general message.
            char holder[32] = {};
            ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
            ::close(fd);
            std::string text = path.parent_path().string() + ": folder busy";
            long pid = n > 0 ? std::strtol(holder, nullptr, 10) : 0;
            if (pid > 0) {
                text += " (process " + std::to_string(pid) + " is writing into it)";
            } else {
                text += " (another run is writing into it or reading it)";
            }
            return Status(Fault::Busy, text);
        }
        // Polls every 20 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fd_ = fd;
    exclusive_ = options.exclusive;
    // A pid is written only through a read-write descriptor; the read-only fallback for another
    // user's file leaves its contents alone.
    if (exclusive_ && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
        std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            // Only the holder's name in messages depends on it: the lock is held.
        }
    }
    return Status::ok();
}

// ---- export folders ------------------------------------------------------------------------

ExportFolder::~ExportFolder() {
    // Temporaries are discarded before close() drops the run lock; close() alone leaves staged
    // files in place.
    discard();
    close();
}

// Unlinks the run's lock and closes the folder; staged temporaries are not touched.
void ExportFolder::close() {
    if (dirFd_ >= 0) {
        dropRunLock(dirFd_, lockName_, &lockFd_);
        ::close(dirFd_);
        dirFd_ = -1;
    }
}

// The mode is checked before anything is opened. On a failed run lock, dirFd_ stays open until
// close() or the destructor.
Status ExportFolder::open(const fs::path& folder, std::optional<mode_t> mode,
                          FaultInjector* faults) {
    faults_ = faults;
    if (mode) {
        if (Status s = checkExportMode(*mode); !s) {
            return s;
        }
    }
    mode_ = mode;
    path_ = folder;
    Status why;
    dirFd_ = openFolder(folder, &why);
    if (dirFd_ < 0) {
        return Status(why.fault(), folder.string() + ": " + why.message());
    }
    // Taken once; keepSame compares existing files against these traits.
    newFileTraits(dirFd_, &folderHasDefaultAcl_, &newFileGroup_);
    if (Status s = takeRunLock(dirFd_, &run_, &lockFd_, faults_); !s) {
        return Status(s.fault(), folder.string() + ": " + s.message());
    }
    lockName_ = lockNameOf(run_);
    // Each opening removes leftovers of finished runs in the folder.
    removeStaleIn(dirFd_, run_);
    return Status::ok();
}

// No run lock and no cleaning. compareOnly_ makes stageFile and keepSame report Created, Updated
// or Unchanged without writing anything.
Status ExportFolder::openToCompare(const fs::path& folder, std::optional<mode_t> mode) {
    if (mode) {
        if (Status s = checkExportMode(*mode); !s) {
            return s;
        }
    }
    mode_ = mode;
    path_ = folder;
    compareOnly_ = true;
    Status why;
    dirFd_ = openFolder(folder, &why);
    if (dirFd_ < 0) {
        return Status(why.fault(), folder.string() + ": " + why.message());
    }
    newFileTraits(dirFd_, &folderHasDefaultAcl_, &newFileGroup_);
    return Status::ok();
}

// Adds the file name to a failure message; success passes through unchanged.
Status ExportFolder::stage(const std::string& name, const void* data, std::size_t length, long id,
                           Action* action) {
    Status s = stageFile(name, data, length, id, action);
    return s ? s : Status(s.fault(), name + ": " + s.message());
}

// nullopt means the file must be written anew. Unchanged means the same bytes, mode and group.
// Updated means the same bytes with mode or group set in place, or that would be set in
// compare-only mode.
std::optional<Action> ExportFolder::keepSame(const std::string& name, const void* data,
                                             std::size_t length) {
    // O_NONBLOCK keeps a FIFO from hanging the open; non-regular files are refused after fstat.
    int fd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Another user's file is replaced as before: only a file of ours is kept.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<std::size_t>(st.st_size) != length) {
        return std::nullopt;
    }
    // One byte more than expected is asked for, so a file that grew since fstat is noticed: with
    // length 100, reading 101 bytes means not the same.
    std::vector<unsigned char> there(length + 1);
    std::size_t got = 0;
    while (got < there.size()) {
        ssize_t n = ::read(fd, there.data() + got, there.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got != length || std::memcmp(there.data(), data, length) != 0) {
        return std::nullopt;
    }
    // The same bytes: the mode and group a new file would get, set in place when they differ.
    std::optional<mode_t> wantMode = mode_;
    // With no fixed mode and no default ACL, a new file would get 0666 less the umask, e.g. 0644.
    // With a default ACL and no fixed mode, the mode is not compared.
    if (!wantMode && !folderHasDefaultAcl_) {
        wantMode = 0666 & ~processUmask();
    }
    // All 07777 bits are compared, so a set-id bit left on identical bytes counts as a difference.
    bool modeDiffers = wantMode && (st.st_mode & 07777) != *wantMode;
    bool groupDiffers = st.st_gid != newFileGroup_;
    // The first file kept or created sets the mode that the readability warnings check.
    if (!createdMode_) {
        createdMode_ = wantMode ? *wantMode : st.st_mode & 07777;
    }
    if (!modeDiffers && !groupDiffers) {
        return Action::Unchanged;
    }
    if (compareOnly_) {
        return Action::Updated;
    }
    // Group first, then mode. Either failure means the file is written anew instead.
    if (groupDiffers && ::fchown(fd, static_cast<uid_t>(-1), newFileGroup_) != 0) {
        return std::nullopt; // a new file gets it: written as usual
    }
    if (modeDiffers && ::fchmod(fd, *wantMode) != 0) {
        return std::nullopt;
    }
    return Action::Updated;
}

// Looks at the name without following. An identical file is kept unless force_, otherwise a
// temporary is written with the wanted mode and added to the batch. Flushing and renaming are left
// to publish.
Status ExportFolder::stageFile(const std::string& name, const void* data, std::size_t length,
                               long id, Action* action) {
    struct stat st {};
    bool exists = false;
    if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return Status(Fault::Unsafe,
                          "a symbolic link has this name; it is not written through nor replaced");
        }
        if (!S_ISREG(st.st_mode)) {
            return Status(Fault::Unsafe,
                          S_ISDIR(st.st_mode) ? reason(EISDIR) : "not a regular file");
        }
        exists = true;
        // force_ skips the comparison, so even an identical file is rewritten.
        if (!force_) {
            if (std::optional<Action> kept = keepSame(name, data, length)) {
                if (action != nullptr) {
                    *action = *kept;
                }
                return Status::ok();
            }
        }
    }
    if (action != nullptr) {
        *action = exists ? Action::Updated : Action::Created;
    }
    // Compare-only stops once the action is known.
    if (compareOnly_) {
        return Status::ok();
    }
    std::string temp;
    int error = 0;
    // Created as 0666 less the umask or as the default ACL gives; adjusted just below.
    int fd = createTemp(dirFd_, run_, &counter_, 0666, &temp, &error, faults_);
    if (fd < 0) {
        return ioFailure("cannot create a temporary file", error);
    }
    observeWrite(faults_, temp, data, length);
    bool ok = true;
    // A fixed mode replaces whatever creation gave.
    if (mode_) {
        ok = ::fchmod(fd, *mode_) == 0;
    } else {
        // Never writable by group or others, whatever the umask or a default ACL gave it.
        struct stat created {};
        ok = ::fstat(fd, &created) == 0;
        // With umask 002 the file is created 0664 and becomes 0644 here.
        if (ok && (created.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            ok =
                ::fchmod(fd, created.st_mode & 0777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) == 0;
        }
    }
    ok = ok && writeAll(fd, data, length);
    int e = errno;
    // Recorded after the mode is set, so it is the mode the published file will have.
    if (ok && !createdMode_) {
        struct stat mine {};
        if (::fstat(fd, &mine) == 0) {
            createdMode_ = mine.st_mode & 07777;
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // A failed temporary is removed at once and is never added to the batch.
    if (!ok) {
        ::unlinkat(dirFd_, temp.c_str(), 0);
        return Status(e == EACCES || e == EPERM ? Fault::Denied : Fault::Io, reason(e));
    }
    try {
        batch_.push_back({temp, name, id, false});
    } catch (...) { // out of memory: the file is not left behind
        ::unlinkat(dirFd_, temp.c_str(), 0);
        throw;
    }
    return Status::ok();
}

// The `stop` check runs before each file is renamed. Once it says stop, that file and every later
// one stay in batch_, in order, for a later publish or discard. Files that fail have their
// temporaries removed; the others are renamed.
std::vector<ExportFolder::Failure> ExportFolder::publish(const std::function<bool()>& stop) {
    std::vector<Failure> failures;
    if (batch_.empty()) {
        return failures;
    }
    // Every file of the batch reaches the disk before any is renamed. One syncfs flushes them
    // all; when it fails, each file is flushed on its own to name the ones that failed.
    std::vector<bool> bad(batch_.size(), false);
    // Files already fsynced (by writeFile or commit) need no syncfs.
    bool needFlush =
        std::any_of(batch_.begin(), batch_.end(), [](const Staged& s) { return !s.flushed; });
    // An injected sync failure is an errno and the id of the file to fail.
    auto [syncFault, syncFaultFile] =
        faults_ != nullptr ? faults_->syncFailure() : std::pair<int, long>{0, -1};
    // One syncfs covers the whole batch. When it fails, each file is flushed on its own; only the
    // failing ones are skipped, and the rest are still published.
    if (needFlush && (syncFault != 0 || ::syncfs(dirFd_) != 0)) {
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            if (batch_[i].flushed) {
                continue;
            }
            int fd = ::openat(dirFd_, batch_[i].temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            bool ok = fd >= 0 && ::fdatasync(fd) == 0;
            int e = errno;
            if (ok && syncFault != 0 && batch_[i].id == syncFaultFile) {
                ok = false;
                e = syncFault;
            }
            if (fd >= 0) {
                ::close(fd);
            }
            if (!ok) {
                bad[i] = true;
                failures.push_back({batch_[i].id, batch_[i].name,
                                    ioFailure("the file could not be flushed to disk", e)});
            }
        }
    }
    std::vector<Staged> kept; // not renamed: publishing was stopped
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        Staged& s = batch_[i];
        // Once anything is kept, every later good file is kept too, without calling `stop` again.
        // Failed files are never kept.
        if (!bad[i] && (!kept.empty() || (stop && stop()))) {
            kept.push_back(std::move(s));
            continue;
        }
        if (!bad[i] && faults_ != nullptr) {
            faults_->beforeRename(s.name);
        }
        if (!bad[i]) {
            // A link may have appeared since the file was staged: never replaced.
            struct stat st {};
            // A name that does not exist yet is a new file and is renamed into place.
            if (::fstatat(dirFd_, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISREG(st.st_mode)) {
                bad[i] = true;
                failures.push_back(
                    {s.id, s.name,
                     Status(Fault::Unsafe, S_ISLNK(st.st_mode)
                                               ? "a symbolic link has this name; it "
                                                 "is not written through nor replaced"
                                               : "not a regular file")});
            } else if (::renameat(dirFd_, s.temp.c_str(), dirFd_, s.name.c_str()) != 0) {
                bad[i] = true;
                failures.push_back(
                    {s.id, s.name, ioFailure("the file could not be renamed", errno)});
            }
        }
        // A failed file's temporary is removed; its target is left as it was.
        if (bad[i]) {
            ::unlinkat(dirFd_, s.temp.c_str(), 0);
        }
    }
    // Only the files held back by `stop` remain staged.
    batch_ = std::move(kept);
    // Flushing the folder makes the renames durable. Its failure is reported only when nothing
    // else failed.
    if (::fsync(dirFd_) != 0 && failures.empty()) {
        // The files are in place and their data on disk; only the folder's entries may not be.
        failures.push_back({-1, "", ioFailure("the folder could not be flushed to disk", errno)});
    }
    return failures;
}

// Removes every staged temporary and can report their ids. Unlink errors are ignored and the batch
// is emptied.
void ExportFolder::discard(std::vector<long>* ids) {
    for (const Staged& s : batch_) {
        ::unlinkat(dirFd_, s.temp.c_str(), 0);
        if (ids != nullptr) {
            ids->push_back(s.id);
        }
    }
    batch_.clear();
}

StreamedFile::~StreamedFile() {
    abandon();
}

// Opens its own ExportFolder on the target's parent, with a run lock and cleaning, and creates one
// 0600 temporary without an injector.
Status StreamedFile::open(const fs::path& target) {
    abandon();
    target_ = target;
    fs::path folder = target.parent_path();
    if (Status s = folder_.open(folder.empty() ? fs::path(".") : folder); !s) {
        return s;
    }
    int error = 0;
    fd_ = createTemp(folder_.dirFd_, folder_.run_, &folder_.counter_, 0600, &temp_, &error,
                     nullptr);
    if (fd_ < 0) {
        return ioFailure(target.string() + ": cannot create a temporary file", error);
    }
    // error_ keeps the first write error; later drains write nothing.
    error_ = 0;
    return Status::ok();
}

// After an error the buffer is dropped unwritten; commit reports the error.
void StreamedFile::drain() {
    if (fd_ >= 0 && error_ == 0 && !buffer_.empty()) {
        observeWrite(nullptr, temp_, buffer_.data(), buffer_.size());
        if (!writeAll(fd_, buffer_.data(), buffer_.size())) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    buffer_.clear();
}

void StreamedFile::write(const std::string& text) {
    buffer_ += text;
    // Short writes are gathered into chunks of at least 64 KiB before reaching the file.
    if (buffer_.size() >= 65536) {
        drain();
    }
}

// Drains the rest, sets 0666 less the umask, fsyncs, and publishes with the temporary marked
// flushed so publish skips syncfs. The folder is closed and its run lock dropped after publishing.
Status StreamedFile::commit() {
    if (fd_ < 0) {
        return Status(Fault::Io, target_.string() + ": not open");
    }
    drain();
    bool ok = error_ == 0 && ::fchmod(fd_, 0666 & ~processUmask()) == 0 && fsyncRetry(fd_);
    // The first write error takes precedence; otherwise errno from fchmod or fsync.
    int e = ok ? 0 : (error_ != 0 ? error_ : errno);
    if (::close(fd_) != 0 && ok) {
        ok = false;
        e = errno;
    }
    fd_ = -1;
    if (!ok) {
        ::unlinkat(folder_.dirFd_, temp_.c_str(), 0);
        temp_.clear();
        return ioFailure(target_.string(), e);
    }
    // Renamed to the target's file name within the parent folder opened in open().
    folder_.batch_.push_back({temp_, target_.filename().string(), 0, true});
    temp_.clear();
    std::vector<ExportFolder::Failure> failures = folder_.publish();
    folder_.close();
    if (!failures.empty()) {
        return Status(failures.front().status.fault(),
                      target_.string() + ": " + failures.front().status.message());
    }
    return Status::ok();
}

// Removes the temporary and closes the folder. It can be called again, or after commit.
void StreamedFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlinkat(folder_.dirFd_, temp_.c_str(), 0);
        temp_.clear();
    }
    buffer_.clear();
    folder_.close();
}

// With an empty own run every run in the folder is judged. Returns how many files were removed, or
// 0 when the folder cannot be opened.
std::size_t removeStaleTemporaries(const fs::path& folder) {
    Status why;
    int fd = openFolder(folder, &why);
    if (fd < 0) {
        return 0;
    }
    std::size_t n = removeStaleIn(fd, "");
    ::close(fd);
    return n;
}

} // namespace vorn::files

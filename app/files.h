// The one file layer of both programs: every file they write goes through here.
//
// Every write is a new file beside the target, complete and on disk before a rename publishes
// it, so a failure or a power cut leaves the previous file as it was. Temporary files carry one
// recognisable name, ".vornbd-<run>-<n>.tmp", and a run holds a lock on ".vornbd-<run>.lock"
// while they exist; a later run in the same folder removes the temporaries of runs that died.
//
// Two kinds of target:
//  - files the user chose (documents, plain outputs): a symbolic link is followed only when it
//    belongs to the user or to root (in a sticky folder anyone may write into: to the user or
//    the folder's owner); a file of another user, a read-only file, one of the run's inputs or
//    anything but a regular file is never replaced; the temporary file is 0600 until it is
//    complete; a replaced file keeps its permissions (never the set-id or sticky bits), its
//    group and its access ACL.
//  - files in an export folder (a served folder other users and daemons live in): a symbolic
//    link named like the target is never written through nor replaced; the file holds only
//    encrypted bytes and is created 0666 less the umask (or the folder's default ACL), or with
//    the mode the caller gives, and never writable by group or others whatever the umask or
//    the default ACL say (anyone who can write it can rewrite a phone's configuration).
// The folders written into are opened once (see Folder) and used by descriptor.
#pragma once

#include "app/faults.h"
#include "base/result.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::files {

// The system's reason for an errno value ("No such file or directory").
std::string reason(int error);

// Absolute and lexically normal, symbolic links resolved where the file exists.
std::filesystem::path normalized(const std::filesystem::path& p);

// The same file name, ASCII letter case ignored.
bool sameNameIgnoringCase(const std::string& a, const std::string& b);

// True when the file exists and its owner may not write it.
bool isReadOnly(const std::filesystem::path& p);

// The process's umask, read once (reading it means setting it); call before threads start.
mode_t processUmask();

// A mode an export file may be given: no write for group or others, no special bits.
Status checkExportMode(mode_t mode);

// What publishing an export file did to the file at its name (or, in a dry run, would do).
enum class Action {
    Created,   // there was none
    Updated,   // new bytes, or the same bytes given the run's mode or group in place
    Unchanged, // the same bytes, mode and group: left alone (inode and times kept)
    Removed,   // a stray removed by a prune
};
const char* actionName(Action action);

enum class Target {
    Chosen,       // a document or plain output the user named
    ExportFolder, // an export file in an export folder
    Report,       // a run's report: a link at its name is never followed; a read-only file,
                  // another user's or one of the run's inputs is never replaced; a new one is
                  // created 0666 less the umask (or the folder's default ACL), a replaced one
                  // keeps its permissions and ACL
};

// A file by device and inode: a run's inputs, which its outputs never replace.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};
// The file at `path` (links followed); nullopt when there is none.
std::optional<FileId> fileIdOf(const std::filesystem::path& path);

// A folder opened once and then used by descriptor, whatever later happens to its path. On the
// way to it, a symbolic link in a sticky folder anyone may write into (/tmp) is followed only
// when it belongs to the user or to that folder's owner (the kernel's protected_symlinks rule,
// applied whatever the system's setting); elsewhere links are followed.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    static Result<Folder> open(const std::filesystem::path& folder);
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

struct WriteOptions {
    Target target = Target::Chosen;
    // A folder opened earlier: the target is the file of that name in it (its folder part is
    // not looked at again).
    const Folder* folder = nullptr;
    // Files the run reads (its configuration, list, password files): never replaced.
    std::vector<FileId> inputs;
    // Export files: the mode set on the file before it is published (else 0666 less umask).
    std::optional<mode_t> mode;
    // With a lock taken by lockForUpdate: the file must still hold what was read.
    const class LockedFile* expected = nullptr;
    // Non-fatal notes (a group that could not be kept, a file no daemon can read).
    std::function<void(const std::string&)> warn;
    // Tests: creations that fail, writes watched (see app/faults.h).
    FaultInjector* faults = nullptr;
    // Export files: an existing file with the same bytes is left alone (its mode or group set
    // in place when they differ from what a new file would get) unless `force`; `action`
    // receives what was done.
    bool force = false;
    Action* action = nullptr;
};

// Writes `data` to `target` durably and atomically under the rules above. A replaced file's
// POSIX access ACL is kept: set on the new file before it is published; when that cannot be
// done the file is not replaced. A replaced file without one has none afterwards (not even
// the entries a folder's default ACL would give a new file).
Status writeFile(const std::filesystem::path& target, const void* data, std::size_t length,
                 const WriteOptions& options = {});

// The checks writeFile makes before it writes, alone: whether `target` could be written under
// `options` (its folder, links, owner, mode, the run's inputs). For a run that writes it at its
// end, so that a target that would be refused is known before anything else is written.
Status checkTarget(const std::filesystem::path& target, const WriteOptions& options);

// An exclusive lock on a document that is about to be read, changed and written back. The
// lock is on the file (flock), not the name: the file is reopened until the one locked is the
// one at the path. `bytes` is what it held when locked. A missing file locks nothing.
class LockedFile {
  public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    bool exists() const { return fd_ >= 0; }
    const std::string& bytes() const { return bytes_; }
    // The SHA-256 of `bytes`.
    const std::string& digest() const { return digest_; }
    void release();

  private:
    friend Result<LockedFile> lockForUpdate(const std::filesystem::path&,
                                            std::chrono::milliseconds);
    int fd_ = -1;
    std::string bytes_;
    std::string digest_;
};

// Waits up to `timeout` for the lock, then fails with Fault::Busy.
Result<LockedFile> lockForUpdate(const std::filesystem::path& path,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The SHA-256 of a file's bytes (empty when it cannot be read).
std::string fileDigest(const std::filesystem::path& path);

// The SHA-256 of bytes, in hexadecimal.
std::string hexDigest(const void* data, std::size_t length);

// Reads a whole regular file, at most `limit` bytes; messages name the path.
Result<std::string> readFile(const std::filesystem::path& path, std::size_t limit);

// Reads a whole regular file of an opened folder (AT_FDCWD: relative to the working folder),
// at most `limit` bytes; without `followLinks` a link is refused (Fault::Unsafe). Messages
// do not name the file.
Result<std::string> readFileAt(int dirFd, const std::string& name, std::size_t limit,
                               bool followLinks);

// Reads an open file, pipe or terminal to its end, at most `limit` bytes (Fault::Malformed
// beyond); the descriptor stays open. Messages do not name the file.
Result<std::string> readStream(int fd, std::size_t limit);

// The one writer of an export folder: an flock on ".vornbd.lock" in it, held for a run. A writer
// takes it exclusive (creating the file; the holder's process id is written into it); an
// auditor takes it shared, only when the file is there and it may open it. A second writer
// waits up to `wait`, then fails with Fault::Busy naming the holder where known. A file system
// that refuses locks (ENOLCK) is warned about once and the run goes on.
constexpr const char* kFolderLockName = ".vornbd.lock";

struct FolderLockOptions {
    bool exclusive = true;
    bool disabled = false; // --no-lock: nothing is taken
    std::chrono::milliseconds wait = std::chrono::seconds(60);
    std::function<void(const std::string&)> warn;
};

class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    Status acquire(const std::filesystem::path& folder, const FolderLockOptions& options);
    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
    bool exclusive_ = false;
};

// An export folder many files are published into, in batches: the files of a batch are written
// as temporaries, flushed together with one syncfs, then renamed, then the folder is flushed.
// Used from one thread.
class ExportFolder {
  public:
    ExportFolder() = default;
    ~ExportFolder();
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;

    // Opens the folder, takes this run's lock and removes what dead runs left behind.
    Status open(const std::filesystem::path& folder, std::optional<mode_t> mode = std::nullopt,
                FaultInjector* faults = nullptr);
    // Opens the folder only to compare (a dry run): stage() says what it would do and writes
    // nothing.
    Status openToCompare(const std::filesystem::path& folder,
                         std::optional<mode_t> mode = std::nullopt);
    // Every file is written, even one that holds the same bytes already.
    void setForce(bool force) { force_ = force; }
    const std::filesystem::path& path() const { return path_; }

    // Writes one file as a temporary of the batch; refused at once when `name` is a link or
    // not a regular file. `id` is the caller's (a line number) and comes back in failures.
    // A file that holds these bytes already is left alone (or has its mode or group set in
    // place) and nothing is staged: `action` says which, or Created/Updated for a staged file.
    Status stage(const std::string& name, const void* data, std::size_t length, long id,
                 Action* action = nullptr);
    // Publishes the staged files; the ones that failed come back with their reasons (the
    // reason alone; `name` says which file; id -1: the folder itself). `stop`, asked before
    // each rename, ends the publishing there: the files not yet renamed stay staged (discard()
    // removes them) and the folder is flushed as after a whole batch.
    struct Failure {
        long id;
        std::string name;
        Status status;
    };
    std::vector<Failure> publish(const std::function<bool()>& stop = {});
    // Removes the staged files without publishing them; their ids go to `ids` when given (with
    // none it allocates nothing: the way out of a run that ran out of memory).
    void discard(std::vector<long>* ids = nullptr);
    std::size_t staged() const { return batch_.size(); }
    // The mode new files got, known after the first stage (for the "nobody can read" note).
    std::optional<mode_t> createdMode() const { return createdMode_; }
    // Removes the run lock (also done by the destructor).
    void close();

  private:
    friend Status writeFile(const std::filesystem::path&, const void*, std::size_t,
                            const WriteOptions&);
    friend class StreamedFile;
    struct Staged {
        std::string temp;
        std::string name;
        long id;
        bool flushed; // already on disk (fsync'd on its own)
    };
    Status stageFile(const std::string& name, const void* data, std::size_t length, long id,
                     Action* action);
    // Unchanged or Updated (in place) when the file there holds `data`; else nothing.
    std::optional<Action> keepSame(const std::string& name, const void* data, std::size_t length);
    int dirFd_ = -1;
    bool force_ = false;
    bool compareOnly_ = false;
    bool folderHasDefaultAcl_ = false;
    gid_t newFileGroup_ = 0;
    int lockFd_ = -1;
    std::string run_;
    std::string lockName_;
    unsigned long counter_ = 0;
    std::filesystem::path path_;
    std::optional<mode_t> mode_;
    std::optional<mode_t> createdMode_;
    std::vector<Staged> batch_;
    FaultInjector* faults_ = nullptr;
};

// A file of an export folder (a run's report) written piece by piece into its temporary, which
// is published whole by commit(): until then the file at the target is whatever stood there.
// The target follows the export folder's rules (never written through a link).
class StreamedFile {
  public:
    StreamedFile() = default;
    ~StreamedFile();
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Creates the temporary (0600) beside `target`.
    Status open(const std::filesystem::path& target);
    bool isOpen() const { return fd_ >= 0; }
    // Buffered; a failure is kept and returned by commit().
    void write(const std::string& text);
    // Flushes the temporary to disk, gives it the mode an export file gets and renames it over
    // the target.
    Status commit();
    // Removes the temporary.
    void abandon();

  private:
    void drain();
    ExportFolder folder_;
    std::filesystem::path target_;
    std::string temp_;
    std::string buffer_;
    int fd_ = -1;
    int error_ = 0;
};

// The temporaries of dead runs in `folder`: removed when they belong to this user and no run
// holds their lock. Returns how many files were removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

} // namespace vorn::files

namespace files = vorn::files;

// File helpers of the document layer: path comparison and atomic replacement of a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace files {

// The system's reason for an errno value ("No such file or directory").
std::string reason(int error);

// Absolute and lexically normal, symbolic links resolved where the file exists.
std::filesystem::path normalized(const std::filesystem::path& p);

// The same file name, letter case ignored (ASCII letters), after normalisation.
bool samePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b);

// True when the file exists and its owner may not write it.
bool isReadOnly(const std::filesystem::path& p);

// Writes a new file beside the target and renames it over the target only when every byte is
// on disk, so a failure leaves the previous file as it was and no temporary file behind. A
// symbolic link target is followed to its file. New files are created 0600; a replaced file
// keeps its permissions.
class AtomicFile {
  public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file; false (with errno's reason in `error`) when it cannot.
    bool open(const std::filesystem::path& target, std::string* error);
    FILE* stream() const { return stream_; }
    // Flushes, syncs (when durable), closes and renames; false with the reason when any step
    // fails (the temporary file is then removed).
    bool commit(std::string* error, bool durable = true);
    // Removes the temporary file.
    void abort();

  private:
    FILE* stream_ = nullptr;
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// A folder many files are written into: opened once, every file created, written and renamed
// relative to it (five system calls a file instead of a dozen path walks).
class Folder {
  public:
    explicit Folder(std::filesystem::path path) : path_(std::move(path)) {}
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // `name` (one path component) replaced atomically by the buffer, with the mode of the file
    // it replaces (new files 0600); a symbolic link is followed as writeAtomically follows it.
    // Not durable: the caller flushes with syncFolder. Safe to call from several threads.
    bool writeAtomically(const std::string& name, const void* data, std::size_t length,
                         std::string* error);
    // Flushes the file system that holds the folder to disk (syncfs).
    bool sync(std::string* error);

  private:
    bool ensureOpen(std::string* error);
    std::filesystem::path path_;
    std::once_flag opened_;
    int fd_ = -1;
    int openError_ = 0;
};

// Test hook: the next `count` temporary files cannot be created and fail with `error` (as in a
// folder made read-only, which root could still write into).
void failCreatesWith(int error, int count = 1);

// The whole buffer written atomically; false with the reason in `error`. With `durable` the
// file and its folder reach the disk before this returns; without it (many files in a row) the
// caller makes them durable at the end with syncFolder.
bool writeAtomically(const std::filesystem::path& target, const void* data, std::size_t length,
                     std::string* error, bool durable = true);

// Flushes everything written on the folder's file system to the disk.
bool syncFolder(const std::filesystem::path& folder, std::string* error);

} // namespace files

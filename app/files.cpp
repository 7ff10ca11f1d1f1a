#include "app/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace files {

namespace {
int g_failCreateError = 0;
int g_failCreateCount = 0;
} // namespace

void failCreatesWith(int error, int count) {
    g_failCreateError = error;
    g_failCreateCount = count;
}

namespace {

// True (with the injected reason) while the test hook says a creation fails.
bool creationFailsOnPurpose(std::string* error) {
    if (g_failCreateCount <= 0) {
        return false;
    }
    --g_failCreateCount;
    *error = std::strerror(g_failCreateError);
    return true;
}

} // namespace

std::string reason(int error) {
    return std::strerror(error);
}

fs::path normalized(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) {
        absolute = p;
    }
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

bool samePathIgnoringCase(const fs::path& a, const fs::path& b) {
    std::string x = normalized(a).string();
    std::string y = normalized(b).string();
    if (x.size() != y.size()) {
        return false;
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(x[i]);
        unsigned char d = static_cast<unsigned char>(y[i]);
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

bool isReadOnly(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

AtomicFile::~AtomicFile() {
    abort();
}

bool AtomicFile::open(const fs::path& target, std::string* error) {
    abort();
    std::error_code ec;
    target_ = fs::is_symlink(target, ec) ? normalized(target) : fs::absolute(target, ec);
    fs::path dir = target_.parent_path();
    // A hidden name beside the target: ".<name>.XXXXXX".
    std::string name(".");
    name += target_.filename().string();
    name += ".XXXXXX";
    std::string pattern = (dir / name).string();
    if (creationFailsOnPurpose(error)) {
        return false;
    }
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        *error = reason(errno);
        return false;
    }
    temp_ = pattern;
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
    }
    stream_ = ::fdopen(fd, "wb+");
    if (stream_ == nullptr) {
        *error = reason(errno);
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string* error, bool durable) {
    if (stream_ == nullptr) {
        *error = reason(EBADF);
        return false;
    }
    bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    ok = ok && (!durable || ::fsync(::fileno(stream_)) == 0);
    int savedErrno = errno;
    if (std::fclose(stream_) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    stream_ = nullptr;
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        *error = reason(savedErrno != 0 ? savedErrno : EIO);
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    if (!durable) {
        return true;
    }
    // The rename reaches the disk with the folder.
    int dirFd = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void AtomicFile::abort() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool writeAtomically(const fs::path& target, const void* data, std::size_t length,
                     std::string* error, bool durable) {
    std::error_code ec;
    fs::file_status status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        *error = reason(fs::is_directory(status) ? EISDIR : EEXIST);
        return false; // never replace a directory or a device with a file
    }
    AtomicFile file;
    if (!file.open(target, error)) {
        return false;
    }
    if (length > 0 && std::fwrite(data, 1, length, file.stream()) != length) {
        *error = reason(errno);
        file.abort();
        return false;
    }
    return file.commit(error, durable);
}

Folder::~Folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Folder::ensureOpen(std::string* error) {
    std::call_once(opened_, [this] {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        openError_ = fd_ < 0 ? errno : 0;
    });
    if (fd_ < 0) {
        *error = reason(openError_);
        return false;
    }
    return true;
}

bool Folder::writeAtomically(const std::string& name, const void* data, std::size_t length,
                             std::string* error) {
    if (!ensureOpen(error)) {
        return false;
    }
    struct stat st {};
    mode_t mode = 0600;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return files::writeAtomically(path_ / name, data, length, error, false);
        }
        if (!S_ISREG(st.st_mode)) {
            *error = reason(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
            return false; // never replace a directory or a device with a file
        }
        mode = st.st_mode & 07777;
    }
    if (creationFailsOnPurpose(error)) {
        return false;
    }
    // A hidden name beside the target: ".<name>.<process>.<count>", made anew if it is taken.
    static std::atomic<unsigned long> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = "." + name + "." + std::to_string(::getpid()) + "." +
               std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *error = reason(errno);
        return false;
    }
    bool ok = mode == 0600 || ::fchmod(fd, mode) == 0;
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t left = ok ? length : 0;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            if (n == 0) {
                errno = EIO;
            }
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        *error = reason(savedErrno != 0 ? savedErrno : EIO);
        ::unlinkat(fd_, temp.c_str(), 0);
        return false;
    }
    return true;
}

bool Folder::sync(std::string* error) {
    if (!ensureOpen(error)) {
        return false;
    }
    if (::syncfs(fd_) != 0) {
        *error = reason(errno);
        return false;
    }
    return true;
}

bool syncFolder(const fs::path& folder, std::string* error) {
    return Folder(folder).sync(error);
}

} // namespace files

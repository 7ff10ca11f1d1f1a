/*
 * Audits a bulk-export folder against a bulk list, and removes stray files on request.
 * verifyFolder wraps verifyRows, turning thrown out-of-memory and thread-start errors into a
 * failed Result. verifyRows opens the folder once and indexes its phone-file names by lower case.
 * It then reads list rows into batches of up to kBatch, and each batch is handed to runBatch,
 * whose threads call checkRow on each unrefused row and then move the rows into the result in list
 * order. Once the list ends, every indexed name no row took becomes a stray; pruneStrays later
 * deletes such names under the folder's rules.
 */
#include "app/verify.h"

#include "app/faults.h"
#include "app/field_model.h"
#include "app/files.h"
#include "app/record_text.h"
#include "store/cipher.h"
#include "store/codec.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace vorn {

namespace {

// Rows handled together: read in list order, then their files checked by the threads.
constexpr std::size_t kBatch = 2048;
// Guarantees that a full batch is always large enough to be shared among threads; only the last,
// partial batch may fall to the calling thread alone.
static_assert(kVerifyThreadThreshold < kBatch);
// An export file of this program is a few kilobytes; anything far larger is not one.
constexpr std::size_t kFileLimit = std::size_t{1} << 20;

// ASCII-only lowering with no locale, so "WLAN00AB.XML" becomes "wlan00ab.xml" and bytes outside
// 'A'..'Z' pass unchanged.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// One list row between reading and checking: its parsed entry (kept for makeRowFile's cells), the
// outcome being filled in, and the folder name matched to it.
struct Pending {
    CsvEntry entry;
    VerifyRow row;
    std::string name; // the file found for the row, empty when none
};

// The settings that differ between what bulk would write and what the file holds.
std::vector<SettingDifference> differences(const ConfigurationRecord& expected,
                                           const ConfigurationRecord& found) {
    // Compares each field by its value text, but records its shown text, in allFields() order.
    std::vector<SettingDifference> out;
    for (const Field& f : allFields()) {
        std::string want = fieldValueText(f, expected);
        std::string have = fieldValueText(f, found);
        if (want != have) {
            out.push_back({f.path, fieldShownText(f, expected), fieldShownText(f, found)});
        }
        // Wipes the compared value texts before their buffers are freed.
        OPENSSL_cleanse(want.data(), want.size());
        OPENSSL_cleanse(have.data(), have.size());
    }
    return out;
}

// Decides one row whose file exists: the expected bytes from the engine's step, then the file.
void checkRow(const ConfigurationRecord& base, ConfigurationRecord* work,
              ConfigurationRecord* found, const std::vector<const Field*>& columns, int dirFd,
              Pending* p) {
    // No file matched the row, so no expected bytes are made.
    if (p->name.empty()) {
        p->row.state = VerifyState::Missing;
        return;
    }
    std::vector<unsigned char> expected;
    // `work` is this thread's own record; an Invalid fault from makeRowFile means bulk would
    // refuse the row, and any other fault makes it Unreadable.
    Status made = makeRowFile(base, work, p->entry.row, p->entry.cells, columns, &expected);
    if (!made) {
        p->row.state =
            made.fault() == Fault::Invalid ? VerifyState::Refused : VerifyState::Unreadable;
        p->row.reason = made.message();
        return;
    }
    // Reads relative to the folder's descriptor, capped at kFileLimit bytes.
    auto bytes = files::readFileAt(dirFd, p->name, kFileLimit, false);
    if (!bytes) {
        p->row.state = VerifyState::Unreadable;
        p->row.reason = bytes.status().message();
        return;
    }
    const std::string& have = bytes.value();
    // Fast path: equal length and equal bytes, with each char cast to unsigned so bytes above 0x7F
    // compare correctly.
    if (have.size() == expected.size() &&
        std::equal(have.begin(), have.end(), expected.begin(),
                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; })) {
        p->row.state = VerifyState::Match;
        return;
    }
    // Only on a mismatch is the file decoded, to tell a damaged file (Unreadable) from an outdated
    // one (Stale).
    auto xml =
        codec::decodeExport(reinterpret_cast<const unsigned char*>(have.data()), have.size());
    if (!xml) {
        p->row.state = VerifyState::Unreadable;
        p->row.reason = "does not decode as an export file: " + xml.status().message();
        return;
    }
    ReadNotes notes;
    bool bound = bindText(xml.value(), found, &notes).isOk();
    // Wipes the decoded plaintext as soon as it has been bound.
    OPENSSL_cleanse(xml.value().data(), xml.value().size());
    p->row.log = std::move(notes.log);
    if (!bound) {
        p->row.state = VerifyState::Unreadable;
        p->row.reason = "decodes, but holds no configuration";
        return;
    }
    // Compared against *work, the record makeRowFile left for this row; a Stale row with no
    // differences means only the encoding differs.
    p->row.state = VerifyState::Stale;
    p->row.differences = differences(*work, *found);
    if (p->row.differences.empty()) {
        p->row.reason = "the bytes differ, though every setting reads the same";
    }
}

} // namespace

// Length 20 is "wlan" (4) + 12 hex digits + ".xml" (4); e.g. "WLAN0014000000AB.XML" passes, and
// any non-hex at positions 4..15 fails.
bool isPhoneFileName(const std::string& name) {
    if (name.size() != 20) {
        return false;
    }
    std::string l = lower(name);
    if (!l.starts_with("wlan") || !l.ends_with(".xml")) {
        return false;
    }
    for (std::size_t i = 4; i < 16; ++i) {
        char c = l[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Refused, Missing, Stale or Unreadable rows, strays or an interruption all make this false;
// truncation alone does not.
bool VerifyResult::matches() const {
    return strays.empty() && !interrupted &&
           std::all_of(rows.begin(), rows.end(),
                       [](const VerifyRow& r) { return r.state == VerifyState::Match; });
}

long VerifyResult::count(VerifyState state) const {
    return static_cast<long>(std::count_if(
        rows.begin(), rows.end(), [state](const VerifyRow& r) { return r.state == state; }));
}

namespace {

Result<VerifyResult> verifyRows(const ConfigurationRecord& base, BulkCsvReader& reader,
                                const fs::path& folder, const VerifyOptions& options) {
    // The caller's folder descriptor is duplicated, close-on-exec, so closing dirFd here leaves
    // the caller's open; ENOENT maps to NotFound and any other error to Denied.
    int dirFd = options.folder != nullptr
                    ? ::fcntl(options.folder->fd(), F_DUPFD_CLOEXEC, 0)
                    : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        int e = errno;
        return Status(e == ENOENT ? Fault::NotFound : Fault::Denied,
                      folder.string() + ": " + files::reason(e));
    }
    // Closes dirFd on every return, including thrown exceptions.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{dirFd};

    // The phone files of the folder, by their name in lower case.
    std::unordered_map<std::string, std::vector<std::string>> present;
    {
        // fdopendir takes the descriptor and closedir closes it, so listing uses a duplicate and
        // dirFd stays open for reading files.
        int listFd = ::dup(dirFd);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (dir == nullptr) {
            int e = errno;
            if (listFd >= 0) {
                ::close(listFd);
            }
            return Status(Fault::Io, folder.string() + ": " + files::reason(e));
        }
        // Cleared so that readdir's null at the end of the listing can be told apart from a read
        // error.
        errno = 0;
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (isPhoneFileName(name)) {
                // Spellings that differ only in letter case share one key, so one row can find any
                // of them.
                present[lower(name)].push_back(name);
            }
        }
        int e = errno;
        ::closedir(dir);
        if (e != 0) {
            return Status(Fault::Io, folder.string() + ": " + files::reason(e));
        }
    }
    for (auto& [key, names] : present) {
        // Sorted so that front() is a fixed choice when no spelling matches the row's exactly.
        std::sort(names.begin(), names.end());
    }

    VerifyResult result;
    const std::vector<const Field*>& columns = reader.columns();
    RowChecker checker(base, columns);
    std::vector<Pending> batch;
    batch.reserve(kBatch);
    // An empty cancelled function counts as never cancelled.
    auto cancelled = [&] { return options.cancelled && options.cancelled(); };

    // The expected bytes of a batch are made by the threads, each on its own record.
    FILE* diagnostics = debugLogStream(); // the threads' diagnostics go where the caller's go
    auto runBatch = [&]() {
        // Shared work index: each thread claims the next row with an atomic increment, so rows go
        // to whichever thread is free.
        std::atomic<std::size_t> next{0};
        std::exception_ptr error;
        std::mutex errorMutex;
        auto work = [&] {
            setDebugLogStream(diagnostics);
            try {
                // Each worker copies base into its own heap record, so no record is shared between
                // threads.
                auto record = std::make_unique<ConfigurationRecord>(base);
                auto found = std::make_unique<ConfigurationRecord>();
                for (std::size_t i = next++; i < batch.size(); i = next++) {
                    Pending& p = batch[i];
                    // Refused rows keep the reason the reader gave and are not checked.
                    if (p.row.state == VerifyState::Refused) {
                        continue;
                    }
                    if (options.faults != nullptr && options.faults->outOfMemory()) {
                        throw std::bad_alloc();
                    }
                    checkRow(base, record.get(), found.get(), columns, dirFd, &p);
                }
                // Wipes the per-thread records before they are freed.
                OPENSSL_cleanse(record.get(), sizeof *record);
                OPENSSL_cleanse(found.get(), sizeof *found);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error) {
                    error = std::current_exception();
                }
                next = batch.size();
            }
        };
        std::vector<std::thread> threads;
        // E.g. jobs 4 and a batch of 2048 spawn 3 threads and the caller works as the fourth, so
        // threads is 4; a final batch of 100 runs on the caller alone.
        int jobs = std::max(1, options.jobs);
        try {
            for (int i = 1; i < jobs && batch.size() > kVerifyThreadThreshold; ++i) {
                if (options.faults != nullptr) {
                    if (int e = options.faults->threadStart(); e != 0) {
                        throw std::system_error(e, std::generic_category());
                    }
                }
                threads.emplace_back(work);
            }
            result.threads = std::max(result.threads, static_cast<int>(threads.size()) + 1);
        } catch (const std::system_error&) {
            next = batch.size();
            for (std::thread& t : threads) {
                t.join();
            }
            throw;
        }
        work();
        for (std::thread& t : threads) {
            t.join();
        }
        if (error) {
            std::rethrow_exception(error);
        }
        // Runs only after every thread has joined: wipes each row's cells and parsed row, and
        // appends the outcomes in list order.
        for (Pending& p : batch) {
            for (std::string& cell : p.entry.cells) {
                OPENSSL_cleanse(cell.data(), cell.size());
            }
            OPENSSL_cleanse(&p.entry.row, sizeof p.entry.row);
            result.rows.push_back(std::move(p.row));
        }
        batch.clear();
    };

    CsvEntry entry;
    for (;;) {
        // Cancellation is polled only while no rows are pending, that is, between batches.
        if (batch.empty() && cancelled()) {
            result.interrupted = true;
            break;
        }
        bool more = reader.next(&entry);
        if (!more && reader.stopped()) {
            result.interrupted = true; // stopped inside a line or a silent pipe
            break;
        }
        // E.g. with maxRows 3, a fourth row read after three sets truncated; a list of exactly
        // three rows ends normally.
        if (more && options.maxRows > 0 && result.rowsRead == options.maxRows) {
            result.truncated = true;
            break;
        }
        // Blank lines are collected before the end check, so those after the last row are still
        // reported.
        for (long line : reader.takeBlankLines()) {
            result.warnings.push_back({line, "", kCsvBlankLine});
        }
        if (!more) {
            break;
        }
        ++result.rowsRead;
        checker.check(&entry);
        Pending p;
        p.row.line = entry.line;
        // A row with no MAC has no expected file name and can match no file.
        if (entry.row.mac[0] != '\0') {
            p.row.mac = entry.row.mac;
            std::string name = "WLAN" + p.row.mac + ".xml";
            auto it = present.find(lower(name));
            if (it != present.end()) {
                // The name as bulk writes it when it is there, else another spelling of it.
                auto exact = std::find(it->second.begin(), it->second.end(), name);
                // The exact spelling bulk writes is preferred; otherwise the first in sorted order
                // is used.
                p.name = exact != it->second.end() ? *exact : it->second.front();
            }
            p.row.file = p.name.empty() ? name : p.name;
        } else {
            p.row.mac = entry.macText;
        }
        // Warnings are kept only for rows that are not refused.
        if (!entry.refusal.empty()) {
            p.row.state = VerifyState::Refused;
            p.row.reason = entry.refusal;
        } else {
            for (std::string& text : entry.warnings) {
                result.warnings.push_back({entry.line, entry.row.mac, std::move(text)});
            }
            p.row.state = VerifyState::Missing;
        }
        p.entry = std::move(entry);
        // Resets the moved-from entry so the next read starts from an empty one.
        entry = CsvEntry{};
        batch.push_back(std::move(p));
        // Running each full batch at once bounds the rows held in memory to kBatch.
        if (batch.size() == kBatch) {
            runBatch();
        }
    }
    // Runs the final partial batch; an empty one adds no rows.
    runBatch();
    // A read failure is reported only after all batches have run, and the rows checked so far are
    // discarded with it.
    if (reader.failed()) {
        return Status(Fault::Io, "cannot read line " + std::to_string(reader.failedLine()) +
                                     " of the list: " + files::reason(reader.error()));
    }

    // Files no row asks for: every spelling but the one a row took, of names no row has.
    std::unordered_map<std::string, std::string> taken; // lower-case name -> the name a row took
    // Every row with a MAC sets file, refused ones too, so a refused row's file is never a stray.
    for (const VerifyRow& r : result.rows) {
        if (!r.file.empty()) {
            taken.emplace(lower(r.file), r.file);
        }
    }
    // E.g. a row took "WLAN…AB.xml" while "wlan…ab.xml" also exists: the second spelling is a
    // stray.
    for (const auto& [key, names] : present) {
        auto it = taken.find(key);
        for (const std::string& name : names) {
            if (it == taken.end() || it->second != name) {
                result.strays.push_back(name);
            }
        }
    }
    std::sort(result.strays.begin(), result.strays.end());
    return result;
}

} // namespace

Result<VerifyResult> verifyFolder(const ConfigurationRecord& base, BulkCsvReader& reader,
                                  const fs::path& folder, const VerifyOptions& options) {
    // Calls runEnded on the injector on every exit, whether by return or by exception.
    struct Ended {
        FaultInjector* faults;
        ~Ended() {
            if (faults != nullptr) {
                faults->runEnded();
            }
        }
    } ended{options.faults};
    Status outOfMemory(Fault::Io, "out of memory"); // made before: that way out allocates nothing
    try {
        return verifyRows(base, reader, folder, options);
    } catch (const std::bad_alloc&) {
        // bad_alloc from the threads also arrives here, rethrown by runBatch.
        return Result<VerifyResult>(std::move(outOfMemory));
    } catch (const std::system_error& e) {
        return Result<VerifyResult>(Fault::Io,
                                    "cannot start a thread: " + files::reason(e.code().value()));
    }
}

PruneResult pruneStrays(const fs::path& folder, const std::vector<std::string>& strays) {
    return pruneStrays(folder, strays, nullptr);
}

PruneResult pruneStrays(const fs::path& folder, const std::vector<std::string>& strays,
                        const files::Folder* opened) {
    PruneResult out;
    // If the folder cannot be opened, every name is refused with the folder's reason.
    int dirFd = opened != nullptr ? ::fcntl(opened->fd(), F_DUPFD_CLOEXEC, 0)
                                  : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        std::string why = files::reason(errno);
        for (const std::string& name : strays) {
            out.refused.push_back({name, folder.string() + ": " + why});
        }
        return out;
    }
    uid_t me = ::geteuid();
    for (const std::string& name : strays) {
        // Only phone-file names are acted on, so no name can reach outside the folder.
        if (!isPhoneFileName(name) || name.find('/') != std::string::npos) {
            out.refused.push_back({name, "not the name of a phone's file"});
            continue;
        }
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW inspects a link itself, not its target.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            out.refused.push_back({name, files::reason(errno)});
            continue;
        }
        // A link is removed only when owned by the effective user or by root.
        if (S_ISLNK(st.st_mode) && st.st_uid != me && st.st_uid != 0) {
            out.refused.push_back({name, "a symbolic link of another user; left as it is"});
            continue;
        }
        // Directories, devices, FIFOs and sockets are refused.
        if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
            out.refused.push_back({name, "not a regular file; left as it is"});
            continue;
        }
        // unlinkat removes the name itself: a link goes, never what it points to.
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            out.refused.push_back({name, files::reason(errno)});
            continue;
        }
        out.removed.push_back(name);
    }
    // One folder sync makes the removals durable; a sync failure is recorded as a refusal with an
    // empty name.
    if (!out.removed.empty() && ::fsync(dirFd) != 0) {
        out.refused.push_back({"", folder.string() + ": " + files::reason(errno)});
    }
    ::close(dirFd);
    return out;
}

} // namespace vorn

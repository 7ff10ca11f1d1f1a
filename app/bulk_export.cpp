#include "app/bulk_export.h"

#include "app/files.h"
#include "store/transform.h"
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {
// Profile1's Username and Password, which the Username and Password columns set.
const vorn::Field& credentialField(bool password) {
    static const vorn::Field* username =
        vorn::findField("ProfileSettings/Profile1/WLANSettings/Username");
    static const vorn::Field* pw =
        vorn::findField("ProfileSettings/Profile1/WLANSettings/Password");
    return password ? *pw : *username;
}
// Files published together: one flush of the file system for this many files.
constexpr std::size_t kPublishBatch = 512;
} // namespace

int makeRecordExport(const ConfigurationRecord* record, std::vector<unsigned char>* out) {
    int rc = -1;
    useXmlText(kBuiltinSchema, kComplexTypes[kRootComplexType].elements, kRootName, record,
               [&](const char* xml, std::size_t length) { rc = makeExportFile(xml, length, out); });
    return rc;
}

namespace vorn {

Status writeExportFile(const ConfigurationRecord& record, const fs::path& target,
                       std::optional<mode_t> mode,
                       const std::function<void(const std::string&)>& warn, FaultInjector* faults) {
    std::vector<unsigned char> bytes;
    if (makeRecordExport(&record, &bytes) != 0) {
        return Status(Fault::Crypto, "the encryption failed");
    }
    files::WriteOptions options;
    options.target = files::Target::ExportFolder;
    options.mode = mode;
    options.warn = warn;
    options.faults = faults;
    return files::writeFile(target, bytes.data(), bytes.size(), options);
}

void applyRow(ConfigurationRecord* work, const CsvRow& row) {
    const Field& u = credentialField(false);
    const Field& p = credentialField(true);
    std::memset(work->bytes + u.offset, 0, static_cast<std::size_t>(u.element->size));
    std::memset(work->bytes + p.offset, 0, static_cast<std::size_t>(p.element->size));
    std::memcpy(work->bytes + u.offset, row.username,
                strnlen(row.username, static_cast<std::size_t>(u.capacity)));
    std::memcpy(work->bytes + p.offset, row.password,
                strnlen(row.password, static_cast<std::size_t>(p.capacity)));
}

Status applyRow(const ConfigurationRecord& base, ConfigurationRecord* work, const CsvRow& row,
                const std::vector<std::string>& cells, const std::vector<const Field*>& columns) {
    applyRow(work, row);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field& f = *columns[i];
        std::memcpy(work->bytes + f.offset, base.bytes + f.offset,
                    static_cast<std::size_t>(f.element->size));
        if (i >= cells.size() || cells[i].empty()) {
            continue; // the configuration's value stays
        }
        if (Status s = storeFieldText(f, work, cells[i]); !s) {
            return Status(s.fault(), "column " + std::to_string(i + 4) + ": " + s.message());
        }
    }
    return Status::ok();
}

Status makeRowFile(const ConfigurationRecord& base, ConfigurationRecord* work, const CsvRow& row,
                   const std::vector<std::string>& cells, const std::vector<const Field*>& columns,
                   std::vector<unsigned char>* bytes) {
    if (Status s = applyRow(base, work, row, cells, columns); !s) {
        return s;
    }
    if (makeRecordExport(work, bytes) != 0) {
        return Status(Fault::Crypto, "the encryption failed");
    }
    return Status::ok();
}

RowChecker::RowChecker(const ConfigurationRecord& base, const std::vector<const Field*>& columns)
    : base_(base), columns_(columns), dhcpColumn_(columns.size(), -1),
      dhcpField_(columns.size(), nullptr), given_(columns.size()) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field& f = *columns[i];
        if (f.displayName != "IPAddress") {
            continue;
        }
        std::string dhcp = f.path.substr(0, f.path.rfind('/') + 1) + "DHCPEnabled";
        dhcpField_[i] = findField(dhcp);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (columns[k] == dhcpField_[i]) {
                dhcpColumn_[i] = static_cast<int>(k);
            }
        }
    }
}

void RowChecker::check(CsvEntry* entry) {
    if (!entry->refusal.empty()) {
        return;
    }
    // Each cell on a copy of the field's bytes: the rules without a whole record.
    unsigned char scratch[256];
    for (std::size_t i = 0; i < columns_.size() && i < entry->cells.size(); ++i) {
        const Field& f = *columns_[i];
        const std::string& cell = entry->cells[i];
        if (cell.empty()) {
            continue;
        }
        std::size_t size = static_cast<std::size_t>(f.element->size);
        std::memcpy(scratch, base_.bytes + f.offset, std::min(size, sizeof scratch));
        Status s = size <= sizeof scratch ? storeFieldText(f, scratch, cell)
                                          : Status(Fault::Invalid, f.displayName + " is too large");
        OPENSSL_cleanse(scratch, sizeof scratch);
        if (!s) {
            entry->refusal = "column " + std::to_string(i + 4) + ": " + s.message();
            entry->code = RowCode::kBadValue;
            return;
        }
    }
    // The row's static addresses: every column is checked before any is taken, so a row
    // refused for one column never holds another column's address for itself.
    std::vector<std::pair<std::size_t, uint32_t>> addresses;
    for (std::size_t i = 0; i < columns_.size() && i < entry->cells.size(); ++i) {
        const Field& f = *columns_[i];
        IpOctets a{};
        if (f.displayName != "IPAddress" || !parseAddressText(entry->cells[i], &a)) {
            continue;
        }
        uint32_t address = (uint32_t{a.o[0]} << 24) | (uint32_t{a.o[1]} << 16) |
                           (uint32_t{a.o[2]} << 8) | uint32_t{a.o[3]};
        if (auto at = given_[i].find(address); at != given_[i].end()) {
            entry->refusal = "column " + std::to_string(i + 4) + ": " + f.path + " " +
                             entry->cells[i] + " is already given to the phone of line " +
                             std::to_string(at->second);
            entry->code = RowCode::kDuplicateAddress;
            return;
        }
        addresses.emplace_back(i, address);
    }
    for (const auto& [i, address] : addresses) {
        const Field& f = *columns_[i];
        given_[i].emplace(address, entry->line);
        if (dhcpField_[i] != nullptr) {
            int k = dhcpColumn_[i];
            std::string dhcp = k >= 0 && !entry->cells[static_cast<std::size_t>(k)].empty()
                                   ? entry->cells[static_cast<std::size_t>(k)]
                                   : fieldValueText(*dhcpField_[i], base_);
            if (dhcp == "Yes") {
                entry->warnings.push_back(f.path + " is set while " + dhcpField_[i]->path +
                                          " is Yes: the phone takes its address from DHCP");
            }
        }
    }
}

} // namespace vorn

namespace {

struct Job {
    long line;
    CsvRow row;
    std::vector<std::string> cells;
};

void wipe(Job& job) {
    OPENSSL_cleanse(&job.row, sizeof job.row);
    for (std::string& cell : job.cells) {
        OPENSSL_cleanse(cell.data(), cell.size());
    }
    job.cells.clear();
}

struct Made {
    long line;
    std::string mac;
    std::vector<unsigned char> bytes;
};

// A bounded queue between threads.
template <typename T> class Channel {
  public:
    explicit Channel(std::size_t limit) : limit_(limit) {}
    void push(T item) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [this] { return items_.size() < limit_ || dropped_; });
        if (dropped_) {
            return;
        }
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
    }
    // False when closed and empty.
    bool pop(T* item) {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [this] { return !items_.empty() || closed_; });
        if (items_.empty()) {
            return false;
        }
        *item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return true;
    }
    // Takes what is there without waiting.
    bool tryPop(T* item) {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return false;
        }
        *item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
    }
    // Forgets what has not been taken yet, each item given to `f` first; allocates nothing (a
    // run that ran out of memory).
    template <typename F> void discardEach(F f) {
        std::lock_guard lock(mutex_);
        dropped_ = true;
        for (T& item : items_) {
            f(item);
        }
        items_.clear();
        notFull_.notify_all();
    }
    // Forgets what has not been taken yet (a stopped run); returns it for wiping.
    std::deque<T> drop() {
        std::lock_guard lock(mutex_);
        dropped_ = true;
        std::deque<T> left = std::move(items_);
        items_.clear();
        notFull_.notify_all();
        return left;
    }

  private:
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<T> items_;
    std::size_t limit_;
    bool closed_ = false;
    bool dropped_ = false;
};

class Runner {
  public:
    Runner(const ConfigurationRecord& base, const BulkRunOptions& options,
           const std::vector<const vorn::Field*>& columns, files::ExportFolder* folder)
        : base_(base), options_(options), columns_(columns), folder_(folder),
          jobs_(options.queueLimit), made_(options.queueLimit) {}

    // A thread that cannot be started ends the run before any row: the threads already
    // running are stopped and joined. 0, or the errno value of the failed start (ENOMEM: out
    // of memory).
    int start() {
        const int jobs = std::max(1, options_.jobs);
        try {
            workers_.reserve(static_cast<std::size_t>(jobs));
            for (int i = 0; i <= jobs; ++i) {
                if (options_.faults != nullptr) {
                    if (int e = options_.faults->threadStart(); e != 0) {
                        throw std::system_error(e, std::generic_category());
                    }
                }
                if (i < jobs) {
                    workers_.emplace_back([this] { guarded([this] { work(); }); });
                } else {
                    publisher_ = std::thread([this] { guarded([this] { publish(); }); });
                }
            }
        } catch (const std::system_error& e) {
            finish();
            return e.code().value() != 0 ? e.code().value() : EAGAIN;
        } catch (const std::bad_alloc&) {
            finish();
            return ENOMEM;
        }
        return 0;
    }
    // Out of memory (or another exception) in a thread: the run stops; after every thread
    // ended, this says what happened: 0, ENOMEM, or -1 for another exception (rethrown by
    // rethrowThreadError).
    int threadError() {
        if (!error_) {
            return 0;
        }
        try {
            std::rethrow_exception(error_);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        } catch (...) {
            return -1;
        }
    }
    void rethrowThreadError() {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
    // Out of memory: rows and files not yet taken are dropped, wiped, without allocating.
    void abandon() {
        {
            std::lock_guard lock(errorMutex_);
            abandoned_ = true;
        }
        jobs_.discardEach([](Job& job) { wipe(job); });
        made_.discardEach(
            [](Made& made) { OPENSSL_cleanse(made.bytes.data(), made.bytes.size()); });
    }
    bool stopped() {
        std::lock_guard lock(errorMutex_);
        return error_ != nullptr || abandoned_;
    }
    void push(Job&& job) { jobs_.push(std::move(job)); }
    // Rows not yet taken by a worker are forgotten; their lines, in list order.
    std::vector<long> stop() {
        std::vector<long> lines;
        for (Job& job : jobs_.drop()) {
            lines.push_back(job.line);
            wipe(job);
        }
        return lines;
    }
    void finish() {
        jobs_.close();
        for (std::thread& t : workers_) {
            t.join();
        }
        workers_.clear();
        made_.close();
        if (publisher_.joinable()) {
            publisher_.join();
        }
    }
    void fail(long line, const std::string& mac, const std::string& reason, bool refused,
              const char* code) {
        std::lock_guard lock(failuresMutex_);
        failures_.push_back({line, mac, reason, refused, code});
    }
    long written() const { return written_.load(); }
    std::vector<BulkRowFailure> takeFailures() { return std::move(failures_); }

  private:
    // The code of a file that could not be written, from the file layer's fault.
    static const char* codeOf(const vorn::Status& s) {
        switch (s.fault()) {
        case vorn::Fault::Unsafe:
            return RowCode::kUnsafeTarget;
        case vorn::Fault::Denied:
            return RowCode::kDenied;
        default:
            return RowCode::kWriteFailed;
        }
    }
    template <typename F> void guarded(F body) {
        try {
            body();
        } catch (...) {
            {
                std::lock_guard lock(errorMutex_);
                if (!error_) {
                    error_ = std::current_exception(); // the thrown object: no allocation
                }
            }
            abandon(); // rows not taken are not exported, nor files not yet written
        }
    }

    void work() {
        auto record = std::make_unique<ConfigurationRecord>(base_);
        Job job;
        while (jobs_.pop(&job)) {
            if (options_.faults != nullptr && options_.faults->outOfMemory()) {
                wipe(job);
                throw std::bad_alloc();
            }
            Made made{job.line, job.row.mac, {}};
            vorn::Status s =
                vorn::makeRowFile(base_, record.get(), job.row, job.cells, columns_, &made.bytes);
            wipe(job);
            if (!s) {
                bool refused = s.fault() == vorn::Fault::Invalid;
                fail(made.line, made.mac, s.message(), refused,
                     refused ? RowCode::kBadValue : RowCode::kEncryptionFailed);
                continue;
            }
            made_.push(std::move(made));
        }
        OPENSSL_cleanse(record.get(), sizeof *record);
    }

    // One thread writes every file: threads renaming into one folder only fight over its lock.
    void publish() {
        Made made;
        std::size_t staged = 0;
        auto flush = [&] {
            if (staged == 0) {
                return;
            }
            long failed = 0;
            for (const auto& f : folder_->publish()) {
                if (f.id >= 0) {
                    fail(f.id, macOf_[f.id], f.name + ": " + f.status.message(), false,
                         codeOf(f.status));
                    macOf_.erase(f.id);
                    ++failed;
                } else {
                    fail(0, "", f.status.message(), false, codeOf(f.status));
                }
            }
            written_ += static_cast<long>(staged) - failed;
            if (options_.rowWritten) {
                for (const auto& [line, mac] : macOf_) {
                    options_.rowWritten(line, mac);
                }
            }
            staged = 0;
            macOf_.clear();
        };
        while (made_.pop(&made)) {
            if (folder_ == nullptr) { // a dry run
                ++written_;
                if (options_.rowWritten) {
                    options_.rowWritten(made.line, made.mac);
                }
                continue;
            }
            std::string name = "WLAN" + made.mac + ".xml";
            vorn::Status s = folder_->stage(name, made.bytes.data(), made.bytes.size(), made.line);
            if (!s) {
                fail(made.line, made.mac, s.message(), false, codeOf(s));
            } else {
                macOf_[made.line] = made.mac;
                if (++staged >= kPublishBatch) {
                    flush();
                }
            }
        }
        flush();
    }

    const ConfigurationRecord& base_;
    const BulkRunOptions& options_;
    const std::vector<const vorn::Field*>& columns_;
    files::ExportFolder* folder_;
    Channel<Job> jobs_;
    Channel<Made> made_;
    std::vector<std::thread> workers_;
    std::thread publisher_;
    std::map<long, std::string> macOf_; // the publisher's staged rows
    std::atomic<long> written_{0};
    std::mutex errorMutex_;
    std::exception_ptr error_;
    bool abandoned_ = false;
    std::mutex failuresMutex_;
    std::vector<BulkRowFailure> failures_;
};

} // namespace

vorn::Status runBulkExport(const ConfigurationRecord& base, BulkCsvReader& reader,
                           const BulkRunOptions& options, BulkRunResult* result) {
    *result = BulkRunResult{};
    struct Ended {
        vorn::FaultInjector* faults;
        ~Ended() {
            if (faults != nullptr) {
                faults->runEnded();
            }
        }
    } ended{options.faults};
    // The way out of a run that ran out of memory allocates nothing: its messages are made now.
    vorn::Status outOfMemory(vorn::Fault::Io, "out of memory");
    vorn::Status noThread(vorn::Fault::Io, "cannot start a thread: " + files::reason(EAGAIN));
    std::unique_ptr<files::ExportFolder> folder;
    if (!options.dryRun) {
        folder = std::make_unique<files::ExportFolder>();
        if (vorn::Status s = folder->open(options.folder, options.mode, options.faults); !s) {
            return s;
        }
    }
    Runner runner(base, options, reader.columns(), folder.get());
    vorn::RowChecker checker(base, reader.columns());
    if (int e = runner.start(); e != 0) {
        if (e == ENOMEM) {
            return outOfMemory;
        }
        return e == EAGAIN
                   ? noThread
                   : vorn::Status(vorn::Fault::Io, "cannot start a thread: " + files::reason(e));
    }
    CsvEntry entry;
    auto lastReport = std::chrono::steady_clock::now();
    auto cancelled = [&] { return options.cancelled && options.cancelled(); };
    // Rows read but never made are not done: neither counted nor warned about as exported.
    auto interrupt = [&] {
        result->interrupted = true;
        std::vector<long> dropped = runner.stop();
        result->rows -= static_cast<long>(dropped.size());
        std::erase_if(result->warnings, [&](const BulkRowWarning& w) {
            return std::binary_search(dropped.begin(), dropped.end(), w.line);
        });
    };
    bool mainOutOfMemory = false;
    try {
        for (;;) {
            if (runner.stopped()) {
                break;
            }
            if (cancelled()) {
                interrupt();
                break;
            }
            if (!reader.next(&entry)) {
                if (reader.stopped()) {
                    interrupt(); // stopped inside a line or while the list sent nothing
                }
                break;
            }
            if (options.maxRows > 0 && result->rows == options.maxRows) {
                result->truncated = true;
                break;
            }
            ++result->rows;
            checker.check(&entry);
            if (!entry.refusal.empty()) {
                runner.fail(entry.line, entry.macText, entry.refusal, true, entry.code);
            } else {
                for (std::string& text : entry.warnings) {
                    result->warnings.push_back({entry.line, entry.row.mac, std::move(text)});
                }
                runner.push({entry.line, entry.row, std::move(entry.cells)});
                entry.cells.clear();
            }
            if (options.progress && (options.progressIntervalMs == 0 ||
                                     std::chrono::steady_clock::now() - lastReport >
                                         std::chrono::milliseconds(options.progressIntervalMs))) {
                options.progress(reader.fractionRead(), result->rows, runner.written());
                lastReport = std::chrono::steady_clock::now();
            }
        }
    } catch (const std::bad_alloc&) {
        mainOutOfMemory = true;
        runner.abandon();
    }
    OPENSSL_cleanse(&entry.row, sizeof entry.row);
    for (std::string& cell : entry.cells) {
        OPENSSL_cleanse(cell.data(), cell.size());
    }
    runner.finish();
    if (mainOutOfMemory || runner.threadError() == ENOMEM) {
        if (folder) {
            folder->discard(); // staged files never published
            folder->close();
        }
        return outOfMemory;
    }
    runner.rethrowThreadError();
    result->written = runner.written();
    result->failures = runner.takeFailures();
    if (folder) {
        std::optional<mode_t> mode = folder->createdMode();
        if (mode && (*mode & (S_IRGRP | S_IROTH)) == 0) {
            result->notes.push_back("neither group nor others may read the files written; a "
                                    "TFTP or HTTP server running as another user cannot serve "
                                    "them");
        }
        folder->close();
    }
    std::sort(result->failures.begin(), result->failures.end(),
              [](const BulkRowFailure& a, const BulkRowFailure& b) { return a.line < b.line; });
    return vorn::Status::ok();
}

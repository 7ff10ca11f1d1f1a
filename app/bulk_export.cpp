#include "app/bulk_export.h"

#include "app/files.h"
#include "app/process.h"
#include "store/transform.h"
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kUsernameOffset = 252;
constexpr std::size_t kPasswordOffset = 285;
constexpr std::size_t kCredentialSize = 33;
} // namespace

int makeRecordExport(const ConfigurationRecord* record, std::vector<unsigned char>* out) {
    int rc = -1;
    useXmlText(kBuiltinSchema, kComplexTypes[kRootComplexType].elements, kRootName, record,
               [&](const char* xml, std::size_t length) { rc = makeExportFile(xml, length, out); });
    return rc;
}

namespace {

// The export file for the record, made in a buffer of the calling thread; null (with the
// reason) when the encryption failed.
const std::vector<unsigned char>* exportBytes(const ConfigurationRecord* record,
                                              std::string* reason) {
    thread_local std::vector<unsigned char> bytes;
    if (makeRecordExport(record, &bytes) != 0) {
        *reason = "the encryption failed";
        return nullptr;
    }
    return &bytes;
}

} // namespace

bool writeExportFile(const ConfigurationRecord* record, const fs::path& target, bool durable,
                     bool write, std::string* reason) {
    const std::vector<unsigned char>* bytes = exportBytes(record, reason);
    if (bytes == nullptr) {
        return false;
    }
    return !write || files::writeAtomically(target, bytes->data(), bytes->size(), reason, durable);
}

bool exportPhone(ConfigurationRecord* work, const CsvRow& row, files::Folder& folder, bool write,
                 std::string* reason) {
    unsigned char* username = work->bytes + kUsernameOffset;
    unsigned char* password = work->bytes + kPasswordOffset;
    vorn::allocationPoint();
    std::memset(username, 0, kCredentialSize);
    std::memset(password, 0, kCredentialSize);
    std::memcpy(username, row.username, strnlen(row.username, kCredentialSize - 1));
    std::memcpy(password, row.password, strnlen(row.password, kCredentialSize - 1));
    const std::vector<unsigned char>* bytes = exportBytes(work, reason);
    if (bytes == nullptr) {
        return false;
    }
    return !write || folder.writeAtomically("WLAN" + std::string(row.mac) + ".xml", bytes->data(),
                                            bytes->size(), reason);
}

namespace {

struct Job {
    long line;
    CsvRow row;
};

class Runner {
  public:
    Runner(const ConfigurationRecord& base, const BulkRunOptions& options)
        : base_(base), options_(options), folder_(options.folder) {}

    // A thread that cannot be started ends the run before any row: the threads already
    // running are stopped and joined, and the error goes to the caller.
    void start() {
        try {
            for (int i = 0; i < std::max(1, options_.jobs); ++i) {
                vorn::threadStartPoint();
                workers_.emplace_back([this] { work(); });
            }
            if (!options_.dryRun) {
                vorn::threadStartPoint();
                flusher_ = std::thread([this] { flushAlong(); });
            }
        } catch (const std::system_error& e) {
            finish();
            throw std::system_error(e.code(), "cannot start a thread");
        }
    }
    // Waking a thread costs more than exporting a phone: the reader sleeps until the queue is
    // half empty, and a worker is woken only when one is waiting.
    void push(const Job& job) {
        std::unique_lock lock(mutex_);
        if (queue_.size() >= kQueueLimit) {
            readerWaiting_ = true;
            notFull_.wait(lock, [this] { return queue_.size() <= kQueueLimit / 2 || error_; });
            readerWaiting_ = false;
        }
        if (error_) {
            return; // a worker failed: the run ends with its error
        }
        queue_.push_back(job);
        if (idleWorkers_ > 0) {
            notEmpty_.notify_one();
        }
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        notEmpty_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
        {
            std::lock_guard lock(flushMutex_);
            flusherDone_ = true;
        }
        flushWanted_.notify_one();
        if (flusher_.joinable()) {
            flusher_.join();
        }
        workers_.clear();
    }
    // Out of memory (or another exception) in a worker: thrown here, after every thread ended.
    void rethrowWorkerError() {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return error_ != nullptr;
    }
    void fail(long line, const std::string& mac, const std::string& reason, bool refused) {
        std::lock_guard lock(mutex_);
        failures_.push_back({line, mac, reason, refused});
    }
    long written() const { return written_.load(); }
    std::vector<BulkRowFailure> takeFailures() { return std::move(failures_); }

  private:
    static constexpr std::size_t kQueueLimit = 1024;
    static constexpr long kFlushBatch = 1000;

    // The written files start on their way to the disk while the next are made, a batch at a
    // time, so the flush at the end of the run has little left to do. Its result is not needed:
    // the flush at the end reports.
    void flushAlong() {
        std::unique_lock lock(flushMutex_);
        while (!flusherDone_) {
            flushWanted_.wait(lock, [this] { return flusherDone_ || batchesWritten_ > 0; });
            if (batchesWritten_ > 0) {
                batchesWritten_ = 0;
                lock.unlock();
                std::string ignored;
                folder_.sync(&ignored);
                lock.lock();
            }
        }
    }

    void work() {
        try {
            workRows();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) {
                error_ = std::current_exception();
            }
            for (Job& job : queue_) { // the rows not taken are not exported
                OPENSSL_cleanse(&job.row, sizeof job.row);
            }
            queue_.clear();
            notFull_.notify_all();
        }
    }

    void workRows() {
        auto record = std::make_unique<ConfigurationRecord>(base_);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ++idleWorkers_;
                notEmpty_.wait(lock, [this] { return done_ || !queue_.empty(); });
                --idleWorkers_;
                if (queue_.empty()) {
                    break;
                }
                job = queue_.front();
                queue_.pop_front();
                if (readerWaiting_ && queue_.size() <= kQueueLimit / 2) {
                    notFull_.notify_one();
                }
            }
            std::string reason;
            if (exportPhone(record.get(), job.row, folder_, !options_.dryRun, &reason)) {
                if (++written_ % kFlushBatch == 0 && !options_.dryRun) {
                    {
                        std::lock_guard lock(flushMutex_);
                        ++batchesWritten_;
                    }
                    flushWanted_.notify_one();
                }
            } else {
                fail(job.line, job.row.mac, reason, false);
            }
            OPENSSL_cleanse(&job.row, sizeof job.row);
        }
        OPENSSL_cleanse(record.get(), sizeof *record);
    }

    const ConfigurationRecord& base_;
    const BulkRunOptions& options_;
    files::Folder folder_;
    std::vector<std::thread> workers_;
    std::thread flusher_;
    std::mutex flushMutex_;
    std::condition_variable flushWanted_;
    long batchesWritten_ = 0;
    bool flusherDone_ = false;
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<Job> queue_;
    bool done_ = false;
    bool readerWaiting_ = false;
    std::exception_ptr error_;
    int idleWorkers_ = 0;
    std::atomic<long> written_{0};
    std::vector<BulkRowFailure> failures_;
};

} // namespace

void runBulkExport(const ConfigurationRecord& base, BulkCsvReader& reader,
                   const BulkRunOptions& options, BulkRunResult* result) {
    *result = BulkRunResult{};
    Runner runner(base, options);
    runner.start();
    CsvEntry entry;
    auto lastReport = std::chrono::steady_clock::now();
    while (!runner.stopped() && reader.next(&entry)) {
        ++result->rows;
        if (!entry.refusal.empty()) {
            runner.fail(entry.line, entry.macText, entry.refusal, true);
        } else {
            runner.push({entry.line, entry.row});
        }
        if (options.progress &&
            std::chrono::steady_clock::now() - lastReport > std::chrono::milliseconds(100)) {
            options.progress(reader.fractionRead(), result->rows, runner.written());
            lastReport = std::chrono::steady_clock::now();
        }
    }
    OPENSSL_cleanse(&entry.row, sizeof entry.row);
    runner.finish();
    runner.rethrowWorkerError();
    result->written = runner.written();
    result->failures = runner.takeFailures();
    // The files reach the disk together, before the run reports them written.
    std::string error;
    if (!options.dryRun && result->written > 0 && !files::syncFolder(options.folder, &error)) {
        result->failures.push_back(
            {0, "", "the files could not be flushed to disk: " + error, false});
        result->written = 0;
    }
    std::sort(result->failures.begin(), result->failures.end(),
              [](const BulkRowFailure& a, const BulkRowFailure& b) { return a.line < b.line; });
}

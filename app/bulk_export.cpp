/*
 * Turns a base configuration record and the rows of a list into one encrypted export file per row,
 * written into a folder, and also writes single-record export files. The calling thread reads rows
 * from BulkCsvReader and has RowChecker refuse bad values and clashing static addresses. Accepted
 * rows go as Jobs over a bounded Channel to worker threads, which fill a copy of the record and
 * make the file bytes. The workers pass the bytes as Made items over a second Channel to one
 * publisher thread, which stages them in the ExportFolder and publishes them in batches. Runner
 * reports rows in list order by seq and takes rows dropped by a cancel or by running out of memory
 * out of the counts. After the threads end, runBulkExport gathers counts, notes and failures, and
 * prunes phone files that no row named, but only after a whole, clean run.
 */
#include "app/bulk_export.h"

#include "app/files.h"
#include "app/verify.h"
#include "app/process.h"
#include "app/record_text.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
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
    // Each lookup runs once, on the first call, and C++ makes that static initialisation happen
    // once even when several worker threads call at the same time.
    static const vorn::Field* username =
        vorn::findField("ProfileSettings/Profile1/WLANSettings/Username");
    static const vorn::Field* pw =
        vorn::findField("ProfileSettings/Profile1/WLANSettings/Password");
    return password ? *pw : *username;
}
// Files published together: one flush of the file system for this many files.
constexpr std::size_t kPublishBatch = 1000;
// Files made and waiting for the publisher: enough to go on making files while a batch is
// flushed and renamed, and a bound on a long run's memory (about 10 MB).
constexpr std::size_t kMadeWaiting = 512;
} // namespace

// Renders the record as XML through useXmlText and hands that text to makeExportFile, whose result
// becomes the return value. rc stays -1 if the callback never runs, so the caller sees a failure
// rather than success with empty bytes.
int makeRecordExport(const ConfigurationRecord* record, std::vector<unsigned char>* out) {
    int rc = -1;
    useXmlText(kBuiltinSchema, kComplexTypes[kRootComplexType].elements, kRootName, record,
               [&](const char* xml, std::size_t length) { rc = makeExportFile(xml, length, out); });
    return rc;
}

namespace vorn {

// Makes the export bytes and writes them to target through the file layer with the given mode,
// warning hook and fault injector. Unlike the overload below, it neither checks the mode first nor
// locks the folder.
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

Status writeExportFile(const ConfigurationRecord& record, const fs::path& target,
                       const ExportFileOptions& options) {
    // A requested mode is checked before any encryption work, so a bad mode costs nothing and
    // leaves the folder untouched.
    if (options.mode) {
        if (Status s = files::checkExportMode(*options.mode); !s) {
            return s;
        }
    }
    std::vector<unsigned char> bytes;
    if (makeRecordExport(&record, &bytes) != 0) {
        return Status(Fault::Crypto, "the encryption failed");
    }
    // The target's folder is locked for the rest of this function, and always exclusively,
    // whatever the caller's options say. The caller's other lock options are kept.
    files::FolderLock lock;
    files::FolderLockOptions lockOptions = options.lock;
    lockOptions.exclusive = true;
    if (Status s = lock.acquire(target.parent_path(), lockOptions); !s) {
        return s;
    }
    files::WriteOptions write;
    write.target = files::Target::ExportFolder;
    write.mode = options.mode;
    write.warn = options.warn;
    write.force = options.force;
    write.action = options.action;
    write.faults = options.faults;
    return files::writeFile(target, bytes.data(), bytes.size(), write);
}

// Each whole credential field is zeroed first, so a value shorter than the previous row's leaves
// none of its characters behind. Then at most the field's capacity in characters is copied,
// measured with strnlen, so a longer row text is cut at the capacity.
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

// The work record is reused from row to row. For each column, the base bytes are copied back
// before the cell is stored, so a value from the previous row never carries over. A missing or
// empty cell keeps the base value. The first failing cell ends the loop and names its column, with
// index 0 reported as column 4.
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

// applyRow's fault is passed on unchanged. An encryption failure becomes Fault::Crypto, which work
// reports as an encryption failure rather than a refusal.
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

namespace {

uint32_t addressValue(const IpOctets& a) {
    return (uint32_t{a.o[0]} << 24) | (uint32_t{a.o[1]} << 16) | (uint32_t{a.o[2]} << 8) |
           uint32_t{a.o[3]};
}

// The reverse of addressValue: 167772165 prints as 10.0.0.5.
std::string addressText(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

} // namespace

// Prepares what check needs across rows. For each IPAddress column, it finds the DHCPEnabled field
// beside it and that field's column, or -1. For every profile's static address field, it finds the
// DHCP and enabled fields, their columns and the base's values. given_ holds one address-to-line
// map per column.
RowChecker::RowChecker(const ConfigurationRecord& base, const std::vector<const Field*>& columns)
    : base_(base), columns_(columns), dhcpColumn_(columns.size(), -1),
      dhcpField_(columns.size(), nullptr), given_(columns.size()),
      scratch_(std::make_unique<ConfigurationRecord>()) {
    // The position of a field among the columns, or -1 when the list has no column for it.
    auto columnOf = [&](const Field* f) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (columns[k] == f) {
                return static_cast<int>(k);
            }
        }
        return -1;
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field& f = *columns[i];
        if (f.displayName != "IPAddress") {
            continue;
        }
        // The sibling field in the same group: ProfileSettings/Profile1/NetworkSettings/IPAddress
        // gives ProfileSettings/Profile1/NetworkSettings/DHCPEnabled. findField may return null,
        // and check tests dhcpField_ for that before use.
        std::string dhcp = f.path.substr(0, f.path.rfind('/') + 1) + "DHCPEnabled";
        dhcpField_[i] = findField(dhcp);
        dhcpColumn_[i] = columnOf(dhcpField_[i]);
    }
    // Every profile's static address, whether the list has columns for it or not.
    for (const Field& f : allFields()) {
        if (f.kind != FieldKind::Address || !f.path.starts_with("ProfileSettings/Profile") ||
            !f.path.ends_with("/NetworkSettings/IPAddress")) {
            continue;
        }
        // The profile prefix. The search for '/' starts at 16, just past "ProfileSettings/", so
        // ProfileSettings/Profile2/NetworkSettings/IPAddress gives ProfileSettings/Profile2.
        std::string profile = f.path.substr(0, f.path.find('/', 16));
        Profile p;
        p.address = &f;
        p.dhcp = findField(profile + "/NetworkSettings/DHCPEnabled");
        p.enabled = findField(profile + "/ProfileEnabled");
        // A profile lacking either field is left out of profiles_, so check never looks at it.
        if (p.dhcp == nullptr || p.enabled == nullptr) {
            continue;
        }
        p.addressColumn = columnOf(p.address);
        p.dhcpColumn = columnOf(p.dhcp);
        p.enabledColumn = columnOf(p.enabled);
        p.baseEnabled = fieldValueText(*p.enabled, base);
        p.baseDhcp = fieldValueText(*p.dhcp, base);
        IpOctets a{};
        if (parseAddressText(fieldValueText(f, base), &a)) {
            p.inherited = addressValue(a);
        }
        profiles_.push_back(p);
    }
}

// The scratch record may have held a row's values, so it is wiped before its memory is freed.
RowChecker::~RowChecker() {
    OPENSSL_cleanse(scratch_.get(), sizeof *scratch_);
}

// The check `set` makes before it writes, on the row's record: every value reads back the same.
// The reader takes a text whose first character is not a blank as it stands, so only a row
// with a text cell that begins with a blank needs the whole record written and read.
bool RowChecker::readsBack(CsvEntry* entry) {
    // needed turns true once any text cell starts with a space or a tab. The reader takes every
    // other cell as it stands, so the per-field check in check is enough for those rows.
    bool needed = false;
    for (std::size_t i = 0; i < columns_.size() && i < entry->cells.size(); ++i) {
        const std::string& cell = entry->cells[i];
        needed = needed || (columns_[i]->kind == FieldKind::Text && !cell.empty() &&
                            (cell.front() == ' ' || cell.front() == '\t'));
    }
    if (!needed) {
        return true;
    }
    // The base record is copied into scratch and the row's non-empty cells are stored over it.
    // This gives the record the row would produce, with the base's credentials.
    std::memcpy(scratch_.get(), &base_, sizeof base_);
    for (std::size_t i = 0; i < columns_.size() && i < entry->cells.size(); ++i) {
        if (!entry->cells[i].empty()) {
            (void)storeFieldText(*columns_[i], scratch_.get(), entry->cells[i]); // checked
        }
    }
    // Writing the record as text fails when a value would not read back. The scratch record is
    // wiped at once either way, and on success the text is wiped before it is dropped.
    auto text = recordText(*scratch_);
    OPENSSL_cleanse(scratch_.get(), sizeof *scratch_);
    if (text) {
        std::string& t = text.value();
        OPENSSL_cleanse(t.data(), t.size());
        return true;
    }
    // The message gains a column number when it begins with a column's path and a colon, matching
    // the row's other refusals. Otherwise it stands as recordText gave it.
    std::string message = text.status().message();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (message.starts_with(columns_[i]->path + ":")) {
            message = "column " + std::to_string(i + 4) + ": " + message;
            break;
        }
    }
    entry->refusal = message;
    entry->code = RowCode::kBadValue;
    return false;
}

// Checks each row in this order: each cell alone, the read-back check, addresses already given to
// earlier rows, then the base's addresses that other rows inherit. State shared across rows
// (given_, and each profile's inheritors and givenByCell) changes only after every check has
// passed, so a refused row leaves no trace. A row the reader already refused is left as it is.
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
        // Each cell starts from the base's bytes for its field. A field larger than the 256-byte
        // scratch is refused rather than stored, and the copy is bounded by min so it never runs
        // past scratch.
        std::size_t size = static_cast<std::size_t>(f.element->size);
        std::memcpy(scratch, base_.bytes + f.offset, std::min(size, sizeof scratch));
        Status s = size <= sizeof scratch ? storeFieldText(f, scratch, cell)
                                          : Status(Fault::Invalid, f.displayName + " is too large");
        // Wiped after every cell, since it may have held a password or other row text.
        OPENSSL_cleanse(scratch, sizeof scratch);
        if (!s) {
            entry->refusal = "column " + std::to_string(i + 4) + ": " + s.message();
            entry->code = RowCode::kBadValue;
            return;
        }
    }
    if (!readsBack(entry)) {
        return;
    }
    // The row's static addresses: every column is checked before any is taken, so a row
    // refused for one column never holds another column's address for itself.
    std::vector<std::pair<std::size_t, uint32_t>> addresses;
    // Only cells of IPAddress columns that parse as an address take part. given_ is kept per
    // column, so two rows collide only when the same column holds the same address.
    for (std::size_t i = 0; i < columns_.size() && i < entry->cells.size(); ++i) {
        const Field& f = *columns_[i];
        IpOctets a{};
        if (f.displayName != "IPAddress" || !parseAddressText(entry->cells[i], &a)) {
            continue;
        }
        uint32_t address = addressValue(a);
        if (auto at = given_[i].find(address); at != given_[i].end()) {
            // The earlier row is named by the line stored in given_ when that row was accepted.
            entry->refusal = "column " + std::to_string(i + 4) + ": " + f.path + " " +
                             entry->cells[i] + " is already given to the phone of line " +
                             std::to_string(at->second);
            entry->code = RowCode::kDuplicateAddress;
            return;
        }
        addresses.emplace_back(i, address);
    }
    // The address the phone ends up with in each enabled profile with DHCP off.
    auto cellOf = [&](int column) -> std::string_view {
        return column >= 0 && static_cast<std::size_t>(column) < entry->cells.size()
                   ? std::string_view(entry->cells[static_cast<std::size_t>(column)])
                   : std::string_view();
    };
    // The row's value for a column, falling back to the base's text when the cell is empty or
    // absent.
    auto value = [&](int column, const std::string& base) {
        std::string_view cell = cellOf(column);
        return cell.empty() ? std::string_view(base) : cell;
    };
    std::vector<Profile*> inheriting;
    std::vector<Profile*> giving;
    // Only profiles that the phone uses with a static address count here: enabled is Yes and DHCP
    // is No, each taken from the row or else from the base.
    for (Profile& p : profiles_) {
        if (value(p.enabledColumn, p.baseEnabled) != "Yes" ||
            value(p.dhcpColumn, p.baseDhcp) != "No") {
            continue;
        }
        std::string_view own = cellOf(p.addressColumn);
        // With no address of its own in this row, the phone keeps the base's address, if the base
        // has one, and becomes one of its inheritors.
        if (own.empty()) {
            if (p.inherited != 0) {
                inheriting.push_back(&p);
            }
            continue;
        }
        IpOctets a{};
        // A row whose own address differs from the base's address, or does not parse, takes
        // nothing from the base in this profile.
        if (p.inherited == 0 || !parseAddressText(own, &a) || addressValue(a) != p.inherited) {
            continue;
        }
        // A row that spells out the base's address itself clashes with a phone that already
        // inherits it. The refusal names the line of the first such phone.
        if (p.inheritors > 0) {
            entry->refusal = "column " + std::to_string(p.addressColumn + 4) + ": " +
                             p.address->path + " " + std::string(own) +
                             " is already given to the phone of line " +
                             std::to_string(p.firstInheritor) +
                             " (the configuration's address, which that phone inherits)";
            entry->code = RowCode::kDuplicateAddress;
            return;
        }
        giving.push_back(&p);
    }
    // The row passed every check, so the counts change only now. firstInheritor keeps the line of
    // the first row that inherits.
    for (Profile* p : inheriting) {
        if (p->inheritors++ == 0) {
            p->firstInheritor = entry->line;
        }
    }
    for (Profile* p : giving) {
        // Only the first row that gives the base's address in its own cell is remembered.
        if (p->givenByCell == 0) {
            p->givenByCell = entry->line;
        }
    }
    for (const auto& [i, address] : addresses) {
        const Field& f = *columns_[i];
        given_[i].emplace(address, entry->line);
        // A static address set while DHCP is Yes is accepted with a warning. The DHCP value comes
        // from the row's cell when the list has that column and the cell is filled, and from the
        // base otherwise.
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

std::vector<std::string> RowChecker::notes() const {
    std::vector<std::string> notes;
    for (const Profile& p : profiles_) {
        if (p.inheritors == 0 || (p.inheritors == 1 && p.givenByCell == 0)) {
            continue; // one phone alone has the configuration's address
        }
        std::string text = std::to_string(p.inheritors) +
                           (p.inheritors == 1 ? " phone inherits " : " phones inherit ") +
                           addressText(p.inherited) + " with DHCP off (" + p.address->path + ")";
        if (p.givenByCell != 0) {
            text += ", the address line " + std::to_string(p.givenByCell) + " gives its phone";
        }
        notes.push_back(text + ": give each phone its own address in a column, or turn DHCP on");
    }
    return notes;
}

} // namespace vorn

namespace {

// A row handed from the reading thread to a worker. seq counts rows from 0 in the order they reach
// Runner, refused rows included, and orders the done reports. line is the row's line in the list,
// used in messages.
struct Job {
    long seq; // the row's place among the rows read
    long line;
    CsvRow row;
    std::vector<std::string> cells;
};

// The row and its cells may hold passwords, so they are wiped before the job is reused or dropped.
void wipe(Job& job) {
    OPENSSL_cleanse(&job.row, sizeof job.row);
    for (std::string& cell : job.cells) {
        OPENSSL_cleanse(cell.data(), cell.size());
    }
    job.cells.clear();
}

// A finished export file on its way from a worker to the publisher, carrying the row's seq, line
// and MAC for the reports.
struct Made {
    long seq;
    long line;
    std::string mac;
    std::vector<unsigned char> bytes;
};

// A bounded queue between threads. A side is woken only when it waits, and a producer waiting
// on a full queue only once the queue has half emptied: neither side pays a system call for
// every item.
template <typename T> class Channel {
  public:
    explicit Channel(std::size_t limit) : limit_(limit) {}
    // False when the channel was dropped: the item was not taken.
    bool push(T item) {
        std::unique_lock lock(mutex_);
        // Waits only when the queue is full and not dropped. pushWaiting_ lets pop skip the notify
        // when no producer waits.
        if (items_.size() >= limit_ && !dropped_) {
            ++pushWaiting_;
            notFull_.wait(lock, [this] { return items_.size() < limit_ || dropped_; });
            --pushWaiting_;
        }
        if (dropped_) {
            return false;
        }
        items_.push_back(std::move(item));
        // A consumer is notified only when one is actually waiting.
        if (popWaiting_ > 0) {
            notEmpty_.notify_one();
        }
        return true;
    }
    // False when closed and empty.
    bool pop(T* item) {
        std::unique_lock lock(mutex_);
        if (items_.empty() && !closed_) {
            ++popWaiting_;
            notEmpty_.wait(lock, [this] { return !items_.empty() || closed_; });
            --popWaiting_;
        }
        // Empty here can only mean closed. Items pushed before close are still handed out first.
        if (items_.empty()) {
            return false;
        }
        *item = std::move(items_.front());
        items_.pop_front();
        wakeProducer();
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
        wakeProducer();
        return true;
    }
    // Wakes only the consumers. A push after close is still taken.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
    }
    // Forgets what has not been taken yet, each item given to `f` first; allocates nothing (a
    // run that ran out of memory).
    template <typename F> void discardEach(F f) {
        std::lock_guard lock(mutex_);
        // Once dropped, every later push returns false at once, and any producer waiting in push
        // is woken to return false too.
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
        // The items move out under the lock, and wiping them is left to the caller.
        std::deque<T> left = std::move(items_);
        items_.clear();
        notFull_.notify_all();
        return left;
    }

  private:
    // With the lock held.
    void wakeProducer() {
        // With a limit of 512, a waiting producer is woken once the queue is down to 256 items,
        // not on each pop.
        if (pushWaiting_ > 0 && items_.size() <= limit_ / 2) {
            notFull_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<T> items_;
    std::size_t limit_;
    bool closed_ = false;
    bool dropped_ = false;
    // Counts of threads waiting in push and in pop, so a notify is sent only when someone is
    // waiting.
    int pushWaiting_ = 0;
    int popWaiting_ = 0;
};

// Owns the worker threads, the publisher thread and the two channels between them. It collects
// counts per action, failures, rows not done, and the done reports in list order. base_, options_
// and columns_ are references, so the caller's objects must outlive the runner. finish or
// finishWhile joins every thread.
class Runner {
  public:
    // made_ is bounded by the smaller of queueLimit and kMadeWaiting.
    Runner(const ConfigurationRecord& base, const BulkRunOptions& options,
           const std::vector<const vorn::Field*>& columns, files::ExportFolder* folder)
        : base_(base), options_(options), columns_(columns), folder_(folder),
          jobs_(options.queueLimit), made_(std::min(options.queueLimit, kMadeWaiting)) {}

    // A thread that cannot be started ends the run before any row: the threads already
    // running are stopped and joined. 0, or the errno value of the failed start (ENOMEM: out
    // of memory). Each thread's diagnostics go where the caller's go.
    int start() {
        // There is always at least one worker. The loop runs jobs + 1 times and the last pass
        // starts the publisher, so jobs 4 starts four workers and then the publisher.
        const int jobs = std::max(1, options_.jobs);
        FILE* diagnostics = debugLogStream();
        try {
            // Reserving first keeps emplace_back from reallocating after a thread has been made. A
            // bad_alloc here is reported as ENOMEM.
            workers_.reserve(static_cast<std::size_t>(jobs));
            for (int i = 0; i <= jobs; ++i) {
                if (options_.faults != nullptr) {
                    // The fault injector can fail a start as std::thread would, through a
                    // system_error carrying its errno value.
                    if (int e = options_.faults->threadStart(); e != 0) {
                        throw std::system_error(e, std::generic_category());
                    }
                }
                if (i < jobs) {
                    // Each thread writes diagnostics to the caller's stream, runs its body inside
                    // guarded, and then counts itself as ended for finishWhile.
                    workers_.emplace_back([this, diagnostics] {
                        setDebugLogStream(diagnostics);
                        guarded([this] { work(); });
                        ended(workersEnded_);
                    });
                } else {
                    publisher_ = std::thread([this, diagnostics] {
                        setDebugLogStream(diagnostics);
                        guarded([this] { publish(); });
                        ended(publisherEnded_);
                    });
                }
            }
        } catch (const std::system_error& e) {
            // finish closes the jobs channel and joins every thread started so far. The publisher
            // is joined only if it was started.
            finish();
            // A system_error with code 0 is reported as EAGAIN, so a failed start never returns 0.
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
        // guarded sets error_ inside a thread. This is read only after every thread has ended.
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
            // abandoned_ makes stopped true for the reading loop. Both channels are then dropped,
            // with their items wiped in place, since discardEach allocates nothing.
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
    // A row refused by a dropped channel counts as not done, so runBulkExport takes it out of the
    // counts later.
    void push(Job&& job) {
        long line = job.line;
        if (!jobs_.push(std::move(job))) {
            notDone(line);
        }
    }
    // Rows not yet taken by a worker are forgotten; their lines, in list order.
    std::vector<long> stop() {
        // The lines come out in increasing order, which runBulkExport needs when it
        // binary_searches warnings by line.
        std::vector<long> lines;
        for (Job& job : jobs_.drop()) {
            lines.push_back(job.line);
            wipe(job);
        }
        return lines;
    }
    // The order matters. Workers end only once jobs is closed and empty, and made_ is closed only
    // after every worker has joined, so the publisher still receives every file made.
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
    // Lets the rows read be finished without waiting on the disk in one stretch: `tick` is
    // called about every 20 ms until every thread has ended, and returns true to stop the run
    // (files not yet made or renamed are not published; a rename under way ends first).
    void finishWhile(const std::function<bool()>& tick) {
        // Closing jobs lets the workers finish the rows already queued and then end.
        jobs_.close();
        bool stopping = false;
        // Waits until count threads have ended, waking at least every 20 ms to call tick. The
        // first true from tick stops publishing, drops the rows and files not yet taken, and
        // counts their lines as not done. tick is not called again after that.
        auto poll = [&](std::atomic<int>& ended, int count) {
            while (ended.load() < count) {
                if (!stopping && tick()) {
                    stopping = true;
                    stopPublishing_ = true;
                    for (long line : stop()) {
                        notDone(line);
                    }
                    for (Made& m : made_.drop()) {
                        OPENSSL_cleanse(m.bytes.data(), m.bytes.size());
                        notDone(m.line);
                    }
                }
                std::unique_lock lock(endedMutex_);
                endedChanged_.wait_for(lock, std::chrono::milliseconds(20));
            }
        };
        // The made channel is closed only after all workers have ended, so the publisher drains
        // every file pushed. Then the publisher is waited for in the same way.
        poll(workersEnded_, static_cast<int>(workers_.size()));
        made_.close();
        poll(publisherEnded_, publisher_.joinable() ? 1 : 0);
        // Every thread has already ended, so finish only joins them.
        finish();
    }
    bool publishingStopped() const { return stopPublishing_.load(); }
    // The rows dropped by a stop after they were read: neither written nor failed.
    std::vector<long> takeNotDone() {
        std::lock_guard lock(failuresMutex_);
        std::sort(notDone_.begin(), notDone_.end());
        // Sorted so runBulkExport can binary_search warnings by line. The move leaves notDone_
        // empty.
        return std::move(notDone_);
    }
    // A row that ended: handed on in list order once every row before it ended.
    void done(long seq, BulkRowDone&& row) {
        // Reports go out in seq order whichever thread ends a row, and a row ahead of its turn
        // waits in pendingDone_. For example, seq 0 is done, seq 2 arrives and waits, then seq 1
        // arrives and both 1 and 2 go out. Without a rowDone hook, nothing is kept.
        std::lock_guard lock(doneMutex_);
        if (!options_.rowDone) {
            return;
        }
        if (seq != nextDone_) {
            pendingDone_.emplace(seq, std::move(row));
            return;
        }
        options_.rowDone(row);
        ++nextDone_;
        for (auto it = pendingDone_.begin(); it != pendingDone_.end() && it->first == nextDone_;
             it = pendingDone_.erase(it)) {
            options_.rowDone(it->second);
            ++nextDone_;
        }
    }
    // After the threads ended: rows held back for ones a stop dropped.
    void flushDone() {
        // A seq that never ended, because its row was dropped, holds back every later one in done.
        // Once the threads have ended, the waiting reports go out in seq order, skipping the gaps.
        std::lock_guard lock(doneMutex_);
        for (auto& [seq, row] : pendingDone_) {
            options_.rowDone(row);
        }
        pendingDone_.clear();
    }
    // seq -1 marks a failure that belongs to no row. It is listed among the failures but gets no
    // done report.
    void fail(long seq, long line, const std::string& mac, const std::string& reason, bool refused,
              const char* code) {
        {
            std::lock_guard lock(failuresMutex_);
            failures_.push_back({line, mac, reason, refused, code});
        }
        if (seq >= 0) {
            BulkRowDone row;
            row.outcome = refused ? BulkRowDone::Outcome::Refused : BulkRowDone::Outcome::Failed;
            row.line = line;
            row.mac = mac;
            row.code = code;
            row.message = reason;
            done(seq, std::move(row));
        }
    }
    // actions_ is indexed by the integer value of the Action.
    long count(files::Action a) const { return actions_[static_cast<int>(a)].load(); }
    long written() const { return written_.load(); }
    void notDone(long line) {
        std::lock_guard lock(failuresMutex_);
        notDone_.push_back(line);
    }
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
    // The count changes under endedMutex_, and the notify cuts a 20 ms wait in finishWhile short.
    void ended(std::atomic<int>& count) {
        std::lock_guard lock(endedMutex_);
        ++count;
        endedChanged_.notify_all();
    }
    // Any exception ends the thread's body. Only the first exception is kept for threadError, and
    // each one abandons the run.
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

    // Each worker fills its own copy of the base record, so workers share only the base and the
    // columns, which they only read.
    void work() {
        auto record = std::make_unique<ConfigurationRecord>(base_);
        Job job;
        while (jobs_.pop(&job)) {
            // The fault injector can make a worker fail as if out of memory. The job is wiped
            // before the throw.
            if (options_.faults != nullptr && options_.faults->outOfMemory()) {
                wipe(job);
                throw std::bad_alloc();
            }
            // The MAC is copied out of the row before the job is wiped, and made.bytes receives
            // the file.
            Made made{job.seq, job.line, job.row.mac, {}};
            vorn::Status s =
                vorn::makeRowFile(base_, record.get(), job.row, job.cells, columns_, &made.bytes);
            wipe(job);
            if (!s) {
                // An invalid value is a refusal with the bad-value code. Any other fault is
                // reported as an encryption failure.
                bool refused = s.fault() == vorn::Fault::Invalid;
                fail(made.seq, made.line, made.mac, s.message(), refused,
                     refused ? RowCode::kBadValue : RowCode::kEncryptionFailed);
                continue;
            }
            long line = made.line;
            // A dropped made channel means the run has stopped, so the row counts as not done
            // rather than failed.
            if (!made_.push(std::move(made))) {
                notDone(line);
            }
        }
        // The worker's record held row values, so it is wiped before it is freed.
        OPENSSL_cleanse(record.get(), sizeof *record);
    }

    // A row whose file holds this run's bytes.
    void published(long seq, long line, const std::string& mac, files::Action action) {
        // The counts go up before the reports, so progress and the final totals include this row.
        ++written_;
        ++actions_[static_cast<int>(action)];
        if (options_.rowWritten) {
            options_.rowWritten(line, mac);
        }
        BulkRowDone row;
        row.line = line;
        row.mac = mac;
        row.action = action;
        done(seq, std::move(row));
    }

    // One thread writes every file: threads renaming into one folder only fight over its lock.
    void publish() {
        Made made;
        auto flush = [&] {
            if (staged_.empty()) {
                return;
            }
            for (const auto& f : folder_->publish([this] { return stopPublishing_.load(); })) {
                if (auto at = staged_.find(f.id); at != staged_.end()) {
                    fail(f.id, at->second.line, at->second.mac, f.name + ": " + f.status.message(),
                         false, codeOf(f.status));
                    staged_.erase(at);
                } else {
                    fail(-1, 0, "", f.status.message(), false, codeOf(f.status));
                }
            }
            // Not renamed because the run was stopped: removed, neither written nor failed.
            std::vector<long> unpublished;
            // Files the stop left staged are removed, and their rows count as not done.
            folder_->discard(&unpublished);
            for (long id : unpublished) {
                if (auto at = staged_.find(id); at != staged_.end()) {
                    notDone(at->second.line);
                    staged_.erase(at);
                }
            }
            // Every staged row that neither failed nor went unpublished was renamed into place.
            for (const auto& [seq, row] : staged_) {
                published(seq, row.line, row.mac, row.action);
            }
            staged_.clear();
        };
        while (made_.pop(&made)) {
            // After a stop, files that still arrive are wiped and counted as not done.
            if (stopPublishing_) {
                OPENSSL_cleanse(made.bytes.data(), made.bytes.size());
                notDone(made.line);
                continue;
            }
            if (folder_ == nullptr) { // a dry run without a folder to compare with
                published(made.seq, made.line, made.mac, files::Action::Created);
                continue;
            }
            // The name is WLAN, then the row's MAC, then .xml. findStrays reads the MAC back from
            // the same place.
            std::string name = "WLAN" + made.mac + ".xml";
            files::Action action = files::Action::Created;
            // stage either adds a file to publish or settles the row itself (left alone, or
            // compared). Comparing the staged count before and after tells which happened.
            std::size_t before = folder_->staged();
            vorn::Status s =
                folder_->stage(name, made.bytes.data(), made.bytes.size(), made.seq, &action);
            if (!s) {
                fail(made.seq, made.line, made.mac, s.message(), false, codeOf(s));
            } else if (folder_->staged() == before) {
                published(made.seq, made.line, made.mac, action); // left alone, or compared
            } else {
                staged_[made.seq] = {made.line, made.mac, action};
                // kPublishBatch rows share one flush. Whatever remains is flushed when the made
                // channel ends.
                if (staged_.size() >= kPublishBatch) {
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
    struct StagedRow {
        long line;
        std::string mac;
        files::Action action;
    };
    std::map<long, StagedRow> staged_; // the publisher's staged rows, by seq
    std::atomic<long> written_{0};
    std::atomic<long> actions_[4] = {};
    std::mutex doneMutex_;
    // The seq the next done report must have. Reports start at seq 0.
    long nextDone_ = 0;
    std::map<long, BulkRowDone> pendingDone_;
    // Set by a stop in finishWhile, and read by the publisher and by the folder's publish.
    std::atomic<bool> stopPublishing_{false};
    std::atomic<int> workersEnded_{0};
    std::atomic<int> publisherEnded_{0};
    std::mutex endedMutex_;
    std::condition_variable endedChanged_;
    std::mutex errorMutex_;
    std::exception_ptr error_;
    // Set by abandon, and read through stopped under errorMutex_.
    bool abandoned_ = false;
    std::mutex failuresMutex_;
    std::vector<BulkRowFailure> failures_;
    // Lines of rows that were read but then dropped by a stop or by a dropped channel.
    std::vector<long> notDone_;
};

} // namespace

namespace {

// The phone files of the folder no row names: every name of the phone-file form whose twelve
// digits are not a row's MAC as the row spells it.
vorn::Status findStrays(const fs::path& folder, const std::vector<std::array<char, 12>>& named,
                        std::vector<std::string>* strays) {
    std::error_code ec;
    // A listing error ends the loop and is returned as an Io fault. The caller then removes
    // nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!vorn::isPhoneFileName(name)) {
            continue;
        }
        std::array<char, 12> mac{};
        // The twelve characters after the four-character WLAN prefix, where the publisher puts the
        // MAC. named must be sorted for binary_search, and runBulkExport sorts it first.
        std::memcpy(mac.data(), name.data() + 4, mac.size());
        if (!std::binary_search(named.begin(), named.end(), mac)) {
            strays->push_back(name);
        }
    }
    if (ec) {
        return vorn::Status(vorn::Fault::Io, folder.string() + ": " + ec.message());
    }
    // Sorted so the strays come out in name order.
    std::sort(strays->begin(), strays->end());
    return vorn::Status::ok();
}

} // namespace

// Runs one whole export: lock the folder, open it, start the threads, read and check rows on this
// thread, finish the threads, then gather results and prune. A failure before any row is returned
// as a Status. Once rows run, each row's faults go into result, and the Status is ok unless memory
// ran out. An exception from a thread is rethrown.
vorn::Status runBulkExport(const ConfigurationRecord& base, BulkCsvReader& reader,
                           const BulkRunOptions& options, BulkRunResult* result) {
    *result = BulkRunResult{};
    // runEnded is called on every way out of this function, returns and exceptions alike.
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
    files::FolderLock lock;
    files::FolderLockOptions lockOptions = options.lock;
    // A dry run only reads the folder, so it takes a non-exclusive lock.
    lockOptions.exclusive = !options.dryRun;
    if (vorn::Status s = lock.acquire(options.folder, lockOptions); !s) {
        return s;
    }
    std::unique_ptr<files::ExportFolder> folder = std::make_unique<files::ExportFolder>();
    folder->setForce(options.force);
    if (!options.dryRun) {
        if (vorn::Status s = folder->open(options.folder, options.mode, options.faults); !s) {
            return s;
        }
    } else if (!folder->openToCompare(options.folder, options.mode)) {
        folder.reset(); // nothing to compare with: every file would be new
    }
    Runner runner(base, options, reader.columns(), folder.get());
    // Built before any row is read, so the base's inherited addresses are known from the first
    // row.
    vorn::RowChecker checker(base, reader.columns());
    // ENOMEM and EAGAIN get the messages made at the start of the function, since building a new
    // message may itself fail for lack of memory.
    if (int e = runner.start(); e != 0) {
        if (e == ENOMEM) {
            return outOfMemory;
        }
        return e == EAGAIN
                   ? noThread
                   : vorn::Status(vorn::Fault::Io, "cannot start a thread: " + files::reason(e));
    }
    CsvEntry entry;
    long seq = 0;
    std::vector<std::array<char, 12>> named; // the rows' MACs, for the prune
    auto lastReport = std::chrono::steady_clock::now();
    // Without a cancel hook, the run is never cancelled.
    auto cancelled = [&] { return options.cancelled && options.cancelled(); };
    // Rows read but never made are not done: neither counted nor warned about as exported.
    auto interrupt = [&] {
        result->interrupted = true;
        // stop returns the dropped lines in increasing order, which the binary_search below needs.
        std::vector<long> dropped = runner.stop();
        result->rows -= static_cast<long>(dropped.size());
        std::erase_if(result->warnings, [&](const BulkRowWarning& w) {
            return std::binary_search(dropped.begin(), dropped.end(), w.line);
        });
    };
    bool mainOutOfMemory = false;
    try {
        for (;;) {
            // A thread's error or an abandon ends the reading at once.
            if (runner.stopped()) {
                break;
            }
            if (cancelled()) {
                interrupt();
                break;
            }
            bool more = reader.next(&entry);
            // No row while the reader has stopped means the list was cut short rather than ended.
            if (!more && reader.stopped()) {
                interrupt(); // stopped inside a line or while the list sent nothing
                break;
            }
            // The limit is checked after a row beyond it has been read. With maxRows 100, the
            // 101st row sets truncated and is neither counted nor made.
            if (more && options.maxRows > 0 && result->rows == options.maxRows) {
                result->truncated = true;
                break;
            }
            // Blank lines are reported on every pass, including the last one before the loop ends
            // on !more.
            for (long line : reader.takeBlankLines()) {
                result->warnings.push_back({line, "", kCsvBlankLine});
            }
            if (!more) {
                break;
            }
            ++result->rows;
            checker.check(&entry);
            // Only a twelve-character MAC can match the twelve characters findStrays takes from a
            // file name.
            if (options.prune && std::strlen(entry.row.mac) == 12) {
                std::array<char, 12> mac{};
                std::memcpy(mac.data(), entry.row.mac, mac.size());
                named.push_back(mac);
            }
            // A refused row still takes a seq, so the done reports stay in list order. Its
            // warnings are not reported.
            if (!entry.refusal.empty()) {
                runner.fail(seq++, entry.line, entry.macText, entry.refusal, true, entry.code);
            } else {
                for (std::string& text : entry.warnings) {
                    result->warnings.push_back({entry.line, entry.row.mac, std::move(text)});
                }
                // The cells move into the job, and clear leaves entry.cells empty for the next
                // read.
                runner.push({seq++, entry.line, entry.row, std::move(entry.cells)});
                entry.cells.clear();
            }
            // Reports progress at most once per interval, or after every row when the interval is
            // 0.
            if (options.progress && (options.progressIntervalMs == 0 ||
                                     std::chrono::steady_clock::now() - lastReport >
                                         std::chrono::milliseconds(options.progressIntervalMs))) {
                options.progress(reader.fractionRead(), result->rows, runner.written());
                lastReport = std::chrono::steady_clock::now();
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory on this thread: abandon drops what is waiting without allocating.
        mainOutOfMemory = true;
        runner.abandon();
    }
    // The last row read stays in entry, so it is wiped here whatever ended the loop.
    OPENSSL_cleanse(&entry.row, sizeof entry.row);
    for (std::string& cell : entry.cells) {
        OPENSSL_cleanse(cell.data(), cell.size());
    }
    // The rows read are finished; the calling thread keeps asking for a cancel while the last
    // files are made and renamed.
    if (result->interrupted || mainOutOfMemory || runner.stopped()) {
        // After a stop or an out-of-memory error, the threads are joined without any further
        // cancel checks.
        runner.finish();
    } else {
        // Otherwise, the cancel hook is polled while the last files are made and published.
        runner.finishWhile(cancelled);
        // A cancel while finishing counts as an interrupted run, which blocks pruning.
        result->interrupted = runner.publishingStopped();
    }
    // Running out of memory anywhere ends the run without results: staged files are discarded and
    // the prepared status is returned.
    if (mainOutOfMemory || runner.threadError() == ENOMEM) {
        if (folder) {
            folder->discard(); // staged files never published
            folder->close();
        }
        return outOfMemory;
    }
    // Rows dropped by a stop are taken out of the row count and lose their warnings.
    if (std::vector<long> dropped = runner.takeNotDone(); !dropped.empty()) {
        result->rows -= static_cast<long>(dropped.size());
        std::erase_if(result->warnings, [&](const BulkRowWarning& w) {
            return std::binary_search(dropped.begin(), dropped.end(), w.line);
        });
    }
    // Any other exception from a thread is rethrown to the caller here, after the counts of
    // dropped rows are settled.
    runner.rethrowThreadError();
    if (options.rowDone) {
        // Done reports still held behind a dropped row go out now.
        runner.flushDone();
    }
    result->written = runner.written();
    result->created = runner.count(files::Action::Created);
    result->updated = runner.count(files::Action::Updated);
    result->unchanged = runner.count(files::Action::Unchanged);
    result->failures = runner.takeFailures();
    // utf8ChosenAt is 0 when the reader did not switch to UTF-8 on its own.
    if (long line = reader.utf8ChosenAt(); line != 0) {
        result->notes.push_back("the list has no byte-order mark but line " + std::to_string(line) +
                                " holds UTF-8: the list was read as UTF-8");
    }
    for (std::string& note : checker.notes()) {
        result->notes.push_back(std::move(note));
    }
    if (folder) {
        std::optional<mode_t> mode = folder->createdMode();
        // Applies only when the folder reports a mode for the files it created and neither the
        // group nor the others read bit is set.
        if (mode && (*mode & (S_IRGRP | S_IROTH)) == 0) {
            result->notes.push_back("neither group nor others may read the files written; a "
                                    "TFTP or HTTP server running as another user cannot serve "
                                    "them");
        }
        folder->close();
    }
    // Failures arrive from several threads in any order, so they are sorted by line for the
    // report.
    std::sort(result->failures.begin(), result->failures.end(),
              [](const BulkRowFailure& a, const BulkRowFailure& b) { return a.line < b.line; });
    if (options.prune) {
        // A mistyped MAC must never cost the real phone its file: only a whole, clean run
        // prunes.
        if (result->interrupted || result->truncated || reader.failed()) {
            result->pruneNote = "nothing was removed: the run did not read the whole list";
        } else if (!result->failures.empty()) {
            result->pruneNote = "nothing was removed: some rows were refused or failed";
        } else {
            std::sort(named.begin(), named.end());
            std::vector<std::string> strays;
            if (vorn::Status s = findStrays(options.folder, named, &strays); !s) {
                result->pruneNote = "nothing was removed: " + s.message();
            } else {
                // Without --prune-max, at most a tenth of the rows, rounded up: 95 rows allow 10
                // strays and 101 rows allow 11.
                long limit = options.pruneMax >= 0 ? options.pruneMax : (result->rows + 9) / 10;
                // When there are more strays than allowed, nothing is removed at all, not even
                // some of them.
                if (static_cast<long>(strays.size()) > limit) {
                    result->pruneNote = "nothing was removed: " + std::to_string(strays.size()) +
                                        " stray files are more than the " + std::to_string(limit) +
                                        " allowed (--prune-max)";
                } else if (options.dryRun) {
                    // A dry run lists what would be removed and removes nothing.
                    result->removed = std::move(strays);
                } else {
                    // Files that could not be removed are listed with their reasons, and the rest
                    // count as removed.
                    vorn::PruneResult pruned = vorn::pruneStrays(options.folder, strays);
                    result->removed = std::move(pruned.removed);
                    for (auto& r : pruned.refused) {
                        result->pruneRefused.emplace_back(std::move(r.name), std::move(r.reason));
                    }
                }
            }
        }
    }
    return vorn::Status::ok();
}

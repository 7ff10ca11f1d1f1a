#include "app/bulk_csv.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 48-bit value of a checked MAC: letter case does not make another phone.
uint64_t macValue(const char* mac) {
    uint64_t v = 0;
    for (int i = 0; i < 12; ++i) {
        unsigned char c = static_cast<unsigned char>(mac[i]);
        unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = (v << 4) | d;
    }
    return v;
}

// The finaliser of MurmurHash3: every input bit changes about half of the output bits.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

uint64_t randomSeed() {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
        // No entropy yet (early boot): a value that still differs between runs.
        seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 32);
    }
    return seed;
}

long g_failAt = -1;
int g_failWith = 0;

} // namespace

MacSet::MacSet() {
    seed_[0] = randomSeed();
    seed_[1] = mix(seed_[0] ^ 0x9E3779B97F4A7C15ull);
}

std::size_t MacSet::slotOf(uint64_t key) const {
    uint64_t h = mix(mix(key ^ seed_[0]) ^ seed_[1]);
    return static_cast<std::size_t>(h >> (64 - bits_));
}

bool MacSet::insert(uint64_t mac) {
    if ((used_ + 1) * 2 > slots_.size()) {
        grow();
    }
    uint64_t key = mac + 1;
    std::size_t mask = slots_.size() - 1;
    std::size_t i = slotOf(key);
    ++probes_;
    while (slots_[i] != 0) {
        if (slots_[i] == key) {
            return false;
        }
        i = (i + 1) & mask;
        ++probes_;
    }
    slots_[i] = key;
    ++used_;
    return true;
}

void MacSet::grow() {
    std::vector<uint64_t> old = std::move(slots_);
    bits_ = old.empty() ? 10 : bits_ + 1;
    slots_.assign(std::size_t{1} << bits_, 0);
    used_ = 0;
    for (uint64_t key : old) {
        if (key != 0) {
            insert(key - 1);
        }
    }
}

bool SplitCsvLine(const char* line, CsvRow* row) {
    std::memset(row, 0, sizeof *row);
    char* fields[3] = {row->mac, row->username, row->password};
    const std::size_t sizes[3] = {sizeof row->mac, sizeof row->username, sizeof row->password};
    int f = 0;
    std::size_t p = 0;
    bool fits = true;
    for (const char* c = line; *c != '\0' && *c != '\n'; ++c) {
        if (f != 2 && *c == ',') {
            ++f;
            p = 0;
            continue;
        }
        if (p < sizes[f] - 1) {
            fields[f][p] = *c;
        } else {
            fits = false;
        }
        ++p;
    }
    return fits;
}

std::string csvCharacterFault(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20) {
            char text[80];
            std::snprintf(text, sizeof text,
                          "the line holds the control character 0x%02X at column %zu", c, i + 1);
            return text;
        }
    }
    return {};
}

std::string csvEchoedMac(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && n < kCsvEchoedMac &&
           (isHexDigit(static_cast<unsigned char>(line[n])) || line[n] == ':' || line[n] == '-')) {
        ++n;
    }
    return std::string(line.substr(0, n));
}

void BulkCsvReader::failReadsAt(long offset, int error) {
    g_failAt = offset;
    g_failWith = error;
}

BulkCsvReader::~BulkCsvReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Appends what the file gives to the buffer; false at the end of the file or on an error.
bool BulkCsvReader::readMore() {
    if (eof_ || error_ != 0) {
        return false;
    }
    std::size_t want = sizeof buffer_ - end_;
    if (failAt_ >= 0) {
        if (offset_ >= failAt_) {
            error_ = failWith_;
            return false;
        }
        want = std::min(want, static_cast<std::size_t>(failAt_ - offset_));
    }
    ssize_t n;
    do {
        n = ::read(fd_, buffer_ + end_, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    offset_ += static_cast<long>(n);
    return true;
}

bool BulkCsvReader::readLine(std::string* line, bool* tooLong, bool* ended) {
    line->clear();
    *tooLong = false;
    *ended = false;
    bool any = false;
    for (;;) {
        if (at_ == end_) {
            at_ = 0;
            end_ = 0;
            if (!readMore()) {
                break;
            }
        }
        any = true;
        const char* start = buffer_ + at_;
        std::size_t available = end_ - at_;
        const void* stop = std::memchr(start, lineEnd_, available);
        std::size_t n = stop != nullptr
                            ? static_cast<std::size_t>(static_cast<const char*>(stop) - start)
                            : available;
        // Hold at most one character more than a line may have, to tell it is too long.
        if (line->size() < kCsvLineBuffer + 1) {
            line->append(start, std::min(n, kCsvLineBuffer + 1 - line->size()));
        }
        at_ += n;
        if (stop != nullptr) {
            ++at_;
            *ended = true;
            break;
        }
    }
    if (error_ != 0 || !any) {
        return false;
    }
    ++lineNumber_;
    if (lineEnd_ == '\n' && *ended && !line->empty() && line->back() == '\r' &&
        line->size() <= kCsvLineBuffer) {
        line->pop_back();
    }
    if (line->size() > kCsvLineBuffer - 1) {
        *tooLong = true;
    }
    return true;
}

BulkCsvReader::OpenResult BulkCsvReader::open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return OpenResult::NotFound;
    }
    failAt_ = g_failAt;
    failWith_ = g_failWith;
    struct stat st {};
    fileSize_ = ::fstat(fd_, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    // The header decides the line ends: a bare CR after it (a list saved with the line ends of
    // old Macintosh programs) makes CR the line end of the whole list.
    static constexpr std::string_view kHeader = "MAC,Username,Password";
    while (end_ < 3 + kHeader.size() + 2 && readMore()) {
    }
    if (error_ != 0) {
        return OpenResult::ReadError;
    }
    std::string_view head(buffer_, end_);
    if (head.starts_with("\xEF\xBB\xBF")) {
        at_ = 3;
        head.remove_prefix(3);
    }
    if (head.starts_with(kHeader) && head.size() > kHeader.size() + 1 &&
        head[kHeader.size()] == '\r' && head[kHeader.size() + 1] != '\n') {
        lineEnd_ = '\r';
    }
    std::string header;
    bool tooLong = false;
    bool ended = false;
    if (!readLine(&header, &tooLong, &ended)) {
        return error_ != 0 ? OpenResult::ReadError : OpenResult::BadHeader;
    }
    if (!ended || header != kHeader) {
        return OpenResult::BadHeader;
    }
    return OpenResult::Ok;
}

double BulkCsvReader::fractionRead() const {
    if (fd_ < 0 || fileSize_ <= 0) {
        return 0;
    }
    long at = offset_ - static_cast<long>(end_ - at_);
    return at <= 0 ? 0 : std::min(1.0, static_cast<double>(at) / static_cast<double>(fileSize_));
}

bool BulkCsvReader::next(CsvEntry* entry) {
    std::string line;
    bool tooLong = false;
    bool ended = false;
    while (readLine(&line, &tooLong, &ended)) {
        if (!tooLong && line.find_first_not_of(" \t") == std::string::npos) {
            continue; // blank lines are not rows
        }
        entry->line = lineNumber_;
        entry->refusal.clear();
        entry->code = "";
        entry->macText = csvEchoedMac(line);
        std::memset(&entry->row, 0, sizeof entry->row);
        if (tooLong) {
            entry->refusal = "the line is longer than 199 characters";
            entry->code = RowCode::kLineTooLong;
            return true;
        }
        entry->refusal = csvCharacterFault(line);
        if (!entry->refusal.empty()) {
            entry->code = RowCode::kControlCharacter;
            return true;
        }
        bool fits = SplitCsvLine(line.c_str(), &entry->row);
        std::size_t macLength = line.find(',');
        if (macLength == std::string::npos) {
            macLength = line.size();
        }
        bool macOk = macLength == 12;
        for (std::size_t i = 0; macOk && i < 12; ++i) {
            macOk = isHexDigit(static_cast<unsigned char>(line[i]));
        }
        if (!macOk) {
            entry->refusal = "the MAC is not 12 hexadecimal digits";
            entry->code = RowCode::kBadMac;
        } else if (!fits) {
            entry->refusal = "the user name or password is longer than 32 characters";
            entry->code = RowCode::kFieldTooLong;
        } else if (!macs_.insert(macValue(entry->row.mac))) {
            entry->refusal = "the MAC repeats an earlier row";
            entry->code = RowCode::kDuplicateMac;
        }
        return true;
    }
    return false;
}

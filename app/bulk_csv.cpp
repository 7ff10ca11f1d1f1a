/*
 * Reads a bulk phone list from a file or pipe and turns it into checked rows. open() fills a 64
 * KiB buffer through readMore(), then takes the line end, separator, quoting and setting columns
 * from the header. next() takes one line at a time through readLine(), checks its bytes and
 * encoding, and splits it with splitThreeColumns() or splitColumns(). Both splitters share
 * checkMac() and takeCredentials(), which fill the fixed CsvRow slots and record the MAC in a
 * MacSet, a seeded open-addressing set that refuses repeats. next() relies on the separator, line
 * limit, line end and columns that open() sets; line copies and cells are wiped with
 * OPENSSL_cleanse once used.
 */
#include "app/bulk_csv.h"

#include "app/latin1.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The 48-bit value of a checked MAC: letter case does not make another phone.
uint64_t macValue(const char* mac) {
    uint64_t v = 0;
    for (int i = 0; i < 12; ++i) {
        unsigned char c = static_cast<unsigned char>(mac[i]);
        // The characters are already checked hex digits. OR-ing with 0x20 folds 'A'-'F' onto
        // 'a'-'f': 'E' (0x45) becomes 'e' (0x65), which gives 14, so "00146E0A1B01" and
        // "00146e0a1b01" give one value.
        unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = (v << 4) | d;
    }
    return v;
}

// The finaliser of MurmurHash3: every input bit changes about half of the output bits.
uint64_t mix(uint64_t x) {
    // Each step is invertible: a xorshift, then a multiply by an odd constant modulo 2^64.
    // Distinct inputs therefore always give distinct outputs.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

uint64_t randomSeed() {
    uint64_t seed = 0;
    // Any result other than the full 8 bytes, whether an error or a short read, takes the fallback
    // below and overwrites whatever was partly filled.
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
        // No entropy yet (early boot): a value that still differs between runs.
        seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 32);
    }
    return seed;
}

// The 12 digits of a MAC written plain or as six pairs joined by one kind of separator (':' or
// '-'); empty for anything else.
std::string macDigits(std::string_view mac) {
    // Callers check the length first, so the indexes here never pass the end of mac.
    auto hex = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < from + n; ++i) {
            if (!isHexDigit(static_cast<unsigned char>(mac[i]))) {
                return false;
            }
        }
        return true;
    };
    if (mac.size() == 12 && hex(0, 12)) {
        return std::string(mac);
    }
    // Only a 17-character text with ':' or '-' at index 2 can be the paired form. That separator
    // must then recur at indexes 5, 8, 11 and 14.
    if (mac.size() != 17 || (mac[2] != ':' && mac[2] != '-')) {
        return {};
    }
    std::string digits;
    for (std::size_t i = 0; i < 17; i += 3) {
        // i runs 0, 3, ..., 15, and at i = 15 the test i + 2 < 17 skips the separator check after
        // the last pair. "00:14-6E:..." fails at i = 3, because mac[5] is '-' while mac[2] is ':'.
        if (!hex(i, 2) || (i + 2 < 17 && mac[i + 2] != mac[2])) {
            return {};
        }
        digits.append(mac.substr(i, 2));
    }
    return digits;
}

// The cells of a line as spreadsheets write them: a cell is quoted only when '"' is its first
// byte, and "" inside quotes is one '"'. False, with the reason, for text after a closing quote
// or a quote that never closes.
bool splitQuotedCells(std::string_view line, char separator, std::vector<std::string>* cells,
                      std::string* refusal) {
    cells->clear();
    std::size_t at = 0;
    for (;;) {
        std::string cell;
        // Only a quote at the cell's very first byte opens quoting. A quote later in an unquoted
        // cell is kept as text.
        if (at < line.size() && line[at] == '"') {
            ++at;
            bool closed = false;
            while (at < line.size()) {
                if (line[at] == '"') {
                    // A doubled quote inside quotes yields one quote: "a""b" gives a"b.
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        cell.push_back('"');
                        at += 2;
                        continue;
                    }
                    ++at;
                    closed = true;
                    break;
                }
                cell.push_back(line[at++]);
            }
            if (!closed) {
                *refusal = "cell " + std::to_string(cells->size() + 1) +
                           " opens a quote that is not closed on its line";
                return false;
            }
            // After the closing quote only the separator or the end of the line may follow.
            if (at < line.size() && line[at] != separator) {
                *refusal = "cell " + std::to_string(cells->size() + 1) +
                           " has text after its closing quote";
                return false;
            }
        } else {
            // An unquoted cell runs to the next separator or the end of the line, and any quotes
            // in it stay as they are.
            std::size_t comma = line.find(separator, at);
            std::size_t end = comma == std::string_view::npos ? line.size() : comma;
            cell.assign(line.substr(at, end - at));
            at = end;
        }
        cells->push_back(std::move(cell));
        // A trailing separator adds a final empty cell. For "a,", at becomes 2 after the
        // separator, the loop runs again and pushes "" before returning. An empty line yields one
        // empty cell.
        if (at >= line.size()) {
            return true;
        }
        ++at; // the separator
    }
}

// Whether a well-formed multi-byte UTF-8 sequence starts at `at` (no overlong form, no
// surrogate, nothing beyond U+10FFFF).
bool utf8SequenceAt(std::string_view s, std::size_t at) {
    // Past the end, byte() gives 0, so a sequence cut short by the end of s fails the continuation
    // test (0 & 0xC0 is not 0x80).
    auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned c = byte(at);
    auto tail = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < from + n; ++i) {
            if ((byte(i) & 0xC0) != 0x80) {
                return false;
            }
        }
        return true;
    };
    unsigned d = byte(at + 1);
    // Lead bytes C0 and C1 could only encode overlong forms, so two-byte sequences start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        return tail(at + 1, 1);
    }
    if (c >= 0xE0 && c <= 0xEF) {
        // After E0 the second byte must be at least A0, which refuses overlong forms. After ED it
        // must be below A0, which refuses surrogates.
        bool second = c == 0xE0 ? d >= 0xA0 : c == 0xED ? d < 0xA0 : true;
        return second && tail(at + 1, 2);
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After F0 the second byte must be at least 90 (no overlong form). After F4 it must be
        // below 90, so nothing goes beyond U+10FFFF.
        bool second = c == 0xF0 ? d >= 0x90 : c == 0xF4 ? d < 0x90 : true;
        return second && tail(at + 1, 3);
    }
    return false;
}

// The 1-based column of the first byte that does not convert from UTF-8 to ISO-8859-1: a
// sequence that is not UTF-8 or a character beyond U+00FF; 0 when every byte converts.
std::size_t firstUnconvertible(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Only the lead bytes C2 and C3 encode U+0080 to U+00FF. "é" (C3 A9) passes as two bytes,
        // while "€" (E2 82 AC) returns the 1-based column of E2.
        if (c < 0x80) {
            ++i;
        } else if ((c == 0xC2 || c == 0xC3) && utf8SequenceAt(s, i)) {
            i += 2;
        } else {
            return i + 1;
        }
    }
    return 0;
}

// What the first line held, for a message: at most 60 bytes, control bytes shown as '?'.
std::string foundText(std::string_view line) {
    // substr is safe on a shorter line. Only control bytes are replaced, so the message stays on
    // one line, and bytes from 0x80 up pass unchanged.
    std::string text(line.substr(0, 60));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '?';
        }
    }
    return "\"" + text + (line.size() > 60 ? "...\"" : "\"");
}

constexpr const char* kNoPasswordCell = "the row has no Password cell; the password is empty";
constexpr const char* kNoCredentialCells =
    "the row has no Username and Password cells; both are empty";
constexpr const char* kBlankUsername =
    "the user name is only blanks: it is exported so, and reads back as empty";
constexpr const char* kBlankPassword =
    "the password is only blanks: it is exported so, and reads back as empty";

} // namespace

MacSet::MacSet() {
    seed_[0] = randomSeed();
    // The second key is derived from the first, so one random draw keys both hashing rounds of
    // slotOf.
    seed_[1] = mix(seed_[0] ^ 0x9E3779B97F4A7C15ull);
}

std::size_t MacSet::slotOf(uint64_t key) const {
    // insert() grows the table before the first slotOf, so bits_ is at least 10 and the shift
    // stays below 64. With bits_ = 10 the top 10 hash bits pick one of 1024 slots.
    uint64_t h = mix(mix(key ^ seed_[0]) ^ seed_[1]);
    return static_cast<std::size_t>(h >> (64 - bits_));
}

bool MacSet::insert(uint64_t mac) {
    // Keeps the table at most half full. With 1024 slots and 512 used, (512 + 1) * 2 = 1026 >
    // 1024, so the table doubles before the 513th key goes in.
    if ((used_ + 1) * 2 > slots_.size()) {
        grow();
    }
    // Adding one lets 0 mean an empty slot even for the MAC 0. MACs are 48-bit, so the sum never
    // wraps.
    uint64_t key = mac + 1;
    std::size_t mask = slots_.size() - 1;
    std::size_t i = slotOf(key);
    ++probes_;
    // Linear probing. The table is at most half full, so an empty slot always ends the search.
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
    // Keys are put back through insert(), so probes_ counts the growth too. The new table is twice
    // the old and the old was at most half full, so the reinserts never trigger another grow and
    // none is a repeat.
    for (uint64_t key : old) {
        if (key != 0) {
            insert(key - 1);
        }
    }
}

bool SplitCsvLine(const char* line, CsvRow* row) {
    // Zeroing first means every slot ends in a NUL whatever the line holds.
    std::memset(row, 0, sizeof *row);
    char* fields[3] = {row->mac, row->username, row->password};
    const std::size_t sizes[3] = {sizeof row->mac, sizeof row->username, sizeof row->password};
    int f = 0;
    std::size_t p = 0;
    bool fits = true;
    for (const char* c = line; *c != '\0' && *c != '\n'; ++c) {
        // Only the first two commas split fields. Once f is 2, commas are copied into the
        // password.
        if (f != 2 && *c == ',') {
            ++f;
            p = 0;
            continue;
        }
        // sizes[f] - 1 keeps the last byte as the NUL from the memset. p keeps counting past it,
        // so an overflow only clears fits. A 13-character MAC writes indexes 0 to 11, and its 13th
        // character makes fits false.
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
        // The scan uses the line's real length, so NUL, tab and a CR inside the line are all
        // refused here.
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
    // The scan stops at the first byte that is not a hex digit, ':' or '-', so ',' and ';' end it.
    // "00146E0A1B01,user" gives "00146E0A1B01".
    while (n < line.size() && n < kCsvEchoedMac &&
           (isHexDigit(static_cast<unsigned char>(line[n])) || line[n] == ':' || line[n] == '-')) {
        ++n;
    }
    return std::string(line.substr(0, n));
}

bool csvEncodingByName(std::string_view name, CsvOptions::Encoding* encoding) {
    if (name == "auto") {
        *encoding = CsvOptions::Encoding::Auto;
    } else if (name == "utf-8") {
        *encoding = CsvOptions::Encoding::Utf8;
    } else if (name == "iso-8859-1" || name == "latin1") {
        *encoding = CsvOptions::Encoding::Latin1;
    } else {
        return false;
    }
    return true;
}

BulkCsvReader::~BulkCsvReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    EVP_MD_CTX_free(digest_);
}

std::string BulkCsvReader::digest() const {
    if (digest_ == nullptr) {
        return {};
    }
    // Finalising a copy leaves digest_ running, so digest() can be called mid-list and later reads
    // keep adding to the same hash.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, digest_) == 1 &&
              EVP_DigestFinal_ex(copy, raw, &n) == 1;
    EVP_MD_CTX_free(copy);
    if (!ok) {
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // Two lowercase hex characters per byte, which is 64 for SHA-256.
    for (unsigned int i = 0; i < n; ++i) {
        hex += kHex[raw[i] >> 4];
        hex += kHex[raw[i] & 15];
    }
    return hex;
}

// Appends what the file gives to the buffer; false at the end of the file or on an error.
bool BulkCsvReader::readMore() {
    if (eof_ || error_ != 0) {
        return false;
    }
    // Callers reset at_ and end_ to 0 before refilling, so a read can use the whole room after
    // end_.
    std::size_t want = sizeof buffer_ - end_;
    // Injected failure: reads are capped so that offset_ reaches failAt_ exactly, and the
    // following call reports failWith_. With failAt_ 100 and offset_ 90, one read takes at most 10
    // bytes, then the next call fails.
    if (failAt_ >= 0) {
        if (offset_ >= failAt_) {
            error_ = failWith_;
            return false;
        }
        want = std::min(want, static_cast<std::size_t>(failAt_ - offset_));
    }
    auto cancelled = [this] {
        // stopped_ stays set once true, so later calls return false without asking the callback
        // again.
        stopped_ = stopped_ || (options_.cancelled && options_.cancelled());
        return stopped_;
    };
    if (cancelled()) {
        return false;
    }
    // A pipe may send nothing for ever: waited for in short steps, so a stop is seen.
    while (pollable_) {
        pollfd p{fd_, POLLIN, 0};
        // Each poll waits 200 ms; a timeout (0) loops back after checking for a stop.
        int ready = ::poll(&p, 1, 200);
        if (cancelled()) {
            return false;
        }
        // EINTR just polls again. Any other poll error falls through to read, which sets error_.
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            break; // data, the end, or an error the read reports
        }
    }
    ssize_t n;
    do {
        n = ::read(fd_, buffer_ + end_, want);
    } while (n < 0 && errno == EINTR && !cancelled());
    // A stop during a failing read ends the list without setting error_, so failed() stays false.
    if (n < 0 && stopped_) {
        return false;
    }
    if (n < 0) {
        // Guards against a failed read with errno 0, which would otherwise look like no error.
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    // Only bytes actually read are hashed, in file order, including the header and a byte-order
    // mark.
    if (digest_ != nullptr &&
        EVP_DigestUpdate(digest_, buffer_ + end_, static_cast<std::size_t>(n)) != 1) {
        EVP_MD_CTX_free(digest_); // no digest rather than a wrong one
        digest_ = nullptr;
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
        // The buffer is refilled only once fully consumed. Resetting both indexes makes its whole
        // 64 KiB free.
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
        // lineEnd_ is '\n' or '\r'. memchr works on lengths, so a NUL byte is an ordinary
        // character of the line.
        const void* stop = std::memchr(start, lineEnd_, available);
        std::size_t n = stop != nullptr
                            ? static_cast<std::size_t>(static_cast<const char*>(stop) - start)
                            : available;
        // Hold at most two characters more than a line may have (a CR before the LF, and one
        // to tell it is too long).
        std::size_t keep = lineLimit_ + 2;
        // Bytes beyond keep are consumed but dropped, so an over-long line still advances to its
        // real end. With lineLimit_ 199, at most 201 bytes are held.
        if (line->size() < keep) {
            line->append(start, std::min(n, keep - line->size()));
        }
        at_ += n;
        if (stop != nullptr) {
            ++at_;
            *ended = true;
            break;
        }
    }
    // !any means end of file before any byte of a line. A last line without a line end still
    // returns true, with ended false.
    if (error_ != 0 || !any || stopped_) {
        return false; // a line cut short by a stop is not a row
    }
    ++lineNumber_;
    // A CR is stripped only in LF lists and only from an untruncated line. At limit 199, a
    // 200-byte line ending in CR shrinks to 199 and fits, while a truncated 201-byte line keeps
    // its bytes and stays too long.
    if (lineEnd_ == '\n' && *ended && !line->empty() && line->back() == '\r' &&
        line->size() <= lineLimit_ + 1) {
        line->pop_back();
    }
    if (line->size() > lineLimit_) {
        *tooLong = true;
    }
    return true;
}

BulkCsvReader::OpenResult BulkCsvReader::open(const std::string& path, const CsvOptions& options) {
    options_ = options;
    utf8_ = options.encoding == CsvOptions::Encoding::Utf8;
    encodingKnown_ = options.encoding != CsvOptions::Encoding::Auto;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return OpenResult::NotFound;
    }
    if (options.faults != nullptr) {
        // Tests get a file offset at which a read fails and the errno it fails with.
        std::tie(failAt_, failWith_) = options.faults->listReadFailure();
    }
    if (options.digest) {
        digest_ = EVP_MD_CTX_new();
        // When setup fails the context is dropped, and digest() then returns empty.
        if (digest_ != nullptr && EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(digest_);
            digest_ = nullptr;
        }
    }
    struct stat st {};
    // An unknown size (0) makes fractionRead() report 0 throughout.
    fileSize_ = ::fstat(fd_, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    pollable_ = ::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    // The header decides the line ends: a bare CR after it (a list saved with the line ends of
    // old Macintosh programs) makes CR the line end of the whole list.
    static constexpr std::string_view kHeader = "MAC,Username,Password";
    static const char* const kNames[3] = {"MAC", "Username", "Password"};
    // A line end is known once its byte is read, and for a CR the byte after it too (a pipe
    // may hand over the header up to its CR alone).
    auto lineEndSeen = [this] {
        if (std::memchr(buffer_, '\n', end_) != nullptr) {
            return true;
        }
        const void* cr = std::memchr(buffer_, '\r', end_);
        return cr != nullptr && static_cast<const char*>(cr) + 1 < buffer_ + end_;
    };
    // Reads until at least 26 bytes are in (a byte-order mark, the 21-byte header and CR LF) and a
    // line end is known, or until 4104 bytes are in. A false from readMore ends the loop early.
    while ((end_ < 3 + kHeader.size() + 2 || (!lineEndSeen() && end_ < kCsvColumnsLine + 8)) &&
           readMore()) {
    }
    if (error_ != 0) {
        return OpenResult::ReadError;
    }
    std::string_view head(buffer_, end_);
    // Skipping by at_ makes readLine start after the mark. The mark forces UTF-8 whatever the
    // options chose.
    if (head.starts_with("\xEF\xBB\xBF")) {
        at_ = 3;
        head.remove_prefix(3);
        utf8_ = true;
        encodingKnown_ = true;
    }
    std::size_t firstEnd = head.find_first_of("\r\n");
    // Only a CR followed by a byte other than LF switches the list to CR line ends.
    // "MAC,Username,Password\r00..." does; a CR at the very end of what was read does not.
    if (firstEnd != std::string_view::npos && firstEnd + 1 < head.size() &&
        head[firstEnd] == '\r' && head[firstEnd + 1] != '\n') {
        lineEnd_ = '\r';
    }
    const std::string expected = "the first line must be exactly MAC,Username,Password (or "
                                 "MAC;Username;Password, then any setting columns)";
    std::string header;
    bool tooLong = false;
    bool ended = false;
    // The header may use the longer limit even when the list later turns out to be three unquoted
    // columns.
    lineLimit_ = kCsvColumnsLine;
    // readLine fails without error_ only when there are no bytes at all, since a stop cannot
    // happen during open.
    if (!readLine(&header, &tooLong, &ended)) {
        if (error_ != 0) {
            return OpenResult::ReadError;
        }
        headerError_ = expected + "; found an empty list";
        return OpenResult::BadHeader;
    }
    if (tooLong) {
        headerError_ = "the first line is longer than " + std::to_string(kCsvColumnsLine) +
                       " bytes, the longest a header may be";
        // The over-long first line may hold a row's credentials, so it is wiped before returning.
        OPENSSL_cleanse(header.data(), header.size());
        return OpenResult::BadHeader;
    }
    if (!ended) {
        headerError_ =
            expected + " and a line end; found " + foundText(header) + " without a line end";
        return OpenResult::BadHeader;
    }
    // The separator: the one whose cells, unquoted, begin with the three names.
    std::vector<std::string> names;
    bool matched = false;
    // ',' is tried before ';'. A separator forced by the options skips the other one.
    for (char separator : {',', ';'}) {
        if (options.separator != '\0' && options.separator != separator) {
            continue;
        }
        std::string refusal;
        // Cells are compared after unquoting, so "MAC";"Username";"Password" matches too. More
        // than three names means setting columns follow.
        if (csvCharacterFault(header).empty() &&
            splitQuotedCells(header, separator, &names, &refusal) && names.size() >= 3 &&
            names[0] == kNames[0] && names[1] == kNames[1] && names[2] == kNames[2]) {
            separator_ = separator;
            matched = true;
            break;
        }
    }
    if (!matched) {
        headerError_ = expected + "; found " + foundText(header);
        if (options.separator != '\0') {
            headerError_ += std::string(" (the separator is '") + options.separator + "')";
        }
        return OpenResult::BadHeader;
    }
    // A quoted name: the list was saved with every text cell quoted, its rows too.
    quoted_ = header.find('"') != std::string::npos;
    if (names.size() == 3) {
        if (!quoted_) {
            // Only lists of the three unquoted columns go back to the 199-character limit; quoted
            // three-column lists keep 4096.
            lineLimit_ = kCsvLineBuffer - 1;
        }
        return OpenResult::Ok;
    }
    // Looked up so that columns naming the same settings as the Username and Password cells can be
    // refused.
    const vorn::Field* username = vorn::findField("ProfileSettings/Profile1/WLANSettings/Username");
    const vorn::Field* password = vorn::findField("ProfileSettings/Profile1/WLANSettings/Password");
    for (std::size_t i = 3; i < names.size(); ++i) {
        // The column number is 1-based, so the first setting column is column 4.
        std::string column = "column " + std::to_string(i + 1) + " \"" + names[i] + "\": ";
        const vorn::Field* field = vorn::findField(names[i]);
        if (field == nullptr) {
            columnError_ = column + "no such setting";
        } else if (!field->editable) {
            columnError_ = column + "this setting is shown, not edited";
        } else if (field == username || field == password) {
            columnError_ = column + "the " + (field == username ? "Username" : "Password") +
                           " column already sets it";
        } else if (std::find(columns_.begin(), columns_.end(), field) != columns_.end()) {
            columnError_ = column + "named twice";
        }
        // The first bad column refuses the header and leaves no setting columns behind.
        if (!columnError_.empty()) {
            columns_.clear();
            return OpenResult::BadColumn;
        }
        columns_.push_back(field);
    }
    return OpenResult::Ok;
}

double BulkCsvReader::fractionRead() const {
    if (fd_ < 0 || fileSize_ <= 0) {
        return 0;
    }
    // Bytes buffered but not yet consumed do not count as read. With fileSize_ 1000, offset_ 800
    // and 100 unread bytes, the result is 0.7; min() caps it at 1 if the file grew.
    long at = offset_ - static_cast<long>(end_ - at_);
    return at <= 0 ? 0 : std::min(1.0, static_cast<double>(at) / static_cast<double>(fileSize_));
}

void BulkCsvReader::checkMac(std::string_view mac, CsvEntry* entry) {
    std::string digits = macDigits(mac);
    if (digits.empty()) {
        entry->refusal = "the MAC is not 12 hexadecimal digits";
        entry->code = RowCode::kBadMac;
        return;
    }
    for (char& c : digits) {
        // AsWritten leaves each digit as it was written.
        if (options_.macCase == CsvOptions::MacCase::Upper && c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (options_.macCase == CsvOptions::MacCase::Lower && c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Only the 12 digits are copied. mac[12] stays the NUL from next()'s memset.
    std::memcpy(entry->row.mac, digits.data(), 12);
}

namespace {

// Copies a credential into its slot; false when it does not fit.
bool putCredential(std::string_view text, char* slot, std::size_t size) {
    // size - 1 keeps the final NUL, so a 33-byte slot takes at most 32 characters. An empty text
    // copies nothing and leaves the slot zeroed.
    if (text.size() > size - 1) {
        return false;
    }
    if (!text.empty()) {
        std::memcpy(slot, text.data(), text.size());
    }
    return true;
}

} // namespace

// The row's credentials into their slots, and its MAC into the set of those seen; false (the
// row refused) when a credential does not fit or the MAC repeats. `cellsGiven` counts the MAC,
// Username and Password cells the line held (1 to 3): a missing one is warned about.
bool BulkCsvReader::takeCredentials(std::string_view username, std::string_view password,
                                    std::size_t cellsGiven, CsvEntry* entry) {
    // Lengths are checked before the MAC is recorded. A row refused for a long credential
    // therefore leaves its MAC free, and a later row with that MAC is taken.
    if (!putCredential(username, entry->row.username, sizeof entry->row.username) ||
        !putCredential(password, entry->row.password, sizeof entry->row.password)) {
        entry->refusal = "the user name or password is longer than 32 characters";
        entry->code = RowCode::kFieldTooLong;
        return false;
    }
    // macValue ignores letter case, and separators are already removed. "00:14:6e:0a:1b:01" and
    // "00146E0A1B01" therefore count as the same phone.
    if (!macs_.insert(macValue(entry->row.mac))) {
        entry->refusal = "the MAC repeats an earlier row";
        entry->code = RowCode::kDuplicateMac;
        return false;
    }
    if (cellsGiven == 1) {
        entry->warnings.emplace_back(kNoCredentialCells);
    } else if (cellsGiven == 2) {
        entry->warnings.emplace_back(kNoPasswordCell);
    }
    // Exported as written, but a file holding blanks alone reads back as an empty value.
    auto blanksOnly = [](std::string_view text) {
        // Only spaces count as blanks here; an empty value gets no warning.
        return !text.empty() && text.find_first_not_of(' ') == std::string_view::npos;
    };
    if (blanksOnly(username)) {
        entry->warnings.emplace_back(kBlankUsername);
    }
    if (blanksOnly(password)) {
        entry->warnings.emplace_back(kBlankPassword);
    }
    return true;
}

// The old reading: MAC, Username, and the rest of the line as the Password.
void BulkCsvReader::splitThreeColumns(const std::string& line, CsvEntry* entry) {
    std::size_t first = line.find(separator_);
    // The second separator is searched after the first. With no first, both stay npos.
    std::size_t second = first == std::string::npos ? first : line.find(separator_, first + 1);
    std::string_view text(line);
    // With no separator, substr(0, npos) makes the whole line the MAC.
    std::string_view mac = text.substr(0, first);
    std::string_view username =
        first == std::string::npos
            ? std::string_view{}
            : text.substr(first + 1,
                          second == std::string::npos ? std::string::npos : second - first - 1);
    std::string_view password =
        second == std::string::npos ? std::string_view{} : text.substr(second + 1);
    checkMac(mac, entry);
    if (!entry->refusal.empty()) {
        return;
    }
    // "00146E0A1B01,user" has one separator, so cellsGiven is 2 and the row is warned that it
    // lacks a password.
    std::size_t cellsGiven = first == std::string::npos ? 1 : second == std::string::npos ? 2 : 3;
    if (!takeCredentials(username, password, cellsGiven, entry)) {
        return;
    }
    if (username.starts_with('"') || password.starts_with('"')) {
        entry->warnings.emplace_back("the user name or password begins with '\"': it looks quoted "
                                     "by a spreadsheet; the quotes are exported as part of it");
    }
}

// The reading of a list with more columns: quoted cells, one cell per column.
void BulkCsvReader::splitColumns(const std::string& line, CsvEntry* entry) {
    std::vector<std::string> cells;
    if (!splitQuotedCells(line, separator_, &cells, &entry->refusal)) {
        entry->code = RowCode::kBadQuoting;
        return;
    }
    if (cells.size() > columns_.size() + 3) {
        entry->refusal = "the row has " + std::to_string(cells.size()) +
                         " cells; the header names " + std::to_string(columns_.size() + 3);
        entry->code = RowCode::kTooManyCells;
        return;
    }
    // splitQuotedCells always yields at least one cell, so cells[0] exists even for a one-cell
    // row.
    checkMac(cells[0], entry);
    if (!entry->refusal.empty()) {
        return;
    }
    std::string_view username = cells.size() > 1 ? std::string_view(cells[1]) : std::string_view{};
    std::string_view password = cells.size() > 2 ? std::string_view(cells[2]) : std::string_view{};
    if (!takeCredentials(username, password, std::min<std::size_t>(cells.size(), 3), entry)) {
        return;
    }
    // Columns the row leaves out stay empty strings, so the configuration's value stays for them.
    entry->cells.resize(columns_.size());
    for (std::size_t i = 3; i < cells.size(); ++i) {
        entry->cells[i - 3] = std::move(cells[i]);
    }
    // The credential and MAC copies still in cells are wiped; the setting cells now live in
    // entry->cells.
    for (std::string& cell : cells) {
        OPENSSL_cleanse(cell.data(), cell.size());
    }
}

bool BulkCsvReader::next(CsvEntry* entry) {
    std::string line;
    bool tooLong = false;
    bool ended = false;
    bool found = false;
    while (readLine(&line, &tooLong, &ended)) {
        // A too-long line is never skipped as blank, so it gets its refusal even when it holds
        // only blanks.
        if (!tooLong && line.find_first_not_of(" \t") == std::string::npos) {
            // Empty lines are skipped silently; only lines of blanks and tabs are listed.
            if (!line.empty()) {
                blankLines_.push_back(lineNumber_);
            }
            continue; // blank lines are not rows
        }
        found = true;
        entry->line = lineNumber_;
        entry->refusal.clear();
        entry->code = "";
        entry->warnings.clear();
        // The previous row's setting cells are wiped before the entry is reused.
        for (std::string& cell : entry->cells) {
            OPENSSL_cleanse(cell.data(), cell.size());
        }
        entry->cells.clear();
        // Set before any check, so even a refused row can be named in reports.
        entry->macText = csvEchoedMac(line);
        std::memset(&entry->row, 0, sizeof entry->row);
        // Each break ends the loop with found true, and the row comes back carrying its refusal.
        if (tooLong) {
            entry->refusal =
                "the line is longer than " + std::to_string(lineLimit_) + " characters";
            entry->code = RowCode::kLineTooLong;
            break;
        }
        // The list's first non-ASCII bytes decide how every line is read.
        if (!encodingKnown_) {
            // Earlier rows were all ASCII and read the same under either encoding, so deciding
            // late changes none of them. This runs before the control-byte check, so a refused row
            // can still decide the encoding.
            auto high = std::find_if(line.begin(), line.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
            if (high != line.end()) {
                encodingKnown_ = true;
                // utf8ChosenAt_ is set only here, where an auto reading chose UTF-8 from the bytes
                // themselves.
                utf8_ = utf8SequenceAt(line, static_cast<std::size_t>(high - line.begin()));
                utf8ChosenAt_ = utf8_ ? lineNumber_ : 0;
            }
        }
        entry->refusal = csvCharacterFault(line);
        if (!entry->refusal.empty()) {
            entry->code = RowCode::kControlCharacter;
            break;
        }
        if (utf8_) {
            // The column is taken from the raw UTF-8 bytes, before conversion changes their
            // positions.
            std::size_t column = firstUnconvertible(line);
            std::string converted;
            bool ok = vorn::latin1FromUtf8(line, &converted);
            // The raw line is wiped before being replaced by its converted copy.
            OPENSSL_cleanse(line.data(), line.size());
            line = std::move(converted);
            if (!ok || column != 0) {
                entry->refusal = "the line holds a character beyond ISO-8859-1 (or bytes that "
                                 "are not UTF-8) at column " +
                                 std::to_string(column);
                entry->code = RowCode::kNotLatin1;
                break;
            }
        }
        if (!quotedCells()) {
            splitThreeColumns(line, entry);
        } else {
            splitColumns(line, entry);
        }
        break;
    }
    // Wipes the last line read, whether it became a row, was refused, or was skipped.
    OPENSSL_cleanse(line.data(), line.size());
    return found;
}

// The bulk CSV list: a header line "MAC,Username,Password", then one phone per line. Rows are
// checked before anything is exported: a MAC of exactly 12 hexadecimal digits (it names the
// phone's file), not a repeat of an earlier row's MAC, credentials that fit their 32-character
// slots, and a line that fits the 199-character line buffer.
//
// Lines end in LF or CR LF; a list whose header ends in a bare CR is read with bare CR line
// ends. A line is taken by its real length: a NUL byte is a character of the line, never its
// end. The one character rule: a row holding a control byte (0x00-0x1F, tab and a CR inside the
// line included) is refused with its line number. A read error ends the list as an error the
// caller sees (failed()), never as its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr int kCsvMaxRows = 500;
constexpr std::size_t kCsvLineBuffer = 200; // one read returns at most 199 characters
constexpr std::size_t kCsvEchoedMac = 17;   // "00:14:6E:0A:1B:01"

struct CsvRow {
    char mac[13];
    char username[33];
    char password[33];
};
static_assert(sizeof(CsvRow) == 79);

// Splits one line (ending at NUL or LF) into the row's fields; the third field takes the rest of
// the line, commas included. Writes stay inside the slots; false when a field did not fit.
bool SplitCsvLine(const char* line, CsvRow* row);

// The one character rule of the list: the refusal for a line (without its line end) that holds
// a control byte, or empty when every byte may stand in a row.
std::string csvCharacterFault(std::string_view line);

// What messages and reports may show of a row: the leading run of hexadecimal digits, ':' and
// '-' of the first field, at most 17 characters (never a user name or password, whatever the
// separator).
std::string csvEchoedMac(std::string_view line);

// Why a row was not exported: a short code that stays the same from release to release
// (reports carry it for scripts; the message beside it may be reworded).
namespace RowCode {
constexpr const char* kLineTooLong = "line-too-long";
constexpr const char* kControlCharacter = "control-character";
constexpr const char* kBadMac = "bad-mac";
constexpr const char* kFieldTooLong = "field-too-long";
constexpr const char* kDuplicateMac = "duplicate-mac";
constexpr const char* kEncryptionFailed = "encryption-failed";
constexpr const char* kUnsafeTarget = "unsafe-target"; // a link or special file in the folder
constexpr const char* kDenied = "permission-denied";
constexpr const char* kWriteFailed = "write-failed";
constexpr const char* kListUnreadable = "list-unreadable";
} // namespace RowCode

struct CsvEntry {
    long line = 0; // line number in the file (the header is line 1)
    CsvRow row{};
    std::string macText;   // csvEchoedMac of the line, for reports
    std::string refusal;   // empty when the row may be exported
    const char* code = ""; // the RowCode of the refusal
};

// The MACs seen so far, 8 bytes each in an open-addressing table (a million phones take 16 MB).
// The slots are chosen by a hash keyed with a random value of each set, so a list crafted to
// collide cannot turn the inserts quadratic.
class MacSet {
  public:
    MacSet();
    // False when the value was already there.
    bool insert(uint64_t mac);
    // Slots looked at so far, growth included (a measure of the work done).
    std::size_t probes() const { return probes_; }

  private:
    std::size_t slotOf(uint64_t key) const;
    void grow();
    std::vector<uint64_t> slots_; // 0 = empty; values are stored plus one
    std::size_t used_ = 0;
    unsigned bits_ = 0;
    uint64_t seed_[2] = {};
    std::size_t probes_ = 0;
};

class BulkCsvReader {
  public:
    enum class OpenResult { Ok, NotFound, BadHeader, ReadError };

    BulkCsvReader() = default;
    ~BulkCsvReader();
    BulkCsvReader(const BulkCsvReader&) = delete;
    BulkCsvReader& operator=(const BulkCsvReader&) = delete;

    // Opens the file and checks its header line (a UTF-8 byte-order mark before it is skipped).
    // NotFound and ReadError leave errno's value in error().
    OpenResult open(const std::string& path);
    // The next data row; blank lines are skipped. False at the end of the file, and on a read
    // error (then failed() is true).
    bool next(CsvEntry* entry);
    // How much of the file has been read, 0 to 1 (for progress displays).
    double fractionRead() const;

    // A read error ended the list: errno's value, and the line that could not be read.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    long failedLine() const { return lineNumber_ + 1; }

    // Test hook: every reader opened after this fails with `error` once `offset` bytes of its
    // file have been read (offset < 0 switches the hook off).
    static void failReadsAt(long offset, int error);

  private:
    bool readMore();
    // One line without its line end; false at the end or on an error. `tooLong` when it did not
    // fit; `ended` when a line end closed it.
    bool readLine(std::string* line, bool* tooLong, bool* ended);
    int fd_ = -1;
    char buffer_[65536];
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    long offset_ = 0; // bytes taken from the file
    long fileSize_ = 0;
    long lineNumber_ = 0;
    char lineEnd_ = '\n';
    bool eof_ = false;
    int error_ = 0;
    long failAt_ = -1;
    int failWith_ = 0;
    MacSet macs_;
};

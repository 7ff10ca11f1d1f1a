// The bulk CSV list: a header line "MAC,Username,Password", then one phone per line. Rows are
// checked before anything is exported: a MAC of exactly 12 hexadecimal digits (it names the
// phone's file; written plain or in six pairs joined by ':' or '-'), not a repeat of an earlier
// row's MAC whatever its separators and letter case, credentials that fit their 32-character
// slots, and a line that fits the 199-character line buffer.
//
// Separators: the header decides, for every row, whether cells are separated by ',' or by ';'
// (what spreadsheets write in locales whose decimal mark is a comma); the caller may force one.
//
// Per-phone settings: the header may name more columns after Password, each a setting path as
// get and set write it ("ProfileSettings/Profile1/NetworkSettings/IPAddress"). Such a list reads
// its cells as spreadsheets write them (a cell is quoted only when '"' is its first byte; "" in
// it is one quote; text after the closing quote, or no closing quote, refuses the row), lines
// of up to 4096 bytes, and a row with fewer cells than the header has empty cells. A header
// with a quoted cell ("Quote all text cells") reads the whole list so, three columns or more.
// A list of the three unquoted columns alone keeps its old reading: no quoting, the Password
// takes the rest of the line, separators included.
//
// Encoding: ISO-8859-1, UTF-8 or, by default, decided by the list itself: a UTF-8 byte-order
// mark, or a first non-ASCII sequence that is well-formed multi-byte UTF-8, means UTF-8 (every
// line is then converted, and a row with a character beyond ISO-8859-1 or bytes that are not
// UTF-8 is refused); any other first non-ASCII byte means ISO-8859-1 (Windows-1252 exports).
// The choice is made on the first line that needs it, so a list is still read as a stream.
//
// Lines end in LF or CR LF; a list whose header ends in a bare CR is read with bare CR line
// ends. A line is taken by its real length: a NUL byte is a character of the line, never its
// end. Empty lines and lines of only blanks and tabs are not rows (the latter are listed by
// takeBlankLines). The one character rule: a row holding a control byte (0x00-0x1F, tab and a
// CR inside the line included) is refused with its line number. A read error ends the list as
// an error the caller sees (failed()), never as its end.
#pragma once

#include "app/faults.h"
#include "app/field_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kCsvMaxRows = 500;
constexpr std::size_t kCsvLineBuffer = 200;   // one read returns at most 199 characters
constexpr std::size_t kCsvEchoedMac = 17;     // "00:14:6E:0A:1B:01"
constexpr std::size_t kCsvColumnsLine = 4096; // the longest line of a list with more columns
// The warning on a skipped line of only blanks and tabs.
constexpr const char* kCsvBlankLine = "the line holds only blanks or tabs; it was skipped";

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
// (reports carry it for scripts; the message beside it may be reworded). Set where the row is
// refused or fails.
namespace RowCode {
constexpr const char* kLineTooLong = "line-too-long";
constexpr const char* kControlCharacter = "control-character";
constexpr const char* kNotLatin1 = "not-latin1";   // a UTF-8 list with a character beyond it
constexpr const char* kBadQuoting = "bad-quoting"; // a quoted cell not closed, or text after
constexpr const char* kTooManyCells = "too-many-cells";
constexpr const char* kBadMac = "bad-mac";
constexpr const char* kFieldTooLong = "field-too-long"; // a user name or password
constexpr const char* kDuplicateMac = "duplicate-mac";
constexpr const char* kBadValue = "bad-value"; // a column's value refused by the field's rules
constexpr const char* kDuplicateAddress = "duplicate-address";
constexpr const char* kEncryptionFailed = "encryption-failed";
constexpr const char* kUnsafeTarget = "unsafe-target"; // a link or special file in the folder
constexpr const char* kDenied = "permission-denied";
constexpr const char* kWriteFailed = "write-failed";
constexpr const char* kListUnreadable = "list-unreadable";
} // namespace RowCode

struct CsvEntry {
    long line = 0;         // line number in the file (the header is line 1)
    CsvRow row{};          // the MAC's 12 digits (separators removed), the credentials
    std::string macText;   // csvEchoedMac of the line, for reports
    std::string refusal;   // empty when the row may be exported
    const char* code = ""; // the RowCode of the refusal
    // The cells of the columns after Password, in the reader's columns() order (ISO-8859-1;
    // empty: the configuration's value stays).
    std::vector<std::string> cells;
    std::vector<std::string> warnings; // exported, but worth a look
};

// Reading options: the caller's choices.
struct CsvOptions {
    // Auto: decided by the list (see above). A byte-order mark means UTF-8 whatever is chosen.
    enum class Encoding { Auto, Utf8, Latin1 } encoding = Encoding::Auto;
    enum class MacCase { AsWritten, Upper, Lower } macCase = MacCase::AsWritten;
    char separator = '\0'; // ',' or ';' for every line; '\0': the header's
    // Polled while reading, also inside a line and while a pipe sends nothing: true ends the
    // list there (stopped() is then true).
    std::function<bool()> cancelled{};
    // Tests: read failures injected (see app/faults.h).
    vorn::FaultInjector* faults = nullptr;
    bool digest = false; // keep the SHA-256 of the bytes read (digest())
};

// "auto", "utf-8", "iso-8859-1" or its alias "latin1"; false for any other name.
bool csvEncodingByName(std::string_view name, CsvOptions::Encoding* encoding);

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
    // BadColumn: the header names a column that is no setting, a setting that is shown and
    // not edited, or one named twice; columnError() says which.
    enum class OpenResult { Ok, NotFound, BadHeader, ReadError, BadColumn };

    BulkCsvReader() = default;
    ~BulkCsvReader();
    BulkCsvReader(const BulkCsvReader&) = delete;
    BulkCsvReader& operator=(const BulkCsvReader&) = delete;

    // Opens the file and checks its header line (a UTF-8 byte-order mark before it is skipped):
    // "MAC,Username,Password" or "MAC;Username;Password", the names possibly quoted, then the
    // setting columns; at most 4096 bytes.
    // NotFound and ReadError leave errno's value in error().
    OpenResult open(const std::string& path, const CsvOptions& options = {});
    // The settings of the columns after Password (empty for a three-column list).
    const std::vector<const vorn::Field*>& columns() const { return columns_; }
    // Why the header was refused (BadColumn), naming the column.
    const std::string& columnError() const { return columnError_; }
    // Why the first line is not a header (BadHeader): what was expected and what was found.
    const std::string& headerError() const { return headerError_; }
    // The separator of the cells, from the header or the options.
    char separator() const { return separator_; }
    // The rows are read as spreadsheets quote cells (a list with columns, or a quoted header).
    bool quotedCells() const { return quoted_ || !columns_.empty(); }
    // The list is read as UTF-8 (by the options, its byte-order mark, or its first non-ASCII
    // bytes so far).
    bool utf8() const { return utf8_; }
    // "utf-8" or "iso-8859-1": how the rows read so far were decoded.
    const char* encodingName() const { return utf8_ ? "utf-8" : "iso-8859-1"; }
    // The line whose bytes made an `auto` reading choose UTF-8 for a list without a byte-order
    // mark; 0 when it did not (the caller says so once: such lists were read byte by byte).
    long utf8ChosenAt() const { return utf8ChosenAt_; }
    // The next data row; empty lines and lines of blanks and tabs are skipped. False at the end
    // of the file, and on a read error (then failed() is true).
    bool next(CsvEntry* entry);
    // The lines of only blanks and tabs skipped since the last call, in order.
    std::vector<long> takeBlankLines() { return std::move(blankLines_); }
    // How much of the file has been read, 0 to 1 (for progress displays).
    double fractionRead() const;
    // With CsvOptions::digest: the SHA-256 of every byte read so far, in hexadecimal (the
    // whole list's once next() returned false without a failure); else empty.
    std::string digest() const;

    // A read error ended the list: errno's value, and the line that could not be read.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    long failedLine() const { return lineNumber_ + 1; }

    // The list ended because `cancelled` said so.
    bool stopped() const { return stopped_; }

  private:
    bool readMore();
    // One line without its line end; false at the end or on an error. `tooLong` when it did not
    // fit; `ended` when a line end closed it.
    bool readLine(std::string* line, bool* tooLong, bool* ended);
    void splitThreeColumns(const std::string& line, CsvEntry* entry);
    void splitColumns(const std::string& line, CsvEntry* entry);
    bool takeCredentials(std::string_view username, std::string_view password,
                         std::size_t cellsGiven, CsvEntry* entry);
    void checkMac(std::string_view mac, CsvEntry* entry);
    std::size_t lineLimit_ = kCsvLineBuffer - 1;
    std::vector<const vorn::Field*> columns_;
    std::string columnError_;
    std::string headerError_;
    CsvOptions options_;
    bool utf8_ = false;
    bool encodingKnown_ = false;
    long utf8ChosenAt_ = 0;
    char separator_ = ',';
    bool quoted_ = false;
    std::vector<long> blankLines_;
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
    bool pollable_ = false; // a pipe or socket: waited for with poll, to see a stop
    bool stopped_ = false;
    MacSet macs_;
    struct evp_md_ctx_st* digest_ = nullptr;
};

// The bulk CSV list: a header line "MAC,Username,Password", then one phone per line. Rows are
// checked before anything is exported: a MAC of exactly 12 hexadecimal digits (it names the
// phone's file), not a repeat of an earlier row's MAC, credentials that fit their 32-character
// slots, and a line that fits the 199-character line buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int kCsvMaxRows = 500;
constexpr std::size_t kCsvLineBuffer = 200; // one read returns at most 199 characters

struct CsvRow {
    char mac[13];
    char username[33];
    char password[33];
};
static_assert(sizeof(CsvRow) == 79);

// Splits one line (ending at NUL or LF) into the row's fields; the third field takes the rest of
// the line, commas included. Writes stay inside the slots; false when a field did not fit.
bool SplitCsvLine(const char* line, CsvRow* row);

struct CsvEntry {
    long line = 0; // line number in the file (the header is line 1)
    CsvRow row{};
    std::string macText; // the first field as written (at most 40 characters), for reports
    std::string refusal; // empty when the row may be exported
};

// The MACs seen so far, 8 bytes each in an open-addressing table (a million phones take 16 MB).
class MacSet {
  public:
    // False when the value was already there.
    bool insert(uint64_t mac);

  private:
    void grow();
    std::vector<uint64_t> slots_; // 0 = empty; values are stored plus one
    std::size_t used_ = 0;
};

class BulkCsvReader {
  public:
    enum class OpenResult { Ok, NotFound, BadHeader };

    BulkCsvReader() = default;
    ~BulkCsvReader();
    BulkCsvReader(const BulkCsvReader&) = delete;
    BulkCsvReader& operator=(const BulkCsvReader&) = delete;

    // Opens the file and checks its header line (a UTF-8 byte-order mark before it is skipped,
    // a CR before the line end dropped).
    OpenResult open(const std::string& path);
    // The next data row; blank lines are skipped. False at the end of the file.
    bool next(CsvEntry* entry);
    // How much of the file has been read, 0 to 1 (for progress displays).
    double fractionRead() const;

  private:
    // One line without its line end; false at the end. `tooLong` when it did not fit.
    bool readLine(std::string* line, bool* tooLong);
    FILE* file_ = nullptr;
    long fileSize_ = 0;
    long lineNumber_ = 0;
    MacSet macs_;
};

#include "app/bulk_csv.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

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

} // namespace

bool MacSet::insert(uint64_t mac) {
    if ((used_ + 1) * 2 > slots_.size()) {
        grow();
    }
    uint64_t key = mac + 1;
    std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[i] != 0) {
        if (slots_[i] == key) {
            return false;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = key;
    ++used_;
    return true;
}

void MacSet::grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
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

BulkCsvReader::~BulkCsvReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool BulkCsvReader::readLine(std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    char buffer[kCsvLineBuffer];
    bool any = false;
    while (std::fgets(buffer, sizeof buffer, file_) != nullptr) {
        any = true;
        std::size_t n = std::strlen(buffer);
        bool ended = n > 0 && buffer[n - 1] == '\n';
        if (!*tooLong) {
            line->append(buffer, ended ? n - 1 : n);
        }
        if (line->size() > kCsvLineBuffer) {
            // Keep reading to the line end, but hold no more of it.
            *tooLong = true;
            line->resize(kCsvLineBuffer);
        }
        if (ended) {
            break;
        }
    }
    if (!any) {
        return false;
    }
    ++lineNumber_;
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    if (line->size() > kCsvLineBuffer - 1) {
        *tooLong = true;
    }
    return true;
}

BulkCsvReader::OpenResult BulkCsvReader::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "r");
    if (file_ == nullptr) {
        return OpenResult::NotFound;
    }
    struct stat st {};
    fileSize_ = ::fstat(::fileno(file_), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    char buffer[kCsvLineBuffer];
    if (std::fgets(buffer, sizeof buffer, file_) == nullptr) {
        return OpenResult::BadHeader;
    }
    lineNumber_ = 1;
    const char* header = buffer;
    if (std::strncmp(header, "\xEF\xBB\xBF", 3) == 0) {
        header += 3;
    }
    if (std::strcmp(header, "MAC,Username,Password\n") != 0 &&
        std::strcmp(header, "MAC,Username,Password\r\n") != 0) {
        return OpenResult::BadHeader;
    }
    return OpenResult::Ok;
}

double BulkCsvReader::fractionRead() const {
    if (file_ == nullptr || fileSize_ <= 0) {
        return 0;
    }
    long at = std::ftell(file_);
    return at <= 0 ? 0 : std::min(1.0, static_cast<double>(at) / static_cast<double>(fileSize_));
}

bool BulkCsvReader::next(CsvEntry* entry) {
    std::string line;
    bool tooLong = false;
    while (readLine(&line, &tooLong)) {
        if (!tooLong && line.find_first_not_of(" \t") == std::string::npos) {
            continue; // blank lines are not rows
        }
        entry->line = lineNumber_;
        entry->refusal.clear();
        entry->macText = line.substr(0, std::min<std::size_t>(line.find(','), 40));
        if (tooLong) {
            std::memset(&entry->row, 0, sizeof entry->row);
            entry->refusal = "the line is longer than 199 characters";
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
        } else if (!fits) {
            entry->refusal = "the user name or password is longer than 32 characters";
        } else if (!macs_.insert(macValue(entry->row.mac))) {
            entry->refusal = "the MAC repeats an earlier row";
        }
        return true;
    }
    return false;
}

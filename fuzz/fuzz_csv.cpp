// Arbitrary bytes as a bulk CSV list: every row that is not refused names a safe file.
#include "app/bulk_csv.h"
#include "fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The reader opens by path, so the input goes into a memory file that /proc/self/fd names by its
// descriptor.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    FILE* f = fuzz::memoryFile(data, size, "rb");
    std::string path = "/proc/self/fd/" + std::to_string(::fileno(f));
    BulkCsvReader reader;
    if (reader.open(path) == BulkCsvReader::OpenResult::Ok) {
        CsvEntry entry;
        // Line numbers must rise strictly from entry to entry, and the first must be above 1.
        long previous = 1;
        while (reader.next(&entry)) {
            if (entry.line <= previous) {
                std::abort();
            }
            previous = entry.line;
            // Refused rows are skipped; every other row must hold a MAC of exactly 12 hex digits
            // and a username and password of at most 32 bytes.
            if (!entry.refusal.empty()) {
                continue;
            }
            if (std::strlen(entry.row.mac) != 12 || std::strlen(entry.row.username) > 32 ||
                std::strlen(entry.row.password) > 32) {
                std::abort();
            }
            for (char c : std::string(entry.row.mac)) {
                if (!std::isxdigit(static_cast<unsigned char>(c))) {
                    std::abort();
                }
            }
        }
    }
    std::fclose(f);
    return 0;
}

// Arbitrary bytes as a document file under a fixed password (the golden seed's): decrypted by both
// the stream and the in-memory path (which must agree), then bound.
#include "fuzz_util.h"
#include "schema/schema.h"
#include "app/store_files.h"
#include "store/transform.h"
#include "app/error_log.h"
#include "xml/reader.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    std::string fromMemory;
    int memoryResult = readDocumentFile(data, size, "Vorn-Test-1", &fromMemory);
    FILE* f = fuzz::memoryFile(data, size, "rb");
    static char buffer[102400];
    std::size_t length = 0;
    int streamResult = DecryptConfigFile(f, "Vorn-Test-1", buffer, sizeof buffer, &length);
    std::fclose(f);
    if (streamResult == 0) {
        if (memoryResult != 0 || fromMemory != std::string(buffer, length)) {
            std::abort();
        }
        static ConfigurationRecord r;
        std::memset(&r, 0, sizeof r);
        parseXmlDocument(buffer, length, &r, kRecordSize, kComplexTypes, kSimpleTypes,
                         kEnumEntries);
    }
    return 0;
}

// Arbitrary bytes read as `vornbd-cli show` reads a file: recognised by kind, an export file
// unwrapped; what reads must be what an export of that text writes.
#include "fuzz_util.h"
#include "store/transform.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    StoredFileKind kind = classifyStoredFile(data, size);
    std::string xml;
    if (readExportFile(data, size, &xml) == 0) {
        if (kind != StoredFileKind::Export) {
            std::abort();
        }
        std::vector<unsigned char> again;
        if (makeExportFile(xml, &again) != 0 ||
            again != std::vector<unsigned char>(data, data + size)) {
            std::abort(); // one text, one export file
        }
    }
    return 0;
}

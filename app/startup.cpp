/*
 * Captures the working directory, falling back to "." when it cannot be read. Then it opens the
 * first argument not starting with '-', and makes a new document when there is none or it fails to
 * open.
 */
#include "app/startup.h"

#include <system_error>

std::filesystem::path captureStartDirectory() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : dir;
}

int runStartupCommandLine(CMyVornBDDoc& doc, int argc, const char* const* argv) {
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && argv[i][0] != '-') {
            file = argv[i];
            break;
        }
    }
    if (file != nullptr && doc.FileOpen(file)) {
        return 0;
    }
    return doc.OnNewDocument() ? 0 : 1;
}

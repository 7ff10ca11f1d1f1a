// Binds arbitrary text over a valid configuration: the quick path and the general walk must
// leave the same record, result and log lines. When it binds, what the writer writes must bind
// again and write the same text again.
#include "fuzz_util.h"
#include "schema/schema.h"
#include "xml/reader.h"
#include "xml/writer.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {
ConfigurationRecord g_base;
bool g_baseReady = false;

int parse(const std::string& text, ConfigurationRecord* r) {
    return vorn::xml::parseConfiguration(text, r).rootType;
}

// The log lines of one read, and the kind readings it applied.
int parseLogged(const std::string& text, ConfigurationRecord* r, bool quick, std::string* log) {
    vorn::xml::ParseOptions options;
    options.quickPaths = quick;
    options.noteReadings = true;
    vorn::xml::ParseResult result = vorn::xml::parseConfiguration(text, r, kBuiltinSchema, options);
    log->clear();
    for (const vorn::xml::ParseMessage& m : result.messages) {
        *log += vorn::xml::logLine(m) + m.path + "\n";
    }
    for (const vorn::xml::KindNote& n : result.readings) {
        *log += std::to_string(static_cast<int>(n.kind)) + " " + std::to_string(n.line) + " " +
                n.path + "\n";
    }
    return result.rootType;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    if (!g_baseReady) {
        std::ifstream in(VORNBD_WORKING_FILE);
        std::stringstream ss;
        ss << in.rdbuf();
        if (parse(ss.str(), &g_base) != 0) {
            std::abort();
        }
        g_baseReady = true;
    }
    static ConfigurationRecord r1, r2;
    r1 = g_base;
    r2 = g_base;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string quickLog, generalLog;
    int result = parseLogged(input, &r1, true, &quickLog);
    if (parseLogged(input, &r2, false, &generalLog) != result || quickLog != generalLog ||
        std::memcmp(&r1, &r2, sizeof r1) != 0) {
        std::abort(); // the quick path read the text differently
    }
    const SchemaElement* root = kComplexTypes[kRootComplexType].elements;
    std::string text1 = writeXmlString(root, kRootName, &r1);
    if (result != kRootComplexType) {
        return 0;
    }
    std::memset(&r2, 0, sizeof r2);
    if (parse(text1, &r2) != kRootComplexType) {
        std::abort(); // a configuration that read once must read again once written
    }
    if (writeXmlString(root, kRootName, &r2) != text1) {
        std::abort();
    }
    return 0;
}

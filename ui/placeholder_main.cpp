// Stand-in for the window: prints the configuration document of an empty record.
#include "schema/schema.h"
#include "xml/writer.h"

#include <cstdio>

int main() {
    static ConfigurationRecord record{};
    std::string text = writeXmlString(kComplexTypes[kRootComplexType].elements, kRootName, &record);
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

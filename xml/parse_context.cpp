#include "xml/parse_context.h"

#include <cstdio>

namespace vorn::xml {

std::string logLine(const ParseMessage& message) {
    char line[512];
    std::snprintf(line, sizeof line, "[%s]:Line %d, %s\n", kLogSource, message.line,
                  message.text);
    return line;
}

void ParseContext::error(const char* text) {
    result.messages.push_back({line, path(), text});
}

void ParseContext::note(KindReading kind, const char* attribute, std::size_t attributeLength) {
    if (!options.noteReadings) {
        return;
    }
    std::string where = path();
    where += where.empty() ? "" : "/";
    where.append(attribute, attributeLength);
    result.readings.push_back({kind, line, std::move(where)});
}

std::string ParseContext::path() const {
    std::string out;
    int levels = depth_ < kMaxDepth ? depth_ : kMaxDepth;
    for (int i = 0; i < levels; ++i) {
        const SchemaElement* e = frames_[i] != nullptr ? *frames_[i] : nullptr;
        if (isEndRecord(e)) {
            break;
        }
        out += out.empty() ? "" : "/";
        out += tagName(e);
    }
    return out;
}

} // namespace vorn::xml

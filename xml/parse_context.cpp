/*
 * Gathers a parse's messages, readings and values into result, each tagged with the current
 * element path built from the frame stack. note and noteValue record nothing unless their option
 * is set; logLine formats one message for the log.
 */
#include "xml/parse_context.h"

#include "xml/scanner.h"

#include <cstdio>
#include <cstring>

namespace vorn::xml {

std::string logLine(const ParseMessage& message) {
    // A line longer than 511 characters is cut short by snprintf.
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

void ParseContext::noteValue(const char* attribute, std::size_t attributeLength, const char* text,
                             std::size_t length, bool decode) {
    if (!options.noteValues) {
        return;
    }
    std::string where = path();
    if (attribute != nullptr) {
        where += where.empty() ? "" : "/";
        where.append(attribute, attributeLength);
    }
    std::string value(text != nullptr ? length : 0, '\0');
    if (text != nullptr && length > 0) {
        if (decode) {
            decodeEntitiesBounded(value.data(), text, length, length + 1);
        } else {
            std::memcpy(value.data(), text, length);
        }
        // Decoding entities can shorten the text, so the string is cut at its first NUL; a NUL
        // inside the text also ends the value there.
        value.resize(std::strlen(value.c_str()));
    }
    result.values.push_back({std::move(where), std::move(value)});
}

std::string ParseContext::path() const {
    std::string out;
    // Depth beyond kMaxDepth is clamped, and the path stops at an end-record frame; two levels
    // give, for example, "Root/Child".
    int levels = depth_ < kMaxDepth ? depth_ : kMaxDepth;
    for (int i = 0; i < levels; ++i) {
        const SchemaElement* e = frames_[i];
        if (isEndRecord(e)) {
            break;
        }
        out += out.empty() ? "" : "/";
        out += tagName(e);
    }
    return out;
}

} // namespace vorn::xml

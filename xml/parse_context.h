// The state of one parse and what it hands back: the line counter, the record's bounds, the
// schema it binds to, its messages and the kind readings it applied. Nothing of a parse lives
// outside its context, so parses on different threads never meet.
// Threading: a context belongs to one parse on one thread; any number of parses, each with its
// own context, may run at once.
#pragma once

#include "schema/schema.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vorn::xml {

// The source every message of the engine is logged with.
inline constexpr const char* kLogSource = "xmlParser";

// One message of the engine: the line counter when it was logged, the setting (or section)
// being read then, '/'-separated below the root (empty at the root), and one of the engine's
// fixed texts.
struct ParseMessage {
    int line = 0;
    std::string path;
    const char* text = "";
};

// The log line of a message: "[xmlParser]:Line N, text\n".
std::string logLine(const ParseMessage& message);

// Readings of malformed text kinder than a strict walk, each keeping what the file means:
//  - NameAfterQuote: an attribute name right after the previous value's closing quote
//    (enabled="No"maxTxPower="5" keeps maxTxPower);
//  - LongAttributeValue: an attribute value longer than 49 characters read whole
//    ("0000...05", 55 zeros, keeps 5);
//  - EmptyAttributeValue: an empty quoted value followed by another attribute
//    (enabled="" maxTxPower="9" keeps 9, where a strict scan takes `maxTxPower=` for the value).
enum class KindReading { NameAfterQuote, LongAttributeValue, EmptyAttributeValue };

struct KindNote {
    KindReading kind;
    int line = 0;
    std::string path; // the attribute's full path below the root, ending in its name
};

// A value as the file writes it, before the reader converts, bounds or cuts it (entity
// references decoded for the text types).
struct ValueNote {
    std::string path;
    std::string text;
};

// What a parse found; `rootType` is the index of the root's complex type, or -1.
struct ParseResult {
    int rootType = -1;
    std::vector<ParseMessage> messages; // in the order they were logged
    std::vector<KindNote> readings;     // only when asked for (ParseOptions::noteReadings)
    std::vector<ValueNote> values;      // only when asked for (ParseOptions::noteValues)

    bool bound() const { return rootType == kRootComplexType; }
    // The first message, or null.
    const ParseMessage* first() const { return messages.empty() ? nullptr : &messages.front(); }
};

struct ParseOptions {
    bool quickPaths = true;    // the common tag shapes read by the quick path (tests compare)
    bool noteReadings = false; // collect the kind readings
    bool noteValues = false;   // collect every value's text as the file writes it
};

// The context a parse carries through the scanner and the reader.
class ParseContext {
  public:
    explicit ParseContext(const Schema& schema = kBuiltinSchema, ParseOptions options = {})
        : schema(schema), options(options) {}

    const Schema schema;
    const ParseOptions options;
    int line = 1;                               // the line counter the messages carry
    const unsigned char* recordStart = nullptr; // nothing is stored outside [start, end)
    const unsigned char* recordEnd = nullptr;
    ParseResult result;

    // Records a message at the current line and position. (The recording functions are off
    // the reader's hot path: kept out of line so the walk stays small.)
    [[gnu::cold, gnu::noinline]] void error(const char* text);
    [[gnu::cold, gnu::noinline]] void note(KindReading kind, const char* attribute,
                                           std::size_t attributeLength);
    // Records a value's text: of the element at the innermost cursor, or of its attribute.
    [[gnu::noinline]] void noteValue(const char* attribute, std::size_t attributeLength,
                                     const char* text, std::size_t length, bool decode);

    // The walk's position: one frame per element level being read, each holding the element
    // being read at that level (set by the walk as its cursor moves; a plain store, so the
    // walk's own cursor stays in a register).
    static constexpr int kMaxDepth = 32;
    void enter() {
        if (depth_ < kMaxDepth) {
            frames_[depth_] = nullptr;
        }
        ++depth_;
    }
    void leave() { --depth_; }
    void at(const SchemaElement* element) {
        if (depth_ > 0 && depth_ <= kMaxDepth) {
            frames_[depth_ - 1] = element;
        }
    }
    // The path of the element at the innermost cursor.
    [[gnu::noinline]] std::string path() const;

  private:
    const SchemaElement* frames_[kMaxDepth] = {};
    int depth_ = 0;
};

} // namespace vorn::xml

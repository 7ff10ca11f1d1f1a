// Reads a configuration document into the record, walking the text and the schema's element
// lists together: every value is converted by its data type, stored at its offset and, for
// simple types, checked against its enumeration or range.
// Threading: every parse owns its context; parses may run on any threads at once.
#pragma once

#include "schema/schema.h"
#include "xml/parse_context.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn::xml {

// Reads `text` into `record` with `schema` and returns what happened: the root's complex type
// (0 for ZolvoVornPhoneConfig, or -1), every message with its line and setting path, and the
// kind readings when asked for. Values stored before a failure stay in the record; the record
// is never cleared. Nothing is logged: the caller decides where the messages go.
ParseResult parseConfiguration(std::string_view text, ConfigurationRecord* record,
                               const Schema& schema = kBuiltinSchema,
                               const ParseOptions& options = {});

} // namespace vorn::xml

// Value reading as the C library reads it, but always in the C locale.
int32_t readInt(const char* text);      // atoi
double readDouble(const char* text);    // atof
uint32_t readAddress(const char* text); // inet_aton in host order; 0xFFFFFFFF when rejected
uint32_t parseHex(const char* text, std::size_t length);

// Converts text into storage by type code (no range check); false when the type holds no value
// or the size does not fit the type. Text types decode the five entity references when
// `decode` is set, and never write more than `size` bytes.
bool convertValue(const char* text, std::size_t length, unsigned char* storage, int32_t size,
                  int32_t type, bool decode);

// The enumeration or range check of simple type `index` of `schema`.
bool checkSimpleValue(const Schema& schema, int index, const unsigned char* storage,
                      int32_t size);
inline bool checkSimpleValue(int index, const unsigned char* storage, int32_t size) {
    return checkSimpleValue(kBuiltinSchema, index, storage, size);
}

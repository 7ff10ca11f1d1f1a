// The rules a value typed into the form must pass before it is written into the record. A
// rejected value shows exactly one message (the element's display name and a fixed fragment)
// and leaves the record unchanged.
#pragma once

#include "schema/entry_table.h"

#include <cstdint>
#include <string>
#include <vector>

struct IpOctets {
    unsigned char o[4];
};

// `type` is the element's effective type (the caller resolves SIMPLE). `text` is the control's
// text; `address` is used for IPADDRESS only, null when the control is blank.
bool StoreFieldValue(int32_t type, const ElementEntry& entry, const char* text,
                     const IpOctets* address);

namespace vorn {
// The whole numbers a number type accepts, as closed intervals in increasing order (the port:
// 514, or 1024 to 65535); empty for the types that are not whole numbers or have no rule. The
// rule below and every description of the field (the form, `fields`, messages) read this one
// table.
struct WholeRange {
    int64_t low;
    int64_t high;
};
const std::vector<WholeRange>& wholeNumberRanges(int32_t type);

// The same rules without a message box: the one place they are written. On refusal `refusal`
// gets the form's message (label + fragment) and `saysLimit` tells whether that message already
// names the limit (the length rule does). `value` is the element's storage.
bool applyFieldRule(int32_t type, const SchemaElement* element, const char* label,
                    unsigned char* value, const char* text, const IpOctets* address,
                    std::string* refusal, bool* saysLimit = nullptr);
} // namespace vorn

// The integer of a text: leading blanks, a sign and digits, anything after ignored, no digits
// gives 0, values beyond 32 bits read as the nearest limit.
int64_t integerOfText(const char* text);

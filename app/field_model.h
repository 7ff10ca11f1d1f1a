// The one place that knows every fact about a setting of the configuration: how its path is
// written, its label, what kind of value it holds, its limits, whether the form lets it be
// edited and whether it is a secret, and how a text is stored into it with the form's rules.
// The window's form, its setting search, the command-line tool's get/set, and the per-phone
// columns of a bulk list all ask here.
//
// Paths are the element tags below the root joined by '/', as a document writes them:
// "ProfileSettings/Profile1/WLANSettings/SSID", "TraceSettings/RemotePort", "version".
//
// A value outside a list: a text that is not one of the list's texts is refused, unless it is
// the value the record already holds (a value read from a file that the list does not offer is
// kept by writing it back unchanged, as the window's form does; it is never newly chosen).
#pragma once

#include "app/field_rules.h"
#include "schema/schema.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The shape of a field's value, which decides the form's control.
enum class FieldKind {
    Text,    // free text (also custom names, passwords and keys, display-only texts)
    Number,  // a whole number typed into an edit
    Decimal, // a decimal number typed into an edit, written with six decimals
    List,    // one of the texts of a list (enumerated, or the whole numbers of a range)
    Address, // an IPv4 address a.b.c.d, or empty for none
    Heading, // a heading line of the form; holds no value anyone edits
};

struct Field {
    std::string path;        // as get, set and the columns of a bulk list write it
    std::string displayName; // the form's label; every message about the field begins with it
    const SchemaElement* element = nullptr;
    std::size_t offset = 0; // its storage from the start of the record
    int entry = -1;         // its row in the element entry table (the window's form)
    int section = -1;       // the entry of the section whose form shows it; -1 under the root
    int32_t type = eXML_DATA_TYPE_UNDEFINED; // the effective type (SIMPLE resolved)
    FieldKind kind = FieldKind::Text;
    int32_t capacity = 0;  // texts: the characters it holds
    bool hasRange = false; // numbers: the bounds below apply
    double minValue = 0;
    double maxValue = 0;
    std::vector<WholeRange> ranges; // whole numbers: exactly the values accepted (min to max,
                                    // perhaps with gaps); empty for decimals
    std::vector<std::string> allowed; // lists: the texts offered, in the form's order
    bool decimal = false;             // held as a double
    bool editable = true;             // false: shown, never changed by the form, set or a list
    bool secret = false;              // passwords and keys: masked wherever values are listed
    std::string unit;                 // shown beside the field ("(dBm)"), possibly empty

    // What the field accepts, for messages and listings, written from the facts above:
    // "at most 32 characters",
    // "one of: Yes, No", "0 to 7.9", "514, or 1024 to 65535", "an address a.b.c.d ...".
    std::string allowedText() const;
};

// Every field of the schema, in document order (sections are not fields).
const std::vector<Field>& allFields();

// The fields whose path is `prefix` or lies below it (whole steps: "ProfileSettings/Profile1"
// does not take Profile10); every field for an empty prefix.
std::vector<const Field*> fieldsUnder(std::string_view prefix);

// The field at `path`, or null (a section, or no such element).
const Field* findField(std::string_view path);

// The field shown by row `entry` of the element entry table, or null.
const Field* fieldAtEntry(int entry);

// The value as `get` prints it and as the writer writes it (texts unescaped, up to their NUL
// and capacity; an absent address is empty).
std::string fieldValueText(const Field& field, const unsigned char* storage);
std::string fieldValueText(const Field& field, const ConfigurationRecord& record);

// The same, with a secret's non-empty value replaced by "********".
std::string fieldShownText(const Field& field, const ConfigurationRecord& record);

// Reads "a.b.c.d" (one to three digits each, nothing else); false for any other text.
bool parseAddressText(std::string_view text, IpOctets* out);

// Stores `text` into the field with the form's rules (an address as "a.b.c.d", or empty for
// none; a list's text as the list shows it). On refusal nothing is changed and the message is
// the form's own message followed by what the field accepts, for example
// "RemotePort is out of range! (allowed: 514, or 1024 to 65535)"; `formMessage` then gets the
// form's message alone (the window shows exactly that). A field that is not editable, or a text
// holding a NUL byte, is refused too.
Status storeFieldText(const Field& field, unsigned char* storage, std::string_view text,
                      std::string* formMessage = nullptr);
Status storeFieldText(const Field& field, ConfigurationRecord* record, std::string_view text,
                      std::string* formMessage = nullptr);

} // namespace vorn

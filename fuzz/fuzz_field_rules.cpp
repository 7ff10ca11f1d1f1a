// The form's field rules on arbitrary text for every element of the schema: an accepted value
// stays inside the element's bytes, a rejected one changes nothing and says so once.
#include "app/field_rules.h"
#include "fuzz_util.h"
#include "schema/entry_table.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    static fuzz::SilentUser user;
    setUserInteraction(&user);
    static ConfigurationRecord record;
    static ElementEntryTable table;
    static std::vector<int> fields;
    if (fields.empty()) {
        buildEntryTable(table, kBuiltinSchema, &record, nullptr, nullptr, nullptr);
        for (int i = 0; i < table.count; ++i) {
            const SchemaElement* e = table.entries[i].element;
            if (e != nullptr && e->dataType != eXML_DATA_TYPE_COMPLEX) {
                fields.push_back(i);
            }
        }
    }
    if (size < 6) {
        return 0;
    }
    const ElementEntry& entry = table.entries[fields[data[0] % fields.size()]];
    IpOctets octets{{data[1], data[2], data[3], data[4]}};
    bool absent = (data[5] & 1) != 0;
    std::string text(reinterpret_cast<const char*>(data + 6), size - 6);
    text = text.c_str(); // the controls hand over NUL-terminated text
    std::memset(&record, 0x5C, sizeof record);
    static ConfigurationRecord before;
    before = record;
    int messages = user.messages;
    bool ok = StoreFieldValue(effectiveType(entry.element), entry, text.c_str(),
                              absent ? nullptr : &octets);
    std::size_t own = static_cast<std::size_t>(entry.element->size);
    if (isTextType(effectiveType(entry.element))) {
        own = static_cast<std::size_t>(textCapacity(entry.element));
    }
    if (std::memcmp(record.bytes, before.bytes, static_cast<std::size_t>(entry.offset)) != 0 ||
        std::memcmp(record.bytes + entry.offset + own, before.bytes + entry.offset + own,
                    kRecordSize - entry.offset - own) != 0) {
        std::abort(); // a write outside the element's own bytes
    }
    if (!ok &&
        (user.messages != messages + 1 || std::memcmp(&record, &before, sizeof record) != 0)) {
        std::abort();
    }
    if (ok && user.messages != messages) {
        std::abort();
    }
    return 0;
}

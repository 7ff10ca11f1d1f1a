/*
 * Builds, once, a table of field descriptions from the built-in schema and answers lookups and
 * value conversions against it. model() turns each schema path into a Field through describe(),
 * then finds each field's row in an element entry table by element and offset, filling entry,
 * section and the reverse byEntry index. The lookups only read that table. fieldValueText and
 * fieldShownText format a record's bytes at a field's offset. storeFieldText applies the form's
 * own checks (editable, NUL, empty, list membership, address syntax) before applyFieldRule parses
 * the text and writes the storage.
 */
#include "app/field_model.h"

#include "schema/entry_table.h"
#include "schema/path.h"
#include "xml/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vorn {

namespace {

// Used only by fieldShownText, and only for a non-empty secret; an empty secret stays empty, so a
// listing still shows that no value is set.
constexpr const char* kMask = "********";

// PromptMode is chosen for the first profile only; the other profiles show theirs.
bool shownNotEdited(const std::string& path, const SchemaElement* e) {
    // Display strings and warnings only carry text for the form, so they are never editable.
    if (e->dataType == eXML_DATA_TYPE_DISPLAY_STRING || e->dataType == eXML_DATA_TYPE_WARNING) {
        return true;
    }
    // Only PromptMode under a profile other than Profile1 matches.
    // "ProfileSettings/Profile10/WLANSettings/PromptMode" starts with "ProfileSettings/Profile1"
    // but not with "ProfileSettings/Profile1/", so it is shown only as well.
    return path.starts_with("ProfileSettings/Profile") &&
           path.ends_with("/WLANSettings/PromptMode") &&
           !path.starts_with("ProfileSettings/Profile1/");
}

std::string numberText(double v) {
    char buf[64];
    // %.15g keeps at most 15 significant digits, so 7.9 prints as "7.9" rather than its binary
    // tail, and 65535 prints with no decimals.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// The order of the kind tests decides overlaps: a warning is a Heading before anything else, and a
// SIMPLE element whose effective type is decimal becomes Decimal with the simple type's bounds
// rather than a List.
Field describe(const FieldPath& fp) {
    const SchemaElement* e = fp.location.element;
    const Schema& schema = kBuiltinSchema;
    Field f;
    f.path = fp.path;
    f.displayName = tagName(e);
    f.element = e;
    f.offset = fp.location.offset;
    f.type = effectiveType(e, schema.simpleTypes);
    f.unit = e->unit != nullptr ? e->unit : "";
    f.decimal = isDecimalType(f.type);
    f.secret = e->dataType == eXML_DATA_TYPE_PASSWORD;
    f.editable = !shownNotEdited(f.path, e);
    if (isTextType(f.type)) {
        // textCapacity counts the terminating NUL, so a capacity of 33 gives 32 characters; a
        // capacity of 0 or less is clamped to 0.
        f.capacity = std::max(0, textCapacity(e) - 1);
    }
    if (e->dataType == eXML_DATA_TYPE_WARNING) {
        f.kind = FieldKind::Heading;
    } else if (f.type == eXML_DATA_TYPE_IPADDRESS) {
        f.kind = FieldKind::Address;
    } else if (f.decimal) {
        f.kind = FieldKind::Decimal;
        if (e->dataType == eXML_DATA_TYPE_SIMPLE) {
            const SimpleType& st = schema.simpleTypes[e->typeIndex];
            f.hasRange = true;
            f.minValue = st.minValue;
            f.maxValue = st.maxValue;
        }
    } else if (e->dataType == eXML_DATA_TYPE_SIMPLE) {
        // The form offers a list: the enumeration, or every whole number of the range.
        f.kind = FieldKind::List;
        const SimpleType& st = schema.simpleTypes[e->typeIndex];
        if (st.enumCount > 0) {
            for (int i = 0; i < st.enumCount; ++i) {
                f.allowed.emplace_back(schema.enums[st.enumFirst + i].text);
            }
        } else {
            f.hasRange = true;
            f.minValue = st.minValue;
            f.maxValue = st.maxValue;
            // One entry per whole number: a range of 0 to 7 offers "0" through "7", each written
            // without decimals.
            for (double v = st.minValue; v <= st.maxValue; v += 1) {
                f.allowed.push_back(std::to_string(static_cast<long long>(v)));
            }
        }
    } else if (isTextType(f.type)) {
        f.kind = FieldKind::Text;
    } else {
        f.kind = FieldKind::Number;
        f.ranges = wholeNumberRanges(f.type); // none for HEX: shown and written, no rule
        f.hasRange = !f.ranges.empty();
        if (f.hasRange) {
            // The bounds come from the first and last range, so for IPPORT they are 514 and 65535
            // even though 515 to 1023 are refused; allowedText therefore lists the ranges
            // themselves.
            f.minValue = static_cast<double>(f.ranges.front().low);
            f.maxValue = static_cast<double>(f.ranges.back().high);
        }
    }
    return f;
}

struct Model {
    std::vector<Field> fields;
    // Has exactly as many slots as the entry table has rows.
    std::vector<int> byEntry; // entry -> index in fields, or -1
};

const Model& model() {
    // A function-local static is built on the first call, once, even if several threads call at
    // once; every accessor below goes through here.
    static const Model m = [] {
        Model built;
        for (const FieldPath& fp : listFieldPaths(kBuiltinSchema)) {
            built.fields.push_back(describe(fp));
        }
        auto table = std::make_unique<ElementEntryTable>();
        buildEntryTable(*table, kBuiltinSchema, nullptr, nullptr, nullptr, nullptr);
        built.byEntry.assign(static_cast<std::size_t>(table->count), -1);
        for (Field& f : built.fields) {
            // The same element appears under several profiles at different offsets, so both
            // element and offset must match. A field with no matching row keeps entry and section
            // at -1.
            for (int i = 0; i < table->count; ++i) {
                const ElementEntry& entry = table->entries[i];
                if (entry.element == f.element && entry.offset == static_cast<int32_t>(f.offset)) {
                    f.entry = i;
                    f.section = entry.parent;
                    built.byEntry[static_cast<std::size_t>(i)] =
                        static_cast<int>(&f - built.fields.data());
                    break;
                }
            }
        }
        return built;
    }();
    return m;
}

} // namespace

std::string Field::allowedText() const {
    switch (kind) {
    case FieldKind::Text:
        if (type == eXML_DATA_TYPE_WAVELINK_CUSTOMNAME) {
            return "at most " + std::to_string(capacity) + " letters or digits";
        }
        return "at most " + std::to_string(capacity) + " characters";
    case FieldKind::List: {
        std::string all;
        for (const std::string& item : allowed) {
            all += (all.empty() ? "" : ", ") + item;
        }
        return "one of: " + all;
    }
    case FieldKind::Address:
        return "an address a.b.c.d whose first number is not 0, or empty for none";
    case FieldKind::Number:
    case FieldKind::Decimal: {
        if (!hasRange) {
            return decimal ? "a decimal number" : "a number";
        }
        // Decimals and List ranges keep no ranges, so their bounds print as one span, for example
        // "0 to 7.9".
        if (ranges.empty()) {
            return numberText(minValue) + " to " + numberText(maxValue);
        }
        std::string all;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const WholeRange& r = ranges[i];
            all += i == 0 ? "" : ", or ";
            // For IPPORT the ranges {514,514} and {1024,65535} read "514, or 1024 to 65535".
            all += r.low == r.high ? std::to_string(r.low)
                                   : std::to_string(r.low) + " to " + std::to_string(r.high);
        }
        return all;
    }
    case FieldKind::Heading:
        break;
    }
    // Only a Heading reaches this line.
    return "nothing: the setting is shown, not edited";
}

const std::vector<Field>& allFields() {
    return model().fields;
}

std::vector<const Field*> fieldsUnder(std::string_view prefix) {
    std::vector<const Field*> out;
    for (const Field& f : allFields()) {
        std::string_view p = f.path;
        if (prefix.empty() || p == prefix ||
            (p.size() > prefix.size() && p.starts_with(prefix) && p[prefix.size()] == '/')) {
            out.push_back(&f);
        }
    }
    return out;
}

const Field* findField(std::string_view path) {
    for (const Field& f : allFields()) {
        if (f.path == path) {
            return &f;
        }
    }
    return nullptr;
}

const Field* fieldAtEntry(int entry) {
    const Model& m = model();
    // Negative and too-large rows give null instead of indexing past the table.
    if (entry < 0 || static_cast<std::size_t>(entry) >= m.byEntry.size()) {
        return nullptr;
    }
    int i = m.byEntry[static_cast<std::size_t>(entry)];
    return i < 0 ? nullptr : &m.fields[static_cast<std::size_t>(i)];
}

std::string fieldValueText(const Field& field, const unsigned char* storage) {
    if (isTextType(field.type)) {
        const char* text = reinterpret_cast<const char*>(storage);
        // strnlen stops at capacity, so a text that fills its storage with no NUL is cut there
        // rather than read beyond.
        return std::string(text, strnlen(text, static_cast<std::size_t>(field.capacity)));
    }
    std::string out;
    // Non-text values use the writer's own formatting, so get prints exactly what a written
    // document holds.
    formatValue(out, kBuiltinSchema, field.element, storage);
    return out;
}

std::string fieldValueText(const Field& field, const ConfigurationRecord& record) {
    return fieldValueText(field, record.bytes + field.offset);
}

std::string fieldShownText(const Field& field, const ConfigurationRecord& record) {
    std::string text = fieldValueText(field, record);
    return field.secret && !text.empty() ? kMask : text;
}

bool parseAddressText(std::string_view text, IpOctets* out) {
    IpOctets a{};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') {
                return false;
            }
            ++at;
        }
        unsigned v = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) {
            return false;
        }
        a.o[i] = static_cast<unsigned char>(v);
    }
    if (at != text.size()) {
        return false;
    }
    *out = a;
    return true;
}

Status storeFieldText(const Field& field, unsigned char* storage, std::string_view text,
                      std::string* formMessage) {
    // When saysLimit is true the message already states the limit, so " (allowed: …)" is not
    // appended; formMessage always gets the bare message.
    auto refuse = [&](const std::string& form, bool saysLimit) {
        if (formMessage != nullptr) {
            *formMessage = form;
        }
        return Status(Fault::Invalid,
                      saysLimit ? form : form + " (allowed: " + field.allowedText() + ")");
    };
    if (!field.editable) {
        return refuse(field.path + ": this setting is shown, not edited", true);
    }
    // applyFieldRule takes a C string, so a NUL would cut the text and store something other than
    // what was typed.
    if (text.find('\0') != std::string_view::npos) {
        return refuse(field.displayName + ": the value holds a NUL byte", false);
    }
    // A nonzero minOccurs marks the setting as required. An optional one goes on with an empty
    // text, which an address reads as none.
    if (field.element->minOccurs != 0 && text.empty()) {
        return refuse(field.displayName + " must not be empty!", false);
    }
    std::string value(text);
    if (field.kind == FieldKind::List &&
        std::find(field.allowed.begin(), field.allowed.end(), value) == field.allowed.end()) {
        // A value the list does not offer is accepted only if it equals the current text, and then
        // nothing is written.
        if (value == fieldValueText(field, storage)) {
            return Status::ok(); // the value it holds, kept as it is
        }
        return refuse(field.displayName + ": \"" + value + "\" is not " + field.allowedText(),
                      true);
    }
    std::string message;
    bool saysLimit = false;
    bool ok;
    if (field.kind == FieldKind::Address) {
        IpOctets octets{};
        // An empty text skips parsing and passes null octets, which the rule stores as 0, the
        // absent address.
        if (!value.empty() && !parseAddressText(value, &octets)) {
            return refuse(field.displayName + ": \"" + value + "\" is not an address a.b.c.d",
                          true);
        }
        ok = applyFieldRule(field.type, field.element, field.displayName.c_str(), storage, "",
                            value.empty() ? nullptr : &octets, &message, &saysLimit);
    } else {
        ok = applyFieldRule(field.type, field.element, field.displayName.c_str(), storage,
                            value.c_str(), nullptr, &message, &saysLimit);
    }
    return ok ? Status::ok() : refuse(message, saysLimit);
}

Status storeFieldText(const Field& field, ConfigurationRecord* record, std::string_view text,
                      std::string* formMessage) {
    return storeFieldText(field, record->bytes + field.offset, text, formMessage);
}

} // namespace vorn

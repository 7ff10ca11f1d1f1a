/*
 * Maps '/'-separated tag paths to element locations in the record, and lists every field with its
 * path. Both walks start at the root complex type's list and follow COMPLEX elements into their
 * complex types by name. Each adds the element's offset to a running base. Tags come from tagName,
 * so a non-empty xname wins over name.
 */
#include "schema/path.h"

namespace {

void collect(const Schema& schema, const SchemaElement* list, const std::string& prefix,
             std::size_t base, std::vector<FieldPath>& out) {
    for (const SchemaElement* e = list; !isEndRecord(e); ++e) {
        for (int32_t k = 0; k < e->maxOccurs; ++k) {
            // Occurrence k adds k*size. Every row of the built-in tables has maxOccurs 1, so only
            // k 0 runs there.
            std::size_t at = base + static_cast<std::size_t>(e->offset) +
                             static_cast<std::size_t>(k) * static_cast<std::size_t>(e->size);
            std::string path = prefix.empty() ? tagName(e) : prefix + "/" + tagName(e);
            if (e->dataType == eXML_DATA_TYPE_COMPLEX) {
                // A section whose complex type is missing adds no paths, and the walk goes on.
                int ct = findComplexType(schema.complexTypes, e->name);
                if (ct >= 0) {
                    collect(schema, schema.complexTypes[ct].elements, path, at, out);
                }
            } else {
                out.push_back({path, {e, at}});
            }
        }
    }
}

} // namespace

bool findElementPath(const Schema& schema, std::string_view path, ElementLocation* out) {
    const SchemaElement* list = schema.complexTypes[kRootComplexType].elements;
    std::size_t base = 0;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view step = path.substr(0, slash);
        // Splits off the first step. A trailing '/' leaves an empty remainder, so "version/"
        // resolves like "version".
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        const SchemaElement* found = nullptr;
        // Duplicate tags in one list resolve to the first row.
        for (const SchemaElement* e = list; list != nullptr && !isEndRecord(e); ++e) {
            if (step == tagName(e)) {
                found = e;
                break;
            }
        }
        if (found == nullptr) {
            return false;
        }
        // Offsets add up: ProfileSettings/Profile2/WLANSettings/SSID gives 0 + 2432 + 80 + 0 =
        // 2512.
        base += static_cast<std::size_t>(found->offset);
        if (path.empty()) {
            out->element = found;
            out->offset = base;
            return true;
        }
        if (found->dataType != eXML_DATA_TYPE_COMPLEX) {
            return false;
        }
        int ct = findComplexType(schema.complexTypes, found->name);
        if (ct < 0) {
            return false;
        }
        list = schema.complexTypes[ct].elements;
    }
    // Reached only when the path is empty from the start.
    return false;
}

std::vector<FieldPath> listFieldPaths(const Schema& schema) {
    std::vector<FieldPath> out;
    collect(schema, schema.complexTypes[kRootComplexType].elements, "", 0, out);
    return out;
}

// Addressing one element of the record by its '/'-separated tags below the root, for example
// "ProfileSettings/Profile1/WLANSettings/SSID" or "version".
// Threading: pure functions over the constant tables; any thread.
#pragma once

#include "schema/schema.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ElementLocation {
    const SchemaElement* element = nullptr; // the element the path names
    std::size_t offset = 0;                 // its storage from the start of the record
};

// Resolves a path with the given schema; false when a step names no element.
bool findElementPath(const Schema& schema, std::string_view path, ElementLocation* out);

// Every field (non-COMPLEX element) of the schema with its path, in document order.
struct FieldPath {
    std::string path;
    ElementLocation location;
};
std::vector<FieldPath> listFieldPaths(const Schema& schema);

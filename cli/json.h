// JSON text for the tool's machine-readable output. Output is valid UTF-8 whatever bytes it
// is given: record and list bytes are ISO-8859-1 and become U+0000..U+00FF.
#pragma once

#include <string>
#include <string_view>

namespace vorn::cli {

// A JSON string of ISO-8859-1 text (record values, list bytes, messages quoting them).
std::string jsonLatin1(std::string_view text);

// A JSON string of text given to the tool (file names): kept as it is when it is UTF-8, else
// read as ISO-8859-1.
std::string jsonName(std::string_view text);

} // namespace vorn::cli

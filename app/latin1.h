// Text typed by a user reaches the record as ISO-8859-1, one byte per character. The window and
// the command-line tool convert with the same function, so a password typed in one front end
// opens the document in the other.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

// UTF-8 text as ISO-8859-1. False when the text is not valid UTF-8 or holds a character beyond
// U+00FF; `out` then holds '?' for each such character (what the window makes of it).
bool latin1FromUtf8(std::string_view utf8, std::string* out);

// ISO-8859-1 text as UTF-8 (for showing record text on a UTF-8 terminal).
std::string utf8FromLatin1(std::string_view latin1);

} // namespace vorn

// The byte codecs of the three stored forms: bytes in, bytes or a result out. No files, no
// paths, no messages to the user: callers above decide what to show.
//
//   frame     CRC-framed record: "2GF-", CRC-32, length (little-endian), then the XML text
//   export    the form the phones load: a wrapped content key and the encrypted frame
//   document  the password-protected form: a length and the frame encrypted under the password
// Threading: no shared state; any thread.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorn::codec {

using Bytes = std::vector<unsigned char>;

Bytes frame(std::string_view xml);
// The text of a frame whose magic, CRC and length check out.
Result<std::string> unframe(const unsigned char* bytes, std::size_t length);

Result<Bytes> encodeExport(std::string_view xml);
Result<std::string> decodeExport(const unsigned char* bytes, std::size_t length);

// An empty password is refused: an empty password means "plain file" to every reader.
Result<Bytes> encodeDocument(std::string_view xml, std::string_view password);
Result<std::string> decodeDocument(const unsigned char* bytes, std::size_t length,
                                   std::string_view password);

} // namespace vorn::codec

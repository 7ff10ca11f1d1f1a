// The CRC-framed record (magic "2GF-", CRC-32, length, XML text; little-endian fields) and the
// transforms between plain XML and the two encrypted file kinds.
// Threading: no shared state; any thread.
#pragma once

#include "base/stored_kind.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kRecordMagic = 0x2D464732; // "2GF-" read little-endian
constexpr std::size_t kFrameHeaderSize = 12;

// CRC-32/BZIP2: polynomial 0x04C11DB7, not reflected, initial value 0xFFFFFFFF, final
// inversion. crc32Update runs the update without the inversion.
uint32_t crc32Update(uint32_t crc, const unsigned char* bytes, std::size_t count);
uint32_t crc32(const unsigned char* bytes, std::size_t count);
// Long inputs use carry-less multiplication where the processor has it (Fastest); Tables runs
// the table paths alone, so both can be checked against each other.
enum class CrcPath { Fastest, Tables };
uint32_t crc32UpdateBy(CrcPath path, uint32_t crc, const unsigned char* bytes, std::size_t count);

// The checks of a decrypted record: on Ok the text is plain[12 .. 12 + length).
enum class FrameCheck { Ok, Short, BadMagic, HeaderOnly, BadCrc, BadLength };
FrameCheck checkFrame(const unsigned char* plain, std::size_t plainLength, std::size_t* length);

// In-memory forms, byte-identical to the file forms.
std::vector<unsigned char> frameRecord(const char* text, std::size_t length);
// Export-file bytes for an XML text (what EncryptConfigData writes for a file holding it).
int makeExportFile(const std::string& xml, std::vector<unsigned char>* out);
int makeExportFile(const char* xml, std::size_t length, std::vector<unsigned char>* out);
// Document-file bytes for an XML text under a password (what EncryptConfigFile leaves).
int makeDocumentFile(const std::string& xml, const char* password, std::vector<unsigned char>* out);
int makeDocumentFile(const char* xml, std::size_t length, const char* password,
                     std::vector<unsigned char>* out);
// The XML text inside document-file bytes (the checks of DecryptConfigFile, without its
// diagnostic lines); -1 when it does not decrypt or check.
int readDocumentFile(const unsigned char* bytes, std::size_t length, const char* password,
                     std::string* xml);
// The XML text inside export-file bytes; -1 when malformed, not decryptable or not checked.
int readExportFile(const unsigned char* bytes, std::size_t length, std::string* xml);

// What a file holds, told from its bytes: an export file (two big-endian length-prefixed blocks,
// the first 48 bytes long), a document file (a little-endian length and that many bytes of
// ciphertext, a multiple of 16), plain XML (a '<' with no control byte but tab, CR and LF before
// it, after an optional UTF-8 byte-order mark: text before the first tag reads as plain XML, as
// the window's open reads it), or Damaged: an export file's or a document's start whose lengths
// do not check out (cut short, or bytes added). Anything else is Unknown.
StoredFileKind classifyStoredFile(const unsigned char* bytes, std::size_t length);

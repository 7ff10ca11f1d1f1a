// The CRC-framed record (magic "2GF-", CRC-32, length, XML text; little-endian fields) and the
// transforms between plain XML and the two encrypted file kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr uint32_t kRecordMagic = 0x2D464732; // "2GF-" read little-endian
constexpr std::size_t kFrameHeaderSize = 12;

// CRC-32/BZIP2: polynomial 0x04C11DB7, not reflected, initial value 0xFFFFFFFF, final
// inversion. crc32Update runs the update without the inversion.
uint32_t crc32Update(uint32_t crc, const unsigned char* bytes, std::size_t count);
uint32_t crc32(const unsigned char* bytes, std::size_t count);
// Long inputs use carry-less multiplication where the processor has it; tests turn it off to
// check the table paths too.
void allowCarrylessCrc(bool allowed);
// CRC-32 and size of a whole file; 0 and 0 when it cannot be opened or is empty.
uint32_t fileCrc32(const char* path, std::size_t* count);
bool makeCrcFile(const char* inputPath, const char* companionPath);

// Plain XML file to export file, through the companion file "<input>.crc". 0, or -1 after the
// message "EncryptConfigData failed\n".
int EncryptConfigData(const char* inputPath, const char* outputPath);
// The plain XML held in an open document stream becomes a document file, in place.
// 0; -1 null stream; -2 empty content; -3 out of memory; -4 content not read; -5 encryption or
// write failed.
int EncryptConfigFile(FILE* stream, const char* password);
// Reads a document file: 0 with the XML text in dest (NUL-terminated) and its length; -1 on
// every failure. The text must fit dest with one byte to spare.
int DecryptConfigFile(FILE* stream, const char* password, char* dest, std::size_t destCapacity,
                      std::size_t* outLength);

// In-memory forms, byte-identical to the file forms.
std::vector<unsigned char> frameRecord(const char* text, std::size_t length);
// Export-file bytes for an XML text (what EncryptConfigData writes for a file holding it).
int makeExportFile(const std::string& xml, std::vector<unsigned char>* out);
int makeExportFile(const char* xml, std::size_t length, std::vector<unsigned char>* out);
// Document-file bytes for an XML text under a password (what EncryptConfigFile leaves).
int makeDocumentFile(const std::string& xml, const char* password, std::vector<unsigned char>* out);
// The XML text inside document-file bytes (the checks of DecryptConfigFile, without its
// diagnostic lines); -1 when it does not decrypt or check.
int readDocumentFile(const unsigned char* bytes, std::size_t length, const char* password,
                     std::string* xml);
// The XML text inside export-file bytes; -1 when malformed, not decryptable or not checked.
int readExportFile(const unsigned char* bytes, std::size_t length, std::string* xml);

// What a file holds, told from its bytes: an export file (two big-endian length-prefixed blocks,
// the first 48 bytes long), a document file (a little-endian length and that many bytes of
// ciphertext, a multiple of 16) or plain XML (any other bytes holding a '<': the window's open
// reads text before the first tag as plain XML too).
enum class StoredFileKind { Unknown, Plain, Document, Export };
StoredFileKind classifyStoredFile(const unsigned char* bytes, std::size_t length);

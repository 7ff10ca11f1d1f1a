// The file forms of the secure store: paths and open streams in, the byte codecs of store/
// underneath. Result codes as the functions have always returned them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// CRC-32 and size of a whole file; 0 and 0 when it cannot be opened or is empty.
uint32_t fileCrc32(const char* path, std::size_t* count);
bool makeCrcFile(const char* inputPath, const char* companionPath);

// Plain XML file to export file, framed and encrypted in memory (no plain file beside the
// input). 0, or -1 after the message "EncryptConfigData failed\n".
int EncryptConfigData(const char* inputPath, const char* outputPath);
// The plain XML held in an open document stream becomes a document file, in place.
// 0; -1 null stream; -2 empty content; -3 out of memory; -4 content not read; -5 encryption or
// write failed.
int EncryptConfigFile(FILE* stream, const char* password);
// Reads a document file: 0 with the XML text in dest (NUL-terminated) and its length; -1 on
// every failure. The text must fit dest with one byte to spare.
int DecryptConfigFile(FILE* stream, const char* password, char* dest, std::size_t destCapacity,
                      std::size_t* outLength);

int loadFile(const char* path, unsigned char** out, std::size_t* outLength);
int writeEncBlocksToFile(const char* path, const unsigned char* block1, std::size_t length1,
                         const unsigned char* block2, std::size_t length2);
int writeEncCfgToFile(const char* inputPath, const char* outputPath);
int writeEncXmlToFileFp(FILE* stream, const unsigned char* cipher, std::size_t length);
int readEncXmlFromFileFp(FILE* stream, unsigned char** out, std::size_t* outLength);
// Takes ownership of `plain` and releases it on every path.
int writeEncCfgToFp(FILE* stream, unsigned char* plain, std::size_t length, const char* password);
int readEncCfgFromFp(FILE* stream, unsigned char** out, std::size_t* outLength,
                     const char* password);

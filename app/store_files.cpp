// The file forms of the secure store: the named functions that read and write export and
// document files through paths and open streams. Each is a thin adapter over the byte codecs
// of store/; the failures they show the user go through the port.
#include "app/store_files.h"

#include "port/user_interaction.h"
#include "store/bytes.h"
#include "store/cipher.h"
#include "store/transform.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bytes;

namespace {

// Creates a write-only, close-on-exec file with mode 0600 (narrowed by the umask); the mode
// applies only when open creates the file. If fdopen fails, the descriptor is closed and null is
// returned.
FILE* createPrivateFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
    }
    return f;
}

// Shows the text through the user-interaction port with an OK button, no caption and no icon.
void showFailure(const char* text) {
    userInteraction().showMessage(text, "", MsgButtons::Ok, MsgIcon::None, MsgOwner::None);
}

} // namespace

// Reads the whole file into a storeAlloc buffer that the caller frees with releaseBuffer. The size
// comes from fstat, and a failed fstat or an empty file leaves it 0. Returns -1 when the file does
// not open, -2 when allocation fails, and -3 when fewer bytes than that size are read.
int loadFile(const char* path, unsigned char** out, std::size_t* outLength) {
    *out = nullptr;
    *outLength = 0;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        debugLog("fopen %s failed\n", path);
        return -1;
    }
    struct stat st {};
    std::size_t size = 0;
    if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0) {
        size = static_cast<std::size_t>(st.st_size);
    }
    auto* buffer = static_cast<unsigned char*>(storeAlloc(size));
    if (buffer == nullptr) {
        std::fclose(f);
        return -2;
    }
    if (std::fread(buffer, 1, size, f) != size) {
        debugLog("fread %s failed\n", path);
        releaseBuffer(buffer, size);
        std::fclose(f);
        return -3;
    }
    std::fclose(f);
    *out = buffer;
    *outLength = size;
    return 0;
}

// Removing the old file first makes createPrivateFile create it afresh, so its 0600 mode holds
// even where a file with wider permissions stood.
int writeEncBlocksToFile(const char* path, const unsigned char* block1, std::size_t length1,
                         const unsigned char* block2, std::size_t length2) {
    ::unlink(path);
    FILE* f = createPrivateFile(path);
    if (f == nullptr) {
        debugLog("fopen %s failed\n", path);
        return -1;
    }
    // Layout written: big-endian length1, block1, big-endian length2, block2.
    unsigned char len1[4];
    unsigned char len2[4];
    putBigEndian(len1, static_cast<uint32_t>(length1));
    putBigEndian(len2, static_cast<uint32_t>(length2));
    const struct {
        const unsigned char* data;
        std::size_t length;
    } parts[] = {{len1, 4}, {block1, length1}, {len2, 4}, {block2, length2}};
    // Each part's failure has its own code: the first length gives -2, block1 -3, the second
    // length -4 and block2 -5. code is decremented after every part, whether written or empty.
    // Flush, fsync or close failures also give -5.
    int code = -2;
    for (const auto& part : parts) {
        if (part.length > 0 && std::fwrite(part.data, 1, part.length, f) != part.length) {
            debugLog("fwrite %s failed\n", path);
            std::fclose(f);
            ::unlink(path); // a cut export file is no use to a phone
            return code;
        }
        --code;
    }
    // A full disk often shows only when the buffer is flushed.
    if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) {
        debugLog("fwrite %s failed\n", path);
        std::fclose(f);
        ::unlink(path);
        return -5;
    }
    if (std::fclose(f) != 0) {
        debugLog("fwrite %s failed\n", path);
        ::unlink(path);
        return -5;
    }
    return 0;
}

namespace {

// The export file of a framed plaintext, written to outputPath: writeEncCfgToFile's result codes.
int writeExportOf(const unsigned char* input, std::size_t inputLength, const char* outputPath) {
    // As read here, makeExportBytes returns a big-endian length k, k bytes of block1, four more
    // bytes, then block2. Example: k 16 and fileLength 100 put block1 at bytes 4-19 and block2 at
    // byte 24, 76 bytes long. Codes from makeExportBytes pass through, and a write failure gives
    // 6.
    unsigned char* file = nullptr;
    std::size_t fileLength = 0;
    int rc = makeExportBytes(input, inputLength, &file, &fileLength);
    if (rc != 0) {
        return rc;
    }
    uint32_t k = getBigEndian(file);
    if (writeEncBlocksToFile(outputPath, file + 4, k, file + 8 + k, fileLength - 8 - k) != 0) {
        debugLog("writeEncCfgToFile %s failed\n", outputPath);
        releaseBuffer(file, fileLength);
        return 6;
    }
    debugLog("writeEncCfgToFile (%s) done\n", outputPath);
    releaseBuffer(file, fileLength);
    return 0;
}

} // namespace

// Returns 1 when the input cannot be loaded, otherwise writeExportOf's code. The input buffer is
// released either way.
int writeEncCfgToFile(const char* inputPath, const char* outputPath) {
    unsigned char* input = nullptr;
    std::size_t inputLength = 0;
    if (loadFile(inputPath, &input, &inputLength) != 0) {
        debugLog("loadFile %s failed\n", inputPath);
        return 1;
    }
    debugLog(" loadFile (%s) done\n", inputPath);
    int rc = writeExportOf(input, inputLength, outputPath);
    releaseBuffer(input, inputLength);
    return rc;
}

// Writes from the start of the stream: a 4-byte little-endian length (unlike the big-endian export
// lengths), then the ciphertext. Returns -1 for a null stream, and -4 or -5 for a short write of
// the length or of the ciphertext.
int writeEncXmlToFileFp(FILE* stream, const unsigned char* cipher, std::size_t length) {
    if (stream == nullptr) {
        debugLog("writeEncXmlToFileFp: Invalid file point   failed\n");
        return -1;
    }
    std::rewind(stream);
    unsigned char len[4];
    putLittleEndian(len, static_cast<uint32_t>(length));
    if (std::fwrite(len, 1, 4, stream) != 4) {
        debugLog("writeEncXmlToFileFp:fwrite %d failed\n", errno);
        return -4;
    }
    if (length > 0 && std::fwrite(cipher, 1, length, stream) != length) {
        debugLog("writeEncXmlToFileFp:fwrite ciphertext %d failed\n", errno);
        return -5;
    }
    return 0;
}

int readEncXmlFromFileFp(FILE* stream, unsigned char** out, std::size_t* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (stream == nullptr) {
        debugLog("readEncXmlFromFileFp: Invalid file point   failed\n");
        return -1;
    }
    std::rewind(stream);
    unsigned char len[4];
    if (std::fread(len, 1, 4, stream) != 4) {
        debugLog("readEncXmlFromFileFp:fread length failed\n");
        return -4;
    }
    // A length past the file's end is refused before allocation, so a damaged header cannot ask
    // for a huge buffer. Example: a 100-byte file allows n up to 96. The st_size < 4 test keeps
    // the subtraction from wrapping.
    std::size_t n = getLittleEndian(len);
    // Compare the length with what the file really holds before allocating anything.
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0 || st.st_size < 4 ||
        n > static_cast<std::size_t>(st.st_size) - 4) {
        debugLog("readEncXmlFromFileFp:fread ciphertext failed\n");
        return -6;
    }
    auto* buffer = static_cast<unsigned char*>(storeAlloc(n));
    if (buffer == nullptr) {
        debugLog("readEncXmlFromFileFp:malloc failed\n");
        return -5;
    }
    // On success the caller owns *out and frees it with releaseBuffer.
    if (std::fread(buffer, 1, n, stream) != n) {
        debugLog("readEncXmlFromFileFp:fread ciphertext failed\n");
        releaseBuffer(buffer, n);
        return -6;
    }
    *out = buffer;
    *outLength = n;
    return 0;
}

// Takes ownership of plain: it is released on every path, so callers must not free it afterwards.
// Returns 2 when no key comes from the password, 3 when encryption fails and 6 when writing fails.
// The key is wiped in each case.
int writeEncCfgToFp(FILE* stream, unsigned char* plain, std::size_t length, const char* password) {
    unsigned char key[kPasswordKeySize];
    int keyLength = 0;
    if (getKeyFromPassword(password, key, &keyLength) != 0) {
        debugLog("getKeyFromPassword failed\n");
        releaseBuffer(plain, length);
        OPENSSL_cleanse(key, sizeof key);
        return 2;
    }
    debugLog("getKeyFromPassword done\n");
    unsigned char* cipher = nullptr;
    std::size_t cipherLength = 0;
    int rc = encrypt_data(plain, length, key, 32, &cipher, &cipherLength);
    OPENSSL_cleanse(key, sizeof key);
    releaseBuffer(plain, length);
    if (rc != 0) {
        debugLog("encrypt_data failed\n");
        return 3;
    }
    debugLog("encrypt_data done\n");
    if (writeEncXmlToFileFp(stream, cipher, cipherLength) != 0) {
        debugLog("writeEncXmlToFileFp  failed\n");
        releaseBuffer(cipher, cipherLength);
        return 6;
    }
    debugLog("writeEncCfgToFp  done\n");
    releaseBuffer(cipher, cipherLength);
    return 0;
}

// Returns 2 when no key comes from the password, -1 when the stored ciphertext cannot be read and
// -2 when decryption fails. On success *out holds the plaintext for the caller to release.
int readEncCfgFromFp(FILE* stream, unsigned char** out, std::size_t* outLength,
                     const char* password) {
    *out = nullptr;
    *outLength = 0;
    unsigned char key[kPasswordKeySize];
    int keyLength = 0;
    if (getKeyFromPassword(password, key, &keyLength) != 0) {
        debugLog("getKeyFromPassword failed\n");
        OPENSSL_cleanse(key, sizeof key);
        return 2;
    }
    debugLog("getKeyFromPassword done\n");
    unsigned char* cipher = nullptr;
    std::size_t cipherLength = 0;
    if (readEncXmlFromFileFp(stream, &cipher, &cipherLength) != 0) {
        debugLog("readEncXmlFromFileFp failed\n");
        OPENSSL_cleanse(key, sizeof key);
        return -1;
    }
    int rc = decrypt_data(cipher, cipherLength, key, 32, out, outLength);
    OPENSSL_cleanse(key, sizeof key);
    releaseBuffer(cipher, cipherLength);
    if (rc != 0) {
        debugLog("decrypt_data failed\n");
        return -2;
    }
    debugLog("decrypt_data done\n");
    return 0;
}

// Starts the CRC at 0xFFFFFFFF and inverts the result. A file that does not open and an empty file
// both return 0 with count 0, so the value alone does not tell them apart.
uint32_t fileCrc32(const char* path, std::size_t* count) {
    *count = 0;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return 0;
    }
    uint32_t crc = 0xFFFFFFFFu;
    unsigned char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        crc = crc32Update(crc, chunk, n);
        *count += n;
    }
    std::fclose(f);
    return *count == 0 ? 0 : ~crc;
}

bool makeCrcFile(const char* inputPath, const char* companionPath) {
    std::size_t count = 0;
    uint32_t crc = fileCrc32(inputPath, &count);
    FILE* in = std::fopen(inputPath, "rb");
    if (in == nullptr) {
        debugLog("Unable to open file: %s\n", inputPath);
        return false;
    }
    FILE* out = std::fopen(companionPath, "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    // The header holds the record magic, the CRC and the byte count, each little-endian. Exactly
    // count bytes follow, so bytes added to the file after counting are not copied.
    unsigned char header[kFrameHeaderSize];
    putLittleEndian(header, kRecordMagic);
    putLittleEndian(header + 4, crc);
    putLittleEndian(header + 8, static_cast<uint32_t>(count));
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    unsigned char chunk[256];
    std::size_t copied = 0;
    while (ok && copied < count) {
        std::size_t want = count - copied < sizeof chunk ? count - copied : sizeof chunk;
        std::size_t n = std::fread(chunk, 1, want, in);
        if (n == 0) {
            ok = false; // the file shrank since it was counted
            break;
        }
        ok = std::fwrite(chunk, 1, n, out) == n;
        copied += n;
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    // fflush runs before ok is tested, so the output is flushed and closed even after an earlier
    // failure.
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    std::fclose(in);
    return ok;
}

// The record is framed in memory: no plain copy of the text ever reaches the disk beside the
// input (it used to pass through a companion file "<input>.crc").
int EncryptConfigData(const char* inputPath, const char* outputPath) {
    // The probe open only separates a missing input, logged as unable to open, from other
    // failures. Every failure shows the same message and returns -1.
    unsigned char* input = nullptr;
    std::size_t inputLength = 0;
    FILE* probe = inputPath != nullptr ? std::fopen(inputPath, "rb") : nullptr;
    if (probe == nullptr) {
        debugLog("Unable to open file: %s\n", inputPath != nullptr ? inputPath : "");
        showFailure("EncryptConfigData failed\n");
        return -1;
    }
    std::fclose(probe);
    if (outputPath == nullptr || loadFile(inputPath, &input, &inputLength) != 0) {
        showFailure("EncryptConfigData failed\n");
        return -1;
    }
    debugLog(" loadFile (%s) done\n", inputPath);
    std::vector<unsigned char> framed =
        frameRecord(reinterpret_cast<const char*>(input), inputLength);
    releaseBuffer(input, inputLength);
    int rc = writeExportOf(framed.data(), framed.size(), outputPath);
    // The framed plaintext is overwritten in memory once the export file is written or has failed.
    OPENSSL_cleanse(framed.data(), framed.size());
    if (rc != 0) {
        showFailure("EncryptConfigData failed\n");
        return -1;
    }
    return 0;
}

// Encrypts the stream's content in place. One pass computes the CRC and byte count, a second reads
// the bytes in behind a frame header, and the encrypted form is then written over the stream from
// its start.
int EncryptConfigFile(FILE* stream, const char* password) {
    if (stream == nullptr) {
        return -1;
    }
    std::rewind(stream);
    uint32_t crc = 0xFFFFFFFFu;
    std::size_t count = 0;
    unsigned char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        crc = crc32Update(crc, chunk, n);
        count += n;
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    // An empty stream is refused with -2. -3 is an allocation failure, -4 a short second read (the
    // stream changed between passes) and -5 an encryption or write failure.
    if (count == 0) {
        return -2;
    }
    std::rewind(stream);
    std::size_t total = count + kFrameHeaderSize;
    auto* buffer = static_cast<unsigned char*>(storeAlloc(total));
    if (buffer == nullptr) {
        return -3;
    }
    putLittleEndian(buffer, kRecordMagic);
    putLittleEndian(buffer + 4, ~crc);
    putLittleEndian(buffer + 8, static_cast<uint32_t>(count));
    if (std::fread(buffer + kFrameHeaderSize, 1, count, stream) != count) {
        showFailure("File Reading Error");
        releaseBuffer(buffer, total);
        return -4;
    }
    std::rewind(stream);
    // buffer passes to writeEncCfgToFp, which releases it on every path.
    if (writeEncCfgToFp(stream, buffer, total, password) != 0) {
        showFailure("EncryptConfigData failed\n");
        return -5;
    }
    return 0;
}

int DecryptConfigFile(FILE* stream, const char* password, char* dest, std::size_t destCapacity,
                      std::size_t* outLength) {
    if (stream == nullptr) {
        return -1;
    }
    unsigned char* plain = nullptr;
    std::size_t plainLength = 0;
    if (readEncCfgFromFp(stream, &plain, &plainLength, password) != 0) {
        debugLog("Decrypting XML file failed");
        return -1;
    }
    std::size_t length = 0;
    FrameCheck check = checkFrame(plain, plainLength, &length);
    // The length must leave room for the terminating NUL: with destCapacity 100, a 99-byte text
    // fits and a 100-byte one is refused as BadLength.
    if (check == FrameCheck::Ok && (dest == nullptr || length + 1 > destCapacity)) {
        check = FrameCheck::BadLength;
    }
    switch (check) {
    case FrameCheck::Ok:
        break;
    case FrameCheck::HeaderOnly:
        releaseBuffer(plain, plainLength);
        return -1;
    case FrameCheck::BadCrc:
        debugLog("CRC not matching to the one in data file");
        releaseBuffer(plain, plainLength);
        return -1;
    default:
        debugLog("Invalid file format");
        releaseBuffer(plain, plainLength);
        return -1;
    }
    // On success the stream is left rewound and dest holds the text, NUL-terminated. Every failure
    // returns -1.
    std::rewind(stream);
    std::memcpy(dest, plain + kFrameHeaderSize, length);
    dest[length] = '\0';
    *outLength = length;
    releaseBuffer(plain, plainLength);
    return 0;
}

/*
 * Runs AES-256-CBC over whole buffers through OpenSSL EVP, derives the password and content keys,
 * and builds and reads the export layout. runCipher does the work behind encrypt_data and
 * decrypt_data. The export path wraps the content key under the passphrase key once per process
 * and puts it in front of the ciphertext; readExportBytes unwraps that key and then decrypts the
 * rest. The malloc buffers it hands out come from storeAlloc, whose per-thread countdown lets a
 * test fail the n-th allocation. Key copies and plaintext copies are wiped with OPENSSL_cleanse
 * before they are freed or go out of scope.
 */
#include "store/cipher.h"

#include "store/bytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace bytes;

namespace {

// Each thread's diagnostic stream (standard output until the thread chooses) and its injected
// allocation fault (0: none).
thread_local FILE* t_debugStream = stdout;
thread_local int t_failAllocAt = 0;

constexpr const char kPassphrase[] = "k7#qp2;zm9xw0vbe4ra1;lt8ny6us3d";

// Lengths EVP accepts: an int, with room for a padding block.
bool cipherLengthFits(std::size_t length) {
    // runCipher casts the length to int for EVP and allocates length + 16, so this bound keeps
    // both the cast and the sum in range.
    return length <= static_cast<std::size_t>(INT_MAX) - 32;
}

// The passphrase key material: the 31 characters and two zero bytes.
void passphraseKey(unsigned char key[kContentKeySize]) {
    std::memset(key, 0, kContentKeySize);
    std::memcpy(key, kPassphrase, sizeof kPassphrase - 1);
}

// One update and one final call over the whole buffer.
int runCipher(bool encrypt, const unsigned char* in, std::size_t length, const unsigned char* key,
              unsigned char** out, std::size_t* outLength) {
    const char* updateLine = encrypt ? "EVP_EncryptUpdate failed\n" : "EVP_DecryptUpdate failed\n";
    const char* finalLine =
        encrypt ? "EVP_EncryptFinal_ex failed\n" : "EVP_DecryptFinal_ex failed\n";
    *out = nullptr;
    *outLength = 0;
    // This check runs before anything is allocated. A null input is allowed only with length 0,
    // and kEmpty then stands in so that EVP still gets a valid pointer.
    if (!cipherLengthFits(length) || (in == nullptr && length > 0)) {
        debugLog("%s", updateLine);
        return -2;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        debugLog("malloc failed\n");
        return -1;
    }
    int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, key + 16)
                     : EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, key + 16);
    if (ok != 1) {
        debugLog("%s", updateLine);
        EVP_CIPHER_CTX_free(ctx);
        return -2;
    }
    // Padding adds 1 to 16 bytes on encryption, and decryption only shrinks the data, so length +
    // 16 always fits the output: 32 plain bytes give 48 cipher bytes.
    std::size_t capacity = length + 16;
    auto* buffer = static_cast<unsigned char*>(storeAlloc(capacity));
    if (buffer == nullptr) {
        debugLog("malloc failed\n");
        EVP_CIPHER_CTX_free(ctx);
        return -1;
    }
    std::memset(buffer, 0, capacity);
    int n1 = 0;
    static const unsigned char kEmpty[1] = {0};
    ok = encrypt ? EVP_EncryptUpdate(ctx, buffer, &n1, in != nullptr ? in : kEmpty,
                                     static_cast<int>(length))
                 : EVP_DecryptUpdate(ctx, buffer, &n1, in != nullptr ? in : kEmpty,
                                     static_cast<int>(length));
    if (ok != 1) {
        debugLog("%s", updateLine);
        // The release covers the full capacity, so any partial output is wiped, not only the bytes
        // EVP reported.
        releaseBuffer(buffer, capacity);
        EVP_CIPHER_CTX_free(ctx);
        return -2;
    }
    int n2 = 0;
    ok = encrypt ? EVP_EncryptFinal_ex(ctx, buffer + n1, &n2)
                 : EVP_DecryptFinal_ex(ctx, buffer + n1, &n2);
    // The context is freed before the result is checked, so the success path and the failure path
    // each drop it exactly once.
    EVP_CIPHER_CTX_free(ctx);
    // On decryption, a wrong key or damaged data usually shows up here as a failed padding check,
    // and the function returns -3.
    if (ok != 1) {
        debugLog("%s", finalLine);
        releaseBuffer(buffer, capacity);
        return -3;
    }
    *out = buffer;
    *outLength = static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2);
    return 0;
}

// Creates (or truncates) a file readable and writable by its owner only.

} // namespace

// The countdown already in force is saved, so a nested seam puts it back when it ends.
StoreAllocationFaults::StoreAllocationFaults(int n) : saved_(t_failAllocAt) {
    t_failAllocAt = n;
}

StoreAllocationFaults::~StoreAllocationFaults() {
    t_failAllocAt = saved_;
}

void* storeAlloc(std::size_t size) {
    // With n = 2, the first call decrements to 1 and allocates, and the second reaches 0 and
    // returns null. The counter then stays at 0, so later calls allocate normally.
    if (t_failAllocAt > 0 && --t_failAllocAt == 0) {
        return nullptr;
    }
    // A zero-size request still gets a non-null block, so callers can treat null as failure only.
    return std::malloc(size == 0 ? 1 : size);
}

void releaseBuffer(unsigned char* buffer, std::size_t length) {
    if (buffer != nullptr) {
        OPENSSL_cleanse(buffer, length);
        std::free(buffer);
    }
}

void setDebugLogStream(FILE* stream) {
    t_debugStream = stream;
}

FILE* debugLogStream() {
    return t_debugStream;
}

int debugLog(const char* format, ...) {
    FILE* sink = t_debugStream;
    if (sink == nullptr) {
        return 0; // silenced: nothing to format
    }
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, sink);
    return 0;
}

// The key holds the 16-byte MD5 digest of the password (a null password is hashed as empty), then
// kPasswordFillByte up to byte 48, and a zero last byte left from the first memset. The cipher
// reads only the first 32 bytes.
int getKeyFromPassword(const char* password, unsigned char key[kPasswordKeySize], int* length) {
    std::memset(key, 0, kPasswordKeySize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const char* text = password != nullptr ? password : "";
    if (EVP_Digest(text, std::strlen(text), digest, &digestLength, EVP_md5(), nullptr) != 1 ||
        digestLength != 16) {
        OPENSSL_cleanse(digest, sizeof digest);
        return -1;
    }
    std::memset(key, kPasswordFillByte, 48);
    std::memcpy(key, digest, 16);
    OPENSSL_cleanse(digest, sizeof digest);
    if (length != nullptr) {
        *length = 48;
    }
    return 0;
}

// Returns -1 for a null buffer and -2 above kFillContentKeyMax. A zero or negative length writes
// nothing and still returns 0.
int fillContentKey(unsigned char* buffer, int length) {
    if (buffer == nullptr) {
        return -1;
    }
    if (length > kFillContentKeyMax) {
        return -2;
    }
    if (length > 0) {
        std::memset(buffer, kContentFillByte, static_cast<std::size_t>(length));
    }
    return 0;
}

// contentKey becomes 32 fill bytes and a zero byte. Those 32 bytes are encrypted under the
// passphrase key, and the 48-byte result is copied into wrapped, which must have room for it. A
// result of any other length returns -3.
int getSecrateKey(unsigned char contentKey[kContentKeySize], unsigned char* wrapped,
                  int* wrappedLength) {
    unsigned char passKey[kContentKeySize];
    passphraseKey(passKey);
    std::memset(contentKey, 0, kContentKeySize);
    fillContentKey(contentKey, 32);
    unsigned char* cipher = nullptr;
    std::size_t cipherLength = 0;
    int rc = encrypt_data(contentKey, 32, passKey, 32, &cipher, &cipherLength);
    OPENSSL_cleanse(passKey, sizeof passKey);
    if (rc != 0 || cipherLength != kWrappedKeySize) {
        releaseBuffer(cipher, cipherLength);
        debugLog("encrypt_data failed\n");
        return rc != 0 ? rc : -3;
    }
    std::memcpy(wrapped, cipher, cipherLength);
    *wrappedLength = static_cast<int>(cipherLength);
    releaseBuffer(cipher, cipherLength);
    return 0;
}

// keyLength is ignored: AES-256 reads 32 bytes from key, so key must point to at least that many.
int encrypt_data(const unsigned char* plain, std::size_t length, const unsigned char* key,
                 int /*keyLength*/, unsigned char** out, std::size_t* outLength) {
    return runCipher(true, plain, length, key, out, outLength);
}

int decrypt_data(const unsigned char* cipher, std::size_t length, const unsigned char* key,
                 int /*keyLength*/, unsigned char** out, std::size_t* outLength) {
    return runCipher(false, cipher, length, key, out, outLength);
}

int makeExportBytes(const unsigned char* plain, std::size_t length, unsigned char** out,
                    std::size_t* outLength) {
    *out = nullptr;
    *outLength = 0;
    std::vector<unsigned char> file;
    // The whole plaintext goes in as the head with an empty body. The vector is then copied into a
    // storeAlloc buffer so the caller can free it with releaseBuffer.
    int rc = makeExportBytesInto(plain, length, nullptr, 0, &file);
    if (rc != 0) {
        return rc;
    }
    auto* buffer = static_cast<unsigned char*>(storeAlloc(file.size()));
    if (buffer == nullptr) {
        debugLog("malloc failed\n");
        OPENSSL_cleanse(file.data(), file.size());
        return 3;
    }
    std::memcpy(buffer, file.data(), file.size());
    OPENSSL_cleanse(file.data(), file.size());
    *out = buffer;
    *outLength = file.size();
    return 0;
}

int readExportBytes(const unsigned char* file, std::size_t length, unsigned char** out,
                    std::size_t* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (file == nullptr || length < 8) {
        return -1;
    }
    // The layout is a big-endian length k, k wrapped-key bytes, a big-endian length n, then n
    // cipher bytes. Since length >= 8 was checked, length - 8 cannot wrap. For a 104-byte file
    // with k = 48, n must be 48.
    std::size_t k = getBigEndian(file);
    if (k > length - 8) {
        return -1;
    }
    std::size_t n = getBigEndian(file + 4 + k);
    if (n != length - 8 - k) {
        return -1;
    }
    // The content key is unwrapped with the passphrase, as a phone does.
    unsigned char passKey[kContentKeySize];
    passphraseKey(passKey);
    unsigned char* key = nullptr;
    std::size_t keyLength = 0;
    int rc = decrypt_data(file + 4, k, passKey, 32, &key, &keyLength);
    OPENSSL_cleanse(passKey, sizeof passKey);
    if (rc != 0 || keyLength != 32) {
        releaseBuffer(key, keyLength);
        return -2;
    }
    unsigned char contentKey[kContentKeySize] = {};
    std::memcpy(contentKey, key, 32);
    releaseBuffer(key, keyLength);
    // On success, out holds the plaintext and the caller owns it. Any failure of either decryption
    // becomes -2.
    rc = decrypt_data(file + 8 + k, n, contentKey, 32, out, outLength);
    OPENSSL_cleanse(contentKey, sizeof contentKey);
    return rc == 0 ? 0 : -2;
}

int makeExportBytesInto(const unsigned char* head, std::size_t headLength,
                        const unsigned char* body, std::size_t bodyLength,
                        std::vector<unsigned char>* out) {
    // The wrapped content key is the same 48 bytes in every export file: made once.
    static std::array<unsigned char, kWrappedKeySize> wrapped{};
    static int wrappedStatus = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        unsigned char contentKey[kContentKeySize];
        int length = 0;
        wrappedStatus = getSecrateKey(contentKey, wrapped.data(), &length);
        OPENSSL_cleanse(contentKey, sizeof contentKey);
        if (length != kWrappedKeySize) {
            wrappedStatus = -1;
        }
    });
    if (wrappedStatus != 0) {
        debugLog("Key generation failed\n");
        return 2;
    }
    debugLog("getSecrateKey done\n");
    std::size_t plainLength = headLength + bodyLength;
    if (!cipherLengthFits(plainLength)) {
        debugLog("encrypt_data failed\n");
        return 3;
    }
    std::size_t cipherCapacity = plainLength + 16;
    // The buffer is first sized for the largest ciphertext: a 4-byte key length, 48 wrapped-key
    // bytes, a 4-byte cipher length, then the ciphertext. It is trimmed once the real length is
    // known.
    out->resize(8 + kWrappedKeySize + cipherCapacity);
    unsigned char* p = out->data();
    putBigEndian(p, kWrappedKeySize);
    std::memcpy(p + 4, wrapped.data(), kWrappedKeySize);
    unsigned char* cipher = p + 8 + kWrappedKeySize;

    unsigned char key[kContentKeySize] = {};
    // This uses the same fill as getSecrateKey, so it equals the key wrapped in the header and
    // readExportBytes can decrypt with what it unwraps.
    fillContentKey(key, 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0, n3 = 0;
    // Head and body run through one CBC stream, so the result equals encrypting the two joined.
    // The && chain stops at the first call that fails.
    bool ok = ctx != nullptr &&
              EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, key + 16) == 1 &&
              EVP_EncryptUpdate(ctx, cipher, &n1, head, static_cast<int>(headLength)) == 1 &&
              EVP_EncryptUpdate(ctx, cipher + n1, &n2, body, static_cast<int>(bodyLength)) == 1 &&
              EVP_EncryptFinal_ex(ctx, cipher + n1 + n2, &n3) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        debugLog("encrypt_data failed\n");
        out->clear();
        return 3;
    }
    debugLog("encrypt_data done\n");
    std::size_t cipherLength =
        static_cast<std::size_t>(n1) + static_cast<std::size_t>(n2) + static_cast<std::size_t>(n3);
    // The length is written last because only the final call fixes it. For example, 12 header
    // bytes and 100 text bytes make 112, padded to 128, for a 184-byte file.
    putBigEndian(p + 4 + kWrappedKeySize, static_cast<uint32_t>(cipherLength));
    out->resize(8 + kWrappedKeySize + cipherLength);
    return 0;
}

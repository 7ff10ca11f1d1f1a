#include "store/transform.h"

#include "store/bytes.h"

#include "store/cipher.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace bytes;

namespace {

// Eight tables for slicing-by-8: table k gives the CRC of a byte followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> makeCrcTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
        }
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t prev = t[static_cast<std::size_t>(k - 1)][i];
            t[static_cast<std::size_t>(k)][i] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = makeCrcTables();
constexpr const std::array<uint32_t, 256>& kCrcTable = kCrcTables[0];
static_assert(kCrcTable[1] == 0x04C11DB7u && kCrcTable[2] == 0x09823B6Eu &&
              kCrcTable[255] == 0xB1F740B4u);

// The text of a decrypted record that checks out; the plaintext is released either way.
int takeFrameText(unsigned char* plain, std::size_t plainLength, std::string* xml) {
    std::size_t textLength = 0;
    bool ok = checkFrame(plain, plainLength, &textLength) == FrameCheck::Ok;
    if (ok) {
        xml->assign(reinterpret_cast<const char*>(plain) + kFrameHeaderSize, textLength);
    }
    releaseBuffer(plain, plainLength);
    return ok ? 0 : -1;
}

} // namespace

namespace {

// One step of eight bytes (the same result as eight single-byte table steps).
inline uint32_t crcStep8(uint32_t crc, const unsigned char* b) {
    uint32_t hi = crc ^ ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) |
                         uint32_t{b[3]});
    return kCrcTables[7][hi >> 24] ^ kCrcTables[6][(hi >> 16) & 0xFF] ^
           kCrcTables[5][(hi >> 8) & 0xFF] ^ kCrcTables[4][hi & 0xFF] ^ kCrcTables[3][b[4]] ^
           kCrcTables[2][b[5]] ^ kCrcTables[1][b[6]] ^ kCrcTables[0][b[7]];
}

// a·b mod the generator polynomial (polynomials over GF(2), most significant bit first).
constexpr uint32_t polyMulMod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (int bit = 31; bit >= 0; --bit) {
        product = (product & 0x80000000u) != 0 ? (product << 1) ^ 0x04C11DB7u : product << 1;
        if (((b >> bit) & 1u) != 0) {
            product ^= a;
        }
    }
    return product;
}

// crc·x^(8·count) mod the polynomial: the register after `count` more zero bytes.
constexpr uint32_t shiftByZeroBytes(uint32_t crc, std::size_t count) {
    uint32_t power = 0x00000100u; // x^8
    for (; count > 0; count >>= 1) {
        if ((count & 1u) != 0) {
            crc = polyMulMod(crc, power);
        }
        power = polyMulMod(power, power);
    }
    return crc;
}

#if defined(__x86_64__)

// x^bits mod the generator polynomial, for the folding constants: the register 1 moved past
// bits / 8 zero bytes.
constexpr long long xPowerMod(std::size_t bits) {
    return static_cast<long long>(shiftByZeroBytes(1, bits / 8));
}

// 128 bits of data as a polynomial (the first byte holds the highest coefficients) times
// x^(128·k), reduced to 96 bits: each 64-bit half is multiplied by x^(its place + shift) mod
// the polynomial, a carry-less product each. `b` is the next block, added in.
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i x, __m128i k, __m128i b) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), b);
}

// Sixteen bytes with the first in the highest place.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadReversed(const unsigned char* q,
                                                                    __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), reverse);
}

// The register update over count >= 64 bytes with carry-less multiplication: the bytes are
// folded sixty-four at a time (four lanes) down to sixteen bytes congruent to the whole input,
// whose register update from zero is the answer. The register's starting value is added into
// the first four bytes (the update is linear).
__attribute__((target("pclmul,ssse3"))) uint32_t crcFolded(uint32_t crc, const unsigned char* p,
                                                           std::size_t count) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    constexpr long long k576 = xPowerMod(512 + 64), k512 = xPowerMod(512);
    constexpr long long k192 = xPowerMod(128 + 64), k128 = xPowerMod(128);
    const __m128i by512 = _mm_set_epi64x(k576, k512);
    const __m128i by128 = _mm_set_epi64x(k192, k128);
    __m128i x0 =
        _mm_xor_si128(loadReversed(p, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    __m128i x1 = loadReversed(p + 16, reverse);
    __m128i x2 = loadReversed(p + 32, reverse);
    __m128i x3 = loadReversed(p + 48, reverse);
    p += 64;
    count -= 64;
    for (; count >= 64; p += 64, count -= 64) {
        x0 = fold(x0, by512, loadReversed(p, reverse));
        x1 = fold(x1, by512, loadReversed(p + 16, reverse));
        x2 = fold(x2, by512, loadReversed(p + 32, reverse));
        x3 = fold(x3, by512, loadReversed(p + 48, reverse));
    }
    x0 = fold(fold(fold(x0, by128, x1), by128, x2), by128, x3);
    for (; count >= 16; p += 16, count -= 16) {
        x0 = fold(x0, by128, loadReversed(p, reverse));
    }
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x0, reverse));
    uint32_t r = crcStep8(crcStep8(0, rest), rest + 8);
    for (std::size_t i = 0; i < count; ++i) {
        r = (r << 8) ^ kCrcTables[0][((r >> 24) ^ p[i]) & 0xFFu];
    }
    return r;
}

bool carrylessAvailable() {
    static const bool available =
        __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("ssse3") != 0;
    return available;
}

#endif

} // namespace

uint32_t crc32Update(uint32_t crc, const unsigned char* bytes, std::size_t count) {
    return crc32UpdateBy(CrcPath::Fastest, crc, bytes, count);
}

uint32_t crc32UpdateBy(CrcPath path, uint32_t crc, const unsigned char* bytes, std::size_t count) {
#if defined(__x86_64__)
    if (count >= 64 && path == CrcPath::Fastest && carrylessAvailable()) {
        return crcFolded(crc, bytes, count);
    }
#else
    (void)path;
#endif
    // Long inputs run as two independent halves side by side (the register update is linear:
    // the first half's register, moved past the second half's length, joins the second's).
    std::size_t i = 0;
    if (count >= 1024) {
        std::size_t half = (count / 2) & ~std::size_t{7};
        const unsigned char* second = bytes + half;
        uint32_t other = 0;
        for (; i + 8 <= half; i += 8) {
            crc = crcStep8(crc, bytes + i);
            other = crcStep8(other, second + i);
        }
        crc = shiftByZeroBytes(crc, half) ^ other;
        bytes = second + half;
        count -= 2 * half;
        i = 0;
    }
    for (; i + 8 <= count; i += 8) {
        crc = crcStep8(crc, bytes + i);
    }
    for (; i < count; ++i) {
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ bytes[i]) & 0xFFu];
    }
    return crc;
}

uint32_t crc32(const unsigned char* bytes, std::size_t count) {
    return count == 0 ? 0 : ~crc32Update(0xFFFFFFFFu, bytes, count);
}

// The checks of a decrypted record; on Ok the text is plain[12 .. 12 + length).
FrameCheck checkFrame(const unsigned char* plain, std::size_t plainLength, std::size_t* length) {
    if (plainLength < kFrameHeaderSize) {
        return FrameCheck::Short;
    }
    if (getLittleEndian(plain) != kRecordMagic) {
        return FrameCheck::BadMagic;
    }
    if (plainLength == kFrameHeaderSize) {
        return FrameCheck::HeaderOnly;
    }
    std::size_t dataLength = plainLength - kFrameHeaderSize;
    if (crc32(plain + kFrameHeaderSize, dataLength) != getLittleEndian(plain + 4)) {
        return FrameCheck::BadCrc;
    }
    if (getLittleEndian(plain + 8) != dataLength) {
        return FrameCheck::BadLength;
    }
    *length = dataLength;
    return FrameCheck::Ok;
}

std::vector<unsigned char> frameRecord(const char* text, std::size_t length) {
    std::vector<unsigned char> frame(kFrameHeaderSize + length);
    putLittleEndian(frame.data(), kRecordMagic);
    putLittleEndian(frame.data() + 4, crc32(reinterpret_cast<const unsigned char*>(text), length));
    putLittleEndian(frame.data() + 8, static_cast<uint32_t>(length));
    if (length > 0) {
        std::memcpy(frame.data() + kFrameHeaderSize, text, length);
    }
    return frame;
}

int makeExportFile(const char* xml, std::size_t length, std::vector<unsigned char>* out) {
    const auto* text = reinterpret_cast<const unsigned char*>(xml);
    unsigned char header[kFrameHeaderSize];
    putLittleEndian(header, kRecordMagic);
    putLittleEndian(header + 4, crc32(text, length));
    putLittleEndian(header + 8, static_cast<uint32_t>(length));
    return makeExportBytesInto(header, sizeof header, text, length, out);
}

int makeExportFile(const std::string& xml, std::vector<unsigned char>* out) {
    return makeExportFile(xml.data(), xml.size(), out);
}

int makeDocumentFile(const std::string& xml, const char* password,
                     std::vector<unsigned char>* out) {
    return makeDocumentFile(xml.data(), xml.size(), password, out);
}

int makeDocumentFile(const char* xml, std::size_t length, const char* password,
                     std::vector<unsigned char>* out) {
    if (length == 0) {
        return -2;
    }
    std::vector<unsigned char> frame = frameRecord(xml, length);
    unsigned char key[kPasswordKeySize];
    int keyLength = 0;
    if (getKeyFromPassword(password, key, &keyLength) != 0) {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(frame.data(), frame.size());
        return 2;
    }
    unsigned char* cipher = nullptr;
    std::size_t cipherLength = 0;
    int rc = encrypt_data(frame.data(), frame.size(), key, 32, &cipher, &cipherLength);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(frame.data(), frame.size());
    if (rc != 0) {
        return 3;
    }
    out->resize(4 + cipherLength);
    putLittleEndian(out->data(), static_cast<uint32_t>(cipherLength));
    std::memcpy(out->data() + 4, cipher, cipherLength);
    releaseBuffer(cipher, cipherLength);
    return 0;
}

int readDocumentFile(const unsigned char* bytes, std::size_t length, const char* password,
                     std::string* xml) {
    if (bytes == nullptr || length < 4) {
        return -1;
    }
    std::size_t n = getLittleEndian(bytes);
    if (n > length - 4) {
        return -1;
    }
    unsigned char key[kPasswordKeySize];
    int keyLength = 0;
    if (getKeyFromPassword(password, key, &keyLength) != 0) {
        OPENSSL_cleanse(key, sizeof key);
        return -1;
    }
    unsigned char* plain = nullptr;
    std::size_t plainLength = 0;
    int rc = decrypt_data(bytes + 4, n, key, 32, &plain, &plainLength);
    OPENSSL_cleanse(key, sizeof key);
    if (rc != 0) {
        return -1;
    }
    return takeFrameText(plain, plainLength, xml);
}

int readExportFile(const unsigned char* bytes, std::size_t length, std::string* xml) {
    unsigned char* plain = nullptr;
    std::size_t plainLength = 0;
    if (readExportBytes(bytes, length, &plain, &plainLength) != 0) {
        return -1;
    }
    return takeFrameText(plain, plainLength, xml);
}

StoredFileKind classifyStoredFile(const unsigned char* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) {
        return StoredFileKind::Unknown;
    }
    auto be = [&](std::size_t at) {
        return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
               (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    };
    if (length >= 56 && be(0) == 48 && be(52) == length - 56 && (length - 56) % 16 == 0 &&
        length > 56) {
        return StoredFileKind::Export;
    }
    if (length >= 4 + 16 && getLittleEndian(bytes) == length - 4 && (length - 4) % 16 == 0) {
        return StoredFileKind::Document;
    }
    std::size_t i = 0;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        i = 3;
    }
    // Text before the first '<' is passed over, as the window's open passes over it; a control
    // byte there means binary data, never text.
    for (; i < length && bytes[i] != '<'; ++i) {
        unsigned char c = bytes[i];
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
            break;
        }
    }
    if (i < length && bytes[i] == '<') {
        return StoredFileKind::Plain;
    }
    // The start of one of the two encrypted forms with lengths that do not match the file.
    if (length >= 4) {
        uint32_t documentLength = getLittleEndian(bytes);
        if (be(0) == 48 ||
            (documentLength >= 16 && documentLength % 16 == 0 && documentLength <= (1u << 26))) {
            return StoredFileKind::Damaged;
        }
    }
    return StoredFileKind::Unknown;
}

// Fixed-width integers in the byte orders of the file formats.
// Threading: pure functions; any thread.
#pragma once

#include <cstdint>

namespace bytes {

// Writes v most significant byte first: 0x01020304 becomes 01 02 03 04. p needs four writable
// bytes.
inline void putBigEndian(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Each byte is widened to uint32_t before shifting, so p[0] << 24 never shifts into the sign bit
// of an int.
inline uint32_t getBigEndian(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Least significant byte first: 0x01020304 becomes 04 03 02 01. getLittleEndian reads back what
// this wrote.
inline void putLittleEndian(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t getLittleEndian(const unsigned char* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace bytes

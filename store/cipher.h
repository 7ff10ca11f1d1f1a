// The cipher layer: key material, AES-256-CBC over whole buffers, and the two encrypted file
// layouts (export files for the phones, password-protected document files).
//
// Results are integers, 0 for success. Every buffer handed out is allocated with malloc and
// belongs to the caller (release it with releaseBuffer). Each step writes a diagnostic line
// through debugLog.
// Threading: any thread; the diagnostic stream and the allocation fault seam are per thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

constexpr unsigned char kPasswordFillByte = 0x5A;
constexpr unsigned char kContentFillByte = 0xA5;
constexpr int kPasswordKeySize = 49; // MD5 digest, fill bytes, one zero byte
constexpr int kContentKeySize = 33;  // 32 fill bytes and one zero byte
constexpr int kWrappedKeySize = 48;  // 32 content-key bytes and a full padding block
constexpr int kFillContentKeyMax = 4094;

// Diagnostic lines: formatted into 1024 bytes (cut at 1023 characters) and written unchanged to
// the calling thread's diagnostic stream, standard output unless that thread chose another
// (null silences them). An engine that starts threads hands them its caller's stream.
int debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setDebugLogStream(FILE* stream);
FILE* debugLogStream();

int getKeyFromPassword(const char* password, unsigned char key[kPasswordKeySize], int* length);
int fillContentKey(unsigned char* buffer, int length);
int getSecrateKey(unsigned char contentKey[kContentKeySize], unsigned char* wrapped,
                  int* wrappedLength);
int encrypt_data(const unsigned char* plain, std::size_t length, const unsigned char* key,
                 int keyLength, unsigned char** out, std::size_t* outLength);
int decrypt_data(const unsigned char* cipher, std::size_t length, const unsigned char* key,
                 int keyLength, unsigned char** out, std::size_t* outLength);

// Wipes and frees a buffer handed out by the layer.
void releaseBuffer(unsigned char* buffer, std::size_t length);

// Export-file bytes for an already framed plaintext: the bytes of the export file for a
// framed record. 0, 2 key generation failed, 3 encryption failed.
int makeExportBytes(const unsigned char* plain, std::size_t length, unsigned char** out,
                    std::size_t* outLength);
// The same bytes for a plaintext given in two pieces (the record's header and its text),
// encrypted straight into `out` without copies of the plaintext.
int makeExportBytesInto(const unsigned char* head, std::size_t headLength,
                        const unsigned char* body, std::size_t bodyLength,
                        std::vector<unsigned char>* out);
// The plaintext of export-file bytes: 0, or -1 for a malformed file, -2 when it does not
// decrypt.
int readExportBytes(const unsigned char* file, std::size_t length, unsigned char** out,
                    std::size_t* outLength);

// Fault seam: while one lives, the n-th allocation of the layer on its thread fails (0: none).
class StoreAllocationFaults {
  public:
    explicit StoreAllocationFaults(int n);
    ~StoreAllocationFaults();
    StoreAllocationFaults(const StoreAllocationFaults&) = delete;
    StoreAllocationFaults& operator=(const StoreAllocationFaults&) = delete;

  private:
    int saved_;
};
void* storeAlloc(std::size_t size);

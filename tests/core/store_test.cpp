/*
 * Checks the store's CRC-32, key derivation, export and document encodings and the file-level
 * encrypt and decrypt calls against checked-in hex fixtures and against the system openssl tool.
 * Each test that calls into the store first creates a DebugCapture. It sends the store's
 * diagnostic lines to memory, so those tests can compare the exact log text, and the other tests
 * keep output quiet. TempDir gives each test a scratch folder that is removed afterwards.
 * documentOf builds document files from hand-made plaintext so each failure path of the readers
 * can be reached on its own. Allocation failures come from StoreAllocationFaults, and a failed
 * write comes from a file-size limit set in a forked child.
 */
#include "store/cipher.h"
#include "app/store_files.h"
#include "store/codec.h"
#include "store/transform.h"

#include "fake_ui.h"
#include "process_util.h"
#include "test_util.h"

#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

// Every document form compared with golden_document.hex is made with this password, so changing it
// breaks those comparisons.
const char* kPassword = "Vorn-Test-1";

// Reads two digits at a time, so a trailing odd character is dropped. For "ab\n" from a fixture,
// i=0 yields 0xab, then 3 < 3 stops the loop and the newline is ignored. std::stoi throws on a
// pair that is not hex.
std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Lower-case digits with the high nibble first, e.g. 0x0F gives "0f", the same form as the fixture
// files.
std::string toHex(const unsigned char* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Copies every byte of the string, embedded zeros included.
std::vector<unsigned char> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Collects the diagnostic lines of the store for one test.
class DebugCapture {
  public:
    // open_memstream grows buffer_ as text is written and updates buffer_ and size_ only on fflush
    // or fclose, which is why text() flushes first.
    DebugCapture() {
        stream_ = open_memstream(&buffer_, &size_);
        setDebugLogStream(stream_);
    }
    // The store stops logging to the stream before it is closed, and the buffer is freed only
    // after fclose has finished with it.
    ~DebugCapture() {
        setDebugLogStream(nullptr);
        std::fclose(stream_);
        std::free(buffer_);
    }
    // Returns everything logged since construction, not only the part since the last call.
    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

  private:
    // Owned by this object; installed as the store's log sink for its lifetime.
    FILE* stream_ = nullptr;
    // Allocated and resized by the memory stream; freed in the destructor.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};

class TempDir {
  public:
    // mkdtemp rewrites the X's in place, so the template must be a writable array rather than a
    // string literal.
    TempDir() {
        char tmpl[] = "/tmp/vornbd-store-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    // Removes the folder and everything the test left in it.
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// A failed ASSERT here returns only from this helper, not from the calling test. An empty vector
// skips fwrite but still leaves an empty file.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
}

// readFile opens in binary mode, so every byte comes back unchanged.
std::vector<unsigned char> readBytes(const std::string& path) {
    return bytesOf(readFile(path));
}

TEST(Crc32, Vectors) {
    auto crc = [](const std::string& s) {
        return crc32(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    // These exact values pin the polynomial, the start value and the final complement; the empty
    // string yields 0.
    EXPECT_EQ(crc("123456789"), 0xFC891918u);
    EXPECT_EQ(crc("abc"), 0x648CBB73u);
    EXPECT_EQ(crc(""), 0u);
    // High bytes count like any other: the incremental form over the pieces agrees.
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) {
        high += static_cast<char>(c);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(high.data());
    // crc32Update works on the raw register: start from 0xFFFFFFFF and complement at the end to
    // get crc(). Here the 128 bytes are fed as 100 and then 28.
    uint32_t running = crc32Update(crc32Update(0xFFFFFFFFu, p, 100), p + 100, high.size() - 100);
    EXPECT_EQ(~running, crc(high));
    // Leaving off the last byte, 0xFF, must change the result.
    EXPECT_NE(crc(high), crc(high.substr(0, 127)));
    TempDir dir;
    writeBytes(dir.file("high.bin"), bytesOf(high));
    std::size_t count = 0;
    // fileCrc32 reports through count how many bytes it read, 128 here.
    EXPECT_EQ(fileCrc32(dir.file("high.bin").c_str(), &count), crc(high));
    EXPECT_EQ(count, 128u);
    // A missing file reads like an empty one: result 0 and count 0.
    EXPECT_EQ(fileCrc32(dir.file("missing").c_str(), &count), 0u);
    EXPECT_EQ(count, 0u);
}

// Long inputs take the faster paths (carry-less folding where the processor has it, else two
// table halves side by side); one table step per byte is the definition.
TEST(Crc32, LongInputsMatchTheBytewiseDefinition) {
    // 70000 pseudo-random bytes, each the top byte of a linear congruential state; the fixed seed
    // makes every run see the same data.
    std::vector<unsigned char> data(70000);
    uint32_t seed = 7;
    for (unsigned char& b : data) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    for (CrcPath path : {CrcPath::Fastest, CrcPath::Tables}) {
        // Lengths on and around round sizes plus odd ones, so every count of leftover bytes after
        // a wide block is met.
        for (std::size_t n :
             {63, 64, 65, 79, 80, 127, 128, 129, 1023, 1024, 1031, 4097, 21389, 70000}) {
            SCOPED_TRACE(testing::Message()
                         << n << (path == CrcPath::Fastest ? " fastest" : " tables"));
            uint32_t bytewise = 0xFFFFFFFFu;
            // Reference result: one byte per call through the same path.
            for (std::size_t i = 0; i < n; ++i) {
                bytewise = crc32UpdateBy(path, bytewise, &data[i], 1);
            }
            EXPECT_EQ(crc32UpdateBy(path, 0xFFFFFFFFu, data.data(), n), bytewise);
            if (path == CrcPath::Fastest) {
                EXPECT_EQ(crc32(data.data(), n), ~bytewise);
            }
            // Split anywhere (the second piece starts from any register), the same result.
            uint32_t split =
                crc32UpdateBy(path, crc32UpdateBy(path, 0xFFFFFFFFu, data.data(), n / 3),
                              data.data() + n / 3, n - n / 3);
            EXPECT_EQ(split, bytewise);
        }
    }
}

TEST(KeyMaterial, PasswordAndContentKeys) {
    unsigned char key[kPasswordKeySize];
    int length = 0;
    // An empty password still yields a full key of 48 bytes.
    ASSERT_EQ(getKeyFromPassword("", key, &length), 0);
    EXPECT_EQ(length, 48);
    EXPECT_EQ(toHex(key, 16), "d41d8cd98f00b204e9800998ecf8427e"); // MD5 of nothing
    for (int i = 16; i < 48; ++i) {
        EXPECT_EQ(key[i], 0x5A);
    }
    // The byte after the 48 stays zero, so kPasswordKeySize holds at least one more byte.
    EXPECT_EQ(key[48], 0);

    unsigned char buf[4095];
    // A null buffer gives -1 and a length of 4095 gives -2; 4094 is accepted and its last byte,
    // index 4093, is filled.
    EXPECT_EQ(fillContentKey(nullptr, 4), -1);
    EXPECT_EQ(fillContentKey(buf, 4095), -2);
    EXPECT_EQ(fillContentKey(buf, 4094), 0);
    EXPECT_EQ(buf[4093], 0xA5);

    unsigned char content[kContentKeySize];
    unsigned char wrapped[kWrappedKeySize];
    int wrappedLength = 0;
    DebugCapture debug;
    // Fills a content key, whose byte 32 is zero after 32 filled bytes, and a wrapped form of 48
    // bytes.
    ASSERT_EQ(getSecrateKey(content, wrapped, &wrappedLength), 0);
    EXPECT_EQ(wrappedLength, 48);
    EXPECT_EQ(content[31], 0xA5);
    EXPECT_EQ(content[32], 0);
}

// The golden files were derived with Python and the openssl tool (fixtures/make_golden.py).
TEST(Golden, InMemoryFormsMatchTheCheckedInFiles) {
    std::string xml = fixture("golden_plain.xml");
    ASSERT_FALSE(xml.empty());
    DebugCapture debug;
    std::vector<unsigned char> exportFile;
    ASSERT_EQ(makeExportFile(xml, &exportFile), 0);
    // The fixture hex ends with a newline, hence the added "\n". Matching byte for byte means the
    // export form comes out the same on every run.
    EXPECT_EQ(toHex(exportFile.data(), exportFile.size()) + "\n", fixture("golden_export.hex"));
    std::vector<unsigned char> document;
    ASSERT_EQ(makeDocumentFile(xml, kPassword, &document), 0);
    EXPECT_EQ(toHex(document.data(), document.size()) + "\n", fixture("golden_document.hex"));

    std::string back;
    ASSERT_EQ(readExportFile(exportFile.data(), exportFile.size(), &back), 0);
    EXPECT_EQ(back, xml);
    ASSERT_EQ(readDocumentFile(document.data(), document.size(), kPassword, &back), 0);
    EXPECT_EQ(back, xml);
    // The in-memory reader signals a wrong password only by -1.
    EXPECT_EQ(readDocumentFile(document.data(), document.size(), "wrong", &back), -1);
}

// The byte codecs give the same files and refuse what no reader could use.
TEST(Golden, CodecsMatchTheCheckedInFiles) {
    std::string xml = fixture("golden_plain.xml");
    ASSERT_FALSE(xml.empty());
    DebugCapture debug;
    // The codec calls return a result that converts to bool and gives value() on success or
    // status().fault() on failure.
    auto exportFile = vorn::codec::encodeExport(xml);
    ASSERT_TRUE(exportFile);
    EXPECT_EQ(toHex(exportFile.value().data(), exportFile.value().size()) + "\n",
              fixture("golden_export.hex"));
    auto document = vorn::codec::encodeDocument(xml, kPassword);
    ASSERT_TRUE(document);
    EXPECT_EQ(toHex(document.value().data(), document.value().size()) + "\n",
              fixture("golden_document.hex"));

    auto fromExport = vorn::codec::decodeExport(exportFile.value().data(), exportFile.value().size());
    ASSERT_TRUE(fromExport);
    EXPECT_EQ(fromExport.value(), xml);
    auto fromDocument =
        vorn::codec::decodeDocument(document.value().data(), document.value().size(), kPassword);
    ASSERT_TRUE(fromDocument);
    EXPECT_EQ(fromDocument.value(), xml);
    auto wrong = vorn::codec::decodeDocument(document.value().data(), document.value().size(), "x");
    EXPECT_EQ(wrong.status().fault(), vorn::Fault::BadPassword);

    // Both an empty password and an empty text are refused as Invalid before anything is
    // encrypted.
    EXPECT_EQ(vorn::codec::encodeDocument(xml, "").status().fault(), vorn::Fault::Invalid);
    EXPECT_EQ(vorn::codec::encodeDocument("", kPassword).status().fault(), vorn::Fault::Invalid);
    std::vector<unsigned char> framed = vorn::codec::frame(xml);
    auto text = vorn::codec::unframe(framed.data(), framed.size());
    ASSERT_TRUE(text);
    EXPECT_EQ(text.value(), xml);
    // The last byte is text, so flipping it leaves the stored CRC (at offset 4, as the openssl
    // test shows) out of step and unframe reports Malformed.
    framed.back() ^= 1;
    EXPECT_EQ(vorn::codec::unframe(framed.data(), framed.size()).status().fault(),
              vorn::Fault::Malformed);
}

TEST(Golden, FileFormsMatchTheInMemoryForms) {
    TempDir dir;
    std::string xml = fixture("golden_plain.xml");
    writeBytes(dir.file("in.xml"), bytesOf(xml));
    FakeUi ui;
    DebugCapture debug;
    ASSERT_EQ(EncryptConfigData(dir.file("in.xml").c_str(), dir.file("out.xml").c_str()), 0);
    EXPECT_EQ(readBytes(dir.file("out.xml")), fromHex(fixture("golden_export.hex")));
    // No .crc file is left beside the input.
    EXPECT_FALSE(fs::exists(dir.file("in.xml.crc")));
    // The exact lines, in order, including the leading space before loadFile.
    EXPECT_EQ(debug.text(), " loadFile (" + dir.file("in.xml") +
                                ") done\ngetSecrateKey done\nencrypt_data done\n"
                                "writeEncCfgToFile (" +
                                dir.file("out.xml") + ") done\n");
    // The export file is written readable and writable by the owner alone.
    EXPECT_EQ(fs::status(dir.file("out.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The document transform rewrites the plain text in its stream, in place.
    FILE* f = std::fopen(dir.file("doc.xml").c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(xml.data(), 1, xml.size(), f), xml.size());
    ASSERT_EQ(EncryptConfigFile(f, kPassword), 0);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(readBytes(dir.file("doc.xml")), fromHex(fixture("golden_document.hex")));

    f = std::fopen(dir.file("doc.xml").c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    char dest[1024];
    std::size_t length = 0;
    // Decrypts through a stream opened for update and reports the text's length separately from
    // the buffer size.
    ASSERT_EQ(DecryptConfigFile(f, kPassword, dest, sizeof dest, &length), 0);
    std::fclose(f);
    EXPECT_EQ(std::string(dest, length), xml);
}

// Decrypts with the system openssl tool: an implementation that is not ours.
std::optional<std::string> opensslDecrypt(const TempDir& dir, const unsigned char* data,
                                          std::size_t n, const std::string& keyHex,
                                          const std::string& ivHex) {
    // Hands the ciphertext to the tool as a file; keyHex and ivHex go to -K and -iv as hex digits.
    writeBytes(dir.file("cipher.bin"), std::vector<unsigned char>(data, data + n));
    return runProgram({"openssl", "enc", "-d", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex},
                      dir.file("cipher.bin"));
}

TEST(Golden, OpensslToolReadsWhatWeWrite) {
    TempDir dir;
    std::string xml = "<ZolvoVornPhoneConfig version=\"3\">\n</ZolvoVornPhoneConfig>\n";
    DebugCapture debug;
    std::vector<unsigned char> exportFile;
    ASSERT_EQ(makeExportFile(xml, &exportFile), 0);
    // 56 bytes of head plus the ciphertext of a 12-byte frame header and the text, padded up to a
    // multiple of 16 and always by at least one byte. Here the text is 59 bytes: 12+59=71,
    // 71/16=4, plus 1 gives 5 blocks, 80 bytes, so 136 in all.
    ASSERT_EQ(exportFile.size(), 56u + 16u * ((12 + xml.size()) / 16 + 1));
    // The file opens with 48, the wrapped key's length, most significant byte first.
    EXPECT_EQ(toHex(exportFile.data(), 4), "00000030");

    // 31 bytes of a fixed string plus a zero byte make the 32-byte key, and its last 16 bytes (hex
    // digits 32 onward) serve as the IV.
    std::string passKey =
        toHex(reinterpret_cast<const unsigned char*>("k7#qp2;zm9xw0vbe4ra1;lt8ny6us3d"), 31) + "00";
    auto key = opensslDecrypt(dir, exportFile.data() + 4, 48, passKey, passKey.substr(32));
    ASSERT_TRUE(key.has_value());
    // The wrapped key holds 32 bytes of 0xA5, the content key the KeyMaterial test saw.
    EXPECT_EQ(*key, std::string(32, '\xA5'));

    // Builds "a5" 32 times, the content key in hex; its first 16 bytes are the IV.
    std::string contentKey(64, 'a');
    for (std::size_t i = 0; i < contentKey.size(); i += 2) {
        contentKey[i] = 'a';
        contentKey[i + 1] = '5';
    }
    auto frame = opensslDecrypt(dir, exportFile.data() + 56, exportFile.size() - 56, contentKey,
                                contentKey.substr(0, 32));
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->size(), 12 + xml.size());
    // Frame layout: a 4-byte magic, the text's CRC-32 and its length, both least significant byte
    // first, then the text.
    EXPECT_EQ(frame->substr(0, 4), "2GF-");
    EXPECT_EQ(frame->substr(12), xml);
    auto u32 = [&](std::size_t at) {
        const auto* p = reinterpret_cast<const unsigned char*>(frame->data() + at);
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    };
    EXPECT_EQ(u32(4), crc32(reinterpret_cast<const unsigned char*>(xml.data()), xml.size()));
    EXPECT_EQ(u32(8), xml.size());

    std::vector<unsigned char> document;
    ASSERT_EQ(makeDocumentFile(xml, "p", &document), 0);
    unsigned char md5[16];
    unsigned int md5Length = 0;
    // The document key is the MD5 of the password followed by 16 bytes of 0x5A, the filler the
    // KeyMaterial test found; its last 16 bytes are the IV.
    ASSERT_EQ(EVP_Digest("p", 1, md5, &md5Length, EVP_md5(), nullptr), 1);
    std::string docKey = toHex(md5, 16) + std::string(32, '5');
    for (std::size_t i = 32; i < 64; i += 2) {
        docKey[i] = '5';
        docKey[i + 1] = 'a';
    }
    auto docFrame =
        opensslDecrypt(dir, document.data() + 4, document.size() - 4, docKey, docKey.substr(32));
    ASSERT_TRUE(docFrame.has_value());
    // Both forms encrypt the very same frame; only key and head differ.
    EXPECT_EQ(*docFrame, *frame);
}

TEST(Golden, ExportFilesShareTheirHead) {
    DebugCapture debug;
    std::vector<unsigned char> a, b, a2;
    ASSERT_EQ(makeExportFile("<a/>", &a), 0);
    ASSERT_EQ(makeExportFile(std::string(1000, 'x'), &b), 0);
    ASSERT_EQ(makeExportFile("<a/>", &a2), 0);
    EXPECT_EQ(a, a2);
    // The first 52 bytes, the length field and the wrapped key, are the same for any input.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 52, b.begin()));
    EXPECT_NE(a, b);
    // Empty input: one padding block, 72 bytes.
    TempDir dir;
    writeBytes(dir.file("empty"), {});
    ASSERT_EQ(writeEncCfgToFile(dir.file("empty").c_str(), dir.file("out").c_str()), 0);
    // 56 bytes of head plus one full block of padding, 16 bytes.
    EXPECT_EQ(fs::file_size(dir.file("out")), 72u);
}

// A document file holding the given (already framed, possibly damaged) plaintext.
std::vector<unsigned char> documentOf(const std::vector<unsigned char>& plain,
                                      const char* password) {
    unsigned char key[kPasswordKeySize];
    int keyLength = 0;
    // The first 32 bytes of the derived key are used as the AES key.
    getKeyFromPassword(password, key, &keyLength);
    unsigned char* cipher = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(encrypt_data(plain.data(), plain.size(), key, 32, &cipher, &n), 0);
    // Only the low two bytes of the length are written; bytes 2 and 3 stay zero from the vector's
    // initialisation, which holds every payload built here.
    std::vector<unsigned char> out(4 + n);
    out[0] = static_cast<unsigned char>(n);
    out[1] = static_cast<unsigned char>(n >> 8);
    std::copy(cipher, cipher + n, out.begin() + 4);
    // Hands the ciphertext back to the store's own release call.
    releaseBuffer(cipher, n);
    return out;
}

// One failing input for DecryptConfigFile and the log text it must produce.
struct OpenCase {
    const char* name;
    std::vector<unsigned char> file;
    const char* password;
    std::string lines; // diagnostic lines after "getKeyFromPassword done\n"
};

TEST(DecryptConfigFile, FailurePaths) {
    std::string xml = "<ZolvoVornPhoneConfig/>\n";
    // The frame is 12+24=36 bytes, so the ciphertext is 48 bytes and its length fits in byte 0.
    std::vector<unsigned char> good = documentOf(frameRecord(xml.data(), xml.size()), kPassword);
    std::vector<unsigned char> shortFile = good;
    // The head still says 48 bytes, but only 16 follow it.
    shortFile.resize(20);
    std::vector<unsigned char> odd(good.begin(), good.begin() + 4 + 40);
    // Keeps 40 ciphertext bytes and sets the length to 40, so the read succeeds but 40 is not a
    // whole number of blocks.
    odd[0] = 40;
    std::vector<unsigned char> damaged = frameRecord(xml.data(), xml.size());
    damaged[14] ^= 0x01; // a data byte changed behind the CRC's back, padding still valid
    std::vector<unsigned char> wrongMagic = frameRecord(xml.data(), xml.size());
    wrongMagic[0] = 'X';
    std::vector<unsigned char> longLength = frameRecord(xml.data(), xml.size());
    // Raises the length field's low byte, so it claims 25 bytes of text where 24 are present.
    longLength[8] += 1;
    const std::vector<OpenCase> cases = {
        {"short file", shortFile, kPassword,
         "readEncXmlFromFileFp:fread ciphertext failed\nreadEncXmlFromFileFp failed\n"
         "Decrypting XML file failed"},
        {"length field only",
         {0x10, 0, 0},
         kPassword,
         "readEncXmlFromFileFp:fread length failed\nreadEncXmlFromFileFp failed\n"
         "Decrypting XML file failed"},
        {"huge length field",
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},
         kPassword,
         "readEncXmlFromFileFp:fread ciphertext failed\nreadEncXmlFromFileFp failed\n"
         "Decrypting XML file failed"},
        {"wrong password", good, "Vorn-Test-2",
         "EVP_DecryptFinal_ex failed\ndecrypt_data failed\nDecrypting XML file failed"},
        {"length not a multiple of 16", odd, kPassword,
         "EVP_DecryptFinal_ex failed\ndecrypt_data failed\nDecrypting XML file failed"},
        {"changed data byte", documentOf(damaged, kPassword), kPassword,
         "decrypt_data done\nCRC not matching to the one in data file"},
        {"header only", documentOf(frameRecord("", 0), kPassword), kPassword,
         "decrypt_data done\n"},
        {"too short to hold a header", documentOf({1, 2, 3}, kPassword), kPassword,
         "decrypt_data done\nInvalid file format"},
        {"wrong magic", documentOf(wrongMagic, kPassword), kPassword,
         "decrypt_data done\nInvalid file format"},
        {"length field larger than the data", documentOf(longLength, kPassword), kPassword,
         "decrypt_data done\nInvalid file format"},
    };
    TempDir dir;
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file("doc"), c.file);
        FILE* f = std::fopen(dir.file("doc").c_str(), "rb+");
        ASSERT_NE(f, nullptr);
        DebugCapture debug;
        char dest[256];
        // Filling dest and setting length to 7 lets the test see that a failure touches neither.
        std::memset(dest, 'Z', sizeof dest);
        std::size_t length = 7;
        EXPECT_EQ(DecryptConfigFile(f, c.password, dest, sizeof dest, &length), -1);
        std::fclose(f);
        // Key derivation always logs first, before the file is read.
        EXPECT_EQ(debug.text(), "getKeyFromPassword done\n" + c.lines);
        EXPECT_EQ(dest[0], 'Z'); // nothing copied
        EXPECT_EQ(length, 7u);
    }
}

TEST(DecryptConfigFile, DestinationTooSmallCopiesNothing) {
    std::string xml(100, 'x');
    TempDir dir;
    writeBytes(dir.file("doc"), documentOf(frameRecord(xml.data(), xml.size()), kPassword));
    FILE* f = std::fopen(dir.file("doc").c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    DebugCapture debug;
    char dest[100];
    std::memset(dest, 'Z', sizeof dest);
    std::size_t length = 0;
    // 100 bytes of text need a destination of at least 101; at exactly 100 the call fails and
    // copies nothing.
    EXPECT_EQ(DecryptConfigFile(f, kPassword, dest, sizeof dest, &length), -1);
    EXPECT_EQ(dest[0], 'Z');
    char fits[101];
    // The same stream still decrypts after the failed call.
    EXPECT_EQ(DecryptConfigFile(f, kPassword, fits, sizeof fits, &length), 0);
    EXPECT_EQ(length, 100u);
    std::fclose(f);
}

TEST(ReadEncXmlFromFileFp, ShortFileReadsNothing) {
    TempDir dir;
    // The head asks for 4096 bytes (least significant byte first), but only 3 follow.
    writeBytes(dir.file("doc"), {0x00, 0x10, 0x00, 0x00, 1, 2, 3});
    FILE* f = std::fopen(dir.file("doc").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    DebugCapture debug;
    // A non-null start value makes it visible that the reader resets out to null.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    std::size_t n = 5;
    {
        StoreAllocationFaults faults(1); // any allocation would fail loudly with -5
        // -6 shows the short read was found before any allocation.
        EXPECT_EQ(readEncXmlFromFileFp(f, &out, &n), -6);
    }
    EXPECT_EQ(out, nullptr);
    unsigned char* plain = nullptr;
    // Reading the same exhausted stream again also fails.
    EXPECT_EQ(readEncCfgFromFp(f, &plain, &n, "x"), -1);
    EXPECT_EQ(readEncXmlFromFileFp(nullptr, &out, &n), -1);
    std::fclose(f);
    // The message text is matched as the store spells it.
    EXPECT_NE(debug.text().find("readEncXmlFromFileFp: Invalid file point   failed\n"),
              std::string::npos);
}

TEST(EncryptConfigFile, EmptyContentAndNullStream) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // An empty stream gives -2 and a null stream gives -1.
    EXPECT_EQ(EncryptConfigFile(f, kPassword), -2);
    EXPECT_EQ(EncryptConfigFile(nullptr, kPassword), -1);
    std::fclose(f);
}

TEST(Allocation, FailureAtEachStepIsReported) {
    DebugCapture debug;
    const std::string xml = "<a/>";
    std::vector<unsigned char> doc;
    ASSERT_EQ(makeDocumentFile(xml, kPassword, &doc), 0);
    // Reading a document allocates the plaintext; making one the ciphertext.
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        std::string back;
        int rc;
        {
            StoreAllocationFaults faults(step);
            rc = readDocumentFile(doc.data(), doc.size(), kPassword, &back);
        }
        if (step == 1) {
            EXPECT_EQ(rc, -1);
            // On failure the output string is left untouched.
            EXPECT_TRUE(back.empty());
        } else {
            EXPECT_EQ(rc, 0); // past the last allocation
            EXPECT_EQ(back, xml);
        }
    }
    std::vector<unsigned char> again;
    {
        StoreAllocationFaults faults(1);
        EXPECT_NE(makeDocumentFile(xml, kPassword, &again), 0);
    }
    // A failed make leaves the output vector empty.
    EXPECT_TRUE(again.empty());
    EXPECT_NE(debug.text().find("malloc failed\n"), std::string::npos);
}

TEST(EncryptConfigData, MissingInput) {
    TempDir dir;
    FakeUi ui;
    // The failure must also be shown through the user interface.
    ui.expect("EncryptConfigData failed\n");
    DebugCapture debug;
    std::string missing = dir.file("missing.xml");
    EXPECT_EQ(EncryptConfigData(missing.c_str(), dir.file("out.xml").c_str()), -1);
    EXPECT_EQ(debug.text(), "Unable to open file: " + missing + "\n");
    // Nothing is created when the input cannot be opened.
    EXPECT_FALSE(fs::exists(dir.file("out.xml")));
}

// A write that fails half-way (the file-size limit stands in for a full disk): the old export
// file is gone and no cut file is left. Runs in a child so the limit stays there.
TEST(EncryptConfigData, FailedWriteLeavesNoExportFile) {
    TempDir dir;
    std::string xml(5000, 'x');
    writeBytes(dir.file("in.xml"), bytesOf(xml));
    // An older export already sits where the new one will go.
    writeBytes(dir.file("WLANDefault.xml"), bytesOf("old export"));
    // The export file of 5000 bytes does not fit in 3000.
    EXPECT_TRUE(passesWithFileSizeLimit(3000, [&] {
        // Logging is turned off in the child, whose output no test reads.
        setDebugLogStream(nullptr);
        // 6 is the result for a write cut short by the limit.
        return writeEncCfgToFile(dir.file("in.xml").c_str(), dir.file("WLANDefault.xml").c_str()) ==
               6;
    }));
    // Checked in the parent once the child has exited: neither the old file nor a cut one remains.
    EXPECT_FALSE(fs::exists(dir.file("WLANDefault.xml")));
}

} // namespace

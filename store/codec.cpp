/*
 * Turns the integer results of the transform layer into Result values for the three stored forms.
 * frame and unframe go through frameRecord and checkFrame, the export pair through makeExportFile
 * and readExportFile, and the document pair through makeDocumentFile and readDocumentFile. Failure
 * codes become Fault values with a short reason, and password copies are wiped after use.
 */
#include "store/codec.h"

#include "store/transform.h"

#include <openssl/crypto.h>

namespace vorn::codec {

Bytes frame(std::string_view xml) {
    return frameRecord(xml.data(), xml.size());
}

Result<std::string> unframe(const unsigned char* bytes, std::size_t length) {
    std::size_t textLength = 0;
    // Short, bad-magic, header-only and bad-length frames all fall into the same "not a framed
    // record" fault; only a CRC mismatch gets its own message.
    switch (checkFrame(bytes, length, &textLength)) {
    case FrameCheck::Ok:
        return std::string(reinterpret_cast<const char*>(bytes) + kFrameHeaderSize, textLength);
    case FrameCheck::BadCrc:
        return Result<std::string>(Fault::Malformed, "the record's CRC does not match");
    default:
        return Result<std::string>(Fault::Malformed, "not a framed record");
    }
}

Result<Bytes> encodeExport(std::string_view xml) {
    Bytes out;
    if (makeExportFile(xml.data(), xml.size(), &out) != 0) {
        return Result<Bytes>(Fault::Crypto, "the encryption failed");
    }
    return out;
}

Result<std::string> decodeExport(const unsigned char* bytes, std::size_t length) {
    std::string xml;
    if (readExportFile(bytes, length, &xml) != 0) {
        return Result<std::string>(Fault::Malformed, "the export file is damaged");
    }
    return xml;
}

Result<Bytes> encodeDocument(std::string_view xml, std::string_view password) {
    if (password.empty()) {
        return Result<Bytes>(Fault::Invalid, "the password is empty");
    }
    // The password is passed on as a C string, so an embedded NUL would silently cut it short.
    if (password.find('\0') != std::string_view::npos) {
        return Result<Bytes>(Fault::Invalid, "the password holds a NUL character");
    }
    if (xml.empty()) {
        return Result<Bytes>(Fault::Invalid, "there is nothing to encrypt");
    }
    Bytes out;
    std::string pw(password);
    int rc = makeDocumentFile(xml.data(), xml.size(), pw.c_str(), &out);
    OPENSSL_cleanse(pw.data(), pw.size());
    if (rc != 0) {
        return Result<Bytes>(Fault::Crypto, "the encryption failed");
    }
    return out;
}

Result<std::string> decodeDocument(const unsigned char* bytes, std::size_t length,
                                   std::string_view password) {
    std::string xml;
    std::string pw(password);
    // Reading has no empty-password check. Any failure, from a bad length field to a frame that
    // fails its checks, is reported as BadPassword.
    int rc = readDocumentFile(bytes, length, pw.c_str(), &xml);
    OPENSSL_cleanse(pw.data(), pw.size());
    if (rc != 0) {
        return Result<std::string>(Fault::BadPassword,
                                   "wrong password, or the document file is damaged");
    }
    return xml;
}

} // namespace vorn::codec

/*
 * Turns configuration records into checked XML text and back, and moves that text in and out of
 * the stored file kinds. recordText writes, re-reads and rewrites a record, and refuses it unless
 * both texts match. bindText parses text into a record and sends the reader's messages either to
 * the caller's notes or to the error log. decodeStored and encodeStored pick the codec by the kind
 * classifyStoredFile reports. StoredText carries the text and the document password and wipes both
 * when destroyed.
 */
#include "app/record_text.h"

#include "app/error_log.h"
#include "store/codec.h"
#include "store/transform.h"
#include "xml/reader.h"
#include "xml/writer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace vorn {

// bindText converts xml::KindReading to ReadingKind with a plain cast, so the numbering of each
// enumerator must match.
static_assert(static_cast<int>(ReadingKind::NameAfterQuote) ==
              static_cast<int>(xml::KindReading::NameAfterQuote));
static_assert(static_cast<int>(ReadingKind::LongAttributeValue) ==
              static_cast<int>(xml::KindReading::LongAttributeValue));
static_assert(static_cast<int>(ReadingKind::EmptyAttributeValue) ==
              static_cast<int>(xml::KindReading::EmptyAttributeValue));

namespace {

// Overwrites only the bytes in use (size, not capacity) before emptying the string.
void wipe(std::string& s) {
    if (!s.empty()) {
        OPENSSL_cleanse(s.data(), s.size());
    }
    s.clear();
}

// The path below the root of the element written on `line` of a text in the writer's form
// (one element per line, four spaces per level).
std::string elementPathAtLine(const std::string& text, int line) {
    std::vector<std::string> stack;
    std::istringstream in(text);
    std::string current;
    for (int n = 1; std::getline(in, current); ++n) {
        std::size_t indent = current.find_first_not_of(' ');
        if (indent == std::string::npos || current[indent] != '<' ||
            current.compare(indent, 2, "</") == 0) {
            continue;
        }
        std::size_t depth = indent / 4;
        std::size_t nameEnd = current.find_first_of(" />", indent + 1);
        std::string name = current.substr(indent + 1, nameEnd - indent - 1);
        // Cutting the stack to the line's depth drops siblings and finished children before the
        // new name is pushed.
        stack.resize(depth);
        stack.push_back(name);
        if (n == line) {
            std::string path;
            for (std::size_t i = 1; i < stack.size(); ++i) {
                path += (i > 1 ? "/" : "") + stack[i];
            }
            return path.empty() ? name : path;
        }
    }
    return "";
}

const SchemaElement* rootElements() {
    return kComplexTypes[kRootComplexType].elements;
}

} // namespace

StoredText::~StoredText() {
    wipe(xml);
    wipe(password);
}

Result<std::string> recordText(const ConfigurationRecord& record) {
    std::string text = writeXmlString(rootElements(), kRootName, &record);
    auto scratch = std::make_unique<ConfigurationRecord>();
    xml::ParseResult read = xml::parseConfiguration(text, scratch.get());
    bool bound = read.bound();
    std::string again = bound ? writeXmlString(rootElements(), kRootName, scratch.get()) : "";
    // The scratch record is overwritten before the unique_ptr frees it, since it holds the
    // read-back configuration.
    OPENSSL_cleanse(scratch.get(), sizeof *scratch);
    if (bound && again == text) {
        wipe(again);
        return text;
    }
    std::string where;
    std::string complaint = "the value is not valid";
    if (!bound) {
        if (const xml::ParseMessage* first = read.first(); first != nullptr) {
            where = first->path;
            complaint = first->text;
        }
    } else {
        // The first line that reads back differently names the setting.
        int line = 1;
        std::size_t i = 0;
        while (i < text.size() && i < again.size() && text[i] == again[i]) {
            line += text[i] == '\n';
            ++i;
        }
        where = elementPathAtLine(text, line);
        complaint = "the value would not read back the same (leading blanks, line breaks or "
                    "characters the file cannot keep)";
    }
    // On failure neither text is returned, so both are wiped. The message is "path: complaint", or
    // the complaint alone when no path was found.
    wipe(text);
    wipe(again);
    return Result<std::string>(Fault::Invalid, (where.empty() ? "" : where + ": ") + complaint);
}

Status bindText(std::string_view xml, ConfigurationRecord* record, ReadNotes* notes) {
    // The record is zeroed so that settings the text does not set stay zero.
    std::memset(record, 0, sizeof *record);
    xml::ParseOptions options;
    options.noteReadings = notes != nullptr;
    options.noteValues = notes != nullptr && notes->wantValues;
    xml::ParseResult read = xml::parseConfiguration(xml, record, kBuiltinSchema, options);
    std::vector<std::string> lines;
    lines.reserve(read.messages.size());
    for (const xml::ParseMessage& m : read.messages) {
        lines.push_back(xml::logLine(m));
    }
    if (notes != nullptr) {
        notes->log = std::move(lines);
        for (xml::KindNote& n : read.readings) {
            notes->readings.push_back(
                {static_cast<ReadingKind>(n.kind), n.line, std::move(n.path)});
        }
        for (xml::ValueNote& v : read.values) {
            // A path seen twice keeps the later text.
            notes->values[v.path] = std::move(v.text);
        }
    } else {
        logReaderLines(lines);
    }
    if (!read.bound()) {
        return Status(Fault::Malformed, "not a valid configuration");
    }
    return Status::ok();
}

Result<StoredText> decodeStored(std::string_view bytes,
                                const std::function<std::optional<std::string>()>& askPassword) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    StoredText out;
    out.kind = classifyStoredFile(p, bytes.size());
    switch (out.kind) {
    case StoredFileKind::Plain:
        out.xml.assign(bytes);
        return out;
    case StoredFileKind::Export: {
        auto xml = codec::decodeExport(p, bytes.size());
        if (!xml) {
            return xml.status();
        }
        out.xml = xml.take();
        return out;
    }
    case StoredFileKind::Document: {
        // An empty std::function counts the same as a nullopt answer.
        std::optional<std::string> password = askPassword ? askPassword() : std::nullopt;
        if (!password) {
            return Status(Fault::BadPassword, "a password is needed for this document");
        }
        auto xml = codec::decodeDocument(p, bytes.size(), *password);
        if (!xml) {
            // The typed password is wiped when the decode fails. On success it moves into out,
            // whose destructor wipes it.
            wipe(*password);
            return xml.status();
        }
        out.xml = xml.take();
        out.password = std::move(*password);
        return out;
    }
    case StoredFileKind::Damaged:
        return Status(Fault::Malformed,
                      "damaged: it begins as an export file or a password-protected document, "
                      "but its length does not check out (cut short or changed)");
    case StoredFileKind::Unknown:
        break;
    }
    return Status(Fault::Malformed, "not a VornBD file: expected an export file, a "
                                    "password-protected document file or plain XML");
}

StoredFileKind storedKindOf(std::string_view bytes) {
    return classifyStoredFile(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string writtenText(const ConfigurationRecord& record) {
    return writeXmlString(rootElements(), kRootName, &record);
}

Result<std::vector<unsigned char>> encodeStored(StoredFileKind kind, std::string_view xml,
                                                std::string_view password) {
    switch (kind) {
    case StoredFileKind::Document:
        return codec::encodeDocument(xml, password);
    case StoredFileKind::Export:
        return codec::encodeExport(xml);
    // Plain, and also Damaged and Unknown, write the text bytes as they are.
    default:
        return codec::Bytes(xml.begin(), xml.end());
    }
}

} // namespace vorn

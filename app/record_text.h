// The configuration as text and back, and the stored file forms, for every front end: the
// window's open and save and every command of the command-line tool go through here.
// Threading: any thread; every call owns its parse.
#pragma once

#include "base/result.h"
#include "base/stored_kind.h"
#include "schema/schema.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The record as the writer prints it, refused unless it reads back as the same configuration:
// written, read back and written again, the two texts must be equal (so texts compare up to
// their NUL and numbers as printed). The message names the first setting that would change.
Result<std::string> recordText(const ConfigurationRecord& record);

// A reading of malformed text kinder than a strict reader's that the reader applied, by the
// attribute's full setting path: the name right after the previous value's closing quote, an
// attribute value longer than 49 characters read whole, an empty quoted value followed by
// another attribute.
enum class ReadingKind { NameAfterQuote, LongAttributeValue, EmptyAttributeValue };
struct ReadingNote {
    ReadingKind kind;
    int line = 0;
    std::string path;
};

// What reading a text said besides the record.
struct ReadNotes {
    std::vector<std::string> log;       // the reader's log lines, "[xmlParser]:Line N, ...\n"
    std::vector<ReadingNote> readings;  // the kind readings applied
    bool wantValues = false;            // set by the caller: fill `values`
    // Each value's text as the file writes it (entities decoded), by setting path, before the
    // reader converts, bounds or cuts it.
    std::map<std::string, std::string> values;
};

// Binds a text into `record` (zeroed first). With `notes`, the reader's log lines and kind
// readings come back there; without, the lines go to the error log.
Status bindText(std::string_view xml, ConfigurationRecord* record, ReadNotes* notes = nullptr);

// What a stored file holds.
struct StoredText {
    StoredFileKind kind = StoredFileKind::Unknown;
    std::string xml;
    std::string password; // the document's password, for writing it back
    StoredText() = default;
    StoredText(const StoredText&) = delete;
    StoredText& operator=(const StoredText&) = delete;
    StoredText(StoredText&&) = default;
    StoredText& operator=(StoredText&&) = default;
    ~StoredText();
};

// The text inside a file's bytes, of any of the three kinds; `askPassword` is called only for
// a document (nullopt: no password could be had).
Result<StoredText> decodeStored(std::string_view bytes,
                                const std::function<std::optional<std::string>()>& askPassword);

// The bytes of a file of `kind` holding `xml` (plain, export or document under `password`).
Result<std::vector<unsigned char>> encodeStored(StoredFileKind kind, std::string_view xml,
                                                std::string_view password);

// What the bytes hold, told from the bytes alone.
StoredFileKind storedKindOf(std::string_view bytes);

// The record as the writer prints it, without the read-back check (print shows what is there).
std::string writtenText(const ConfigurationRecord& record);

} // namespace vorn

// What a stored file holds, as every layer names it.
// Threading: constants only.
#pragma once

// Unknown: none of ours; Damaged: an export file's or a document's start whose lengths do not
// check out (cut short, or bytes added).
enum class StoredFileKind { Unknown, Plain, Document, Export, Damaged };

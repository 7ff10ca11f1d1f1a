// The error log: where the XML engine's messages end up in the window and in the tools that
// keep its files. Parses return their messages (with line and setting path); this log is the
// one observer that writes them out, line for line as "[xmlParser]:Line N, message".
//
// While a document exists the log is "error.txt" in its start folder; a message that comes
// while no log is open opens "xmlError.txt" in the current folder. A caller may send the lines
// to a stream of its own instead.
// Threading: one process-wide log, guarded by a lock; engines that parse in threads hand their
// results to their caller, which logs them in order.
#pragma once

#include "schema/schema.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Lines of this level or more are written.
constexpr int kXmlLogLevel = 128;

// Writes one line "[source]:Line line, message\n" (level 128 or more), opening "xmlError.txt"
// first when no log is open.
void xmlLogError(const char* source, int level, const char* message, int line);

// "error.txt" in the given directory (the current one when null), when no log is open. Only a
// regular file is opened, never through a link; otherwise the log goes to stderr and the
// result is the reason (EMLINK: a link, EINVAL: not a regular file, else errno), 0 on success.
int openErrorLog(const char* directory = nullptr);
void closeErrorLog(); // closes the log (a stream given to redirectErrorLog is only flushed)
void flushErrorLog();
// Sends the log to a stream the caller owns, or with null back to the files above.
void redirectErrorLog(FILE* stream);

// Writes the lines of one parse, in order.
void logReaderLines(const std::vector<std::string>& lines);

// Reads a configuration document into the record with the given tables and writes the parse's
// messages to the log. Returns the index of the root's complex type (0 for
// ZolvoVornPhoneConfig), or -1. Values stored before a failure stay in the record.
int parseXmlDocument(const char* text, std::size_t length, ConfigurationRecord* record,
                     std::size_t recordSize, const ComplexTypeEntry* complexTypes,
                     const SimpleType* simpleTypes, const EnumEntry* enums);

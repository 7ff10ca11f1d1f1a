// Prints the configuration record as a configuration document: every element of the schema in
// schema order, one per line, indented four spaces per level, LF line ends, no declaration.
// Threading: any thread; each thread writes into a reused buffer of its own (useXmlText's text
// lives until its callback returns, so `use` must not write another document on that thread).
#pragma once

#include "schema/schema.h"

#include <cstdio>
#include <functional>
#include <string>

// Appends the whole document to `out` (the same bytes the stream form writes).
void writeXmlText(std::string& out, const Schema& schema, const SchemaElement* list,
                  const char* name, const ConfigurationRecord* record);

// Hands the whole document to `use` without copying it (the text lives in a buffer of this
// thread, valid until `use` returns).
void useXmlText(const Schema& schema, const SchemaElement* list, const char* name,
                const ConfigurationRecord* record,
                const std::function<void(const char* text, std::size_t length)>& use);

// The document as a string, with the built-in schema.
std::string writeXmlString(const SchemaElement* list, const char* name,
                           const ConfigurationRecord* record);

// Seeks the stream to its start and writes the whole document with the built-in schema. Returns
// true only when every byte reached the stream without a stream error; the caller still checks
// fflush and fclose.
bool writeXmlDocument(FILE* stream, const SchemaElement* list, const char* name,
                      const ConfigurationRecord* record);

// The writer's pieces, exposed for tests and for the form.
void encodeEntities(std::string& out, const char* text, std::size_t maxLength);
void formatValue(std::string& out, const Schema& schema, const SchemaElement* e,
                 const unsigned char* storage);

// Reads a configuration document into the record, walking the text and the schema's element
// lists together: every value is converted by its data type, stored at its offset and, for
// simple types, checked against its enumeration or range.
#pragma once

#include "schema/schema.h"

#include <cstddef>
#include <cstdint>

// Returns the index of the root's complex type (0 for ZolvoVornPhoneConfig), or -1. Values
// stored before a failure stay in the record; the record is never cleared. The tables become
// the active schema. Problems are written to the error log.
int parseXmlDocument(const char* text, std::size_t length, ConfigurationRecord* record,
                     std::size_t recordSize, const ComplexTypeEntry* complexTypes,
                     const SimpleType* simpleTypes, const EnumEntry* enums);

// Two readings of malformed text kinder than a strict walk: an attribute name right after the
// previous value's closing quote (enabled="No"maxTxPower="5" keeps maxTxPower), and an attribute
// value longer than 49 characters read whole ("0000...05", 55 zeros, keeps 5). Both keep what the
// file means; the observer hears of each (line, element and attribute name; the texts live for
// the call only), e.g. for a strict check to report them.
enum class LenientReading { NameAfterQuote, LongAttributeValue };
struct LenientNote {
    LenientReading kind;
    int line;
    const char* element;
    const char* attribute;
};
using LenientReadingObserver = void (*)(void* context, const LenientNote& note);
// Null removes the observer.
void setLenientReadingObserver(LenientReadingObserver observer, void* context);

// The common tag shapes are read by a quick path with the same outcome as the general walk;
// tests turn it off to compare the two.
void setReaderQuickPaths(bool enabled);

// Value reading as the C library reads it, but always in the C locale.
int32_t readInt(const char* text);      // atoi
double readDouble(const char* text);    // atof
uint32_t readAddress(const char* text); // inet_aton in host order; 0xFFFFFFFF when rejected
uint32_t parseHex(const char* text, std::size_t length);

// Converts text into storage by type code (no range check); false when the type holds no value
// or the size does not fit the type. Text types decode the five entity references when
// `decode` is set, and never write more than `size` bytes.
bool convertValue(const char* text, std::size_t length, unsigned char* storage, int32_t size,
                  int32_t type, bool decode);

// The enumeration or range check of simple type `index` of the active schema.
bool checkSimpleValue(int index, const unsigned char* storage, int32_t size);

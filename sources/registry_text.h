// Text values of the registry, in the one form that every store reads and writes: UTF-16LE code
// units, a REG_SZ value one string and its NUL, a REG_MULTI_SZ value each string with its NUL and
// then one more NUL.
#ifndef KORVANE_SOURCES_REGISTRY_TEXT_H
#define KORVANE_SOURCES_REGISTRY_TEXT_H

#include <vector>

#include "platform/platform.h"
#include "sources/value_shapes.h"

namespace korvane {

// REG_SZ and REG_EXPAND_SZ, the types read as one string (an expandable one is not expanded).
bool IsSingleText(DWORD type);

// The text of a REG_SZ or REG_EXPAND_SZ value: up to the first NUL, or the whole data without
// one. A lone last byte makes no code unit and is ignored.
WideString DecodeText(const ByteArray& data);

// The strings of a REG_MULTI_SZ value, each ended by its NUL. The list ends at the first empty
// string or at the end of the data; a last string cut off without its NUL still counts.
std::vector<WideString> DecodeTextList(const ByteArray& data);

// The strings of a text value read as a list: a REG_SZ or REG_EXPAND_SZ value gives its one
// string, a REG_MULTI_SZ value its strings. False, and `list` untouched, for any other type.
bool DecodeTextValueAsList(DWORD type, const ByteArray& data, std::vector<WideString>& list);

// The REG_SZ form of `text`. False, and `data` untouched, when the text holds a NUL: it would read
// back cut short there.
bool EncodeText(const WideString& text, ByteArray& data);

// The REG_MULTI_SZ form of `strings` (an empty list is a single NUL). False, and `data` untouched,
// when a string is empty (the stored list would end there) or holds a NUL (it would read back as
// two), or when the form is too long for a registry value's 32-bit size.
bool EncodeTextList(const std::vector<WideString>& strings, ByteArray& data);

}  // namespace korvane

#endif  // KORVANE_SOURCES_REGISTRY_TEXT_H

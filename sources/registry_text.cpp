#include "sources/registry_text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace korvane {
namespace {

// The data's code units are in the platform's own order, so text is copied at once.
static_assert(std::endian::native == std::endian::little, "stored text is little-endian");

// UTF-16LE code units of the data; an odd trailing byte is no whole unit.
size_t UnitCount(const ByteArray& data) {
  return data.size() / 2;
}

char16_t UnitAt(const ByteArray& data, size_t index) {
  return static_cast<char16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

// The first NUL code unit at or after `from`, or UnitCount(data) when there is none.
size_t FindNul(const ByteArray& data, size_t from) {
  const size_t units = UnitCount(data);
  while (from < units && UnitAt(data, from) != 0) {
    ++from;
  }
  return from;
}

// `length` code units from unit `from`.
WideString TextAt(const ByteArray& data, size_t from, size_t length) {
  WideString text(length, u'\0');
  if (length != 0) {
    std::memcpy(text.data(), data.data() + 2 * from, 2 * length);
  }
  return text;
}

bool HasNul(const WideString& text) {
  return text.find(u'\0') != WideString::npos;
}

// Appends the text's code units and one closing NUL.
void AppendText(ByteArray& data, const WideString& text) {
  const size_t at = data.size();
  data.resize(at + (text.size() + 1) * 2, 0);
  if (!text.empty()) {
    std::memcpy(data.data() + at, text.data(), text.size() * 2);
  }
}

}  // namespace

bool IsSingleText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

WideString DecodeText(const ByteArray& data) {
  return TextAt(data, 0, FindNul(data, 0));
}

// One walk over the data: counting the strings first, to size the list, cost more than the list's
// growth.
std::vector<WideString> DecodeTextList(const ByteArray& data) {
  std::vector<WideString> list;
  const size_t units = UnitCount(data);
  size_t start = 0;
  while (start < units) {
    const size_t end = FindNul(data, start);
    if (end == start) {
      break;
    }
    list.push_back(TextAt(data, start, end - start));
    start = end + 1;
  }
  return list;
}

bool DecodeTextValueAsList(DWORD type, const ByteArray& data, std::vector<WideString>& list) {
  if (IsSingleText(type)) {
    list.assign(1, DecodeText(data));
    return true;
  }
  if (type == REG_MULTI_SZ) {
    list = DecodeTextList(data);
    return true;
  }
  return false;
}

bool EncodeText(const WideString& text, ByteArray& data) {
  if (HasNul(text)) {
    return false;
  }
  ByteArray bytes;
  AppendText(bytes, text);
  data.swap(bytes);
  return true;
}

bool EncodeTextList(const std::vector<WideString>& strings, ByteArray& data) {
  uint64_t units = 1;  // the list's closing NUL
  for (const WideString& text : strings) {
    if (text.empty() || HasNul(text)) {
      return false;
    }
    units += text.size() + 1;
  }
  if (units * 2 > std::numeric_limits<DWORD>::max()) {
    return false;
  }
  ByteArray bytes;
  bytes.reserve(static_cast<size_t>(units * 2));
  for (const WideString& text : strings) {
    AppendText(bytes, text);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  data.swap(bytes);
  return true;
}

}  // namespace korvane

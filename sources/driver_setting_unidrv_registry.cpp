#include "sources/driver_setting_unidrv_registry.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "printer/printer_handle.h"
#include "printer/spooler_io.h"
#include "sources/feature_names.h"
#include "sources/option_keyword.h"

namespace korvane {
namespace {

constexpr char16_t kFeatureKeywordName[] = u"FeatureKeyword";
constexpr char16_t kFeatureKeywordSizeName[] = u"FeatureKeywordSize";

// Each record of the value is: feature keyword, 0x00, option keyword, 0x00, 0x0A. The loaded
// buffer ends with two extra 0x00 guard bytes that are not part of the value.
constexpr uint8_t kTerminator = 0x00;
constexpr uint8_t kSeparator = 0x0A;
constexpr size_t kGuardBytes = 2;

void AppendGuards(ByteArray& buffer) {
  buffer.insert(buffer.end(), kGuardBytes, kTerminator);
}

// Writes one value through a wrapper of its own over the caller's handle, so that a handle
// reopened for a denied write is closed as soon as this write is done.
bool WriteValue(HANDLE printer, const char16_t* name, DWORD type, const ByteArray& data) {
  CPrinterHandle wrapper(printer);
  return wrapper.SetDriverData(name, type, data);
}

// The value's own bytes: the buffer less its guard bytes.
size_t StoredSize(const ByteArray& buffer) {
  return buffer.size() >= kGuardBytes ? buffer.size() - kGuardBytes : 0;
}

// Position of the first 0x00 at or after `from`, or the buffer's end when there is none.
size_t FindTerminator(const ByteArray& buffer, size_t from) {
  if (from >= buffer.size()) {
    return buffer.size();
  }
  const void* found = std::memchr(buffer.data() + from, kTerminator, buffer.size() - from);
  return found == nullptr ? buffer.size()
                          : static_cast<size_t>(static_cast<const uint8_t*>(found) - buffer.data());
}

// Where a matched record's option keyword lies: from `begin` (just after the feature keyword's
// terminator) up to `end`, its terminator or the buffer's end.
struct OptionSpan {
  size_t begin;
  size_t end;
};

// Finds the first record whose feature keyword is `feature`. Every search stops at the buffer's
// end, and the walk stops when the next record would start at or beyond the stored bytes.
std::optional<OptionSpan> FindRecord(const ByteArray& buffer, std::string_view feature) {
  if (feature.empty() || buffer.empty()) {
    return std::nullopt;
  }
  const size_t stored = StoredSize(buffer);
  size_t at = 0;
  for (;;) {
    const size_t featureEnd = FindTerminator(buffer, at);
    if (featureEnd == buffer.size()) {
      return std::nullopt;
    }
    const size_t option = featureEnd + 1;
    const size_t optionEnd = FindTerminator(buffer, option);
    if (featureEnd - at == feature.size() &&
        std::memcmp(buffer.data() + at, feature.data(), feature.size()) == 0) {
      return OptionSpan{option, optionEnd};
    }
    // Step over the option's terminator and the separator, which is not examined.
    const size_t next = optionEnd + 2;
    if (next >= stored) {
      return std::nullopt;
    }
    at = next;
  }
}

// The shapes of a matched record that a rewrite handles, told apart by what follows its option
// keyword in the stored bytes.
enum class RecordShape {
  kSeparated,    // the option's terminator, then the separator 0x0A (and any later records)
  kUnseparated,  // the value's last record, ending at its option's terminator
  kCut,          // the value's last record, ending inside its feature or option keyword
};

// The matched record's shape, or none when the byte after its option's terminator is something
// other than 0x0A. The walk takes that byte as the record's separator whatever it holds, so a
// rewrite that put a 0x0A before it would make it the first byte of the next feature's keyword;
// such a record is not rewritten.
std::optional<RecordShape> ShapeOf(const ByteArray& buffer, OptionSpan span) {
  const size_t stored = StoredSize(buffer);
  if (span.end >= stored) {
    return RecordShape::kCut;
  }
  const size_t separator = span.end + 1;
  if (separator == stored) {
    return RecordShape::kUnseparated;
  }
  if (buffer[separator] == kSeparator) {
    return RecordShape::kSeparated;
  }
  return std::nullopt;
}

// The stored bytes with the matched record's option keyword replaced by `option`, ending with its
// terminator. The bytes before the option (earlier records and the feature keyword, whose
// terminator a cut record lacked and gets) are kept; then by the record's shape: a separated
// record keeps its separator and every byte after it, an unseparated one gets its separator
// appended, and the value ends at the new option's terminator when the record was cut short.
ByteArray RewriteRecord(const ByteArray& buffer, OptionSpan span, RecordShape shape,
                        std::string_view option) {
  const size_t stored = StoredSize(buffer);
  // The feature keyword's terminator, or the end of the stored bytes when the value ends in the
  // feature keyword (the first guard byte ended it for the walk).
  const size_t featureEnd = span.begin - 1;
  ByteArray value;
  value.reserve(stored + option.size() + 3 + kGuardBytes);
  value.insert(value.end(), buffer.begin(),
               buffer.begin() + static_cast<std::ptrdiff_t>(featureEnd));
  value.push_back(kTerminator);
  value.insert(value.end(), option.begin(), option.end());
  value.push_back(kTerminator);
  switch (shape) {
    case RecordShape::kSeparated:
      value.insert(value.end(), buffer.begin() + static_cast<std::ptrdiff_t>(span.end + 1),
                   buffer.begin() + static_cast<std::ptrdiff_t>(stored));
      break;
    case RecordShape::kUnseparated:
      value.push_back(kSeparator);
      break;
    case RecordShape::kCut:
      break;
  }
  return value;
}

}  // namespace

CDriverSettingUnidrvRegistry::CDriverSettingUnidrvRegistry(HANDLE printer) : m_printer(printer) {
  // A printer without the value still gets a store; its finds fail and its writes load again.
  LoadFeatureKeyword();
}

bool CDriverSettingUnidrvRegistry::LoadFeatureKeyword() {
  if (!m_featureKeyword.empty()) {
    return true;
  }
  CPrinterHandle printer(m_printer);
  // A fill that fails after the size query found the value (it grew in between, say) is made
  // again; a read that still fails leaves no copy, as a missing value does, so the next write
  // loads again.
  const ReadResult read = ReadRetryingFailedFills([&] {
    return QueryPrinterData(printer.GetHandle(), kFeatureKeywordName, SizeRule::kNeededSize,
                            m_featureKeywordType, m_featureKeyword);
  });
  if (read != ReadResult::kOk) {
    m_featureKeyword.clear();
    return false;
  }
  AppendGuards(m_featureKeyword);
  return true;
}

bool CDriverSettingUnidrvRegistry::FindFeatureOption(const WideString& key,
                                                     std::string& option) const {
  const std::string feature = MakeFeatureName(MakeValueName(key));
  const std::optional<OptionSpan> span = FindRecord(m_featureKeyword, feature);
  if (!span) {
    return false;
  }
  const auto data = reinterpret_cast<const char*>(m_featureKeyword.data());
  option.assign(data + span->begin, data + span->end);
  return true;
}

bool CDriverSettingUnidrvRegistry::ReplaceFeatureOption(const WideString& key,
                                                        const std::string& option) {
  if (!LoadFeatureKeyword()) {
    return false;
  }
  const std::string feature = MakeFeatureName(MakeValueName(key));
  if (feature.empty()) {
    return false;
  }
  // A 0x00 inside the option would end the record early and shift every record after it.
  if (option.find('\0') != std::string::npos) {
    return false;
  }
  const std::optional<OptionSpan> span = FindRecord(m_featureKeyword, feature);
  if (!span) {
    return false;
  }
  const std::optional<RecordShape> shape = ShapeOf(m_featureKeyword, *span);
  if (!shape) {
    return false;
  }
  // Build the new value, write it, and keep it once the printer holds it. Until then the copy
  // stays as the printer has it, so a refused write leaves later finds and writes on the value
  // before. Room for the guard bytes is taken before the write, so adding them after it
  // allocates nothing and cannot fail.
  ByteArray value = RewriteRecord(m_featureKeyword, *span, *shape, option);
  const size_t size = value.size();
  value.reserve(size + kGuardBytes);
  if (!WriteValue(m_printer, kFeatureKeywordName, m_featureKeywordType, value)) {
    return false;
  }
  AppendGuards(value);
  m_featureKeyword.swap(value);
  // The printer holds the new value now, whatever becomes of its size.
  return SetDriverDataDword(kFeatureKeywordSizeName, static_cast<DWORD>(size));
}

bool CDriverSettingUnidrvRegistry::SetDriverDataDword(const WideString& valueName, DWORD value) {
  ByteArray data(sizeof(uint32_t));
  const auto word = static_cast<uint32_t>(value);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(word >> (8 * i));
  }
  // Retried once after a reopen when access is denied.
  return WriteValue(m_printer, valueName.c_str(), REG_DWORD, data);
}

bool CDriverSettingUnidrvRegistry::GetArray(const WideString&, std::vector<LayoutRecord>&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetArray(const WideString&, std::vector<IntPair>&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetArray(const WideString&, std::vector<FontSubstitutePair>&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetArray(const WideString&, std::vector<OpaqueRecord>&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetArray(const WideString& key, std::vector<WideString>& value) {
  std::string option;
  if (!FindFeatureOption(key, option) || option.empty()) {
    return false;
  }
  WideString text;
  if (!DecodeOptionString(option, text)) {
    return false;
  }
  value.assign(1, std::move(text));
  return true;
}

bool CDriverSettingUnidrvRegistry::GetArray(const WideString& key, ByteArray& value) {
  std::string option;
  if (!FindFeatureOption(key, option) || option.empty()) {
    return false;
  }
  return DecodeOptionBytes(option, value);
}

bool CDriverSettingUnidrvRegistry::GetArray(const WideString& key, std::vector<int32_t>& value) {
  std::string option;
  if (!FindFeatureOption(key, option) || option.empty()) {
    return false;
  }
  return DecodeOptionIntegers(option, value);
}

bool CDriverSettingUnidrvRegistry::GetValue(const WideString&, LayoutRecord&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetValue(const WideString&, IntPair&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetValue(const WideString&, FontSubstitutePair&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetValue(const WideString&, OpaqueRecord&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::GetValue(const WideString& key, WideString& value) {
  std::vector<WideString> texts;
  if (!Self().GetArray(key, texts) || texts.empty()) {
    return false;
  }
  value = std::move(texts.front());
  return true;
}

bool CDriverSettingUnidrvRegistry::GetValue(const WideString& key, int32_t& value) {
  std::vector<int32_t> integers;
  if (!Self().GetArray(key, integers) || integers.empty()) {
    return false;
  }
  value = integers.front();
  return true;
}

bool CDriverSettingUnidrvRegistry::SetArray(const WideString&, const std::vector<LayoutRecord>&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::SetArray(const WideString&,
                                            const std::vector<FontSubstitutePair>&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::SetArray(const WideString&, const std::vector<OpaqueRecord>&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::SetArray(const WideString& key,
                                            const std::vector<WideString>& value) {
  // A feature has one option, so exactly one element.
  if (value.size() != 1) {
    return false;
  }
  return Self().SetValue(key, value.front());
}

bool CDriverSettingUnidrvRegistry::SetArray(const WideString& key, const ByteArray& value) {
  if (value.empty()) {
    return false;
  }
  return ReplaceFeatureOption(key, EncodeOptionBytes(value));
}

bool CDriverSettingUnidrvRegistry::SetArray(const WideString& key,
                                            const std::vector<int32_t>& value) {
  if (value.size() != 1) {
    return false;
  }
  return Self().SetValue(key, value.front());
}

bool CDriverSettingUnidrvRegistry::SetValue(const WideString&, const LayoutRecord&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::SetValue(const WideString&, const IntPair&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::SetValue(const WideString&, const FontSubstitutePair&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::SetValue(const WideString&, const OpaqueRecord&) {
  return false;
}

bool CDriverSettingUnidrvRegistry::SetValue(const WideString& key, const WideString& value) {
  std::string option;
  // A text too long for the driver's keyword area is refused rather than stored cut.
  if (!EncodeOptionString(value, option)) {
    return false;
  }
  return ReplaceFeatureOption(key, option);
}

bool CDriverSettingUnidrvRegistry::SetValue(const WideString& key, const int32_t& value) {
  return ReplaceFeatureOption(key, EncodeOptionInteger(value));
}

}  // namespace korvane

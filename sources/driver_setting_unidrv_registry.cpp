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

// Takes the guard bytes off a loaded buffer for as long as it lives and puts them back when it
// goes. The buffer keeps its room, so putting them back moves nothing and cannot fail.
class GuardsOff {
 public:
  explicit GuardsOff(ByteArray& buffer) : m_buffer(buffer) {
    m_buffer.resize(m_buffer.size() - kGuardBytes);
  }
  ~GuardsOff() { m_buffer.insert(m_buffer.end(), kGuardBytes, kTerminator); }
  GuardsOff(const GuardsOff&) = delete;
  GuardsOff& operator=(const GuardsOff&) = delete;

 private:
  ByteArray& m_buffer;
};

// Puts a buffer's earlier bytes back when it goes, unless told to keep the new ones: a refused
// write, or memory running out on the way, leaves the buffer as it was. Swapping moves no byte
// and cannot fail.
class SwapBackUnlessKept {
 public:
  SwapBackUnlessKept(ByteArray& buffer, ByteArray& earlier)
      : m_buffer(buffer), m_earlier(earlier) {}
  ~SwapBackUnlessKept() {
    if (!m_kept) {
      m_buffer.swap(m_earlier);
    }
  }
  SwapBackUnlessKept(const SwapBackUnlessKept&) = delete;
  SwapBackUnlessKept& operator=(const SwapBackUnlessKept&) = delete;

  void Keep() { m_kept = true; }

 private:
  ByteArray& m_buffer;
  ByteArray& m_earlier;
  bool m_kept = false;
};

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

// The stored bytes with the matched record's option keyword replaced by `option`. The record
// always gets its two terminators; its separator is put back (or inserted in place of another
// byte) whenever the record had one or was followed by more bytes. A value that ended inside the
// option keyword ends at the new option's terminator.
ByteArray RewriteRecord(const ByteArray& buffer, OptionSpan span, std::string_view option) {
  const size_t stored = StoredSize(buffer);
  const size_t featureEnd = std::min(span.begin - 1, stored);
  ByteArray value;
  value.reserve(stored + option.size() + 3 + kGuardBytes);
  value.insert(value.end(), buffer.begin(),
               buffer.begin() + static_cast<std::ptrdiff_t>(featureEnd));
  value.push_back(kTerminator);
  value.insert(value.end(), option.begin(), option.end());
  value.push_back(kTerminator);
  const size_t separator = span.end + 1;
  if (separator < stored) {
    if (buffer[separator] != kSeparator) {
      value.push_back(kSeparator);
    }
    value.insert(value.end(), buffer.begin() + static_cast<std::ptrdiff_t>(separator),
                 buffer.begin() + static_cast<std::ptrdiff_t>(stored));
  } else if (separator == stored) {
    // The last record ended at its option's terminator without a separator.
    value.push_back(kSeparator);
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
  const ReadResult read =
      QueryPrinterData(printer.GetHandle(), kFeatureKeywordName, SizeRule::kNeededSize,
                       m_featureKeywordType, m_featureKeyword);
  if (read != ReadResult::kOk) {
    // After a failed read the buffer keeps its zeroes and no guards, and is not read again.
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
  // The buffer takes the change for the write and keeps it once the printer holds the new value;
  // until then the value before waits beside it and comes back if the write fails, so later
  // finds and writes never carry an option the printer refused.
  ByteArray earlier = RewriteRecord(m_featureKeyword, *span, option);
  const size_t size = earlier.size();
  AppendGuards(earlier);
  m_featureKeyword.swap(earlier);
  SwapBackUnlessKept swapBack(m_featureKeyword, earlier);

  bool written = false;
  {
    // The value is the buffer less its guards: they come off for the write and go back on at
    // the end of this block whatever happens; the room stays, so no byte moves.
    const GuardsOff guardsOff(m_featureKeyword);
    CPrinterHandle printer(m_printer);
    written = printer.SetDriverData(kFeatureKeywordName, m_featureKeywordType, m_featureKeyword);
  }
  if (!written) {
    return false;
  }
  // The printer holds the new value now, whatever becomes of its size.
  swapBack.Keep();
  // A wrapper of its own, so this write starts again from the caller's handle.
  return SetDriverDataDword(kFeatureKeywordSizeName, static_cast<DWORD>(size));
}

bool CDriverSettingUnidrvRegistry::SetDriverDataDword(const WideString& valueName, DWORD value) {
  ByteArray data(sizeof(uint32_t));
  const auto word = static_cast<uint32_t>(value);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(word >> (8 * i));
  }
  // The wrapper's write retries once after a reopen when access is denied.
  CPrinterHandle printer(m_printer);
  return printer.SetDriverData(valueName.c_str(), REG_DWORD, data);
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

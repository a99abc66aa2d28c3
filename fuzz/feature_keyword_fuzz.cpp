// The feature keyword value: arbitrary bytes as "FeatureKeyword", then reads of one feature or a
// replacement of its option. A small walk of its own, written from the record format, tells which
// option each feature has before and after; the store must agree with it, a replacement must give
// exactly the new option and leave the other features as they were, and "FeatureKeywordSize" must
// be the length written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/decimal.h"
#include "sources/driver_setting_unidrv_registry.h"
#include "sources/option_keyword.h"

namespace korvane::fuzz {
namespace {

// Served keys whose features are prefixes of one another, the three routed ones and one key
// without a feature.
const std::u16string kKeys[] = {
    u"layout.ScalingMode",  u"font.TTFSEnabled", u"font.AliasEnabled", u"command.Move.x",
    u"command.Move.x.unit", u"command.cut.0",    u"printer.width",     u"udp.Options",
};

std::string FeatureOf(const std::u16string& key) {
  if (key == u"udp.Options") {
    return {};
  }
  std::string feature;
  for (char16_t unit : key) {
    feature.push_back(unit == u'.' ? '_' : static_cast<char>(unit));
  }
  return feature;
}

// A record found by the walk: where its option keyword lies, and whether a byte other than the
// separator follows its terminator (its rewrite is refused: a separator inserted before that byte
// would move it into the next record's keyword).
struct Found {
  std::string option;
  bool foreignSeparator;
};

// The first record of `feature`: keywords end at a 0x00 or where the value ends, and the next
// record begins two bytes after the option keyword.
std::optional<Found> Walk(const Bytes& value, const std::string& feature) {
  if (feature.empty() || value.empty()) {
    return std::nullopt;
  }
  const auto end = [&](size_t from) {
    from = std::min(from, value.size());
    while (from < value.size() && value[from] != 0) {
      ++from;
    }
    return from;
  };
  for (size_t at = 0;;) {
    const size_t featureEnd = end(at);
    const size_t optionEnd = end(featureEnd + 1);
    if (featureEnd - at == feature.size() &&
        std::equal(feature.begin(), feature.end(), value.begin() + static_cast<ptrdiff_t>(at))) {
      const size_t option = std::min(featureEnd + 1, optionEnd);
      return Found{std::string(value.begin() + static_cast<ptrdiff_t>(option),
                               value.begin() + static_cast<ptrdiff_t>(optionEnd)),
                   optionEnd + 1 < value.size() && value[optionEnd + 1] != 0x0A};
    }
    at = optionEnd + 2;
    if (at >= value.size()) {
      return std::nullopt;
    }
  }
}

std::optional<std::string> OptionOf(const Bytes& value, const std::u16string& key) {
  const auto found = Walk(value, FeatureOf(key));
  return found ? std::optional(found->option) : std::nullopt;
}

// The store's integer read agrees with the walk's option.
void CheckRead(IDriverSetting& store, const Bytes& value, const std::u16string& key) {
  const std::optional<std::string> option = OptionOf(value, key);
  std::vector<int32_t> integers = {-1};
  const bool read = store.GetArray(key, integers);
  std::vector<int32_t> expected;
  const bool decodes = option && !option->empty() && DecodeOptionIntegers(*option, expected);
  FUZZ_CHECK(read == decodes);
  FUZZ_CHECK(!read || integers == expected);

  ByteArray bytes;
  ByteArray expectedBytes;
  FUZZ_CHECK(store.GetArray(key, bytes) ==
             (option && !option->empty() && DecodeOptionBytes(*option, expectedBytes)));
  WideString text;
  store.GetValue(key, text);
}

std::optional<sim::RegistryValue> Stored(const sim::Spooler& spooler, const std::u16string& name) {
  return spooler.Value(kPrinter, kDataKey, name);
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  FuzzInput input(data, size);
  const std::u16string& key = kKeys[input.Byte() % std::size(kKeys)];
  const uint8_t operation = input.Byte() % 5;
  const auto number = static_cast<int32_t>(input.Word32());
  const DWORD type = input.Byte();
  const Bytes value = input.Rest();

  sim::Spooler& spooler = FreshSpooler();
  StoreValue(spooler, u"FeatureKeyword", type, value);
  const HANDLE caller = spooler.Open(kPrinter);
  {
    CDriverSettingUnidrvRegistry unidrv(caller);
    IDriverSetting& store = unidrv;
    if (operation == 0) {
      for (const std::u16string& other : kKeys) {
        CheckRead(store, value, other);
      }
    } else {
      std::string option;
      bool written = false;
      const ByteArray bytes = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                               static_cast<uint8_t>(number >> 16),
                               static_cast<uint8_t>(number >> 24)};
      const WideString text = u"x" + FormatDecimal(number);
      switch (operation) {
        case 1:
          written = store.SetValue(key, number);
          option = EncodeOptionInteger(number);
          break;
        case 2:
          written = store.SetValue(key, text);
          FUZZ_CHECK(EncodeOptionString(text, option));
          break;
        case 3:
          written = store.SetArray(key, bytes);
          option = EncodeOptionBytes(bytes);
          break;
        default:
          written = store.SetArray(key, std::vector<int32_t>{number});
          option = EncodeOptionInteger(number);
          break;
      }
      const auto before = Walk(value, FeatureOf(key));
      // The caller's handle may write, so a replacement fails only when there is no such feature
      // or its record's separator is another byte.
      FUZZ_CHECK(written == (before.has_value() && !before->foreignSeparator));
      const auto stored = Stored(spooler, u"FeatureKeyword");
      FUZZ_CHECK(stored.has_value());
      if (!written) {
        FUZZ_CHECK(stored->data == value);
        FUZZ_CHECK(!Stored(spooler, u"FeatureKeywordSize").has_value());
      } else {
        FUZZ_CHECK(stored->type == type);
        const auto size = Stored(spooler, u"FeatureKeywordSize");
        FUZZ_CHECK(size && size->type == REG_DWORD && size->data.size() == 4);
        FUZZ_CHECK((size->data[0] | (size->data[1] << 8) | (size->data[2] << 16) |
                    (static_cast<uint32_t>(size->data[3]) << 24)) == stored->data.size());
        FUZZ_CHECK(OptionOf(stored->data, key) == option);
        for (const std::u16string& other : kKeys) {
          if (FeatureOf(other) != FeatureOf(key)) {
            FUZZ_CHECK(OptionOf(stored->data, other) == OptionOf(value, other));
          }
        }
        // The store keeps its copy: its reads give what a new store reads from the printer.
        CDriverSettingUnidrvRegistry reread(caller);
        for (const std::u16string& other : kKeys) {
          CheckRead(store, stored->data, other);
          CheckRead(reread, stored->data, other);
        }
      }
    }
  }
  CheckNoHandleLeft(spooler, caller);
  return 0;
}

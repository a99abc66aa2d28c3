// The TrueType substitution table: arbitrary type and bytes as "TTFontSubTable", read as font
// substitution pairs. Every pair must hold two NUL-terminated names with nothing behind them, and
// the pairs written back must read back the same, with "TTFontSubTableSize" the table's length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sources/driver_setting_ttf_substitutes.h"

namespace korvane::fuzz {
namespace {

const std::u16string kSubstitutes = u"font.TTFSubstitutes";

// A name field: at most 31 code units, a NUL, zeroes to the end.
size_t CheckName(const char16_t (&field)[32]) {
  size_t length = 0;
  while (length < 32 && field[length] != 0) {
    ++length;
  }
  FUZZ_CHECK(length < 32);
  for (size_t i = length; i < 32; ++i) {
    FUZZ_CHECK(field[i] == 0);
  }
  return length;
}

// The table's type: mostly the string types the store reads, sometimes any.
DWORD TypeOf(uint8_t selector) {
  switch (selector % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
      return REG_MULTI_SZ;
    case 4:
      return REG_SZ;
    case 5:
      return REG_EXPAND_SZ;
    default:
      return selector;
  }
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  FuzzInput input(data, size);
  const DWORD type = TypeOf(input.Byte());
  const Bytes table = input.Rest();

  sim::Spooler& spooler = FreshSpooler();
  StoreValue(spooler, u"TTFontSubTable", type, table);
  const HANDLE caller = spooler.Open(kPrinter);
  {
    CDriverSettingTTFSubstitutes substitutes(caller);
    IDriverSetting& store = substitutes;

    // Pairs already in the array stay; the table's are appended.
    FontSubstitutePair first{};
    first.trueTypeFace[0] = u'K';
    std::vector<FontSubstitutePair> pairs = {first};
    const bool read = store.GetArray(kSubstitutes, pairs);
    const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    FUZZ_CHECK(read == (text && !table.empty()));
    FUZZ_CHECK(std::memcmp(&pairs[0], &first, sizeof(first)) == 0);
    if (read) {
      pairs.erase(pairs.begin());
      size_t bytes = 2;
      bool faces = true;
      for (const FontSubstitutePair& pair : pairs) {
        FUZZ_CHECK(pair.reserved0 == 0 && pair.reserved1 == 0 && pair.reserved2 == 0 &&
                   pair.reserved3 == 0);
        const size_t face = CheckName(pair.trueTypeFace);
        bytes += 2 * (face + 1 + CheckName(pair.deviceFont) + 1);
        faces = faces && face > 0;
      }
      // A list ends at its first empty string, so only a single string (REG_SZ) gives an empty
      // face; written back, that empty face ends the table.
      FUZZ_CHECK(type == REG_MULTI_SZ ? faces : pairs.size() == 1);
      if (!faces) {
        pairs.clear();
      }

      if (pairs.empty()) {
        bytes = 2;
      } else if (pairs.back().deviceFont[0] == u'\0') {
        // A last face without a partner is written back as the face alone.
        bytes -= 2;
      }
      FUZZ_CHECK(store.SetArray(kSubstitutes, pairs));
      const auto written = spooler.Value(kPrinter, kDataKey, u"TTFontSubTable");
      const auto length = spooler.Value(kPrinter, kDataKey, u"TTFontSubTableSize");
      FUZZ_CHECK(written && written->type == REG_MULTI_SZ && written->data.size() == bytes);
      FUZZ_CHECK(length && length->type == REG_DWORD &&
                 length->data ==
                     Bytes({static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                            static_cast<uint8_t>(bytes >> 16), static_cast<uint8_t>(bytes >> 24)}));
      std::vector<FontSubstitutePair> again;
      FUZZ_CHECK(store.GetArray(kSubstitutes, again));
      FUZZ_CHECK(again.size() == pairs.size());
      FUZZ_CHECK(again.empty() ||
                 std::memcmp(again.data(), pairs.data(), pairs.size() * sizeof(pairs[0])) == 0);
    } else {
      FUZZ_CHECK(pairs.size() == 1);
    }
  }
  CheckNoHandleLeft(spooler, caller);
  return 0;
}

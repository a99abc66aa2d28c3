/*
 * Stores settings in place inside a memory block owned by the caller, each at a fixed offset found
 * by name. The prefix and key are joined and looked up in a constant table, which the compiler
 * checks for stray or duplicate entries. String and one-element array calls narrow down to the
 * integer overloads through Self(), so the table lookup settles whether they succeed. The layout
 * record takes a separate path, matched by its own name and copied whole. Beyond the inherited
 * prefix the only state is the block pointer, so a write is visible to the next read at once.
 */
#include "sources/driver_setting_oem_dm.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/decimal.h"
#include "sources/oem_area.h"

namespace korvane {
namespace {

// Layout of the OEM area. The plug-in's private DEVMODE only ever grows at its end: fields never
// move, new ones are appended, so these offsets hold for every area of at least kOemAreaSize bytes.
// Bytes 0-27, 348-351 and 360-363 are the driver's own; nothing here reads or writes them, and
// nothing here reaches past byte 359.
struct OemField {
  // The complete value name, prefix included, because FindField compares it with the result of
  // MakeValueName.
  std::u16string_view name;
  size_t offset;
};

constexpr size_t kFieldSize = 4;
// One past the last byte a field may occupy: TestPrintMode starts at 356 and ends at 360.
constexpr size_t kBytesTouched = 360;
// Kept out of kOemFields because the record is not an integer; integer and string calls naming it
// therefore fail.
constexpr std::u16string_view kLayoutName = u"layout";

// Cutter settings from 28 and drawer-kick settings from 92: per block the moments DocBegin,
// DocEnd, PageBegin, PageEnd, 16 bytes each, four fields per moment. Two later fields follow the
// layout record.
constexpr OemField kOemFields[] = {
    {u"cutter.DocBegin.Mode", 28},
    {u"cutter.DocBegin.FeedExtra", 32},
    {u"cutter.DocBegin.FeedToStartPos", 36},
    {u"cutter.DocBegin.EjectCutSheet", 40},
    {u"cutter.DocEnd.Mode", 44},
    {u"cutter.DocEnd.FeedExtra", 48},
    {u"cutter.DocEnd.FeedToStartPos", 52},
    {u"cutter.DocEnd.EjectCutSheet", 56},
    {u"cutter.PageBegin.Mode", 60},
    {u"cutter.PageBegin.FeedExtra", 64},
    {u"cutter.PageBegin.FeedToStartPos", 68},
    {u"cutter.PageBegin.EjectCutSheet", 72},
    {u"cutter.PageEnd.Mode", 76},
    {u"cutter.PageEnd.FeedExtra", 80},
    {u"cutter.PageEnd.FeedToStartPos", 84},
    {u"cutter.PageEnd.EjectCutSheet", 88},
    {u"dk.DocBegin.Mode", 92},
    {u"dk.DocBegin.Cycle", 96},
    {u"dk.DocBegin.CycleTime", 100},
    {u"dk.DocBegin.Pattern", 104},
    {u"dk.DocEnd.Mode", 108},
    {u"dk.DocEnd.Cycle", 112},
    {u"dk.DocEnd.CycleTime", 116},
    {u"dk.DocEnd.Pattern", 120},
    {u"dk.PageBegin.Mode", 124},
    {u"dk.PageBegin.Cycle", 128},
    {u"dk.PageBegin.CycleTime", 132},
    {u"dk.PageBegin.Pattern", 136},
    {u"dk.PageEnd.Mode", 140},
    {u"dk.PageEnd.Cycle", 144},
    {u"dk.PageEnd.CycleTime", 148},
    {u"dk.PageEnd.Pattern", 152},
    {u"EjectCutSheetDirectionParam", 352},
    {u"TestPrintMode", 356},
};

// Every field lies in the bytes this store may touch, clear of the layout record and of the
// driver's own bytes, and no name is listed twice.
constexpr bool FieldsAreSound() {
  for (size_t i = 0; i < std::size(kOemFields); ++i) {
    const size_t begin = kOemFields[i].offset;
    const size_t end = begin + kFieldSize;
    // A field at 152 ends at 156 and lies in the block. One at 348 would fail both tests, being
    // past the start of the layout record yet before 352.
    const bool inBlock = begin >= 28 && end <= kLayoutSlotOffset;
    const bool afterLayout = begin >= 352 && end <= kBytesTouched;
    if (!inBlock && !afterLayout) {
      return false;
    }
    // Comparing with earlier entries only still covers every pair once. A repeated name would
    // leave its later entry unreachable, as FindField stops at the first match.
    for (size_t j = 0; j < i; ++j) {
      if (kOemFields[j].name == kOemFields[i].name || kOemFields[j].offset == begin) {
        return false;
      }
    }
  }
  return true;
}
// 16 cutter fields, 16 drawer-kick fields and the 2 after the layout record; adding or dropping a
// row means changing this count too.
static_assert(std::size(kOemFields) == 34);
static_assert(FieldsAreSound());
// Pins the end of the record, so changing the size of LayoutRecord or its offset alone stops the
// build instead of moving stored bytes.
static_assert(kLayoutSlotOffset + sizeof(LayoutRecord) == 348);
static_assert(kBytesTouched <= kOemAreaSize);

// The area need not be aligned, so integers are assembled byte by byte.
int32_t ReadLittleEndian(const uint8_t* bytes) {
  // Each byte is widened to unsigned before the shift, which keeps a top byte of 0x80 or more out
  // of a signed sign bit. Bytes 2C 01 00 00 give 300, and FF FF FF FF gives -1.
  const uint32_t bits = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                        uint32_t{bytes[3]} << 24;
  return static_cast<int32_t>(bits);
}

void WriteLittleEndian(uint8_t* bytes, int32_t value) {
  // Shifting the unsigned form makes the bytes independent of the sign: 300 is stored as 2C 01 00
  // 00 and -1 as four FF bytes.
  const uint32_t bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < kFieldSize; ++i) {
    bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

}  // namespace

// Keeps the pointer and not a copy, so every write lands directly in the owner's buffer.
CDriverSettingOEMDM::CDriverSettingOEMDM(uint8_t* oemArea) : m_oemArea(oemArea) {}

// Scans the table for an exact, case-sensitive match. With prefix "cutter.DocBegin." and key
// "Mode" the result is m_oemArea + 28.
uint8_t* CDriverSettingOEMDM::FindField(const WideString& key) const {
  const WideString name = MakeValueName(key);
  for (const OemField& field : kOemFields) {
    if (field.name == name) {
      return m_oemArea + field.offset;
    }
  }
  return nullptr;
}

bool CDriverSettingOEMDM::NamesLayout(const WideString& key) const {
  // The prefix counts here too: with prefix "cutter." the key "layout" gives "cutter.layout",
  // which does not match.
  return MakeValueName(key) == kLayoutName;
}

bool CDriverSettingOEMDM::GetValue(const WideString& key, int32_t& value) {
  const uint8_t* field = FindField(key);
  // An unknown name leaves the caller's value as it was.
  if (field == nullptr) {
    return false;
  }
  value = ReadLittleEndian(field);
  return true;
}

bool CDriverSettingOEMDM::SetValue(const WideString& key, const int32_t& value) {
  uint8_t* field = FindField(key);
  if (field == nullptr) {
    return false;
  }
  WriteLittleEndian(field, value);
  return true;
}

bool CDriverSettingOEMDM::GetValue(const WideString& key, LayoutRecord& value) {
  // For another name the caller's record stays untouched while the result is still true.
  if (NamesLayout(key)) {
    std::memcpy(value.bytes, m_oemArea + kLayoutSlotOffset, sizeof(value.bytes));
  }
  return true;
}

bool CDriverSettingOEMDM::SetValue(const WideString& key, const LayoutRecord& value) {
  if (NamesLayout(key)) {
    std::memcpy(m_oemArea + kLayoutSlotOffset, value.bytes, sizeof(value.bytes));
  }
  return true;
}

bool CDriverSettingOEMDM::GetValue(const WideString& key, WideString& value) {
  // A separate integer keeps the caller's text unchanged when the name is not a field.
  int32_t integer = 0;
  if (!Self().GetValue(key, integer)) {
    return false;
  }
  value = FormatDecimal(integer);
  return true;
}

bool CDriverSettingOEMDM::SetValue(const WideString& key, const WideString& value) {
  // The text is parsed before the name is looked up, and only the lookup decides the result.
  const int32_t integer = ParseDecimal(value);
  return Self().SetValue(key, integer);
}

bool CDriverSettingOEMDM::GetArray(const WideString& key, std::vector<int32_t>& value) {
  // The vector's size on entry is the request: the caller must pass one element, which is
  // overwritten in place. An empty vector fails before the name is looked up.
  if (value.size() != 1) {
    return false;
  }
  return Self().GetValue(key, value.front());
}

bool CDriverSettingOEMDM::GetArray(const WideString& key, std::vector<WideString>& value) {
  if (value.size() != 1) {
    return false;
  }
  return Self().GetValue(key, value.front());
}

bool CDriverSettingOEMDM::SetArray(const WideString& key, const std::vector<int32_t>& value) {
  // A longer array is refused whole, with nothing written, rather than cut to its first element.
  if (value.size() != 1) {
    return false;
  }
  return Self().SetValue(key, value.front());
}

bool CDriverSettingOEMDM::SetArray(const WideString& key, const std::vector<WideString>& value) {
  if (value.size() != 1) {
    return false;
  }
  return Self().SetValue(key, value.front());
}

// The shapes this area does not hold.
bool CDriverSettingOEMDM::GetArray(const WideString&, std::vector<LayoutRecord>&) {
  return false;
}

bool CDriverSettingOEMDM::GetArray(const WideString&, std::vector<IntPair>&) {
  return false;
}

bool CDriverSettingOEMDM::GetArray(const WideString&, std::vector<FontSubstitutePair>&) {
  return false;
}

bool CDriverSettingOEMDM::GetArray(const WideString&, std::vector<OpaqueRecord>&) {
  return false;
}

bool CDriverSettingOEMDM::GetArray(const WideString&, ByteArray&) {
  return false;
}

bool CDriverSettingOEMDM::GetValue(const WideString&, IntPair&) {
  return false;
}

bool CDriverSettingOEMDM::GetValue(const WideString&, FontSubstitutePair&) {
  return false;
}

bool CDriverSettingOEMDM::GetValue(const WideString&, OpaqueRecord&) {
  return false;
}

bool CDriverSettingOEMDM::SetArray(const WideString&, const std::vector<LayoutRecord>&) {
  // The area is not touched, so a refused write leaves the stored fields intact.
  return false;
}

bool CDriverSettingOEMDM::SetArray(const WideString&, const std::vector<FontSubstitutePair>&) {
  return false;
}

bool CDriverSettingOEMDM::SetArray(const WideString&, const std::vector<OpaqueRecord>&) {
  return false;
}

bool CDriverSettingOEMDM::SetArray(const WideString&, const ByteArray&) {
  return false;
}

bool CDriverSettingOEMDM::SetValue(const WideString&, const IntPair&) {
  return false;
}

bool CDriverSettingOEMDM::SetValue(const WideString&, const FontSubstitutePair&) {
  return false;
}

bool CDriverSettingOEMDM::SetValue(const WideString&, const OpaqueRecord&) {
  return false;
}

}  // namespace korvane

/*
 * Reads and writes 32-bit fields at fixed offsets inside the private tail of a printer's DEVMODE.
 * A key is matched against kFields, ReadDevMode fetches a copy of the structure from the spooler,
 * and ReadLevel works out where the OEM area starts after checking the declared sizes. FieldValue
 * and WriteDevModeField rely on those checks and index the bytes without testing again. A write is
 * a read, a four-byte patch and a SetPrinterW of the whole structure, so the other bytes go back
 * as they were read.
 */
#include "tools/client/devmode_fields.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/client/catalogue.h"
#include "tools/client/nearest_name.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

// The OEM area's layout, as the driver's plug-in keeps it: it only grows at its end, so these
// offsets hold for every area of at least 364 bytes. The area follows Unidrv's own private data,
// whose size is the 16-bit value at offset 8 of the driver-private part (when that part is longer
// than 10 bytes).
constexpr size_t kOemAreaMinimum = 364;
constexpr size_t kUnidrvSizeOffset = 8;
constexpr size_t kUnidrvHeaderMinimum = 10;

struct Field {
  std::u16string_view name;
  size_t offset;
};

// Offsets count from the start of the OEM area. Each field takes four bytes, so the last one, at
// 356, ends at 360, inside the 364 that ReadLevel requires; an entry with an offset above 360
// would reach past the checked size. ReadDevModeFields lists the fields in this order.
constexpr Field kFields[] = {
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

// Returns a pointer into kFields, or null for a key without the prefix, so the plain
// cutter.DocEnd.Mode does not match. The prefix test also guarantees that substr starts within the
// key.
const Field* FindField(std::u16string_view key) {
  if (!HasDevModePrefix(key)) {
    return nullptr;
  }
  const std::u16string_view name = key.substr(kDevModeFieldPrefix.size());
  const auto found = std::find_if(std::begin(kFields), std::end(kFields),
                                  [&](const Field& field) { return SameKey(field.name, name); });
  return found != std::end(kFields) ? found : nullptr;
}

// Joins two bytes low first, so the address needs no alignment: 0x6C, 0x01 gives 0x016C, or 364.
size_t ReadWord(const uint8_t* at) {
  return static_cast<size_t>(at[0] | at[1] << 8);
}

// The printer's DEVMODE of one level, copied out of the spooler's answer, with where its OEM area
// begins. Every size it declares is checked against the bytes received.
struct DevMode {
  std::vector<uint8_t> bytes;  // the declared DEVMODE: dmSize + dmDriverExtra bytes
  size_t oemArea = 0;          // offset of the OEM area in `bytes`
};

bool ReadLevel(HANDLE printer, DWORD level, DevMode& devMode) {
  DWORD needed = 0;
  ::GetPrinterW(printer, level, nullptr, 0, &needed);
  // The call above passes no buffer, so it fails and only reports the size needed; less than the
  // structure itself means there is nothing to read.
  if (needed < sizeof(PRINTER_INFO_9W)) {
    return false;
  }
  // Aligned for the structure the spooler lays at the buffer's start.
  std::vector<PRINTER_INFO_9W> buffer(needed / sizeof(PRINTER_INFO_9W) + 1);
  auto* const start = reinterpret_cast<uint8_t*>(buffer.data());
  if (!::GetPrinterW(printer, level, start, needed, &needed)) {
    return false;
  }
  const size_t size = std::min<size_t>(needed, buffer.size() * sizeof(PRINTER_INFO_9W));
  const auto* at = reinterpret_cast<const uint8_t*>(buffer.front().pDevMode);
  constexpr size_t kHeader = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
  // pDevMode must point into the buffer, with room for the header up to and including
  // dmDriverExtra, before either size field is read.
  if (at == nullptr || at < start || static_cast<size_t>(at - start) > size ||
      size - static_cast<size_t>(at - start) < kHeader) {
    return false;
  }
  const size_t available = size - static_cast<size_t>(at - start);
  const size_t dmSize = ReadWord(at + offsetof(DEVMODEW, dmSize));
  const size_t extra = ReadWord(at + offsetof(DEVMODEW, dmDriverExtra));
  if (dmSize < kHeader || dmSize > available || extra > available - dmSize) {
    return false;
  }
  const size_t unidrv =
      extra > kUnidrvHeaderMinimum ? ReadWord(at + dmSize + kUnidrvSizeOffset) : 0;
  // With extra 1000 and a Unidrv size of 600, 400 bytes remain, enough for the 364, and the area
  // starts at dmSize + 600. A size of 700 leaves 300 and fails.
  if (unidrv > extra || extra - unidrv < kOemAreaMinimum) {
    return false;
  }
  devMode.bytes.assign(at, at + dmSize + extra);
  devMode.oemArea = dmSize + unidrv;
  return true;
}

// The per-user DEVMODE, else the global one, as the library chooses.
bool ReadDevMode(void* printer, DevMode& devMode, std::string& error) {
  const auto handle = static_cast<HANDLE>(printer);
  // ReadLevel fills devMode only once all its checks pass. Level 8 is therefore also tried when
  // level 9 has a DEVMODE whose OEM area is too short.
  if (ReadLevel(handle, 9, devMode) || ReadLevel(handle, 8, devMode)) {
    return true;
  }
  error = "the printer has no DEVMODE with a usable OEM area";
  return false;
}

int32_t FieldValue(const DevMode& devMode, const Field& field) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Assembled unsigned, low byte first, then converted: FF FF FF FF comes out as -1.
    value |= static_cast<uint32_t>(devMode.bytes[devMode.oemArea + field.offset + i]) << (8 * i);
  }
  return static_cast<int32_t>(value);
}

std::u16string KeyOf(const Field& field) {
  return std::u16string(kDevModeFieldPrefix) + std::u16string(field.name);
}

}  // namespace

bool HasDevModePrefix(std::u16string_view key) {
  return key.size() >= kDevModeFieldPrefix.size() &&
         SameKey(key.substr(0, kDevModeFieldPrefix.size()), kDevModeFieldPrefix);
}

bool CheckDevModeKey(std::u16string_view key, std::string& error) {
  // A key without the prefix passes, since this check does not concern it; the bare prefix fails,
  // as no field has an empty name.
  if (!HasDevModePrefix(key) || FindField(key) != nullptr) {
    return true;
  }
  std::vector<std::string> keys;
  for (const Field& field : kFields) {
    keys.push_back(ToUtf8(KeyOf(field)));
  }
  error =
      "the key names no field of the DEVMODE, and keys beginning with \"devmode:\" are the "
      "DEVMODE's fields only";
  if (const std::optional<std::string> nearest = NearestName(ToUtf8(key), keys, true)) {
    error += "; did you mean \"" + *nearest + "\"?";
  }
  return false;
}

std::optional<std::u16string> DevModeFieldKey(std::u16string_view key) {
  const Field* field = FindField(key);
  return field != nullptr ? std::optional<std::u16string>(KeyOf(*field)) : std::nullopt;
}

bool ReadDevModeFields(void* printer, std::vector<std::pair<std::u16string, int32_t>>& fields,
                       std::string& error) {
  DevMode devMode;
  if (!ReadDevMode(printer, devMode, error)) {
    return false;
  }
  // Cleared only after a successful read, so a failure leaves the caller's list as it was.
  fields.clear();
  for (const Field& field : kFields) {
    fields.emplace_back(KeyOf(field), FieldValue(devMode, field));
  }
  return true;
}

bool ReadDevModeField(void* printer, std::u16string_view key, int32_t& value, std::string& error) {
  const Field* field = FindField(key);
  DevMode devMode;
  if (field == nullptr) {
    error = "not a field of the DEVMODE";
    return false;
  }
  if (!ReadDevMode(printer, devMode, error)) {
    return false;
  }
  value = FieldValue(devMode, *field);
  return true;
}

bool WriteDevModeField(void* printer, std::u16string_view key, int32_t value, std::string& error) {
  const Field* field = FindField(key);
  DevMode devMode;
  if (field == nullptr) {
    error = "not a field of the DEVMODE";
    return false;
  }
  if (!ReadDevMode(printer, devMode, error)) {
    return false;
  }
  const auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) {
    devMode.bytes[devMode.oemArea + field->offset + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  // A DEVMODE laid on its own, aligned as the structure needs.
  std::vector<DEVMODEW> aligned(devMode.bytes.size() / sizeof(DEVMODEW) + 1);
  std::memcpy(aligned.data(), devMode.bytes.data(), devMode.bytes.size());
  PRINTER_INFO_9W info{};
  info.pDevMode = aligned.data();
  // The bytes may have come from the global DEVMODE at level 8; they are set at level 9 all the
  // same, so the global one is not what changes. The aligned buffer must outlive this call, since
  // info only points at it.
  if (!::SetPrinterW(static_cast<HANDLE>(printer), 9, reinterpret_cast<LPBYTE>(&info), 0)) {
    error = "the spooler refused the DEVMODE (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  return true;
}

}  // namespace korvane::tool

// korvane.dll over DEVMODE snapshots that no well-behaved spooler returns. The DLL's import of
// GetPrinterW is pointed at a stand-in that answers levels 9 and 8 with bytes the test lays out
// with the platform's own PRINTER_INFO_9W and PRINTER_INFO_8W, so the pointer to the DEVMODE is
// 4 bytes wide in the 32-bit build and 8 in the 64-bit one; every other level goes to Wine's
// spooler. A snapshot that points outside itself, or whose DEVMODE declares more than it holds,
// must give a failed CreateDriverSetting (or the other level's OEM area), never a read outside
// the bytes received.
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "tests/wine/import_hook.h"
#include "tests/wine/korvane_dll.h"
#include "tests/wine/wine_printer.h"

namespace korvane::wine {
namespace {

constexpr uint16_t kUnidrvSize = 64;
constexpr size_t kOemAreaSize = 364;
constexpr size_t kLayoutOffset = 156;  // of the layout record inside the OEM area
constexpr char16_t kLayoutKey[] = u"layout";
constexpr uint32_t kLayoutKeyLength = 6;

// A level-9 or level-8 answer: the structure's bytes, with the DEVMODE pointer given as an
// offset from the start of the caller's buffer (which may lie outside it), or null.
struct Snapshot {
  Bytes bytes;
  std::optional<ptrdiff_t> devModeOffset;
  // Where the pointer goes and how wide it is: the platform's structure by default; a test of
  // the other width puts a 4-byte pointer at offset 0 in its own bytes.
  size_t pointerWidth = sizeof(void*);
};

// What the stand-in answers, per level (9 and 8); no entry: the spooler's own answer.
std::optional<Snapshot> g_level9;
std::optional<Snapshot> g_level8;

BOOL WINAPI StandInGetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size,
                               LPDWORD needed) {
  const std::optional<Snapshot>& answer = level == 9 ? g_level9 : g_level8;
  if ((level != 9 && level != 8) || !answer) {
    return GetPrinterW(printer, level, buffer, size, needed);
  }
  *needed = static_cast<DWORD>(answer->bytes.size());
  if (buffer == nullptr || size < answer->bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, answer->bytes.data(), answer->bytes.size());
  uintptr_t pointer = 0;
  if (answer->devModeOffset) {
    pointer = reinterpret_cast<uintptr_t>(buffer) + static_cast<uintptr_t>(*answer->devModeOffset);
  }
  const size_t at = answer->pointerWidth == sizeof(void*) ? offsetof(PRINTER_INFO_9W, pDevMode) : 0;
  std::memcpy(buffer + at, &pointer, std::min(answer->pointerWidth, sizeof(pointer)));
  return TRUE;
}

// An OEM area in which neighbouring bytes differ, so a record read from a wrong offset shows.
Bytes PatternedArea(uint8_t seed) {
  Bytes area(kOemAreaSize);
  for (size_t i = 0; i < area.size(); ++i) {
    area[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  return area;
}

void PutWord(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The level's structure followed by a DEVMODE with an OEM area of `seed`'s pattern, pointed to
// from the structure, as a spooler lays it out.
Snapshot Laid(uint8_t seed) {
  const Bytes devMode = MakeDevMode(L"Receipt", kUnidrvSize, PatternedArea(seed));
  static_assert(
      sizeof(PRINTER_INFO_9W) == sizeof(void*) && sizeof(PRINTER_INFO_8W) == sizeof(void*),
      "each level holds the DEVMODE pointer alone");
  Snapshot snapshot;
  snapshot.bytes.assign(sizeof(PRINTER_INFO_9W), 0);
  snapshot.bytes.insert(snapshot.bytes.end(), devMode.begin(), devMode.end());
  snapshot.devModeOffset = sizeof(PRINTER_INFO_9W);
  return snapshot;
}

struct SnapshotCase {
  const char* name;
  std::optional<Snapshot> level9;
  std::optional<Snapshot> level8;     // none: level 8 answers as level 9
  std::optional<uint8_t> layoutSeed;  // the OEM area read, or none: CreateDriverSetting fails
};

std::vector<SnapshotCase> Cases() {
  const size_t devMode = sizeof(PRINTER_INFO_9W);
  const size_t dmSize = devMode + offsetof(DEVMODEW, dmSize);
  const size_t dmDriverExtra = devMode + offsetof(DEVMODEW, dmDriverExtra);
  std::vector<SnapshotCase> cases;
  cases.push_back({"WellLaid", Laid(1), Laid(2), 1});
  auto level9With = [&](const char* name, auto change) {
    Snapshot snapshot = Laid(1);
    change(snapshot);
    cases.push_back({name, snapshot, std::nullopt, std::nullopt});
  };
  level9With("NullDevMode", [](Snapshot& s) { s.devModeOffset.reset(); });
  level9With("DevModeBeforeTheBuffer", [](Snapshot& s) { s.devModeOffset = -64; });
  level9With("DevModeAtTheEnd",
             [](Snapshot& s) { s.devModeOffset = static_cast<ptrdiff_t>(s.bytes.size()); });
  level9With("DevModeFarPastTheEnd", [](Snapshot& s) { s.devModeOffset = 0x10000; });
  level9With("DevModeHeaderCutShort", [](Snapshot& s) {
    s.devModeOffset = static_cast<ptrdiff_t>(s.bytes.size() - offsetof(DEVMODEW, dmDriverExtra));
  });
  level9With("DmSizePastTheEnd", [&](Snapshot& s) { PutWord(s.bytes, dmSize, 0xFFF0); });
  level9With("DmDriverExtraPastTheEnd",
             [&](Snapshot& s) { PutWord(s.bytes, dmDriverExtra, 0xFFFF); });
  level9With("DevModeCutShort", [](Snapshot& s) { s.bytes.resize(s.bytes.size() - 1); });
  level9With("ShorterThanTheStructure",
             [](Snapshot& s) { s.bytes.resize(sizeof(PRINTER_INFO_9W) - 1); });
  {
    // A level-9 answer laid for 4-byte pointers: the DEVMODE right after a 4-byte pointer. In
    // the 32-bit build that is the platform's own layout; in the 64-bit one the pointer read
    // takes the DEVMODE's first bytes as its upper half and points nowhere in the buffer.
    Snapshot narrow;
    narrow.bytes.assign(4, 0);
    const Bytes dm = MakeDevMode(L"Receipt", kUnidrvSize, PatternedArea(3));
    narrow.bytes.insert(narrow.bytes.end(), dm.begin(), dm.end());
    narrow.devModeOffset = 4;
    narrow.pointerWidth = 4;
    cases.push_back({"LaidForFourBytePointers", narrow, std::nullopt,
                     sizeof(void*) == 4 ? std::optional<uint8_t>(3) : std::nullopt});
  }
  {
    // A per-user DEVMODE whose OEM area cannot be located gives way to the printer's own.
    Snapshot outside = Laid(1);
    outside.devModeOffset = 0x10000;
    cases.push_back({"UnusableLevel9GivesWayToLevel8", outside, Laid(2), 2});
  }
  return cases;
}

class SnapshotTest : public ::testing::TestWithParam<SnapshotCase> {
 protected:
  void TearDown() override {
    g_level9.reset();
    g_level8.reset();
  }

  KorvaneDll m_dll;
  WinePrinter m_printer;
};

TEST_P(SnapshotTest, CreateDriverSetting) {
  const SnapshotCase& row = GetParam();
  ScopedPrinter handle = m_printer.Open(PRINTER_ALL_ACCESS);
  ASSERT_TRUE(handle) << "OpenPrinterW, error " << GetLastError();
  const ImportHook hook(m_dll.Module(), "WINSPOOL.DRV", "GetPrinterW",
                        reinterpret_cast<void*>(&StandInGetPrinterW));
  ASSERT_TRUE(hook) << "korvane.dll imports no GetPrinterW from WINSPOOL.DRV";
  g_level9 = row.level9;
  // Without a level-8 answer of the case's own, level 8 answers as level 9 does.
  g_level8 = row.level8 ? row.level8 : row.level9;

  KorvaneEngine* engine = m_dll.Initialize(1);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(m_dll.CreateDriverSetting(engine, handle.Get()), row.layoutSeed.has_value());
  LayoutRecord layout{};
  const bool read = m_dll.GetValue(engine, kLayoutKey, kLayoutKeyLength, kValueLayout, &layout);
  EXPECT_EQ(read, row.layoutSeed.has_value());
  if (read && row.layoutSeed) {
    const Bytes area = PatternedArea(*row.layoutSeed);
    EXPECT_TRUE(
        std::equal(std::begin(layout.bytes), std::end(layout.bytes), area.begin() + kLayoutOffset));
  }
  m_dll.Finalize(&engine);
}

INSTANTIATE_TEST_SUITE_P(Wine, SnapshotTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SnapshotCase>& info) {
                           return std::string(info.param.name) + "_" +
                                  std::to_string(sizeof(void*) * 8) + "bit";
                         });

}  // namespace
}  // namespace korvane::wine

// The DEVMODE snapshot: arbitrary level 9 and level 8 answers of GetPrinterW, either as raw bytes
// (whose pointers the spooler does not relocate) or as DEVMODE bytes that it lays behind a correct
// pointer. CreateDriverSetting must locate the OEM area inside the snapshot or fail; once it
// succeeded, the layout record must be written and read back through the exports, whatever the
// length of the area (the seed long-area has one of 400 bytes), and a second engine over the
// DEVMODE the printer then holds must find the OEM area as the first left it: the record written
// in its slot, every other byte unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/korvane_engine.h"
#include "fuzz/fuzz_support.h"
#include "korvane/korvane.h"

namespace korvane::fuzz {
namespace {

constexpr uint8_t kLevel9Raw = 1;
constexpr uint8_t kLevel8Raw = 2;
constexpr uint8_t kNoUserDevMode = 4;
constexpr uint8_t kNoGlobalDevMode = 8;
// Where the layout record lies in the OEM area.
constexpr size_t kLayoutSlot = 156;

void Install(sim::Spooler& spooler, DWORD level, bool raw, bool absent, const Bytes& bytes) {
  if (raw) {
    spooler.SetRawPrinterInfo(kPrinter, level, bytes);
  } else if (absent && level == 9) {
    spooler.ClearUserDevMode(kPrinter);
  } else if (!absent) {
    level == 9 ? spooler.SetUserDevMode(kPrinter, bytes)
               : spooler.SetGlobalDevMode(kPrinter, bytes);
  }
}

uint16_t WordAt(const ByteArray& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The length of the OEM area that the engine located in its snapshot: dmDriverExtra less the
// Unidrv part. Only called once CreateDriverSetting succeeded, so every field lies inside.
size_t OemAreaSize(KorvaneEngine* engine) {
  const ByteArray& snapshot = reinterpret_cast<CKorvane*>(engine)->Snapshot();
  PRINTER_INFO_9W info;
  std::memcpy(&info, snapshot.data(), sizeof(info));
  const size_t devMode =
      static_cast<size_t>(reinterpret_cast<const uint8_t*>(info.pDevMode) - snapshot.data());
  const size_t extra = WordAt(snapshot, devMode + offsetof(DEVMODEW, dmDriverExtra));
  const size_t unidrv =
      extra > 10
          ? WordAt(snapshot, devMode + WordAt(snapshot, devMode + offsetof(DEVMODEW, dmSize)) + 8)
          : 0;
  return extra - unidrv;
}

// The OEM area's bytes: its last OemAreaSize bytes before the DEVMODE's declared end.
ByteArray OemArea(KorvaneEngine* engine) {
  const ByteArray& snapshot = reinterpret_cast<CKorvane*>(engine)->Snapshot();
  PRINTER_INFO_9W info;
  std::memcpy(&info, snapshot.data(), sizeof(info));
  const size_t devMode =
      static_cast<size_t>(reinterpret_cast<const uint8_t*>(info.pDevMode) - snapshot.data());
  const size_t end = devMode + WordAt(snapshot, devMode + offsetof(DEVMODEW, dmSize)) +
                     WordAt(snapshot, devMode + offsetof(DEVMODEW, dmDriverExtra));
  const auto last = snapshot.begin() + static_cast<std::ptrdiff_t>(end);
  return ByteArray(last - static_cast<std::ptrdiff_t>(OemAreaSize(engine)), last);
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  FuzzInput input(data, size);
  const uint8_t flags = input.Byte();
  const Bytes level9 = input.Take(input.Word16());
  const Bytes level8 = input.Rest();

  sim::Spooler& spooler = sim::Spooler::Get();
  spooler.Reset();
  spooler.AddPrinter(kPrinter);
  Install(spooler, 9, flags & kLevel9Raw, flags & kNoUserDevMode, level9);
  Install(spooler, 8, flags & kLevel8Raw, flags & kNoGlobalDevMode, level8);
  const HANDLE caller = spooler.Open(kPrinter);

  KorvaneEngine* engine = Initialize(1);
  FUZZ_CHECK(engine != nullptr);
  const bool created = CreateDriverSetting(engine, caller);
  const std::u16string key = u"layout";
  const uint32_t length = static_cast<uint32_t>(key.size());
  LayoutRecord record;
  std::memset(&record, 0x3C, sizeof(record));
  LayoutRecord read = record;
  FUZZ_CHECK(GetValue(engine, key.data(), length, kValueLayout, &read) == created);
  if (created) {
    LayoutRecord written;
    for (size_t i = 0; i < sizeof(written.bytes); ++i) {
      written.bytes[i] = static_cast<uint8_t>(i ^ flags);
    }
    const LayoutRecord held = read;
    const ByteArray areaBefore = OemArea(engine);
    const bool set = SetValue(engine, key.data(), length, kValueLayout, &written);
    // The spooler refuses a DEVMODE whose public part it does not know; the write then fails and
    // the engine keeps the record the printer has.
    const std::vector<sim::Call> writes = spooler.Calls("SetPrinterW");
    FUZZ_CHECK(!writes.empty() && set == (writes.back().result != 0));
    FUZZ_CHECK(GetValue(engine, key.data(), length, kValueLayout, &read));
    FUZZ_CHECK(OemAreaSize(engine) >= 364);
    if (!set) {
      FUZZ_CHECK(std::memcmp(&read, &held, sizeof(read)) == 0);
      FUZZ_CHECK(OemArea(engine) == areaBefore);
    } else {
      FUZZ_CHECK(std::memcmp(&read, &written, sizeof(read)) == 0);
    }
    // A second engine reads the printer as the write-back left it: the per-user DEVMODE that
    // the spooler stored (a raw level 9 answer would hide it). After a write the printer took,
    // it must find the record written there, so a layout placed anywhere but in the DEVMODE's
    // own OEM area shows.
    spooler.SetRawPrinterInfo(kPrinter, 9, std::nullopt);
    KorvaneEngine* second = Initialize(2);
    FUZZ_CHECK(second != nullptr);
    const bool reread = CreateDriverSetting(second, caller);
    FUZZ_CHECK(reread || !set);
    if (reread) {
      LayoutRecord stored;
      std::memset(&stored, 0xC3, sizeof(stored));
      FUZZ_CHECK(GetValue(second, key.data(), length, kValueLayout, &stored));
      if (set) {
        // Both engines hold the area as it was with the record in its slot: no other byte of it
        // was touched.
        FUZZ_CHECK(std::memcmp(&stored, &written, sizeof(stored)) == 0);
        ByteArray areaAfter = areaBefore;
        std::memcpy(areaAfter.data() + kLayoutSlot, &written, sizeof(written));
        FUZZ_CHECK(OemArea(engine) == areaAfter);
        FUZZ_CHECK(OemArea(second) == areaAfter);
      } else if (!(flags & kLevel9Raw)) {
        // Nothing was stored, and both engines read the same DEVMODE.
        FUZZ_CHECK(std::memcmp(&stored, &held, sizeof(stored)) == 0);
        FUZZ_CHECK(OemArea(second) == areaBefore);
      }
    }
    Finalize(&second);
  } else {
    FUZZ_CHECK(std::memcmp(&read, &record, sizeof(read)) == 0);
    FUZZ_CHECK(!SetValue(engine, key.data(), length, kValueLayout, &record));
  }
  Finalize(&engine);
  CheckNoHandleLeft(spooler, caller);
  return 0;
}

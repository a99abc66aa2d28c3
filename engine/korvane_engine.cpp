#include "engine/korvane_engine.h"

#include <cstring>

#include "printer/printer_handle.h"
#include "printer/spooler_io.h"
#include "sources/driver_setting_oem_dm.h"
#include "sources/driver_setting_printer_data.h"
#include "sources/driver_setting_ttf_substitutes.h"
#include "sources/driver_setting_unidrv_registry.h"
#include "sources/oem_area.h"

namespace korvane {
namespace {

// A snapshot shorter than this holds no DEVMODE the driver could have written.
constexpr size_t kMinimumSnapshot = 192;
// Unidrv's own private data comes first in the driver-private part; its size is the 16-bit
// value at offset 8 of that data, present only when the private part is longer than 10 bytes.
constexpr size_t kUnidrvSizeOffset = 8;
constexpr size_t kUnidrvHeaderMinimum = 10;

uint16_t ReadWord(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

}  // namespace

CKorvane::CKorvane() = default;

CKorvane::~CKorvane() {
  {
    CriticalSectionLock lock(m_lock);
    m_callback = nullptr;
  }
  DeleteDriverSetting();
}

int32_t CKorvane::RegisterCallback(void* callback, uintptr_t context) {
  if (callback == nullptr) {
    return kStatusMissingArgument;
  }
  // Both under the lock, so a reader never pairs one registration's callback with another's
  // context.
  CriticalSectionLock lock(m_lock);
  m_callback = callback;
  m_callbackContext = context;
  return kStatusOk;
}

int32_t CKorvane::UnregisterCallback() {
  CriticalSectionLock lock(m_lock);
  m_callback = nullptr;
  return kStatusOk;
}

CKorvane::CallbackRegistration CKorvane::Registration() const {
  CriticalSectionLock lock(m_lock);
  return {m_callback, m_callbackContext};
}

int32_t CKorvane::SetHostValue(uintptr_t hostValue) {
  m_hostValue = hostValue;
  return kStatusOk;
}

bool CKorvane::CreateDriverSetting(HANDLE printer) {
  if (printer == nullptr) {
    return false;
  }
  DeleteDriverSetting();
  m_printerData = std::make_unique<CDriverSettingPrinterData>(printer);
  m_ttfSubstitutes = std::make_unique<CDriverSettingTTFSubstitutes>(printer);
  m_unidrvRegistry = std::make_unique<CDriverSettingUnidrvRegistry>(printer);
  m_printer = printer;
  if (!TakeSnapshot()) {
    return false;
  }
  m_oemDM = std::make_unique<CDriverSettingOEMDM>(m_oemArea);
  return true;
}

void CKorvane::DeleteDriverSetting() {
  m_printerData.reset();
  m_ttfSubstitutes.reset();
  m_unidrvRegistry.reset();
  m_oemDM.reset();
  m_printer = nullptr;
  m_oemArea = nullptr;
}

// The printer's per-user DEVMODE (level 9), or the global one (level 8) when the printer has no
// usable per-user one: none, a short one, or one whose OEM area cannot be located (saved with only
// its public part, say, or by an older driver). A level-9 fill that fails after its size query
// found a DEVMODE is made again; if it keeps failing the snapshot fails, since the global DEVMODE
// taken in its place would be written back as the user's own by the next layout write. The
// snapshot keeps the size the size query reported.
bool CKorvane::TakeSnapshot() {
  const ReadResult perUser =
      ReadRetryingFailedFills([&] { return QueryPrinterInfo(m_printer, 9, m_snapshot); });
  if (perUser == ReadResult::kReadFailed) {
    return false;
  }
  if (perUser == ReadResult::kOk && IsUsableSnapshot()) {
    return true;
  }
  return QueryPrinterInfo(m_printer, 8, m_snapshot) == ReadResult::kOk && IsUsableSnapshot();
}

bool CKorvane::IsUsableSnapshot() {
  return m_snapshot.size() >= kMinimumSnapshot && LocateOemArea();
}

// The OEM area is the part of the DEVMODE's private data after Unidrv's: bytes dmSize + U to
// dmSize + dmDriverExtra of the DEVMODE, U being Unidrv's private size. Bytes of the snapshot
// after the declared DEVMODE (padding, or anything the spooler put there) are never part of it.
// Every value the DEVMODE declares is checked against the bytes received before it is trusted.
bool CKorvane::LocateOemArea() {
  const size_t size = m_snapshot.size();
  if (size < sizeof(PRINTER_INFO_9W)) {
    return false;
  }
  PRINTER_INFO_9W info;
  std::memcpy(&info, m_snapshot.data(), sizeof(info));
  const auto begin = reinterpret_cast<uintptr_t>(m_snapshot.data());
  const auto devMode = reinterpret_cast<uintptr_t>(info.pDevMode);
  constexpr size_t kHeader = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
  if (devMode < begin || devMode - begin > size || size - (devMode - begin) < kHeader) {
    return false;
  }
  const size_t devModeOffset = devMode - begin;
  const uint8_t* fields = m_snapshot.data() + devModeOffset;
  const size_t dmSize = ReadWord(fields + offsetof(DEVMODEW, dmSize));
  const size_t extra = ReadWord(fields + offsetof(DEVMODEW, dmDriverExtra));
  const size_t privateOffset = devModeOffset + dmSize;
  if (dmSize < kHeader || privateOffset > size || extra > size - privateOffset) {
    return false;
  }
  size_t unidrv = 0;
  if (extra > kUnidrvHeaderMinimum) {
    unidrv = ReadWord(m_snapshot.data() + privateOffset + kUnidrvSizeOffset);
  }
  if (unidrv > extra || extra - unidrv < kOemAreaSize) {
    return false;
  }
  m_oemArea = m_snapshot.data() + privateOffset + unidrv;
  return true;
}

// Level 9 whichever level the snapshot was read at; one retry after reopening with full access.
// The write goes through a wrapper of its own over the caller's handle, so a handle reopened for
// it is closed when the write is done, taken or refused, as a printer-data write's is; the
// engine keeps the caller's handle.
bool CKorvane::WriteBackSnapshot() {
  CPrinterHandle printer(m_printer);
  return printer.SetPrinterInfo9(m_snapshot);
}

}  // namespace korvane

#include "tools/sample_printers/printer_installer.h"

#include <winspool.h>

#include <cstddef>
#include <cstring>
#include <optional>

namespace korvane::wine {
namespace {

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::string Quoted(std::u16string_view text) {
  return "\"" + sim::MessageText(text) + "\"";
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    default:
      return "type " + std::to_string(type);
  }
}

// The DEVMODE that goes to the spooler: the per-user one, else the global one.
const std::optional<std::vector<uint8_t>>& ChosenDevMode(const sim::PrinterDescription& printer) {
  return printer.userDevMode ? printer.userDevMode : printer.globalDevMode;
}

// A printer handle, closed on destruction.
class OpenPrinter {
 public:
  OpenPrinter() = default;
  ~OpenPrinter() {
    if (m_handle != nullptr) {
      ::ClosePrinter(m_handle);
    }
  }
  OpenPrinter(const OpenPrinter&) = delete;
  OpenPrinter& operator=(const OpenPrinter&) = delete;

  // OpenPrinterW with full access; false (last error set) when it fails.
  bool Open(const std::u16string& name) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE handle = nullptr;
    if (!::OpenPrinterW(const_cast<wchar_t*>(Wide(name)), &handle, &defaults)) {
      return false;
    }
    m_handle = handle;  // taken only when the call succeeded
    return true;
  }
  // Takes a handle AddPrinterW returned.
  void Adopt(HANDLE handle) { m_handle = handle; }
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle = nullptr;
};

bool PrinterExists(const std::u16string& name) {
  HANDLE handle = nullptr;
  if (!::OpenPrinterW(const_cast<wchar_t*>(Wide(name)), &handle, nullptr)) {
    return false;
  }
  ::ClosePrinter(handle);
  return true;
}

// Deletes the printer of that name; empty on success.
std::optional<SetupError> DeletePrinterNamed(const std::u16string& name) {
  OpenPrinter printer;
  if (!printer.Open(name)) {
    return SetupError{"OpenPrinterW (to delete it)", ::GetLastError()};
  }
  if (!::DeletePrinter(printer.Get())) {
    return SetupError{"DeletePrinter", ::GetLastError()};
  }
  return std::nullopt;
}

// The spooler steps after AddPrinterW, each failure recorded.
void StoreSettings(HANDLE printer, const sim::PrinterDescription& description,
                   std::vector<SetupError>& failures) {
  if (const std::optional<std::vector<uint8_t>>& devMode = ChosenDevMode(description)) {
    // Padded to a whole DEVMODEW, so that no field the spooler reads lies past the buffer; it
    // keeps dmSize + dmDriverExtra bytes, which CheckPrinterDescription found within the file's.
    std::vector<uint8_t> copy = *devMode;
    if (copy.size() < sizeof(DEVMODEW)) {
      copy.resize(sizeof(DEVMODEW));
    }
    PRINTER_INFO_9W info{reinterpret_cast<DEVMODEW*>(copy.data())};
    if (!::SetPrinterW(printer, 9, reinterpret_cast<BYTE*>(&info), 0)) {
      failures.push_back(SetupError{std::string("SetPrinterW level 9 (the ") +
                                        (description.userDevMode ? "per-user" : "global") +
                                        " DEVMODE)",
                                    ::GetLastError()});
    }
  }
  for (const sim::PrinterDataValue& entry : description.data) {
    std::vector<uint8_t> data = entry.value.data;  // SetPrinterDataExW takes non-const bytes
    const DWORD result =
        ::SetPrinterDataExW(printer, Wide(entry.key), Wide(entry.value.name), entry.value.type,
                            data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    if (result != ERROR_SUCCESS) {
      failures.push_back(SetupError{"SetPrinterDataExW [" + sim::MessageText(entry.key) + "] " +
                                        Quoted(entry.value.name) + " " + TypeName(entry.value.type),
                                    result});
    }
  }
}

}  // namespace

std::string CheckPrinterDescription(const sim::PrinterDescription& printer) {
  if (printer.name.find(u'\0') != std::u16string::npos) {
    return "the printer's name holds a NUL";
  }
  if (const std::optional<std::vector<uint8_t>>& devMode = ChosenDevMode(printer)) {
    constexpr size_t kSizesEnd = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
    if (devMode->size() < kSizesEnd) {
      return "its DEVMODE holds " + std::to_string(devMode->size()) + " bytes, fewer than the " +
             std::to_string(kSizesEnd) + " that hold its sizes";
    }
    WORD size = 0;
    WORD extra = 0;
    std::memcpy(&size, devMode->data() + offsetof(DEVMODEW, dmSize), sizeof(size));
    std::memcpy(&extra, devMode->data() + offsetof(DEVMODEW, dmDriverExtra), sizeof(extra));
    if (size < kSizesEnd || size_t{size} + extra > devMode->size()) {
      return "its DEVMODE declares " + std::to_string(size) + " + " + std::to_string(extra) +
             " bytes (dmSize + dmDriverExtra) but holds " + std::to_string(devMode->size());
    }
  }
  for (const sim::PrinterDataValue& entry : printer.data) {
    if (entry.key.find(u'\0') != std::u16string::npos ||
        entry.value.name.find(u'\0') != std::u16string::npos) {
      return "the value " + Quoted(entry.value.name) + " of [" + sim::MessageText(entry.key) +
             "] has a NUL in its name or key";
    }
  }
  return {};
}

InstallResult InstallPrinter(const sim::PrinterDescription& printer, bool replace) {
  InstallResult result;
  const SpoolerSetupLock lock;
  if (lock.Error()) {
    result.failures.push_back(*lock.Error());
    return result;
  }
  if (std::optional<SetupError> error = EnsureWineDriver()) {
    result.failures.push_back(*error);
    return result;
  }
  const bool existed = PrinterExists(printer.name);
  if (existed && !replace) {
    result.outcome = InstallOutcome::kLeftAlone;
    return result;
  }
  // Wine's AddPrinterW does not refuse an existing name, and its DeletePrinterDataExW is a
  // stub: the old printer goes as a whole, so that none of its values outlive the replacement.
  if (existed) {
    if (std::optional<SetupError> error = DeletePrinterNamed(printer.name)) {
      result.failures.push_back(*error);
      return result;
    }
  }

  std::u16string name = printer.name;
  PRINTER_INFO_2W info{};
  info.pPrinterName = reinterpret_cast<wchar_t*>(name.data());
  info.pPortName = const_cast<wchar_t*>(L"FILE:");
  info.pDriverName = const_cast<wchar_t*>(kWineDriverName);
  info.pPrintProcessor = const_cast<wchar_t*>(L"winprint");
  info.pDatatype = const_cast<wchar_t*>(L"RAW");
  OpenPrinter added;
  added.Adopt(::AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info)));
  if (added.Get() == nullptr) {
    result.failures.push_back(SetupError{"AddPrinterW", ::GetLastError()});
    return result;
  }
  // The settings go through a handle of its own with full access, as a configuration utility
  // opens the printer; the one AddPrinterW gave serves to delete an incomplete printer.
  OpenPrinter settings;
  if (!settings.Open(printer.name)) {
    result.failures.push_back(SetupError{"OpenPrinterW", ::GetLastError()});
  } else {
    StoreSettings(settings.Get(), printer, result.failures);
  }
  if (!result.failures.empty()) {
    if (!::DeletePrinter(added.Get())) {
      result.failures.push_back(
          SetupError{"DeletePrinter (of the incomplete printer)", ::GetLastError()});
    }
    return result;
  }
  result.outcome = existed ? InstallOutcome::kReplaced : InstallOutcome::kAdded;
  return result;
}

std::optional<SetupError> MakeDefaultPrinter(const std::u16string& printer) {
  if (!::SetDefaultPrinterW(Wide(printer))) {
    return SetupError{"SetDefaultPrinterW", ::GetLastError()};
  }
  return std::nullopt;
}

}  // namespace korvane::wine

/*
 * Tries the access rights from strongest to weakest and closes whatever handle was taken when the
 * object is destroyed.
 */
#include <string>

#include "tools/client/printer_source.h"
#include "tools/client/text.h"

namespace korvane::tool {

PrinterHandle::~PrinterHandle() {
  if (m_handle != nullptr) {
    ::ClosePrinter(m_handle);
  }
}

bool PrinterHandle::Open(const std::u16string& name, std::string& error) {
  // OpenPrinterW takes a non-const string, so it gets a copy of the name.
  std::u16string buffer = name;
  const ACCESS_MASK choices[] = {PRINTER_ALL_ACCESS, PRINTER_ACCESS_USE};
  for (const ACCESS_MASK access : choices) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE handle = nullptr;
    // The platform may write into the out handle even on failure: take it only on success.
    if (::OpenPrinterW(AsWide(buffer.data()), &handle, &defaults)) {
      m_handle = handle;
      return true;
    }
    // Only a refusal of access moves on to the weaker right; another failure, such as an unknown
    // name, ends the search with its own message.
    const DWORD code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED) {
      error = code == ERROR_INVALID_PRINTER_NAME
                  ? std::string("no such printer")
                  : "cannot open the printer (error " + std::to_string(code) + ")";
      return false;
    }
  }
  error = "cannot open the printer: access denied";
  return false;
}

}  // namespace korvane::tool

// A spooler printer handle held for one piece of work. It starts from somebody else's handle,
// which it never closes, and when the spooler refuses a change it reopens the printer by name
// with full access; a handle it opened itself it owns and closes.
#ifndef KORVANE_PRINTER_PRINTER_HANDLE_H
#define KORVANE_PRINTER_PRINTER_HANDLE_H

#include "platform/platform.h"
#include "platform/types.h"
#include "printer/write_raw_data.h"

namespace korvane {

class CPrinterHandle : public virtual IWriteRawData {
 public:
  // Borrows `printer`; makes no spooler call.
  explicit CPrinterHandle(HANDLE printer);
  // Closes the held handle if owned; a borrowed one stays open.
  ~CPrinterHandle() override;
  CPrinterHandle(const CPrinterHandle&) = delete;
  CPrinterHandle& operator=(const CPrinterHandle&) = delete;

  // Borrows another handle, closing an owned one first; makes no other spooler call.
  void Attach(HANDLE printer);
  // Closes the held handle if owned and empties the wrapper; a failed close changes nothing.
  void Close();
  // Opens the printer again by name with PRINTER_ALL_ACCESS; the new handle replaces the held
  // one and is owned. The name is read from the held handle the first time (GetPrinterW level 4)
  // and kept for later reopens. False, and the handle unchanged, when the name cannot be read or
  // the open fails.
  bool ReopenWithAllAccess();
  // Writes one value under "PrinterDriverData"; retries once after a reopen when denied.
  bool SetDriverData(const char16_t* valueName, DWORD type, const ByteArray& data);
  // Stores the per-user DEVMODE that the PRINTER_INFO_9 at the buffer's start points to;
  // retries once after a reopen on any failure.
  bool SetPrinterInfo9(ByteArray& info);
  bool WriteRawData(const ByteArray& data, DWORD* written) override;

  HANDLE GetHandle() const { return m_handle; }
  // The name read for a reopen; empty until one needed it.
  const WideString& GetPrinterName() const { return m_printerName; }
  bool IsBorrowed() const { return m_borrowed; }

 private:
  WideString m_printerName;
  HANDLE m_handle = nullptr;
  bool m_borrowed = true;
};

}  // namespace korvane

#endif  // KORVANE_PRINTER_PRINTER_HANDLE_H

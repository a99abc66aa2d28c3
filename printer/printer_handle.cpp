#include "printer/printer_handle.h"

#include <cstring>

#include "printer/spooler_io.h"

namespace korvane {
namespace {

constexpr char16_t kRawDocumentName[] = u"Command Analyzer";
constexpr char16_t kRawDatatype[] = u"RAW";

// Reads the name out of a PRINTER_INFO_4W laid at the start of `info`, bounded by the buffer:
// the pointer must point into the buffer and the name must end inside it.
bool ParsePrinterName(const ByteArray& info, WideString& name) {
  if (info.size() < sizeof(PRINTER_INFO_4W)) {
    return false;
  }
  PRINTER_INFO_4W header;
  std::memcpy(&header, info.data(), sizeof(header));
  if (header.pPrinterName == nullptr) {
    return false;
  }
  const auto begin = reinterpret_cast<uintptr_t>(info.data());
  const auto end = begin + info.size();
  const auto text = reinterpret_cast<uintptr_t>(header.pPrinterName);
  if (text < begin || text >= end || (text - begin) % sizeof(WCHAR) != 0) {
    return false;
  }
  // The name's length, counted no further than the buffer's end, then one copy of it.
  const uint8_t* first = info.data() + (text - begin);
  const size_t room = (end - text) / sizeof(WCHAR);
  for (size_t length = 0; length < room; ++length) {
    char16_t unit;
    std::memcpy(&unit, first + length * sizeof(WCHAR), sizeof(unit));
    if (unit == 0) {
      name.resize(length);
      std::memcpy(name.data(), first, length * sizeof(WCHAR));
      return true;
    }
  }
  return false;  // no terminator inside the buffer
}

// The printer's name from `printer` (GetPrinterW level 4: the size query and the fill). `name`
// changes only when the name was read.
bool ReadPrinterName(HANDLE printer, WideString& name) {
  ByteArray info;
  WideString read;
  if (QueryPrinterInfo(printer, 4, info) != ReadResult::kOk || !ParsePrinterName(info, read)) {
    return false;
  }
  name.swap(read);
  return true;
}

}  // namespace

CPrinterHandle::CPrinterHandle(HANDLE printer) {
  Attach(printer);
}

CPrinterHandle::~CPrinterHandle() {
  if (m_handle != nullptr && !m_borrowed) {
    ClosePrinter(m_handle);
  }
}

void CPrinterHandle::Close() {
  if (m_handle == nullptr || m_borrowed || ClosePrinter(m_handle)) {
    m_handle = nullptr;
    m_borrowed = false;
    m_printerName.clear();
  }
}

void CPrinterHandle::Attach(HANDLE printer) {
  if (printer == m_handle) {
    return;
  }
  Close();
  // A failed close leaves the owned handle behind; it is dropped rather than kept open twice.
  m_handle = printer;
  m_borrowed = true;
  // The name is read from this handle when a reopen needs it.
  m_printerName.clear();
}

bool CPrinterHandle::ReopenWithAllAccess() {
  // Only a reopen needs the name, so it is read here, once per handle the wrapper was given;
  // most wrappers never reopen and make no call for it. Without a name there is nothing to open:
  // the spooler would take an empty name for the local server rather than this printer.
  if (m_printerName.empty() &&
      (!ReadPrinterName(m_handle, m_printerName) || m_printerName.empty())) {
    return false;
  }
  PRINTER_DEFAULTSW defaults{};
  defaults.pDatatype = nullptr;
  defaults.pDevMode = nullptr;
  defaults.DesiredAccess = PRINTER_ALL_ACCESS;
  WideString name = m_printerName;  // the platform takes a modifiable name
  HANDLE reopened = nullptr;
  if (!OpenPrinterW(AsWide(name.data()), &reopened, &defaults)) {
    return false;
  }
  if (m_handle != nullptr && !m_borrowed) {
    ClosePrinter(m_handle);
  }
  m_handle = reopened;
  m_borrowed = false;
  return true;
}

bool CPrinterHandle::SetDriverData(const char16_t* valueName, DWORD type, const ByteArray& data) {
  DWORD result = WritePrinterData(m_handle, valueName, type, data);
  if (result == ERROR_ACCESS_DENIED) {
    if (!ReopenWithAllAccess()) {
      return false;
    }
    result = WritePrinterData(m_handle, valueName, type, data);
  }
  return result == ERROR_SUCCESS;
}

bool CPrinterHandle::SetPrinterInfo9(ByteArray& info) {
  if (info.size() < sizeof(PRINTER_INFO_9W)) {
    return false;
  }
  if (SetPrinterW(m_handle, 9, info.data(), 0)) {
    return true;
  }
  return ReopenWithAllAccess() && SetPrinterW(m_handle, 9, info.data(), 0);
}

bool CPrinterHandle::WriteRawData(const ByteArray& data, DWORD* written) {
  if (data.empty()) {
    return false;
  }
  ByteArray status;
  if (QueryPrinterInfo(m_handle, 6, status) != ReadResult::kOk ||
      status.size() < sizeof(PRINTER_INFO_6)) {
    return false;
  }
  PRINTER_INFO_6 info;
  std::memcpy(&info, status.data(), sizeof(info));
  // A printer with low toner still prints; any other condition stops the job before it starts.
  if (info.dwStatus != 0 && info.dwStatus != PRINTER_STATUS_TONER_LOW) {
    return false;
  }

  ByteArray copy = data;
  WideString documentName = kRawDocumentName;
  WideString datatype = kRawDatatype;
  DOC_INFO_1W document{};
  document.pDocName = AsWide(documentName.data());
  document.pOutputFile = nullptr;
  document.pDatatype = AsWide(datatype.data());
  if (StartDocPrinterW(m_handle, 1, reinterpret_cast<LPBYTE>(&document)) == 0) {
    return false;
  }
  if (!StartPagePrinter(m_handle)) {
    EndDocPrinter(m_handle);
    return false;
  }
  DWORD sent = 0;
  const bool ok = WritePrinter(m_handle, copy.data(), static_cast<DWORD>(copy.size()), &sent);
  if (written != nullptr) {
    *written = ok ? sent : 0;
  }
  EndPagePrinter(m_handle);
  EndDocPrinter(m_handle);
  return ok;
}

}  // namespace korvane

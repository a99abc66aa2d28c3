#include "printer/spooler_io.h"

#include <limits>

namespace korvane {

ReadResult QueryPrinterInfo(HANDLE printer, DWORD level, ByteArray& buffer) {
  buffer.clear();
  DWORD needed = 0;
  GetPrinterW(printer, level, nullptr, 0, &needed);
  if (needed == 0) {
    return ReadResult::kNoData;
  }
  buffer.assign(needed, 0);
  if (!GetPrinterW(printer, level, buffer.data(), needed, &needed)) {
    // Whatever the failed call left in the buffer is no data.
    buffer.clear();
    return ReadResult::kReadFailed;
  }
  return ReadResult::kOk;
}

bool IsValueName(const WideString& name) {
  return name.find(u'\0') == WideString::npos;
}

ReadResult QueryPrinterData(HANDLE printer, const WideString& valueName, SizeRule rule, DWORD& type,
                            ByteArray& data) {
  data.clear();
  if (!IsValueName(valueName)) {
    return ReadResult::kNoData;
  }
  DWORD needed = 0;
  const DWORD probe = GetPrinterDataExW(printer, AsWide(kPrinterDriverDataKey),
                                        AsWide(valueName.c_str()), &type, nullptr, 0, &needed);
  if (needed == 0 || (rule == SizeRule::kMoreData && probe != ERROR_MORE_DATA)) {
    return ReadResult::kNoData;
  }
  const DWORD size = needed;
  data.assign(size, 0);
  const DWORD read =
      GetPrinterDataExW(printer, AsWide(kPrinterDriverDataKey), AsWide(valueName.c_str()), &type,
                        data.data(), size, &needed);
  if (read != ERROR_SUCCESS) {
    data.clear();
    return ReadResult::kReadFailed;
  }
  // A value that shrank since the size query is taken at the size the read reports, not padded
  // with zeroes to the size first reported; one that shrank to nothing reads as a value of length
  // zero does.
  if (needed == 0) {
    data.clear();
    return ReadResult::kNoData;
  }
  if (needed < size) {
    data.resize(needed);
  }
  return ReadResult::kOk;
}

DWORD WritePrinterData(HANDLE printer, const WideString& valueName, DWORD type,
                       const ByteArray& data) {
  if (!IsValueName(valueName)) {
    return ERROR_INVALID_PARAMETER;
  }
  return WritePrinterData(printer, valueName.c_str(), type, data);
}

DWORD WritePrinterData(HANDLE printer, const char16_t* valueName, DWORD type,
                       const ByteArray& data) {
  if (data.size() > std::numeric_limits<DWORD>::max()) {
    return ERROR_INVALID_PARAMETER;
  }
  // The platform declares the data modifiable, but SetPrinterDataExW only reads it, so the
  // caller's bytes are passed as they are; an empty value gets a zeroed scratch buffer.
  BYTE scratch[5] = {};
  BYTE* bytes = data.empty() ? scratch : const_cast<BYTE*>(data.data());
  return SetPrinterDataExW(printer, AsWide(kPrinterDriverDataKey), AsWide(valueName), type, bytes,
                           static_cast<DWORD>(data.size()));
}

}  // namespace korvane

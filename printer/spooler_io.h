// The spooler's two-call reads ("ask for the size, then fill") and the printer-data write, in one
// place for every caller.
#ifndef KORVANE_PRINTER_SPOOLER_IO_H
#define KORVANE_PRINTER_SPOOLER_IO_H

#include "platform/platform.h"
#include "platform/types.h"

namespace korvane {

enum class ReadResult {
  kNoData,      // the size query (or a printer-data read) reported nothing; the buffer is empty
  kReadFailed,  // the filling call failed; the buffer is empty
  kOk,          // the buffer holds what the spooler returned, at the reported size
};

// How many times a read whose filling call failed is made again, its size asked anew: the value
// may have grown between the two calls (the driver's own dialog saving meanwhile, say).
constexpr int kFillRetries = 3;

// Runs `read` (a size query and a fill) once, and again while its fill fails, at most
// kFillRetries more times; the result of the last run.
template <typename Read>
ReadResult ReadRetryingFailedFills(Read read) {
  ReadResult result = read();
  for (int retry = 0; retry < kFillRetries && result == ReadResult::kReadFailed; ++retry) {
    result = read();
  }
  return result;
}

// GetPrinterW at `level`: a size query (needed size starting at 0), then a zero-filled buffer of
// that size and the filling call.
ReadResult QueryPrinterInfo(HANDLE printer, DWORD level, ByteArray& buffer);

// What makes a printer-data size query say there is something to read.
enum class SizeRule {
  kNeededSize,  // a needed size other than 0, whatever the call returned
  kMoreData,    // the call returned ERROR_MORE_DATA (and a needed size other than 0)
};

// Whether the spooler can take `name` as a value name. The spooler reads names up to their
// first NUL, so a name holding one would address another value.
bool IsValueName(const WideString& name);

// GetPrinterDataExW under "PrinterDriverData": a size query, then a zero-filled buffer of the
// reported size and the read, which must return ERROR_SUCCESS; the data keeps the size the read
// reports when the value shrank in between, and a value that shrank to nothing reads nothing.
// `type` receives the value's registry type from both calls. A name that is not a value name reads
// nothing.
ReadResult QueryPrinterData(HANDLE printer, const WideString& valueName, SizeRule rule, DWORD& type,
                            ByteArray& data);

// SetPrinterDataExW under "PrinterDriverData" with the data as it is (the spooler only reads
// it); an empty value is passed as a zeroed scratch buffer with size 0, so the spooler never sees
// a null data pointer. A name that is not a value name, or data too long for a DWORD size, gives
// ERROR_INVALID_PARAMETER without a call.
DWORD WritePrinterData(HANDLE printer, const WideString& valueName, DWORD type,
                       const ByteArray& data);
// The same with a NUL-terminated name, which is always a value name.
DWORD WritePrinterData(HANDLE printer, const char16_t* valueName, DWORD type,
                       const ByteArray& data);

}  // namespace korvane

#endif  // KORVANE_PRINTER_SPOOLER_IO_H

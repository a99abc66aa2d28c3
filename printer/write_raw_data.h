// Raw output to a printer.
#ifndef KORVANE_PRINTER_WRITE_RAW_DATA_H
#define KORVANE_PRINTER_WRITE_RAW_DATA_H

#include "platform/platform.h"
#include "platform/types.h"

namespace korvane {

class IWriteRawData {
 public:
  virtual ~IWriteRawData() = default;
  // Sends the bytes as a one-page job of data type "RAW"; `written` (may be null) receives the
  // count sent once the write was attempted.
  virtual bool WriteRawData(const ByteArray& data, DWORD* written) = 0;
};

}  // namespace korvane

#endif  // KORVANE_PRINTER_WRITE_RAW_DATA_H

// The printer a request works on when it names none: the system's default printer, else the only
// printer there is.
#ifndef KORVANE_TOOLS_CLIENT_PRINTER_CHOICE_H
#define KORVANE_TOOLS_CLIENT_PRINTER_CHOICE_H

#include <optional>
#include <string>
#include <vector>

#include "tools/client/printer_source.h"

namespace korvane::tool {

enum class PrinterChoice {
  kChosen,     // `printer` is set
  kFailed,     // `error` says why: the printers cannot be listed, or there is none
  kAmbiguous,  // several printers and no default; `error` lists them: "A", "B"
};

// "A", "B", ... for messages.
std::string QuotedNames(const std::vector<std::u16string>& names);

// The printer of `source` that `name` names, in the printer's own spelling (printer names ignore
// case); nothing when none does or the printers cannot be listed.
std::optional<std::u16string> FindPrinterNamed(const PrinterSource& source,
                                               const std::u16string& name);

PrinterChoice ChooseDefaultPrinter(const PrinterSource& source, std::u16string& printer,
                                   std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_PRINTER_CHOICE_H

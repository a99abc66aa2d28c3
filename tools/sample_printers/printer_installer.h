// Puts a printer that a registry export describes into the spooler this program runs against:
// added with AddPrinterW (Wine's PostScript driver on the "FILE:" port), its DEVMODE stored with
// SetPrinterW level 9, its printer data with SetPrinterDataExW, each value with its registry type.
#ifndef KORVANE_TOOLS_SAMPLE_PRINTERS_PRINTER_INSTALLER_H
#define KORVANE_TOOLS_SAMPLE_PRINTERS_PRINTER_INSTALLER_H

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/reg_printer.h"
#include "tools/sample_printers/wine_driver.h"

namespace korvane::wine {

enum class InstallOutcome {
  kAdded,
  kReplaced,   // a printer of that name was there and was deleted first (--replace)
  kLeftAlone,  // a printer of that name was there and was kept
  kFailed,
};

// What was done, and each step that failed, in order.
struct InstallResult {
  InstallOutcome outcome = InstallOutcome::kFailed;
  std::vector<SetupError> failures;
};

// Why the description cannot be given to the spooler as it is (a DEVMODE whose declared size
// exceeds its bytes, a name holding a NUL, which the spooler would cut short), or empty.
std::string CheckPrinterDescription(const sim::PrinterDescription& printer);

// Adds the printer unless the spooler has one of that name; with `replace`, deletes that one
// first. A printer left incomplete by a failed step is deleted again, so a printer that is there
// is a whole one. Takes the spooler set-up lock for the whole of it. Give it a checked
// description (CheckPrinterDescription).
InstallResult InstallPrinter(const sim::PrinterDescription& printer, bool replace);

// Makes the printer the user's default printer (SetDefaultPrinterW). Empty on success.
std::optional<SetupError> MakeDefaultPrinter(const std::u16string& printer);

}  // namespace korvane::wine

#endif  // KORVANE_TOOLS_SAMPLE_PRINTERS_PRINTER_INSTALLER_H

#include "tools/client/printer_choice.h"

#include <optional>
#include <vector>

#include "tools/client/text.h"

namespace korvane::tool {

std::string QuotedNames(const std::vector<std::u16string>& names) {
  std::string text;
  for (const std::u16string& name : names) {
    text += (text.empty() ? "\"" : ", \"") + ToUtf8(name) + "\"";
  }
  return text;
}

PrinterChoice ChooseDefaultPrinter(const PrinterSource& source, std::u16string& printer,
                                   std::string& error) {
  if (const std::optional<std::u16string> preferred = source.DefaultPrinter()) {
    printer = *preferred;
    return PrinterChoice::kChosen;
  }
  std::vector<std::u16string> names;
  if (!source.Printers(names, error)) {
    return PrinterChoice::kFailed;
  }
  if (names.empty()) {
    error = "there is no printer to open";
    return PrinterChoice::kFailed;
  }
  if (names.size() > 1) {
    error = QuotedNames(names);
    return PrinterChoice::kAmbiguous;
  }
  printer = names.front();
  return PrinterChoice::kChosen;
}

}  // namespace korvane::tool

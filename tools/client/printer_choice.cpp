/*
 * Settles which printer a request means, either by matching a given name against the source's list
 * or, with no name given, by taking the source's default and falling back to the list only when
 * there is none.
 */
#include "tools/client/printer_choice.h"

#include <cwctype>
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

namespace {

// Compares unit by unit after upper-casing, so names of different lengths never match.
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::u16string> FindPrinterNamed(const PrinterSource& source,
                                               const std::u16string& name) {
  std::vector<std::u16string> names;
  std::string error;
  if (!source.Printers(names, error)) {
    return std::nullopt;
  }
  // An exact match anywhere in the list wins over an earlier one that differs in case: with "LAB"
  // and "Lab" listed, "Lab" finds the second.
  for (const std::u16string& listed : names) {
    if (listed == name) {
      return listed;
    }
  }
  for (const std::u16string& listed : names) {
    if (SameName(listed, name)) {
      return listed;
    }
  }
  return std::nullopt;
}

PrinterChoice ChooseDefaultPrinter(const PrinterSource& source, std::u16string& printer,
                                   std::string& error) {
  // The default is returned as the source gives it, without checking that it is in the list.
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
    // Here `error` carries just the quoted names, not a sentence; the caller words the message.
    error = QuotedNames(names);
    return PrinterChoice::kAmbiguous;
  }
  printer = names.front();
  return PrinterChoice::kChosen;
}

}  // namespace korvane::tool

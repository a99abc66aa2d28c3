// The page's requests on printers, as JSON documents: the printers, one printer's settings, its
// export file, what a set of changes or an export file would change, and applying changes.
// Requests run one at a time, since the library is meant for one thread at a time; each opens
// the printer afresh for itself.
#ifndef KORVANE_TOOLS_SERVE_SETTINGS_API_H
#define KORVANE_TOOLS_SERVE_SETTINGS_API_H

#include <mutex>
#include <optional>
#include <string>

#include "tools/client/printer_source.h"
#include "tools/client/settings_client.h"

namespace korvane::tool::serve {

struct ApiResponse {
  int status = 200;
  std::string body;        // JSON text
  std::string attachment;  // a file name: the body is a download
};

class SettingsApi {
 public:
  // `selected` is the printer the page starts with, when there is one.
  SettingsApi(const LibraryExports& exports, PrinterSource& source,
              std::optional<std::u16string> selected);

  // {"printers": [...], "selected": NAME or null}
  ApiResponse Printers();
  // {"types": [{"type": CODE, "name": SHORT NAME, "form": ITS FORM ON THE COMMAND LINE}, ...]},
  // from the table of value types that the command line reads too, with the limits a value of
  // the type keeps to: "minimum" and "maximum" of an integer, the "bytes" of a record, the
  // "nameMaximum" of a font name (in UTF-16 code units).
  static ApiResponse Types();
  // Body {"settings": [{"key", "type", "fields"}]}: what the page's editors hold (CheckFields),
  // checked as a write of it is, no printer opened. Answers {"settings": [{"key", "type",
  // "value"} or {"key", "type", "problem": {"message", "element"?, "part"?}}]} in the request's
  // order: the value as an export file holds it, or what is wrong in a person's words (list
  // elements counted from 1), with the list's element at fault (counted from 0, as JSON counts)
  // and of a font pair the name (0 the face, 1 the device font).
  static ApiResponse Check(const std::string& body);
  // {"printer", "complete", "settings": [{"key", "type", "set", "value"}]}, every known key.
  ApiResponse Settings(const std::string& printer);
  // The file `korvane export` writes.
  ApiResponse Export(const std::string& printer);
  // Body {"printer", "settings": [{"key", "type", "value"}]} or {"printer", "file": TEXT,
  // "name": FILE NAME}: checked as `import` checks a file, nothing written. Answers
  // {"printer", "changes": [{"key", "type", "before", "after"}], "unchanged": [...]}.
  ApiResponse Plan(const std::string& body);
  // Body {"printer", "settings": [...], "before": [value or null, ...], "message"?, "undo"?}:
  // `before` is what the page showed. A setting whose value on the printer is no longer that is
  // not written; the others are written as `import` writes them, and the printer is saved. The
  // change is recorded in the printer's journal with the note `message`, as the undo of the
  // change `undo` when given (the page then sends that change's before-values, and its
  // after-values as `before`). The answer names the change recorded in "change" (null: none).
  ApiResponse Apply(const std::string& body);
  // {"printer", "changes": [{"id", "time", "who", "program", "message", "undo", "state",
  // "settings": [{"key", "type", "before", "after", "recorded"}]}], "damage": [LINE]}: the
  // newest 50 changes of the printer's journal, newest first.
  ApiResponse History(const std::string& printer);

 private:
  const LibraryExports& m_exports;
  PrinterSource& m_source;
  std::optional<std::u16string> m_selected;
  std::mutex m_mutex;  // one request at a time on the library and the spooler
};

}  // namespace korvane::tool::serve

#endif  // KORVANE_TOOLS_SERVE_SETTINGS_API_H

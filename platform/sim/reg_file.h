// The text format of a registry export (.reg file): keys in brackets, each followed by its values.
// Reads "Windows Registry Editor Version 5.00" files (UTF-16LE with a byte-order mark) and
// "REGEDIT4" files (narrow text in the ANSI code page, Windows-1252); writes version 5.
//
//   "name"="text"            REG_SZ; in quoted text only \\ and \" are escapes
//   "name"=dword:0000002a    REG_DWORD, 8 hexadecimal digits
//   "name"=hex:01,02         REG_BINARY
//   "name"=hex(N):..         any other type N (hexadecimal): 0 REG_NONE, 1 REG_SZ, 2 REG_EXPAND_SZ,
//                            7 REG_MULTI_SZ; in a REGEDIT4 file the data of types 1, 2 and 7 is
//                            narrow text, widened when read
//   @=...                    the key's default value (empty name)
//   a trailing "\" continues hexadecimal data on the next line; ";" starts a comment line
//
// Comment lines are kept where they stand: those before the first key with the file, those
// before a value with that value, the others (after a key's last value) at the end of their key.
// Blank lines and the layout of the lines are not kept; the file is written as the registry
// editor writes it.
//
// Deletions ("[-KEY]", "name"=-) describe a change, not a state, and are rejected. The class does
// not interpret keys or values; it knows nothing of printers or the spooler.
#ifndef KORVANE_PLATFORM_SIM_REG_FILE_H
#define KORVANE_PLATFORM_SIM_REG_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::sim {

struct RegFileValue {
  std::u16string name;  // empty: the key's default value, written "@"
  uint32_t type = 0;
  std::vector<uint8_t> data;
  std::vector<std::u16string> comments = {};  // the comment lines before it, without their ";"
  bool operator==(const RegFileValue& other) const = default;
};

struct RegFileKey {
  std::u16string path;  // as written between the brackets
  std::vector<RegFileValue> values;
  std::vector<std::u16string> comments = {};  // the comment lines after its last value
  bool operator==(const RegFileKey& other) const = default;
};

struct RegFileError {
  size_t line = 0;  // 1-based; 0 when the fault concerns the file as a whole
  std::string message;
  bool operator==(const RegFileError& other) const = default;
};

class RegFile {
 public:
  enum class Format { kVersion5, kRegedit4 };

  // Parses a whole file. On the first fault returns false with `error` naming its line; `file`
  // is then left as it was.
  static bool Parse(const std::vector<uint8_t>& bytes, RegFile& file, RegFileError& error);

  // The file as version 5 text: byte-order mark, UTF-16LE, CRLF line ends, hexadecimal data
  // wrapped before column 80 as the registry editor does. False when a name or path cannot be
  // written in the format (a line break in it, or a path that would read as a deletion).
  bool Serialize(std::vector<uint8_t>& bytes, std::string& error) const;

  Format SourceFormat() const { return m_format; }

  // Comment lines before the first key, without their ";"; written back in front of the keys.
  std::vector<std::u16string>& Comments() { return m_comments; }
  const std::vector<std::u16string>& Comments() const { return m_comments; }

  // Keys in file order. A path may occur more than once; each occurrence is its own entry.
  std::vector<RegFileKey>& Keys() { return m_keys; }
  const std::vector<RegFileKey>& Keys() const { return m_keys; }

  // What Parse found given twice (registry names ignore case): a key path, or a value name within
  // one key, each at the line of its second occurrence and saying what comes of it (a printer
  // read from the file takes the last value given, and a save writes it once).
  const std::vector<RegFileError>& Repeats() const { return m_repeats; }

  bool operator==(const RegFile& other) const = default;

 private:
  Format m_format = Format::kVersion5;
  std::vector<RegFileError> m_repeats;
  std::vector<std::u16string> m_comments;
  std::vector<RegFileKey> m_keys;
};

// Reads a registry export a piece at a time, line by line, without parsing its values: for
// finding what a file holds (its printer's name) while holding one piece of it at a time.
class RegLineScanner {
 public:
  // Given each line but the first: the path of the key it stands in and its text, trimmed (for a
  // key line: the key's own path and an empty text). True stops the scan.
  using Visitor = std::function<bool(std::u16string_view key, std::u16string_view line)>;

  // Feeds the next bytes of the file; `end` with its last ones. False with `error` once the text
  // is not a registry export (its encoding or first line).
  bool Feed(const uint8_t* data, size_t size, bool end, const Visitor& visit, RegFileError& error);
  bool Stopped() const { return m_stopped; }

 private:
  bool m_started = false;
  bool m_stopped = false;
  RegFile::Format m_format = RegFile::Format::kVersion5;
  size_t m_lines = 0;
  std::vector<uint8_t> m_pending;  // bytes of a line not yet whole
  std::u16string m_key;
};

// Registry paths and value names compare without regard to ASCII letter case.
bool SameRegistryName(std::u16string_view a, std::u16string_view b);

// UTF-8 of a name or text for messages; a lone surrogate shows as U+FFFD.
std::string MessageText(std::u16string_view text);

}  // namespace korvane::sim

#endif  // KORVANE_PLATFORM_SIM_REG_FILE_H

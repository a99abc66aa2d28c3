/*
 * Reads registry exports into a RegFile and writes a RegFile back as export text. Both readers
 * begin alike: DetectFormat picks the encoding from the first bytes, LineReader decodes one line
 * at a time, and CheckHeader makes the first line agree with that encoding. RegFile::Parse then
 * runs Parser over the whole text, while RegLineScanner::Feed takes the bytes in pieces and hands
 * raw lines to a visitor without parsing values. RegFile::Serialize writes version 5 text
 * whichever format was read, choosing for a value's data a spelling that Parser turns back into
 * the same type and bytes.
 */
#include "platform/sim/reg_file.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/registry_case.h"
#include "platform/utf8.h"

namespace korvane::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::u16string_view kVersion5Header = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kRegedit4Header = u"REGEDIT4";

// The types whose data the code treats specially. Other type numbers are legal too: they pass
// through as hex(N) with their bytes unchanged.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// The registry editor breaks hexadecimal data once a line grows past this many characters.
constexpr size_t kWrapColumn = 76;

// Windows-1252 code points of the bytes 0x80 to 0x9F; the other bytes are their own code points.
// The five bytes the code page leaves unassigned map to the control characters of the same
// value, as the system's conversion does.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes outside 0x80 to 0x9F keep their value, so 0xE9 becomes U+00E9. One byte gives exactly one
// code unit, so narrow text and its decoded form have the same length.
char16_t FromWindows1252(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// Names compare as the registry compares them (registry_case.h).
char16_t FoldCase(char16_t unit) {
  return FoldRegistryCase(unit);
}

// Lets "DWORD:" or "Hex:" pass as well as the lower-case spelling. A text shorter than the prefix
// does not match.
bool StartsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && SameRegistryName(text.substr(0, prefix.size()), prefix);
}

// A carriage return is not a blank. Trimming therefore leaves a stray one in the line, where
// CheckHeader looks for it.
bool IsBlank(char16_t unit) {
  return unit == u' ' || unit == u'\t';
}

// The trimming functions return views into the caller's text, so the result lives no longer than
// the buffer it came from.
std::u16string_view TrimLeft(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

std::u16string_view TrimRight(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::u16string_view Trim(std::u16string_view text) {
  return TrimRight(TrimLeft(text));
}

int HexDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') {
    return unit - u'0';
  }
  if (unit >= u'a' && unit <= u'f') {
    return unit - u'a' + 10;
  }
  if (unit >= u'A' && unit <= u'F') {
    return unit - u'A' + 10;
  }
  return -1;
}

// One to eight hexadecimal digits as a 32-bit number.
bool ParseHex32(std::u16string_view digits, uint32_t& value) {
  // Eight digits of four bits fill the 32-bit result exactly; a ninth would shift the first one
  // out unnoticed. For "1F" the loop gives 1, then 1 << 4 | 15 = 31.
  if (digits.empty() || digits.size() > 8) {
    return false;
  }
  value = 0;
  for (char16_t unit : digits) {
    const int digit = HexDigit(unit);
    if (digit < 0) {
      return false;
    }
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

}  // namespace

std::string MessageText(std::u16string_view text) {
  std::string out;
  Utf16ToUtf8(text, out);
  return out;
}

namespace {

// A short quotation of the file's text for a message.
std::string Quote(std::u16string_view text) {
  constexpr size_t kMax = 24;
  // Appended rather than concatenated: GCC 12 misreports "literal" + string at -O3.
  std::string quoted(1, '"');
  // The cut at 24 counts UTF-16 units before conversion, so the UTF-8 quotation can be longer than
  // 24 bytes.
  quoted += MessageText(text.substr(0, kMax));
  quoted += text.size() > kMax ? "...\"" : "\"";
  return quoted;
}

// Low byte first, as UTF-16LE wants: u'A' becomes 41 00.
void AppendUnit(Bytes& bytes, char16_t unit) {
  bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
  bytes.push_back(static_cast<uint8_t>(unit >> 8));
}

// Builds REG_SZ data with its terminating NUL, which quoted text in a file does not spell out:
// "Hi" becomes 48 00 69 00 00 00.
Bytes Utf16Data(std::u16string_view text) {
  Bytes bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t unit : text) {
    AppendUnit(bytes, unit);
  }
  AppendUnit(bytes, u'\0');
  return bytes;
}

// A REGEDIT4 file holds the data of the string types as narrow text; the registry keeps them
// as UTF-16LE.
Bytes WidenNarrowData(const Bytes& narrow) {
  Bytes wide;
  wide.reserve(narrow.size() * 2);
  for (uint8_t byte : narrow) {
    AppendUnit(wide, FromWindows1252(byte));
  }
  return wide;
}

bool IsStringType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Which of the two formats the file's encoding says it is, and where its text starts.
bool DetectFormat(const Bytes& bytes, RegFile::Format& format, size_t& start, RegFileError& error) {
  error.line = 0;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    format = RegFile::Format::kVersion5;
    start = 2;
    return true;
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    error.message = "big-endian UTF-16 text; registry exports are UTF-16LE";
    return false;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    error.message = "UTF-8 text; a version 5 registry export is UTF-16LE with a byte-order mark";
    return false;
  }
  // Bytes without a known mark count as narrow text, and so does an empty file. This is an
  // assumption that CheckHeader settles: UTF-16 text without its mark decodes to a first line that
  // matches neither header.
  format = RegFile::Format::kRegedit4;
  start = 0;
  return true;
}

// The lines of a file's text, decoded one at a time, so that the whole text is never held
// decoded beside the file's bytes.
class LineReader {
 public:
  // Keeps a reference to the bytes, so they must outlive the reader and stay unchanged while it is
  // in use. `end` may lie before the end of the bytes: the scanner uses this to stop after the
  // last whole line.
  LineReader(const Bytes& bytes, size_t start, size_t end, RegFile::Format format)
      : m_bytes(bytes), m_at(start), m_end(end), m_wide(format == RegFile::Format::kVersion5) {}

  // The next line without its line end; false after the last one.
  bool Next(std::u16string& line) {
    // Text after the last line end still counts as a line, but a line end at the very end starts
    // no new one: "a\nb" gives two lines, "a\n" gives one.
    if (m_at >= m_end) {
      return false;
    }
    line.clear();
    if (m_wide) {
      for (; m_at + 1 < m_end; m_at += 2) {
        const char16_t unit = static_cast<char16_t>(m_bytes[m_at] | m_bytes[m_at + 1] << 8);
        if (unit == u'\n') {
          m_at += 2;
          break;
        }
        line.push_back(unit);
      }
      if (m_at + 1 == m_end) {
        m_at = m_end;  // a lone last byte is no code unit
      }
    } else {
      for (; m_at < m_end; ++m_at) {
        if (m_bytes[m_at] == '\n') {
          ++m_at;
          break;
        }
        line.push_back(FromWindows1252(m_bytes[m_at]));
      }
    }
    // Removes the CR of a CRLF. One CR at most is dropped, and one elsewhere in the line stays
    // part of the text.
    if (!line.empty() && line.back() == u'\r') {
      line.pop_back();
    }
    return true;
  }

 private:
  const Bytes& m_bytes;
  size_t m_at;
  size_t m_end;
  bool m_wide;
};

// The first line must name the format that the encoding gave.
bool CheckHeader(std::u16string_view firstLine, RegFile::Format format, RegFileError& error) {
  const std::u16string_view header = TrimRight(firstLine);
  const bool version5 = header == kVersion5Header;
  const bool regedit4 = header == kRegedit4Header;
  // Set before the outcome is known, so `error` has meaning only when the function returns false.
  error.line = 1;
  // Lines end in LF or CRLF; a carriage return inside the first line is the line end of old Mac
  // text, which would read as one line.
  const size_t carriageReturn = header.find(u'\r');
  if (carriageReturn != std::u16string_view::npos &&
      (header.substr(0, carriageReturn) == kVersion5Header ||
       header.substr(0, carriageReturn) == kRegedit4Header)) {
    error.message =
        "the lines end in a carriage return alone; a registry export's lines end in CR LF (or "
        "LF): convert the file's line ends";
    return false;
  }
  // The exact header of the other format gets its own message, because then the encoding is wrong
  // and not the header.
  if (format == RegFile::Format::kVersion5 && !version5) {
    error.message = regedit4 ? "a REGEDIT4 file is narrow text, not UTF-16"
                             : "the first line must be \"Windows Registry Editor Version 5.00\"";
    return false;
  }
  if (format == RegFile::Format::kRegedit4 && !regedit4) {
    error.message = version5 ? "a version 5 registry export must be UTF-16LE with a byte-order mark"
                             : "not a registry export: the first line must be \"Windows Registry "
                               "Editor Version 5.00\" or \"REGEDIT4\"";
    return false;
  }
  return true;
}

// Parses the lines one by one in a single pass, so Run can be called once. Views of the current
// line point into m_line, and ParseHexValue overwrites m_line when it fetches continued lines.
// Comment lines wait in m_comments until the next value takes them, or until their key ends and
// takes them itself.
class Parser {
 public:
  Parser(LineReader lines, RegFile::Format format) : m_lines(std::move(lines)), m_format(format) {}

  // Names given more than once do not fail the parse. They are gathered here, and RegFile::Parse
  // copies them into the file after Run succeeds.
  const std::vector<RegFileError>& Repeats() const { return m_repeats; }

  bool Run(RegFile& file, RegFileError& error) {
    m_lineNumber = 1;
    // An empty text goes on as an empty first line, so CheckHeader reports it like any other wrong
    // header.
    if (!m_lines.Next(m_line)) {
      m_line.clear();
    }
    if (!CheckHeader(m_line, m_format, error)) {
      return false;
    }
    while (m_lines.Next(m_line)) {
      ++m_lineNumber;
      if (!ParseLine(m_line, file)) {
        error = m_error;
        return false;
      }
    }
    // Comments after the last value have no value to follow, so the last key takes them. Without a
    // key none are waiting, since ParseLine put them straight into the file's own comments.
    if (!file.Keys().empty()) {
      file.Keys().back().comments = std::move(m_comments);
    }
    return true;
  }

 private:
  size_t LineNumber() const { return m_lineNumber; }

  bool Fail(std::string message) { return FailAt(LineNumber(), std::move(message)); }

  // Returns false so that a caller can record the error and leave in one statement.
  bool FailAt(size_t line, std::string message) {
    m_error.line = line;
    m_error.message = std::move(message);
    return false;
  }

  bool ParseLine(std::u16string_view whole, RegFile& file) {
    // Only the left side is trimmed here, so that a comment keeps its trailing blanks. The other
    // branches trim the right side themselves where it matters.
    const std::u16string_view line = TrimLeft(whole);
    if (line.find(u'\0') != std::u16string_view::npos) {
      return Fail("NUL character in the text");
    }
    if (TrimRight(line).empty()) {
      return true;
    }
    if (line.front() == u';') {
      (file.Keys().empty() ? file.Comments() : m_comments).emplace_back(line.substr(1));
      return true;
    }
    if (line.front() == u'[') {
      return ParseKey(TrimRight(line), file);
    }
    if (line.front() == u'"' || line.front() == u'@') {
      if (file.Keys().empty()) {
        return Fail("a value before the first key");
      }
      // Taken before ParseValue, which moves m_lineNumber on when hexadecimal data continues. A
      // repeat is reported at the line where its value starts.
      const size_t at = LineNumber();
      RegFileValue value;
      if (!ParseValue(line, value)) {
        return false;
      }
      // No line holds a line feed, so joining path and name with one cannot make two different
      // pairs look alike. The path is part of the name looked up, so a value is also recognised as
      // repeated when its key was opened a second time in between.
      NoteRepeat(m_valueLines, Folded(file.Keys().back().path) + u'\n' + Folded(value.name), at,
                 "value " + Quote(value.name) + " of [" + MessageText(file.Keys().back().path) +
                     "] is given again",
                 "the last one given is the one read, and a save keeps only it");
      // Moving leaves the vector in an unspecified state; the clear makes sure that the next value
      // does not inherit these comments.
      value.comments = std::move(m_comments);
      m_comments.clear();
      file.Keys().back().values.push_back(std::move(value));
      return true;
    }
    return Fail("expected a key, a value or a comment, found " + Quote(line));
  }

  bool ParseKey(std::u16string_view line, RegFile& file) {
    if (line.back() != u']') {
      return Fail("a key line must end with \"]\"");
    }
    // The line starts with "[" and ends with "]", and a lone "[" was refused above, so it has at
    // least two characters and the subtraction cannot wrap. A "]" inside the path is kept: "[a]b]"
    // gives "a]b".
    const std::u16string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == u'-') {
      return Fail("key deletions are not supported");
    }
    if (Trim(path).empty()) {
      return Fail("empty key path");
    }
    // Comments still waiting stand after the last value of the previous key, so they go to that
    // key and not to the new one. Serialize writes them in that same place.
    if (!file.Keys().empty()) {
      file.Keys().back().comments = std::move(m_comments);
      m_comments.clear();
    }
    NoteRepeat(m_keyLines, Folded(path), LineNumber(),
               "key [" + MessageText(path) + "] is given again",
               "its values are read as one key's");
    // A repeated path gets an entry of its own. Nothing is merged here, so a reader of the keys
    // must expect several with one path.
    file.Keys().push_back(RegFileKey{std::u16string(path), {}});
    return true;
  }

  static std::u16string Folded(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& unit : folded) {
      unit = FoldCase(unit);
    }
    return folded;
  }

  // Registry names ignore case, so a name given twice in either case is one name given twice:
  // noted with the line of its first occurrence.
  void NoteRepeat(std::map<std::u16string, size_t>& seen, std::u16string name, size_t line,
                  const std::string& what, const char* outcome) {
    // emplace leaves an existing entry alone, so a third occurrence also names the line of the
    // first.
    const auto [first, added] = seen.emplace(std::move(name), line);
    if (!added) {
      m_repeats.push_back(RegFileError{
          line, what + " (first on line " + std::to_string(first->second) + "): " + outcome});
    }
  }

  // A quoted string at the start of `text`; `text` is left after its closing quote.
  bool ReadQuoted(std::u16string_view& text, std::u16string& out) {
    out.clear();
    // Starts at 1 because the callers have checked that text[0] is the opening quote. For "a\"b"=1
    // the result is a"b and `text` is left at =1. On failure `text` is not moved.
    for (size_t i = 1; i < text.size(); ++i) {
      const char16_t unit = text[i];
      if (unit == u'"') {
        text.remove_prefix(i + 1);
        return true;
      }
      if (unit == u'\\') {
        // A backslash as the last character escapes nothing, so this ends in the error for a
        // missing closing quote.
        if (i + 1 == text.size()) {
          break;
        }
        const char16_t next = text[++i];
        if (next != u'\\' && next != u'"') {
          return Fail("unknown escape \"\\" + MessageText(text.substr(i, 1)) +
                      "\" in quoted text (only \\\\ and \\\" are escapes)");
        }
        out.push_back(next);
        continue;
      }
      out.push_back(unit);
    }
    return Fail("quoted text without its closing quote");
  }

  bool ParseValue(std::u16string_view line, RegFileValue& value) {
    std::u16string_view rest = line;
    // "@" stands for the key's default value, which is kept under the empty name. AppendValueLines
    // turns an empty name back into "@".
    if (rest.front() == u'@') {
      rest.remove_prefix(1);
    } else if (!ReadQuoted(rest, value.name)) {
      return false;
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != u'=') {
      return Fail("expected \"=\" after the value name");
    }
    rest = TrimLeft(rest.substr(1));
    // The trimmed copy serves to tell the forms apart. Quoted text is read from `rest` up to its
    // closing quote, so blanks inside the quotes survive.
    const std::u16string_view data = TrimRight(rest);
    if (data.empty()) {
      return Fail("missing value data after \"=\"");
    }
    if (data == u"-") {
      return Fail("value deletions are not supported");
    }
    if (data.front() == u'"') {
      std::u16string text;
      std::u16string_view after = rest;
      if (!ReadQuoted(after, text)) {
        return false;
      }
      if (!Trim(after).empty()) {
        return Fail("unexpected text after the closing quote: " + Quote(Trim(after)));
      }
      value.type = kRegSz;
      value.data = Utf16Data(text);
      return true;
    }
    if (StartsWithFolded(data, u"dword:")) {
      uint32_t number = 0;
      if (!ParseHex32(Trim(data.substr(6)), number)) {
        return Fail("dword data must be 1 to 8 hexadecimal digits, found " + Quote(data.substr(6)));
      }
      value.type = kRegDword;
      // The registry keeps the number low byte first: dword:00000102 is stored as 02 01 00 00.
      value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                    static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
      return true;
    }
    if (StartsWithFolded(data, u"hex")) {
      // This must be the last use of `line`, `rest` and `data`: they are views into m_line, which
      // reading a continued line replaces. value.name is a copy and stays valid.
      return ParseHexValue(rest.substr(3), value);
    }
    return Fail("unknown value data " + Quote(data));
  }

  // `text` follows "hex": either ":" or "(TYPE):", then comma-separated bytes, continued on the
  // next line after a trailing backslash.
  bool ParseHexValue(std::u16string_view text, RegFileValue& value) {
    // Plain "hex:" means binary data; a type in parentheses replaces this, so "hex(7):" gives type
    // 7.
    value.type = kRegBinary;
    if (!text.empty() && text.front() == u'(') {
      const size_t close = text.find(u')');
      if (close == std::u16string_view::npos ||
          !ParseHex32(text.substr(1, close - 1), value.type)) {
        return Fail("hex(TYPE) needs 1 to 8 hexadecimal digits between the parentheses");
      }
      text.remove_prefix(close + 1);
    }
    if (text.empty() || text.front() != u':') {
      return Fail("expected \":\" after \"hex\"");
    }
    text.remove_prefix(1);

    // The bytes are read part by part, across the continued lines: a byte ends at a comma.
    Bytes data;
    std::u16string token;  // the byte being read: its first characters
    bool tokenTooLong = false;
    bool tokenStarted = false;
    size_t tokenLine = 0;
    bool any = false;
    size_t lastLine = 0;
    // Turns the collected characters into one byte. Two digits are the usual form, but a single
    // one is taken as the low half: "a" gives 0x0a. An empty token or one with more than two
    // characters makes `low` -1 and fails, at the line where the token began.
    const auto endToken = [&]() {
      const std::u16string_view digits = Trim(token);
      const int high = digits.size() == 2 ? HexDigit(digits[0]) : 0;
      const int low = digits.empty() || digits.size() > 2 ? -1 : HexDigit(digits.back());
      if (tokenTooLong || high < 0 || low < 0) {
        return FailAt(tokenLine, digits.empty() && !tokenTooLong
                                     ? std::string("empty byte in hexadecimal data")
                                     : "expected a byte of two hexadecimal digits, found " +
                                           Quote(digits) + (tokenTooLong ? "..." : ""));
      }
      data.push_back(static_cast<uint8_t>(high << 4 | low));
      token.clear();
      tokenStarted = false;
      return true;
    };
    // Bounds what is stored of a malformed byte, so that a long run without commas cannot fill
    // memory. What is kept is enough for the message.
    constexpr size_t kTokenKept = 32;
    while (true) {
      // Blanks after the backslash do not stop the continuation. The line break does not end a
      // token either: "1\" followed by "  b," reads as the byte 1b, since the indentation is
      // trimmed away.
      std::u16string_view part = TrimRight(text);
      const bool continues = !part.empty() && part.back() == u'\\';
      if (continues) {
        part.remove_suffix(1);
      }
      for (char16_t unit : Trim(part)) {
        any = true;
        lastLine = LineNumber();
        if (!tokenStarted) {
          tokenStarted = true;
          tokenLine = LineNumber();
        }
        if (unit == u',') {
          if (!endToken()) {
            return false;
          }
        } else if (token.size() < kTokenKept) {
          token.push_back(unit);
        } else if (!IsBlank(unit)) {
          tokenTooLong = true;
        }
      }
      if (!continues) {
        break;
      }
      // Overwrites the buffer that `text` and `part` point into, so neither may be read again
      // before `text` is set anew below.
      if (!m_lines.Next(m_line)) {
        return Fail("hexadecimal data continues past the end of the file");
      }
      ++m_lineNumber;
      text = m_line;
    }
    // The last byte has no comma after it and is finished here. With no characters at all, as in
    // "hex:", the data is empty and valid. After a trailing comma, as in "01,", the token is empty
    // and fails, reported at the line of that comma.
    if (any) {
      if (!tokenStarted) {
        tokenLine = lastLine;
      }
      if (!endToken()) {
        return false;
      }
    }
    // Widening needs the whole data, so it waits until now. In a REGEDIT4 file hex(2):41,00
    // becomes 41 00 00 00, while binary and other types keep their bytes.
    value.data = m_format == RegFile::Format::kRegedit4 && IsStringType(value.type)
                     ? WidenNarrowData(data)
                     : std::move(data);
    return true;
  }

  LineReader m_lines;
  std::u16string m_line;  // the line being read
  size_t m_lineNumber = 0;
  std::vector<RegFileError> m_repeats;
  std::map<std::u16string, size_t> m_keyLines;    // folded key path -> its first line
  std::map<std::u16string, size_t> m_valueLines;  // folded path "\n" folded name -> first line
  std::vector<std::u16string> m_comments;         // comment lines not yet given to a value or key
  RegFile::Format m_format;
  RegFileError m_error;
};
// Text appended to a file's bytes as UTF-16LE.
class Utf16Text {
 public:
  explicit Utf16Text(Bytes& bytes) : m_bytes(bytes) {}
  Utf16Text& operator+=(std::u16string_view text) {
    for (char16_t unit : text) {
      AppendUnit(m_bytes, unit);
    }
    return *this;
  }

 private:
  Bytes& m_bytes;
};

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// The reverse of ReadQuoted: it escapes exactly the two characters that ReadQuoted accepts after a
// backslash. A line break has no escape, so callers must rule it out first.
std::u16string QuoteText(std::u16string_view text) {
  std::u16string quoted = u"\"";
  for (char16_t unit : text) {
    if (unit == u'\\' || unit == u'"') {
      quoted.push_back(u'\\');
    }
    quoted.push_back(unit);
  }
  quoted.push_back(u'"');
  return quoted;
}

// REG_SZ data that reads back identically from quoted text: whole code units, one NUL at the
// end and none before it, and no line break.
bool WritableAsQuotedText(const RegFileValue& value, std::u16string& text) {
  if (value.type != kRegSz || value.data.size() < 2 || value.data.size() % 2 != 0) {
    return false;
  }
  text.clear();
  // Stops before the last code unit, which is checked separately as the terminator: data of 6
  // bytes gives two units of text. `text` is of use only when the function returns true.
  for (size_t i = 0; i + 2 < value.data.size(); i += 2) {
    text.push_back(static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8));
  }
  const bool endsWithNul = value.data[value.data.size() - 2] == 0 && value.data.back() == 0;
  return endsWithNul && text.find(u'\0') == std::u16string::npos && !HasLineBreak(text);
}

std::u16string HexDigits(uint32_t value, size_t width) {
  constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string digits;
  // The loop runs at least once, so 0 gives "0" and not an empty text. `width` is a minimum: 10
  // with width 2 gives "0a", while larger numbers keep all their digits.
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (digits.size() < width) {
    digits.insert(0, width - digits.size(), u'0');
  }
  return digits;
}

// Uses the readable forms only where they give back the same bytes. A REG_SZ without its
// terminator is written as hex(1), and a dword that is not 4 bytes long as hex(4), so unusual data
// survives a save.
void AppendValueLines(const RegFileValue& value, Utf16Text& out) {
  std::u16string line = value.name.empty() ? u"@=" : QuoteText(value.name) + u"=";
  std::u16string text;
  if (WritableAsQuotedText(value, text)) {
    out += line + QuoteText(text) + u"\r\n";
    return;
  }
  if (value.type == kRegDword && value.data.size() == 4) {
    const uint32_t number =
        static_cast<uint32_t>(value.data[0]) | static_cast<uint32_t>(value.data[1]) << 8 |
        static_cast<uint32_t>(value.data[2]) << 16 | static_cast<uint32_t>(value.data[3]) << 24;
    out += line + u"dword:" + HexDigits(number, 8) + u"\r\n";
    return;
  }
  line += value.type == kRegBinary ? u"hex:" : u"hex(" + HexDigits(value.type, 1) + u"):";
  for (size_t i = 0; i < value.data.size(); ++i) {
    line += HexDigits(value.data[i], 2);
    if (i + 1 < value.data.size()) {
      line += u',';
      // Breaks fall after a comma and only when another byte follows, so the last line does not
      // end in a backslash. A continued line holds two blanks and 25 bytes: 2 + 25 * 3 = 77, the
      // first length above 76. A long name can force a break right after the first byte.
      if (line.size() > kWrapColumn) {
        out += line + u"\\\r\n";
        line = u"  ";
      }
    }
  }
  out += line + u"\r\n";
}

}  // namespace

// Compares unit by unit. Folding maps one unit to one unit, so names of different length cannot be
// equal and are refused before any folding.
bool SameRegistryName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

bool RegFile::Parse(const std::vector<uint8_t>& bytes, RegFile& file, RegFileError& error) {
  // The work is done on a local object, so `file` keeps its old content when anything fails.
  RegFile parsed;
  size_t start = 0;
  if (!DetectFormat(bytes, parsed.m_format, start, error)) {
    return false;
  }
  // LineReader drops a lone last byte without a word, so a cut-off file has to be caught here. The
  // byte-order mark is two bytes long and does not change the parity.
  if (parsed.m_format == Format::kVersion5 && bytes.size() % 2 != 0) {
    error.line = 0;
    error.message = "UTF-16 text with an odd number of bytes";
    return false;
  }
  Parser parser(LineReader(bytes, start, bytes.size(), parsed.m_format), parsed.m_format);
  if (!parser.Run(parsed, error)) {
    return false;
  }
  parsed.m_repeats = parser.Repeats();
  file = std::move(parsed);
  return true;
}

// Takes the next piece of a file; `end` marks the last one. The visitor gets the path and an empty
// text for a key line, and the current key and the trimmed line for any other line that is not
// blank, comments and continued data included. When it returns true the scan stops, and later
// calls do nothing and succeed. The text passed is a view into a buffer that the next line reuses,
// so a visitor must copy what it keeps.
bool RegLineScanner::Feed(const uint8_t* data, size_t size, bool end, const Visitor& visit,
                          RegFileError& error) {
  if (m_stopped) {
    return true;
  }
  // What is pending holds no line end (each whole line was taken): only the new bytes are
  // searched, so that a long line fed in many pieces costs its length once.
  const size_t searched = m_started ? m_pending.size() : 0;
  m_pending.insert(m_pending.end(), data, data + size);
  if (!m_started) {
    if (m_pending.size() < 3 && !end) {
      return true;  // the byte-order mark may not be whole yet
    }
    size_t start = 0;
    if (!DetectFormat(m_pending, m_format, start, error)) {
      return false;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(start));
    m_started = true;
  }
  const size_t unit = m_format == RegFile::Format::kVersion5 ? 2 : 1;
  // A piece may end in the middle of a code unit; the odd byte waits for the next call. The search
  // resumes at the start of that unit: with 5 bytes pending and 2-byte units it begins at 4.
  const size_t units = m_pending.size() - m_pending.size() % unit;
  size_t whole = 0;  // the end of the last whole line
  for (size_t at = searched - searched % unit; at < units; at += unit) {
    // In UTF-16 both bytes must match, because 0A can be the low byte of another character: U+010A
    // is stored as 0A 01.
    if (m_pending[at] == '\n' && (unit == 1 || m_pending[at + 1] == 0)) {
      whole = at + unit;
    }
  }
  // No more bytes will come, so text without a line end counts as the last line.
  if (end) {
    whole = units;
  }
  LineReader lines(m_pending, 0, whole, m_format);
  std::u16string line;
  while (!m_stopped && lines.Next(line)) {
    // m_lines counts across calls, so the header is checked once, on the first line of the file,
    // and is not shown to the visitor.
    if (++m_lines == 1) {
      if (!CheckHeader(line, m_format, error)) {
        return false;
      }
      continue;
    }
    const std::u16string_view text = Trim(line);
    if (text.size() >= 2 && text.front() == u'[' && text.back() == u']') {
      m_key = text.substr(1, text.size() - 2);
      m_stopped = visit(m_key, {});
    } else if (!text.empty()) {
      m_stopped = visit(m_key, text);
    }
  }
  // A file without any line never enters the loop, so its missing header is reported here.
  if (end && m_lines == 0 && !CheckHeader(u"", m_format, error)) {
    return false;
  }
  // Done after the loop because `lines` reads from m_pending. What remains is an incomplete line,
  // which the next piece continues.
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(whole));
  return true;
}

namespace {

// A line break would make the rest of the comment a line of its own when read back, perhaps a key
// or a value, and Parser refuses a NUL.
bool WritableComments(const std::vector<std::u16string>& comments, std::string& error) {
  for (const std::u16string& comment : comments) {
    if (HasLineBreak(comment) || comment.find(u'\0') != std::u16string::npos) {
      error = "a comment holds a line break";
      return false;
    }
  }
  return true;
}

void AppendComments(const std::vector<std::u16string>& comments, Utf16Text& out) {
  // ParseLine removed the semicolon but kept the blanks after it, so nothing more than ";" is put
  // back.
  for (const std::u16string& comment : comments) {
    out += u";";
    out += comment;
    out += u"\r\n";
  }
}

// About the size of the file's text, so that its bytes are allocated once.
size_t EstimatedSize(const RegFile& file) {
  // A guess used only to reserve memory: when it is too low the vector still grows. 100 bytes of
  // data count as 300 + 25 units, and a unit takes two bytes.
  size_t units = 64;
  for (const RegFileKey& key : file.Keys()) {
    units += key.path.size() + 8;
    for (const RegFileValue& value : key.values) {
      // "xx," for each byte, and a line break ("\\", CRLF, two blanks) after about 25 of them.
      units += value.name.size() + 16 + value.data.size() * 3 + value.data.size() / 4;
    }
  }
  return units * 2;
}

}  // namespace

bool RegFile::Serialize(std::vector<uint8_t>& bytes, std::string& error) const {
  // Builds the output aside, beginning with the UTF-16LE byte-order mark, so `bytes` is replaced
  // only when everything could be written.
  Bytes written = {0xFF, 0xFE};
  written.reserve(EstimatedSize(*this));
  Utf16Text text(written);
  text += kVersion5Header;
  text += u"\r\n\r\n";
  if (!WritableComments(m_comments, error)) {
    return false;
  }
  AppendComments(m_comments, text);
  if (!m_comments.empty()) {
    text += u"\r\n";
  }
  for (const RegFileKey& key : m_keys) {
    // Refuses the paths that would not read back: Parser rejects an empty one and takes a leading
    // "-" for a key deletion. The test for empty comes first, so front() has a character to look
    // at.
    if (Trim(key.path).empty() || key.path.front() == u'-' || HasLineBreak(key.path) ||
        key.path.find(u'\0') != std::u16string::npos) {
      error = "the key path " + Quote(key.path) + " cannot be written to a registry export";
      return false;
    }
    text += u"[";
    text += key.path;
    text += u"]\r\n";
    for (const RegFileValue& value : key.values) {
      if (HasLineBreak(value.name) || value.name.find(u'\0') != std::u16string::npos) {
        error = "the value name " + Quote(value.name) + " cannot be written to a registry export";
        return false;
      }
      if (!WritableComments(value.comments, error)) {
        return false;
      }
      // Comments go before their value, and those of the key after its last value, because that is
      // where Parser assigns them from. In another order a save would move them to a different
      // owner.
      AppendComments(value.comments, text);
      AppendValueLines(value, text);
    }
    if (!WritableComments(key.comments, error)) {
      return false;
    }
    AppendComments(key.comments, text);
    text += u"\r\n";
  }
  bytes = std::move(written);
  return true;
}

}  // namespace korvane::sim

/*
 * Turns setting values into command-line text or JSON and back. Text for an integer, string,
 * record, layout or byte array is read straight from its characters; the other shapes pass through
 * ParseJson and then ValueFromJson, which also reads values that are JSON already. Output in JSON
 * form goes through ToJson, either strict about lone surrogates or lossy for people to read.
 * Failures return false with a message, and the two value parsers build into a local Value, so the
 * caller's value changes only on success.
 */
#include "tools/client/value_codec.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "tools/client/text.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

// Sets the message and yields false, so that a check can report and leave in one return statement.
bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// Writes two lowercase digits for each byte, high half first and without separators: the bytes 1B
// 70 give "1b70", which ParseHex reads back to the same bytes.
std::string Hex(const Bytes& bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Pairs of hexadecimal digits; blanks between them are ignored. With `size`, exactly that many
// bytes.
bool ParseHex(std::string_view text, std::optional<size_t> size, Bytes& bytes, std::string& error) {
  // Digits are gathered first and paired afterwards, so a blank may stand even inside a byte: "1b
  // 7 0" gives the bytes 1B 70.
  std::string digits;
  for (char c : text) {
    if (IsBlank(c)) {
      continue;
    }
    if (HexDigit(c) < 0) {
      return Fail(error, std::string("expected hexadecimal digits, found \"") + c + "\"");
    }
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) {
    return Fail(error, "an odd number of hexadecimal digits (" + std::to_string(digits.size()) +
                           "); each byte takes two");
  }
  // A record asks for 192 bytes, hence 384 digits. Without a size, empty or blank text passes and
  // gives no bytes.
  if (size && digits.size() != *size * 2) {
    return Fail(error, "expected " + std::to_string(*size * 2) + " hexadecimal digits (" +
                           std::to_string(*size) + " bytes), found " +
                           std::to_string(digits.size()));
  }
  // Every check has passed by now; a failure above leaves the caller's `bytes` as they were.
  bytes.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    // HexDigit cannot return -1 here, as the first loop let only digits through. '1' and 'b' give
    // 1 << 4 | 11, which is 27.
    bytes.push_back(static_cast<uint8_t>(HexDigit(digits[i]) << 4 | HexDigit(digits[i + 1])));
  }
  return true;
}

bool ParseInteger(std::string_view text, int32_t& value, std::string& error) {
  std::string_view digits = text;
  const bool plus = !digits.empty() && digits.front() == '+';
  // std::from_chars accepts a minus sign but no plus, so the plus is taken off here.
  if (plus) {
    digits.remove_prefix(1);
  }
  // A minus is looked for only when there was no plus, so "+-5" fails the digit test below; a lone
  // "-" fails it because nothing follows the sign.
  const size_t first = !plus && !digits.empty() && digits.front() == '-' ? 1 : 0;
  if (digits.size() <= first || digits[first] < '0' || digits[first] > '9') {
    return Fail(error, "expected a decimal integer, found \"" + Excerpt(text) + "\"");
  }
  const auto [end, result] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result == std::errc::result_out_of_range) {
    return Fail(error, "\"" + Excerpt(text) + "\" is outside the 32-bit range");
  }
  // "12x" converts to 12 but stops at the x, so stopping before the end is refused as well.
  if (result != std::errc() || end != digits.data() + digits.size()) {
    return Fail(error, "expected a decimal integer, found \"" + Excerpt(text) + "\"");
  }
  return true;
}

bool TextFromUtf8(std::string_view text, std::u16string& out, std::string& error) {
  if (!Utf8ToUtf16(text, out)) {
    return Fail(error, "the text is not valid UTF-8");
  }
  return true;
}

bool FontNameFromJson(const json& element, size_t part, std::u16string& name, std::string& error) {
  if (!element.is_string()) {
    return Fail(error, std::string("the ") + FontNamePart(part) + " must be a string");
  }
  return ParseFontName(element.get_ref<const std::string&>(), part, name, error);
}

bool FontPairFromJson(const json& element, FontPair& pair, std::string& error) {
  if (!element.is_array() || element.size() != 2) {
    return Fail(error, "a font pair is a list of two strings: [face, device font]");
  }
  // The device name is read only once the face name is good, so the message is about the first bad
  // one.
  return FontNameFromJson(element[0], 0, pair.face, error) &&
         FontNameFromJson(element[1], 1, pair.device, error);
}

bool IntegerFromJson(const json& element, int32_t& value, std::string& error) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned
  // numbers: 18446744073709551615 read as int64_t would become -1 and pass the range check below.
  if (element.is_number_unsigned()) {
    const auto number = element.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return Fail(error, std::to_string(number) + " is outside the 32-bit range");
    }
    value = static_cast<int32_t>(number);
    return true;
  }
  if (element.is_number_integer()) {
    const auto number = element.get<int64_t>();
    if (number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
      return Fail(error, std::to_string(number) + " is outside the 32-bit range");
    }
    value = static_cast<int32_t>(number);
    return true;
  }
  // Numbers written with a fraction or an exponent are held as floating point, so even 1.0 ends
  // here.
  return Fail(error, "expected an integer, found " + ShownJson(element));
}

bool HexFromJson(const json& element, std::optional<size_t> size, Bytes& bytes,
                 std::string& error) {
  if (!element.is_string()) {
    return Fail(error, "expected a string of hexadecimal digits, found " + ShownJson(element));
  }
  return ParseHex(element.get_ref<const std::string&>(), size, bytes, error);
}

// Applies `one` to every element of a JSON list; the problem names the element that fails.
template <typename Element, typename One>
bool ListFromJson(const json& list, std::vector<Element>& elements, ValueProblem& problem,
                  One one) {
  if (!list.is_array()) {
    return Fail(problem.message, "expected a list, found " + ShownJson(list));
  }
  elements.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    Element element{};
    if (!one(list[i], element, problem.message)) {
      // The position is kept apart from the text, so the message starts with ": " and holds no
      // index of its own.
      problem.element = i;
      problem.message = ": " + problem.message;
      return false;
    }
    elements.push_back(std::move(element));
  }
  return true;
}

// The text of a JSON string; with `lossy`, a lone surrogate becomes U+FFFD instead of failing.
bool StringToJson(const std::u16string& text, bool lossy, json& out, std::string& error) {
  std::string utf8;
  // The conversion stands first in the test so that it runs in either mode; in the lossy one its
  // output, with U+FFFD already in place, is used despite the failure.
  if (!Utf16ToUtf8(text, utf8) && !lossy) {
    return Fail(error, "a string holds a lone surrogate, which UTF-8 cannot carry");
  }
  out = std::move(utf8);
  return true;
}

bool ToJson(const Value& value, bool lossy, json& out, std::string& error) {
  const auto pairToJson = [&](const FontPair& pair, json& element) {
    json face;
    json device;
    if (!StringToJson(pair.face, lossy, face, error) ||
        !StringToJson(pair.device, lossy, device, error)) {
      return false;
    }
    // FontPairFromJson tells the two names apart by position alone, so the face must stay first.
    element = json::array({std::move(face), std::move(device)});
    return true;
  };
  switch (value.type) {
    case kValueInteger:
      out = value.integer;
      return true;
    case kValueString:
      return StringToJson(value.text, lossy, out, error);
    case kValueRecord:
    case kValueLayout:
    case kArrayByte:
      out = Hex(value.bytes);
      return true;
    case kValueFontPair:
      return pairToJson(value.pair, out);
    case kArrayInteger:
      out = value.integers;
      return true;
    case kArrayString:
      // In strict mode a string that fails leaves a partly filled list in `out`, which is
      // therefore of use only after a true result.
      out = json::array();
      for (const std::u16string& text : value.texts) {
        json element;
        if (!StringToJson(text, lossy, element, error)) {
          return false;
        }
        out.push_back(std::move(element));
      }
      return true;
    case kArrayRecord:
    case kArrayLayout:
      out = json::array();
      for (const Bytes& record : value.records) {
        out.push_back(Hex(record));
      }
      return true;
    case kArrayFontPair:
      out = json::array();
      for (const FontPair& pair : value.pairs) {
        json element;
        if (!pairToJson(pair, element)) {
          return false;
        }
        out.push_back(std::move(element));
      }
      return true;
  }
  // Reached by a type code that has no case above; this is the one failure that `lossy` does not
  // prevent.
  return Fail(error, "unknown value type");
}

// Builds the document of a JSON text from the parser's events, refusing nesting deeper than
// kJsonDepthMaximum and noting the first member named twice in one object. In a time that grows
// with the text: the library's own parser with a callback looks through a list's elements at the
// end of each object in it, and its ordered objects look each new member up among the others.
class JsonBuilder : public nlohmann::json_sax<json> {
 public:
  // Holds a reference to `document`, which must outlive the builder. It is filled as the events
  // arrive, so it keeps a partial tree when parsing stops early.
  explicit JsonBuilder(json& document) : m_document(document) {}

  // A handler that returns false stops the parser. The scalar handlers go through Add, which lets
  // it continue in every case.
  bool null() override { return Add(nullptr); }
  bool boolean(bool value) override { return Add(value); }
  bool number_integer(number_integer_t value) override { return Add(value); }
  bool number_unsigned(number_unsigned_t value) override { return Add(value); }
  bool number_float(number_float_t value, const string_t&) override { return Add(value); }
  bool string(string_t& value) override { return Add(std::move(value)); }
  bool binary(binary_t& value) override { return Add(json::binary(std::move(value))); }
  bool start_object(std::size_t) override {
    // Each open object has its own set, so a name may recur in a nested or neighbouring object.
    // Lists add no set, because a key arrives only while an object is innermost.
    m_names.emplace_back();
    return Open(json::object());
  }
  bool key(string_t& name) override {
    // The name is copied into the set, and on the first repeat into m_duplicate, before the move
    // below takes it. A repeat does not stop the parser; ParseJson refuses the document
    // afterwards.
    if (!m_names.back().insert(name).second && m_duplicate.empty()) {
      m_duplicate = name;
    }
    m_key = std::move(name);
    return true;
  }
  bool end_object() override {
    m_names.pop_back();
    m_open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_array() override {
    m_open.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& failure) override {
    m_error = failure.what();
    return false;
  }

  bool TooDeep() const { return m_tooDeep; }
  const std::string& Error() const { return m_error; }
  const std::string& Duplicate() const { return m_duplicate; }

 private:
  // `value` into the list or object being read (after the members before it: a name given twice
  // is refused anyway), or as the document; where it went.
  json* Place(json&& value) {
    if (m_open.empty()) {
      m_document = std::move(value);
      return &m_document;
    }
    json& parent = *m_open.back();
    if (parent.is_array()) {
      json::array_t& elements = parent.get_ref<json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    json::object_t& members = parent.get_ref<json::object_t&>();
    // Appended without a lookup, so a repeated name stands here twice until ParseJson refuses the
    // document.
    members.emplace_back(std::move(m_key), std::move(value));
    return &members.back().second;
  }
  bool Add(json&& value) {
    Place(std::move(value));
    return true;
  }
  bool Open(json&& container) {
    // The check precedes placing: with kJsonDepthMaximum containers open, one more is refused and
    // never enters the document. Scalars at that depth are still accepted.
    if (m_open.size() >= static_cast<size_t>(kJsonDepthMaximum)) {
      m_tooDeep = true;
      return false;
    }
    // The stored pointers stay valid because a list or object gains elements only while it is
    // innermost: its vector cannot reallocate while one of its children is open.
    m_open.push_back(Place(std::move(container)));
    return true;
  }

  json& m_document;
  std::vector<json*> m_open;                   // the lists and objects being read, innermost last
  std::vector<std::set<std::string>> m_names;  // the member names of each object being read
  // The name waiting for its value. Place moves it into the parent before a nested object can
  // bring names of its own.
  std::string m_key;
  std::string m_duplicate;
  std::string m_error;
  bool m_tooDeep = false;
};

}  // namespace

// Describes a value briefly for an error message: lists and objects by kind only, strings cut by
// Excerpt and quoted again, and numbers, booleans and null as JSON writes them.
std::string ShownJson(const json& value) {
  if (value.is_array()) {
    return "a list";
  }
  if (value.is_object()) {
    return "an object";
  }
  if (value.is_string()) {
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default
    // handler would throw while an error is being reported.
    return json(Excerpt(value.get_ref<const std::string&>()))
        .dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return value.dump();
}

bool ParseJson(std::string_view text, json& out, std::string& error) {
  JsonBuilder builder(out);
  // sax_parse is strict by default, so anything but white space after the document is a parse
  // error.
  const bool parsed = json::sax_parse(text, &builder);
  // Checked before the general failure: stopping at the depth limit also makes sax_parse return
  // false, but without a parse_error event, so Error() would be empty.
  if (builder.TooDeep()) {
    return Fail(error, "lists and objects are nested deeper than " +
                           std::to_string(kJsonDepthMaximum) + " levels");
  }
  if (!parsed) {
    std::string message = builder.Error();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const size_t tag = message.find("] ");
        !message.empty() && message[0] == '[' && tag != std::string::npos) {
      message.erase(0, tag + 2);
    }
    return Fail(error, Excerpt(message, 160));
  }
  // The text was read to its end here, but `out` holds both members of that name and must not be
  // used after this failure.
  if (!builder.Duplicate().empty()) {
    return Fail(error,
                "the member \"" + Excerpt(builder.Duplicate()) + "\" appears twice in one object");
  }
  return true;
}

namespace {

// JSON text of a list shape given on the command line.
bool ParseJsonText(std::string_view text, json& out, std::string& error) {
  if (!ParseJson(text, out, error)) {
    error = "expected JSON: " + error;
    return false;
  }
  return true;
}

}  // namespace

// The part is the name's position in the JSON pair: 0 is the face, and any other number gives the
// device font.
const char* FontNamePart(size_t part) {
  return part == 0 ? "face name" : "device font name";
}

bool ParseFontName(std::string_view text, size_t part, std::u16string& name, std::string& error) {
  if (!TextFromUtf8(text, name, error)) {
    return false;
  }
  // The length is that of the converted name, so a character past U+FFFF counts twice: 16 of them
  // make 32 units and exceed the limit of 31.
  if (name.size() > kFontNameMaximum) {
    return Fail(error, std::string("the ") + FontNamePart(part) + " \"" + Excerpt(text) +
                           "\" is longer than " + std::to_string(kFontNameMaximum) +
                           " UTF-16 code units");
  }
  if (name.find(u'\0') != std::u16string::npos) {
    return Fail(error, std::string("the ") + FontNamePart(part) + " holds a NUL character");
  }
  return true;
}

bool ParseValueText(ValueType type, std::string_view text, Value& value, std::string& error) {
  Value parsed;
  parsed.type = type;
  bool ok = false;
  switch (type) {
    case kValueInteger:
      ok = ParseInteger(text, parsed.integer, error);
      break;
    case kValueString:
      ok = TextFromUtf8(text, parsed.text, error);
      break;
    case kValueRecord:
    case kValueLayout:
      ok = ParseHex(text, kRecordSize, parsed.bytes, error);
      break;
    case kArrayByte:
      ok = ParseHex(text, std::nullopt, parsed.bytes, error);
      break;
    // Font pairs and the lists other than the byte array are written as JSON. An unknown type
    // comes here too and is refused by ValueFromJson once its text has parsed.
    default: {
      json list;
      ok = ParseJsonText(text, list, error) && ValueFromJson(type, list, parsed, error);
      break;
    }
  }
  if (ok) {
    value = std::move(parsed);
  }
  return ok;
}

std::string FormatValueText(const Value& value) {
  switch (value.type) {
    case kValueInteger:
      return std::to_string(value.integer);
    case kValueString:
      return ToUtf8(value.text);
    case kValueRecord:
    case kValueLayout:
    case kArrayByte:
      return Hex(value.bytes);
    default: {
      json out;
      std::string error;
      // The result can be ignored: in lossy mode ToJson fails only for an unknown type, and `out`
      // is then still null and prints as "null".
      ToJson(value, true, out, error);
      return out.dump();
    }
  }
}

std::string FormatValueDisplay(const Value& value) {
  if (value.type == kValueString) {
    // Quoting shows where a string begins and ends, even an empty one, and a line break appears as
    // an escape. Strings inside lists need no such step, as FormatValueText writes those lists as
    // JSON.
    return json(ToUtf8(value.text)).dump();
  }
  return FormatValueText(value);
}

bool ValueToJson(const Value& value, json& out, std::string& error) {
  // Strict mode, so a lone surrogate is reported to the caller instead of being replaced
  // unnoticed.
  return ToJson(value, false, out, error);
}

bool ValueFromJson(ValueType type, const json& in, Value& value, std::string& error) {
  ValueProblem problem;
  if (!ValueFromJson(type, in, value, problem)) {
    error = problem.Said(0);
    return false;
  }
  return true;
}

bool ValueFromJson(ValueType type, const json& in, Value& value, ValueProblem& problem) {
  // Clears what an earlier call left behind; after this, `element` is set only when ListFromJson
  // fails on one of its elements.
  problem = ValueProblem{};
  // An alias of the problem's own text, so the readers of single values and ListFromJson report in
  // the same place.
  std::string& error = problem.message;
  Value parsed;
  parsed.type = type;
  bool ok = false;
  switch (type) {
    case kValueInteger:
      ok = IntegerFromJson(in, parsed.integer, error);
      break;
    case kValueString:
      ok = in.is_string() ? TextFromUtf8(in.get_ref<const std::string&>(), parsed.text, error)
                          : Fail(error, "expected a string, found " + ShownJson(in));
      break;
    case kValueRecord:
    case kValueLayout:
      ok = HexFromJson(in, kRecordSize, parsed.bytes, error);
      break;
    case kValueFontPair:
      ok = FontPairFromJson(in, parsed.pair, error);
      break;
    case kArrayInteger:
      ok = ListFromJson(in, parsed.integers, problem, IntegerFromJson);
      break;
    case kArrayByte:
      ok = HexFromJson(in, std::nullopt, parsed.bytes, error);
      break;
    case kArrayString:
      ok = ListFromJson(
          in, parsed.texts, problem,
          [](const json& element, std::u16string& text, std::string& message) {
            return element.is_string()
                       ? TextFromUtf8(element.get_ref<const std::string&>(), text, message)
                       : Fail(message, "expected a string, found " + ShownJson(element));
          });
      break;
    case kArrayRecord:
    case kArrayLayout:
      ok = ListFromJson(in, parsed.records, problem,
                        [](const json& element, Bytes& record, std::string& message) {
                          return HexFromJson(element, kRecordSize, record, message);
                        });
      break;
    case kArrayFontPair:
      ok = ListFromJson(in, parsed.pairs, problem, FontPairFromJson);
      break;
    default:
      ok = Fail(error, "unknown value type");
      break;
  }
  if (ok) {
    value = std::move(parsed);
  }
  return ok;
}

nlohmann::ordered_json ShownValueJson(const std::optional<Value>& value) {
  if (!value) {
    // Becomes JSON null, which no value type produces, so an absent value stays distinct from an
    // empty string or list.
    return nullptr;
  }
  nlohmann::ordered_json out;
  std::string error;
  if (!ValueToJson(*value, out, error)) {
    // A lone surrogate leads here, and the display form with U+FFFD is returned as text: a string
    // array then appears as one JSON string that holds the written list, not as a list.
    return FormatValueDisplay(*value);
  }
  return out;
}

}  // namespace korvane::tool

#include "tools/client/value_fields.h"

#include <utility>
#include <vector>

#include "tools/client/catalogue.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

using json = nlohmann::ordered_json;

// A list of strings; with `size`, of exactly that many.
bool IsTexts(const json& fields, std::optional<size_t> size = std::nullopt) {
  if (!fields.is_array() || (size && fields.size() != *size)) {
    return false;
  }
  for (const json& field : fields) {
    if (!field.is_string()) {
      return false;
    }
  }
  return true;
}

bool IsPairs(const json& fields) {
  if (!fields.is_array()) {
    return false;
  }
  for (const json& pair : fields) {
    if (!IsTexts(pair, 2)) {
      return false;
    }
  }
  return true;
}

// The shape of `type`'s fields, in words; empty when `fields` has it.
std::string ShapeProblem(ValueType type, const json& fields) {
  switch (type) {
    case kValueFontPair:
      return IsTexts(fields, 2) ? "" : "two strings, [face, device font]";
    case kArrayInteger:
    case kArrayString:
    case kArrayRecord:
    case kArrayLayout:
      return IsTexts(fields) ? "" : "a list of strings, one for each element";
    case kArrayFontPair:
      return IsPairs(fields) ? "" : "a list of [face, device font] pairs of strings";
    default:
      return fields.is_string() ? "" : "one string";
  }
}

// What the words call the elements of a list of `type`, as the page's editors name its rows.
const char* ElementNoun(ValueType type) {
  switch (type) {
    case kArrayFontPair:
      return "pair";
    case kArrayRecord:
    case kArrayLayout:
      return "record";
    default:
      return "element";
  }
}

// The type of one element's field of a list of `type`.
ValueType ElementType(ValueType type) {
  switch (type) {
    case kArrayInteger:
      return kValueInteger;
    case kArrayString:
      return kValueString;
    default:
      return kValueRecord;  // a record or layout record: 192 bytes either way
  }
}

bool PairOf(const json& names, FontPair& pair, ValueProblem& problem) {
  std::u16string* const parts[] = {&pair.face, &pair.device};
  for (size_t part = 0; part < 2; ++part) {
    if (!ParseFontName(names[part].get_ref<const std::string&>(), part, *parts[part],
                       problem.message)) {
      problem.part = part;
      return false;
    }
  }
  return true;
}

// One element's value into the list `list`.
void Append(Value& list, Value&& element) {
  switch (list.type) {
    case kArrayInteger:
      list.integers.push_back(element.integer);
      break;
    case kArrayString:
      list.texts.push_back(std::move(element.text));
      break;
    default:
      list.records.push_back(std::move(element.bytes));
      break;
  }
}

// The value of the fields, before the write's checks; false with `problem` set.
bool ValueOf(ValueType type, const json& fields, Value& value, ValueProblem& problem) {
  value = Value{};
  value.type = type;
  if (type == kValueFontPair) {
    return PairOf(fields, value.pair, problem);
  }
  if (!fields.is_array()) {
    return ParseValueText(type, fields.get_ref<const std::string&>(), value, problem.message);
  }
  problem.noun = ElementNoun(type);
  for (size_t i = 0; i < fields.size(); ++i) {
    bool ok = false;
    if (type == kArrayFontPair) {
      FontPair pair;
      ok = PairOf(fields[i], pair, problem);
      value.pairs.push_back(std::move(pair));
    } else {
      Value element;
      ok = ParseValueText(ElementType(type), fields[i].get_ref<const std::string&>(), element,
                          problem.message);
      Append(value, std::move(element));
    }
    if (!ok) {
      problem.element = i;
      problem.message = ": " + problem.message;
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckFields(std::u16string_view key, ValueType type, const json& fields, FieldsCheck& check,
                 std::string& malformed) {
  check = FieldsCheck{};
  if (const std::string shape = ShapeProblem(type, fields); !shape.empty()) {
    malformed = "the fields of " + std::string(ShortTypeName(type)) + " are " + shape;
    return false;
  }
  Value value;
  if (ValueOf(type, fields, value, check.problem) && CheckWritable(key, value, check.problem)) {
    check.value = std::move(value);
  }
  return true;
}

}  // namespace korvane::tool

// A value from the texts of its editor's fields, as a person typed them, checked as a write of it
// is checked: the page sends what its editors hold and shows the value or the problem it gets
// back, so that the tool has one check of values, not one for each front end.
#ifndef KORVANE_TOOLS_CLIENT_VALUE_FIELDS_H
#define KORVANE_TOOLS_CLIENT_VALUE_FIELDS_H

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/client/value.h"
#include "tools/client/value_problem.h"

namespace korvane::tool {

struct FieldsCheck {
  std::optional<Value> value;  // the value, when the fields make one that may be written
  ValueProblem problem;        // else what is wrong, and in which element and name
};

// The value that `fields` make for `key`, or the problem. `fields` holds the editor's texts as
// JSON: one string in the command line's form (ParseValueText: decimal, the text itself,
// hexadecimal with blanks ignored) for integer, string, record, layout and byte-array; the two
// names [face, device font] for a font pair; for the other lists one such string per element, or
// [face, device font] per pair of a font-pair-array. The value is then checked as CheckWritable
// checks a setting's write. False, with `malformed` saying what `fields` must be, only when
// `fields` has not that shape.
bool CheckFields(std::u16string_view key, ValueType type, const nlohmann::ordered_json& fields,
                 FieldsCheck& check, std::string& malformed);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_VALUE_FIELDS_H

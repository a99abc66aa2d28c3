/*
 * Decodes two raw values, the feature options (a byte array) and the font substitution table (a
 * flat list of names), into records and pairs that can be compared with single settings.
 * CheckLibraryValues uses the decoders to find disagreements inside one set of settings, between a
 * raw value, its size and the settings read from it. ShowChange uses the same decoders on the
 * before and after of a planned change, to show a raw value as the settings that differ in it, and
 * ShownChangeJson writes that result as JSON. Values that do not decode are reported as problems
 * by the first and shown raw by the second.
 */
#include "tools/client/library_values.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "platform/decimal.h"
#include "tools/client/catalogue.h"
#include "tools/client/text.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

constexpr uint8_t kTerminator = 0x00;
constexpr uint8_t kSeparator = 0x0A;

// The feature keyword of a setting key: its dots made underscores (the keys are ASCII).
std::string FeatureOf(std::u16string_view key) {
  std::string feature;
  for (const char16_t c : key) {
    feature.push_back(c == u'.' ? '_' : static_cast<char>(c));
  }
  return feature;
}

// Gives the first match, as a pointer into `records` that holds only while the vector is left
// unchanged.
const FeatureRecord* FindFeature(const std::vector<FeatureRecord>& records,
                                 std::string_view feature) {
  const auto found = std::find_if(records.begin(), records.end(),
                                  [&](const FeatureRecord& r) { return r.feature == feature; });
  return found != records.end() ? &*found : nullptr;
}

int HexNibble(char c) {
  const int digit = HexDigit(c);
  return digit < 0 ? 0 : digit;  // the library counts any other character as 0
}

// Each byte becomes the code unit of the same number. The step through uint8_t keeps bytes from
// 0x80 up from being sign-extended where char is signed.
std::u16string Latin1(std::string_view text) {
  std::u16string out;
  for (const char c : text) {
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  }
  return out;
}

Value IntegerValue(int32_t number) {
  Value value;
  value.integer = number;
  return value;
}

// `index` is written only when the key is found, so callers may use it only after a non-null
// result.
const Setting* FindSetting(const std::vector<Setting>& settings, std::u16string_view key,
                           size_t& index) {
  for (size_t i = 0; i < settings.size(); ++i) {
    if (settings[i].key == key) {
      index = i;
      return &settings[i];
    }
  }
  return nullptr;
}

}  // namespace

bool IsFeatureOptionKey(std::u16string_view key) {
  const CatalogueEntry* entry = FindCatalogueEntry(key);
  return entry != nullptr && entry->store == KeyStore::kFeatureOptions;
}

// A record is a feature keyword, 00, an option keyword, 00, 0A. The option may be empty, but the
// feature may not, and no feature may come twice. An empty array is refused too. On failure
// `records` still holds those read before the bad one, so callers must not use it then.
bool ParseFeatureRecords(const Bytes& bytes, std::vector<FeatureRecord>& records,
                         std::string& error) {
  records.clear();
  size_t at = 0;
  while (at < bytes.size()) {
    const std::string where =
        "record " + std::to_string(records.size()) + " (byte " + std::to_string(at) + ")";
    const auto featureEnd =
        std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), kTerminator);
    if (featureEnd == bytes.end()) {
      error = where + " has no terminator after its feature keyword";
      return false;
    }
    const auto optionBegin = featureEnd + 1;
    const auto optionEnd = std::find(optionBegin, bytes.end(), kTerminator);
    if (optionEnd == bytes.end()) {
      error = where + " has no terminator after its option keyword";
      return false;
    }
    // The end is tested first, so that optionEnd[1] is read only when that byte exists.
    if (optionEnd + 1 == bytes.end() || optionEnd[1] != kSeparator) {
      error = where + " does not end with its separator (0A)";
      return false;
    }
    FeatureRecord record{std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), featureEnd),
                         std::string(optionBegin, optionEnd)};
    if (record.feature.empty()) {
      error = where + " has an empty feature keyword";
      return false;
    }
    if (FindFeature(records, record.feature) != nullptr) {
      error = where + " gives the feature \"" + Excerpt(record.feature) +
              "\" again; the library reads only the first";
      return false;
    }
    records.push_back(std::move(record));
    // Steps over the second terminator and the separator. For 41 42 00 49 35 00 0A the terminators
    // are at 2 and 5, so the next record would start at 7, here the end of the array.
    at = static_cast<size_t>(optionEnd - bytes.begin()) + 2;
  }
  if (records.empty()) {
    error = "it holds no record";
    return false;
  }
  return true;
}

// The first letter of the option keyword picks how the rest is read. Nothing is returned when the
// feature has no record, when its option is empty, or when the option gives no integer; callers
// compare that as a state of its own, distinct from 0.
std::optional<int32_t> FeatureOptionInteger(const std::vector<FeatureRecord>& records,
                                            std::u16string_view key) {
  const FeatureRecord* record = FindFeature(records, FeatureOf(key));
  if (record == nullptr || record->option.empty()) {
    return std::nullopt;
  }
  const std::string_view option = record->option;
  switch (option[0]) {
    case 'B': {
      // Digit pairs make bytes, high half first; a lone last digit makes a byte of its own.
      const std::string_view digits = option.substr(1);
      Bytes bytes;
      // Digits after the fourth byte are ignored. "B0A000000" gives the bytes 0A 00 00 00, low
      // byte first, so 10. With seven digits, "B0100001" ends in a lone 1 that becomes the fourth
      // byte, giving 0x01000001.
      for (size_t i = 0; i < digits.size() && bytes.size() < 4; i += 2) {
        bytes.push_back(static_cast<uint8_t>(i + 1 < digits.size() ? HexNibble(digits[i]) << 4 |
                                                                         HexNibble(digits[i + 1])
                                                                   : HexNibble(digits[i])));
      }
      if (bytes.size() < 4) {
        return std::nullopt;  // fewer than four bytes give no integer
      }
      return static_cast<int32_t>(
          static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    }
    case 'I':
      if (option.size() >= 2 && option[1] == '_') {
        // An underscore stands for the minus sign: "I_5" gives -5. Negating as unsigned avoids
        // signed overflow.
        return static_cast<int32_t>(0u - static_cast<uint32_t>(ParseDecimal(option.substr(2))));
      }
      return ParseDecimal(option.substr(1));
    case 'S':
      return ParseDecimal(option.substr(1));
    default:
      if (option == "true") {
        return 1;
      }
      if (option == "false") {
        return 0;
      }
      return std::nullopt;
  }
}

// The list alternates between the two names of a pair. All names are checked before any pair is
// made, so `pairs` is empty on failure. An empty list is a valid table without pairs.
bool ParseSubstitutionTable(const std::vector<std::u16string>& strings,
                            std::vector<FontPair>& pairs, std::string& error) {
  pairs.clear();
  for (size_t i = 0; i < strings.size(); ++i) {
    if (strings[i].empty() || strings[i].size() > kFontNameMaximum) {
      error = "name " + std::to_string(i) + " has " + std::to_string(strings[i].size()) +
              " code units; a name of the table has 1 to " + std::to_string(kFontNameMaximum);
      return false;
    }
  }
  // An odd last name is the library's own form of a last pair whose device font is empty: it
  // reads back as that pair, so a table read from a printer restores as it was.
  for (size_t i = 0; i < strings.size(); i += 2) {
    // {"A", "B", "C"} gives the pairs (A, B) and (C, empty).
    pairs.push_back(FontPair{strings[i], i + 1 < strings.size() ? strings[i + 1] : u""});
  }
  return true;
}

// Counts two bytes for each UTF-16 code unit, a terminator after each string and one more after
// the list. {"AB", "C"} takes 2 + 6 + 4 = 12 bytes, and an empty list 2.
uint64_t StoredListBytes(const std::vector<std::u16string>& strings) {
  uint64_t bytes = 2;
  for (const std::u16string& text : strings) {
    bytes += 2 * (text.size() + 1);
  }
  return bytes;
}

// `names` runs parallel to `settings` and gives the label put before each problem. Problems are
// appended and checking goes on after one, so a single call reports several.
void CheckLibraryValues(const std::vector<Setting>& settings, const std::vector<std::string>& names,
                        std::vector<std::string>& problems) {
  const auto problem = [&](size_t index, const std::string& what) {
    problems.push_back(names[index] + ": " + what);
  };
  // A value and its size: the value of the type and shape export --all writes, and the size, when
  // given, an integer equal to its length and given with it.
  struct Pair {
    std::u16string_view value;
    std::u16string_view size;
    ValueType type;
    const char* shape;
  };
  // Filled only when the raw value is present, has the right type and decodes. The comparisons at
  // the end are skipped otherwise, so a broken raw value is reported once and not again for each
  // setting read from it.
  std::optional<std::vector<FeatureRecord>> records;
  std::optional<std::vector<FontPair>> table;
  size_t recordsAt = 0;
  size_t tableAt = 0;
  for (const Pair& pair :
       {Pair{kFeatureKeywordName, kFeatureKeywordSizeName, kArrayByte, "the feature options"},
        Pair{kSubstitutionTableName, kSubstitutionTableSizeName, kArrayString,
             "the font substitution table"}}) {
    size_t valueAt = 0;
    size_t sizeAt = 0;
    const Setting* value = FindSetting(settings, pair.value, valueAt);
    const Setting* size = FindSetting(settings, pair.size, sizeAt);
    // Stays empty when the value is missing or was refused, and the size is then not compared with
    // it. The comparison is made in 64 bits, so a negative size cannot match by wrapping round.
    std::optional<uint64_t> length;
    if (value != nullptr) {
      std::string error;
      if (value->value.type != pair.type) {
        problem(valueAt, "the library keeps " + std::string(pair.shape) + " here as " +
                             std::string(ShortTypeName(pair.type)) + ", not " +
                             std::string(ShortTypeName(value->value.type)));
      } else if (pair.type == kArrayByte) {
        std::vector<FeatureRecord> parsed;
        if (ParseFeatureRecords(value->value.bytes, parsed, error)) {
          records = std::move(parsed);
          recordsAt = valueAt;
          length = value->value.bytes.size();
        } else {
          problem(valueAt, "not the feature options as the library reads them: " + error);
        }
      } else {
        std::vector<FontPair> parsed;
        if (ParseSubstitutionTable(value->value.texts, parsed, error)) {
          table = std::move(parsed);
          tableAt = valueAt;
          length = StoredListBytes(value->value.texts);
        } else {
          problem(valueAt,
                  "not a font substitution table the library reads back as given: " + error);
        }
      }
    }
    if (size == nullptr) {
      // A raw value without its size is accepted; only a size without its value is a problem.
      continue;
    }
    if (size->value.type != kValueInteger) {
      problem(sizeAt, "the length of " + std::string(pair.shape) + " is integer, not " +
                          std::string(ShortTypeName(size->value.type)));
    } else if (value == nullptr) {
      problem(sizeAt, "the length of \"" + ToUtf8(pair.value) +
                          "\", which the file does not hold; give both or neither");
    } else if (length &&
               static_cast<int64_t>(size->value.integer) != static_cast<int64_t>(*length)) {
      problem(sizeAt, std::to_string(size->value.integer) + " is not the length of \"" +
                          ToUtf8(pair.value) + "\" (" + names[valueAt] + "), which is " +
                          std::to_string(*length));
    }
  }
  // A setting read from a value that the file restores must be what that value gives: written
  // first, it would be undone by the value.
  for (size_t i = 0; i < settings.size(); ++i) {
    const Setting& setting = settings[i];
    if (records && IsFeatureOptionKey(setting.key) && setting.value.type == kValueInteger) {
      const std::optional<int32_t> given = FeatureOptionInteger(*records, setting.key);
      // An empty `given` differs from every integer, so a feature setting for which the raw value
      // holds no usable option is a problem as well.
      if (given != setting.value.integer) {
        problem(i, std::to_string(setting.value.integer) + " disagrees with " + names[recordsAt] +
                       ", whose option for it gives " +
                       (given ? std::to_string(*given) : std::string("none")) +
                       "; a whole printer's file restores the raw value, so leave the setting "
                       "out or make the two agree");
      }
    }
    // The pairs are compared in order, so the same pairs in another order also disagree.
    if (table && setting.key == kSubstitutesKey && setting.value.type == kArrayFontPair &&
        setting.value.pairs != *table) {
      problem(i, "disagrees with " + names[tableAt] +
                     ", whose pairs are the table; a whole printer's file restores the raw "
                     "value, so leave the setting out or make the two agree");
    }
  }
}

// Gives the change in terms of what the raw value contains, or the change unaltered (`asItIs`)
// when the setting is not one of the two raw values, when either side does not decode, or when no
// single entry differs.
std::vector<ShownChange> ShowChange(const PlannedChange& change) {
  const Setting& setting = change.setting;
  const std::optional<Value>& before = change.before;
  const std::vector<ShownChange> asItIs{
      ShownChange{setting.key, setting.value.type, before, setting.value}};

  if (setting.key == kSubstitutionTableName && setting.value.type == kArrayString) {
    std::vector<FontPair> after;
    std::vector<FontPair> earlier;
    std::string error;
    // A missing `before` is no failure: `earlier` stays empty and the change is shown as coming
    // from nothing. A `before` of another type, or one that does not parse, sends the whole change
    // back raw.
    if (!ParseSubstitutionTable(setting.value.texts, after, error) ||
        (before && (before->type != kArrayString ||
                    !ParseSubstitutionTable(before->texts, earlier, error)))) {
      return asItIs;
    }
    const auto pairs = [](std::vector<FontPair> list) {
      Value value;
      value.type = kArrayFontPair;
      value.pairs = std::move(list);
      return value;
    };
    return {ShownChange{std::u16string(kSubstitutesKey), kArrayFontPair,
                        before ? std::optional<Value>(pairs(earlier)) : std::nullopt,
                        pairs(after)}};
  }

  if (setting.key != kFeatureKeywordName || setting.value.type != kArrayByte) {
    return asItIs;
  }
  std::vector<FeatureRecord> after;
  std::vector<FeatureRecord> earlier;
  std::string error;
  if (!ParseFeatureRecords(setting.value.bytes, after, error) ||
      (before &&
       (before->type != kArrayByte || !ParseFeatureRecords(before->bytes, earlier, error)))) {
    return asItIs;
  }
  std::vector<ShownChange> shown;
  // Features already shown as integers, which the pass over the remaining records must leave out
  // so that none is shown twice.
  std::set<std::string> named;
  for (const CatalogueEntry& entry : Catalogue()) {
    if (entry.store != KeyStore::kFeatureOptions) {
      continue;
    }
    const std::u16string_view key = entry.key;
    const std::optional<int32_t> from = FeatureOptionInteger(earlier, key);
    const std::optional<int32_t> to = FeatureOptionInteger(after, key);
    // Compares the integers, not the option text. A change from "B01000000" to "I1" is 1 on both
    // sides, so it is not shown here but as text further down.
    if (from != to) {
      named.insert(FeatureOf(key));
      shown.push_back(ShownChange{std::u16string(key), kValueInteger,
                                  from ? std::optional<Value>(IntegerValue(*from)) : std::nullopt,
                                  to ? std::optional<Value>(IntegerValue(*to)) : std::nullopt});
    }
  }
  // Every other record that changes, by its feature keyword, with its option keyword as text.
  std::vector<std::string> features;
  // Taking `after` first lists features in the order of the new value, with those that were
  // removed at the end.
  for (const std::vector<FeatureRecord>* list : {&after, &earlier}) {
    for (const FeatureRecord& record : *list) {
      if (std::find(features.begin(), features.end(), record.feature) == features.end()) {
        features.push_back(record.feature);
      }
    }
  }
  // A feature without a record gives nothing, while a record with an empty option gives an empty
  // string, so adding or removing such a record still shows as a change.
  const auto option = [](const std::vector<FeatureRecord>& list, const std::string& feature) {
    std::optional<Value> value;
    if (const FeatureRecord* record = FindFeature(list, feature)) {
      value.emplace();
      value->type = kValueString;
      value->text = Latin1(record->option);
    }
    return value;
  };
  for (const std::string& feature : features) {
    if (named.count(feature) != 0) {
      continue;
    }
    std::optional<Value> from = option(earlier, feature);
    std::optional<Value> to = option(after, feature);
    if (from != to) {
      // The feature keyword after the colon makes a key of its own for each record, different from
      // the raw setting's key; ShownChangeJson relies on that difference.
      shown.push_back(ShownChange{std::u16string(kFeatureKeywordName) + u":" + Latin1(feature),
                                  kValueString, std::move(from), std::move(to)});
    }
  }
  // Only the order of the records differs: the raw value says how.
  return shown.empty() ? asItIs : shown;
}

nlohmann::ordered_json ShownChangeJson(const PlannedChange& change) {
  const std::vector<ShownChange> shown = ShowChange(change);
  // One entry under the setting's own key means ShowChange found nothing to break down, so null is
  // returned instead of a list that repeats the raw change.
  if (shown.size() == 1 && shown.front().key == change.setting.key) {
    return nullptr;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ShownChange& inside : shown) {
    list.push_back({{"key", ToUtf8(inside.key)},
                    {"type", TypeName(inside.type)},
                    {"from", ShownValueJson(inside.before)},
                    {"to", ShownValueJson(inside.after)}});
  }
  return list;
}

}  // namespace korvane::tool

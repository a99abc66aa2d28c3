/*
 * Decides whether a key and value may be written, by searching two constant tables: the catalogued
 * settings with their types and stores, and the value names the library keeps for itself. The main
 * CheckWritable tests the key's length, then runs CheckSettingKey, CheckType and CheckStoredForm,
 * then the rules for layouts and font substitutions, and stops at the first refusal. Lookups
 * ignore case through SameKey, while CatalogueSpelling gives the exact spelling that a request
 * needs. The functions here share no changing state, so they can be called in any order.
 */
#include "tools/client/catalogue.h"

#include <algorithm>
#include <iterator>

#include "platform/registry_case.h"
#include "platform/registry_limits.h"
#include "tools/client/devmode_fields.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

// Every key of the key table, with its type and store, in the table's order.
constexpr CatalogueEntry kCatalogue[] = {
#define KORVANE_KEY(key, type, store) {key, type, KeyStore::k##store},
#define KORVANE_FEATURE_KEY(key, type, store) {key, type, KeyStore::k##store},
#include "keys/setting_keys.inc"
};

constexpr std::u16string_view kLayoutKey = u"layout";
constexpr std::u16string_view kSubstitutesKey = u"font.TTFSubstitutes";

}  // namespace

std::span<const CatalogueEntry> Catalogue() {
  return kCatalogue;
}

bool SameKey(std::u16string_view a, std::u16string_view b) {
  return SameRegistryName(a, b);
}

const CatalogueEntry* FindCatalogueEntry(std::u16string_view key) {
  const auto found =
      std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                   [&](const CatalogueEntry& entry) { return SameKey(entry.key, key); });
  // An iterator over a plain array is a pointer, so the match is returned as it is. It points into
  // a constant table and stays valid for the whole run.
  return found != std::end(kCatalogue) ? found : nullptr;
}

namespace {

// The library's own values under "PrinterDriverData", each with what it holds and the store whose
// catalogued settings are read from it.
struct LibraryValue {
  std::u16string_view name;
  const char* holds;
  // Links the value to the catalogue: CheckSettingKey names every catalogued key whose store
  // equals this one.
  KeyStore readBy;
};

// A table and its size share one store, so a key naming either of them is refused with the same
// list of settings to use instead.
constexpr LibraryValue kLibraryValues[] = {
    {u"FeatureKeyword", "the driver's feature options", KeyStore::kFeatureOptions},
    {u"FeatureKeywordSize", "the length of \"FeatureKeyword\", the driver's feature options",
     KeyStore::kFeatureOptions},
    {u"TTFontSubTable", "the font substitution table", KeyStore::kSubstitutionTable},
    {u"TTFontSubTableSize", "the length of \"TTFontSubTable\", the font substitution table",
     KeyStore::kSubstitutionTable},
};

const LibraryValue* FindLibraryValue(std::u16string_view key) {
  const auto found =
      std::find_if(std::begin(kLibraryValues), std::end(kLibraryValues),
                   [&](const LibraryValue& value) { return SameKey(value.name, key); });
  return found != std::end(kLibraryValues) ? found : nullptr;
}

}  // namespace

// Looks in the catalogue first, then among the library's own names, then among the DEVMODE fields.
// For example, "featurekeyword" comes back as "FeatureKeyword", and a key found nowhere comes back
// unchanged, case included.
std::u16string CatalogueSpelling(std::u16string_view key) {
  if (const CatalogueEntry* entry = FindCatalogueEntry(key)) {
    return std::u16string(entry->key);
  }
  if (const LibraryValue* value = FindLibraryValue(key)) {
    return std::u16string(value->name);
  }
  if (std::optional<std::u16string> field = DevModeFieldKey(key)) {
    return std::move(*field);
  }
  return std::u16string(key);
}

bool IsLibraryValueName(std::u16string_view key) {
  return FindLibraryValue(key) != nullptr;
}

bool CheckSettingKey(std::u16string_view key, std::string& error) {
  const LibraryValue* value = FindLibraryValue(key);
  if (value == nullptr) {
    return true;
  }
  // The settings read from it, as the key table names them.
  std::string keys;
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.store == value->readBy) {
      // Only the first key goes without a leading comma, so keys a and b come out as "a", "b".
      keys += (keys.empty() ? "\"" : ", \"") + ToUtf8(entry.key) + "\"";
    }
  }
  error = "\"" + ToUtf8(value->name) + "\" is where the library keeps " + value->holds + " (" +
          keys +
          "); change those settings by their own keys (a whole printer's export, from "
          "export --all, restores it as it is)";
  return false;
}

namespace {

// Empty arrays of these types are stored as a value of no bytes, which reads back as not set.
bool StoredAsBytes(ValueType type) {
  // A string list is not among these types, so an empty one passes CheckStoredForm; its elements
  // are checked there instead.
  return type == kArrayInteger || type == kArrayByte || type == kArrayRecord ||
         type == kArrayFontPair || type == kArrayLayout;
}

// The default of 0 is not a real size. CheckStoredForm asks StoredAsBytes first, so each type
// listed there needs a case here, or all its values would be refused as empty.
size_t ArraySize(const Value& value) {
  switch (value.type) {
    case kArrayInteger:
      return value.integers.size();
    case kArrayByte:
      return value.bytes.size();
    case kArrayRecord:
    case kArrayLayout:
      return value.records.size();
    case kArrayFontPair:
      return value.pairs.size();
    default:
      return 0;
  }
}

bool HasNul(std::u16string_view text) {
  // The view carries its own length, so a NUL is found wherever it stands, also as the last
  // character.
  return text.find(u'\0') != std::u16string_view::npos;
}

// A value that the library would store in another form than it was given, so that it reads back
// as something else.
bool CheckStoredForm(const Value& value, ValueProblem& problem) {
  if (StoredAsBytes(value.type) && ArraySize(value) == 0) {
    problem.message = "an empty " + std::string(ShortTypeName(value.type)) +
                      " is stored as a value of no bytes, which reads back as not set";
    return false;
  }
  if (value.type == kValueString && HasNul(value.text)) {
    problem.message = "the text holds a NUL character; it would read back cut short there";
    return false;
  }
  if (value.type == kArrayString) {
    // Stops at the first bad element and keeps its zero-based position apart from the words: for
    // "a", "", "c" the element is 1.
    for (size_t i = 0; i < value.texts.size(); ++i) {
      if (value.texts[i].empty()) {
        problem.element = i;
        problem.message =
            " is empty; a stored list ends at its first empty string, so it and the elements "
            "after it would be lost";
        return false;
      }
      if (HasNul(value.texts[i])) {
        problem.element = i;
        problem.message = " holds a NUL character, which would split it in two in the stored list";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// A key that is neither catalogued nor a DEVMODE matter is accepted with any type, since nothing
// here says how it is stored. The DEVMODE tests come first because those keys have a fixed type of
// their own.
bool CheckType(std::u16string_view key, ValueType type, std::string& error) {
  if (!CheckDevModeKey(key, error)) {
    return false;
  }
  if (const std::optional<std::u16string> field = DevModeFieldKey(key);
      field && type != kValueInteger) {
    error = "the DEVMODE field \"" + ToUtf8(*field) + "\" is an integer, not " +
            std::string(ShortTypeName(type));
    return false;
  }
  const CatalogueEntry* entry = FindCatalogueEntry(key);
  if (entry == nullptr || entry->type == type) {
    return true;
  }
  error = "the key \"" + ToUtf8(entry->key) + "\" is " + std::string(ShortTypeName(entry->type)) +
          ", not " + std::string(ShortTypeName(type));
  return false;
}

// With settingKey false only the CheckSettingKey test is skipped, which lets the library's own raw
// values through; the type, stored form and length rules still hold.
bool CheckWritable(std::u16string_view key, const Value& value, ValueProblem& problem,
                   bool settingKey) {
  // Clears what an earlier call left, so that an old element, part or noun is not reported with a
  // new message.
  problem = ValueProblem{};
  // The size counts UTF-16 units, and a key of exactly the maximum length passes.
  if (key.size() > kMaximumValueNameLength) {
    problem.message = "the key is " + std::to_string(key.size()) +
                      " characters long; the registry takes value names of at most " +
                      std::to_string(kMaximumValueNameLength);
    return false;
  }
  // The order matters for the wording: each check runs only if those before it passed, so the
  // message belongs to the first rule broken.
  if ((settingKey && !CheckSettingKey(key, problem.message)) ||
      !CheckType(key, value.type, problem.message) || !CheckStoredForm(value, problem)) {
    return false;
  }
  // The library copies any layout record into the DEVMODE's layout slot, whatever its key.
  if (value.type == kValueLayout && !SameKey(key, kLayoutKey)) {
    problem.message =
        "a layout is kept only under the key \"layout\"; under any other key the library "
        "would still overwrite the printer's layout record";
    return false;
  }
  // An empty name ends the stored table: every pair after it would be lost.
  if (value.type == kArrayFontPair && SameKey(key, kSubstitutesKey)) {
    for (size_t i = 0; i < value.pairs.size(); ++i) {
      if (value.pairs[i].face.empty() || value.pairs[i].device.empty()) {
        problem.element = i;
        // Part 0 is the face and 1 the device. When both names are empty the face is reported.
        problem.part = value.pairs[i].face.empty() ? 0 : 1;
        problem.noun = "pair";
        problem.message = " has an empty name, which would end the substitution table there";
        return false;
      }
    }
  }
  return true;
}

bool CheckWritable(std::u16string_view key, const Value& value, std::string& error,
                   bool settingKey) {
  ValueProblem problem;
  if (!CheckWritable(key, value, problem, settingKey)) {
    // The error is set only on a refusal; on success the caller's string is left as it was.
    error = problem.Said(0);
    return false;
  }
  return true;
}

}  // namespace korvane::tool

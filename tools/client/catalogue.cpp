#include "tools/client/catalogue.h"

#include <algorithm>
#include <iterator>

#include "platform/registry_case.h"
#include "platform/registry_limits.h"
#include "tools/client/devmode_fields.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

constexpr ValueType kInt = kValueInteger;
constexpr ValueType kText = kValueString;
constexpr ValueType kBytes = kArrayByte;

// Keys named "command.*" hold printer command sequences, except those that give a number for a
// command (its unit, height, limit, direction or type); everything else is a number, but for
// "font.placeholder", which names a font. Integer requests for the three feature keys go to the
// driver's feature options; all other keys here live in the printer data, the layout record in
// the OEM area of the DEVMODE and the substitution table in "TTFontSubTable".
constexpr CatalogueEntry kCatalogue[] = {
    {u"layout", kValueLayout},
    {u"cutter.DocBegin.Mode", kInt},
    {u"cutter.DocBegin.FeedExtra", kInt},
    {u"cutter.DocBegin.FeedToStartPos", kInt},
    {u"cutter.DocBegin.EjectCutSheet", kInt},
    {u"cutter.DocEnd.Mode", kInt},
    {u"cutter.DocEnd.FeedExtra", kInt},
    {u"cutter.DocEnd.FeedToStartPos", kInt},
    {u"cutter.DocEnd.EjectCutSheet", kInt},
    {u"cutter.PageBegin.Mode", kInt},
    {u"cutter.PageBegin.FeedExtra", kInt},
    {u"cutter.PageBegin.FeedToStartPos", kInt},
    {u"cutter.PageBegin.EjectCutSheet", kInt},
    {u"cutter.PageEnd.Mode", kInt},
    {u"cutter.PageEnd.FeedExtra", kInt},
    {u"cutter.PageEnd.FeedToStartPos", kInt},
    {u"cutter.PageEnd.EjectCutSheet", kInt},
    {u"dk.DocBegin.Mode", kInt},
    {u"dk.DocBegin.Cycle", kInt},
    {u"dk.DocBegin.CycleTime", kInt},
    {u"dk.DocBegin.Pattern", kInt},
    {u"dk.DocEnd.Mode", kInt},
    {u"dk.DocEnd.Cycle", kInt},
    {u"dk.DocEnd.CycleTime", kInt},
    {u"dk.DocEnd.Pattern", kInt},
    {u"dk.PageBegin.Mode", kInt},
    {u"dk.PageBegin.Cycle", kInt},
    {u"dk.PageBegin.CycleTime", kInt},
    {u"dk.PageBegin.Pattern", kInt},
    {u"dk.PageEnd.Mode", kInt},
    {u"dk.PageEnd.Cycle", kInt},
    {u"dk.PageEnd.CycleTime", kInt},
    {u"dk.PageEnd.Pattern", kInt},
    {u"EjectCutSheetDirectionParam", kInt},
    {u"TestPrintMode", kInt},

    {u"layout.orientation.upsidedown", kInt},
    {u"layout.ScalingMode", kInt},
    {u"command.Move.x", kBytes},
    {u"command.Move.x.unit", kInt},
    {u"command.Move.x.unit.42", kInt},
    {u"command.Move.x.unit.180", kInt},
    {u"command.Move.y", kBytes},
    {u"command.Move.y.unit", kInt},
    {u"command.Move.y.unit.42", kInt},
    {u"command.Move.y.unit.180", kInt},
    {u"command.Image", kBytes},
    {u"command.Image.height", kInt},
    {u"command.Move.x.unit.resolution2", kInt},
    {u"command.Move.y.unit.resolution2", kInt},
    {u"command.Image.resolution2", kBytes},
    {u"command.Image.height.resolution2", kInt},
    {u"command.Move.x.unit.resolution3", kInt},
    {u"command.Move.y.unit.resolution3", kInt},
    {u"command.Image.resolution3", kBytes},
    {u"command.Image.height.resolution3", kInt},
    {u"command.Send.CR", kBytes},
    {u"command.Image.height.multitone", kInt},
    {u"command.Image.height.first", kInt},
    {u"command.Image.height.multitone.first", kInt},
    {u"command.Image.KVX_IMGCMDCTL_FRACTION_ADD_TOP", kInt},
    {u"command.Speed", kBytes},
    {u"command.Speed.max", kInt},
    {u"command.Speed.default", kInt},
    {u"bc.SpeedControl", kInt},
    {u"bc.detected.PrintSpeed", kInt},
    {u"command.Layout.normal", kBytes},
    {u"command.Layout.bm", kBytes},
    {u"command.Layout.label", kBytes},
    {u"command.Layout.label.bm", kBytes},
    {u"command.Printable.width", kBytes},
    {u"command.FeedToStartPos", kBytes},
    {u"command.EjectCutSheet", kBytes},
    {u"command.EjectCutSheet.Direction", kInt},
    {u"command.EjectCutSheet.Type", kInt},
    {u"command.cut.0", kBytes},
    {u"command.cut.1", kBytes},
    {u"command.cut.16", kBytes},
    {u"command.cut.17", kBytes},
    {u"command.cut.32", kBytes},
    {u"command.cut.33", kBytes},
    {u"command.cut.48", kBytes},
    {u"command.cut.64", kBytes},
    {u"command.dk.0", kBytes},
    {u"command.dk.1", kBytes},
    {u"command.dk.2", kBytes},
    {u"command.dk.3", kBytes},
    {u"command.dk.256", kBytes},
    {u"command.dk.257", kBytes},
    {u"command.dk.258", kBytes},
    {u"command.dk.259", kBytes},
    {u"command.dk.260", kBytes},
    {u"command.dk.261", kBytes},
    {u"command.dk.262", kBytes},
    {u"command.dk.263", kBytes},
    {u"command.dk.264", kBytes},
    {u"command.dk.512", kBytes},
    {u"command.dk.513", kBytes},
    {u"command.dk.514", kBytes},
    {u"command.dk.515", kBytes},
    {u"command.dk.516", kBytes},
    {u"gpd.MasterUnit.x", kInt},
    {u"gpd.MasterUnit.y", kInt},
    {u"printer.width", kInt},
    {u"printer.42mode", kInt},
    {u"layout.PrintableWidth.max", kInt},
    {u"layout.PrintableWidth.58", kInt},
    {u"layout.PrintableWidth.60", kInt},
    {u"layout.PrintableWidth.70", kInt},
    {u"layout.PrintableWidth.76", kInt},
    {u"layout.PrintableWidth.resolution2.58", kInt},
    {u"layout.PrintableWidth.resolution2.70", kInt},
    {u"layout.PrintableWidth.resolution2.76", kInt},
    {u"layout.PrintableWidth.resolution2.82.5", kInt},
    {u"layout.PrintableWidth.resolution2.230", kInt},
    {u"layout.PrintableWidth.82.5", kInt},
    {u"layout.PrintableWidth.230", kInt},
    {u"layout.PrintableWidth.resolution3.230", kInt},
    {u"layout.PrintableWidth.max.42", kInt},
    {u"layout.PrintableWidth.58.42", kInt},
    {u"layout.PrintableWidth.60.42", kInt},
    {u"layout.PrintableWidth.180.max", kInt},
    {u"layout.PaperWidth.max", kInt},
    {u"font.placeholder", kText},
    {u"font.TTFSEnabled", kInt},
    {u"font.AliasEnabled", kInt},
    {u"resolution.1.x", kInt},
    {u"resolution.1.y", kInt},
    {u"resolution.180.1.x", kInt},
    {u"resolution.180.1.y", kInt},
    {u"resolution.2.x", kInt},
    {u"resolution.2.y", kInt},
    {u"resolution.3.x", kInt},
    {u"resolution.3.y", kInt},
    {u"dk.support", kInt},
    {u"device.printer.FontInformation", kBytes},
    {u"device.printer.ChineseEncode", kInt},
    {u"device.printer.PaperWidth", kInt},
    {u"device.printer.ColumnMode", kInt},
    {u"device.printer.Resolution", kInt},
    {u"unicode.deviceinfo.ANK", kBytes},
    {u"unicode.deviceinfo.JP", kBytes},
    {u"unicode.deviceinfo.SC", kBytes},
    {u"unicode.deviceinfo.TC", kBytes},
    {u"unicode.deviceinfo.SA", kBytes},
    {u"unicode.deviceinfo.KR", kBytes},
    {u"barcode.HRIHeight.FontA", kInt},
    {u"barcode.HRIHeight.FontB", kInt},
    {u"barcode.HRIHeight.FontC", kInt},
    {u"barcode.HRIHeight.FontD", kInt},
    {u"barcode.HRIHeight.FontE", kInt},
    {u"barcode.widthMultiplier.UPCA", kInt},
    {u"barcode.widthMultiplier.UPCE", kInt},
    {u"barcode.widthMultiplier.JAN13", kInt},
    {u"barcode.widthMultiplier.JAN8", kInt},
    {u"barcode.widthMultiplier.CODE39", kInt},
    {u"barcode.widthMultiplier.ITF", kInt},
    {u"barcode.widthMultiplier.CODABAR", kInt},
    {u"barcode.widthMultiplier.CODE93", kInt},
    {u"barcode.widthMultiplier.CODE128", kInt},
    {u"barcode.widthMultiplier.GS1_128", kInt},
    {u"barcode.widthMultiplier.GS1DATABAR_O", kInt},
    {u"barcode.widthMultiplier.GS1DATABAR_T", kInt},
    {u"barcode.widthMultiplier.GS1DATABAR_E", kInt},
    {u"barcode.widthMultiplier.GS1DATABAR_L", kInt},
    {u"ImageControl", kInt},
    {u"BiDirectional", kInt},
    {u"font.position.Modify", kInt},
    {u"logo.CommandFile.Support", kInt},
    {u"barcode.RssLimited.Type", kInt},
    {u"PrintingControl", kInt},
    {u"barcode.ImageExpansion.Method", kInt},
    {u"barcode.ImageExpansion.TargetResolution", kInt},
    {u"barcode.ImageExpansion.ApplyResolution", kInt},
    {u"barcode.ResizeFontPoint.TargetResolution.y", kInt},
    {u"barcode.ResizeFontPoint.Multiplier.y", kInt},
    {u"inputbin.lock.reducedPaper.Type", kInt},

    {u"font.TTFSubstitutes", kArrayFontPair},
    // Integer reads of this key go to the feature options, where it has no feature, so only the
    // array form reads back what is written.
    {u"udp.Options", kArrayInteger},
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
  return found != std::end(kCatalogue) ? found : nullptr;
}

namespace {

// The library's own values under "PrinterDriverData", each with the settings that are read from it.
struct LibraryValue {
  std::u16string_view name;
  const char* heldFor;
};

constexpr LibraryValue kLibraryValues[] = {
    {u"FeatureKeyword",
     "the driver's feature options (\"layout.ScalingMode\", \"font.AliasEnabled\", "
     "\"font.TTFSEnabled\")"},
    {u"FeatureKeywordSize", "the length of \"FeatureKeyword\", the driver's feature options"},
    {u"TTFontSubTable", "the font substitution table (\"font.TTFSubstitutes\")"},
    {u"TTFontSubTableSize",
     "the length of \"TTFontSubTable\", the font substitution table (\"font.TTFSubstitutes\")"},
};

const LibraryValue* FindLibraryValue(std::u16string_view key) {
  const auto found =
      std::find_if(std::begin(kLibraryValues), std::end(kLibraryValues),
                   [&](const LibraryValue& value) { return SameKey(value.name, key); });
  return found != std::end(kLibraryValues) ? found : nullptr;
}

}  // namespace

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
  error = "\"" + ToUtf8(value->name) + "\" is where the library keeps " + value->heldFor +
          "; change those settings by their own keys (a whole printer's export, from "
          "export --all, restores it as it is)";
  return false;
}

namespace {

// Empty arrays of these types are stored as a value of no bytes, which reads back as not set.
bool StoredAsBytes(ValueType type) {
  return type == kArrayInteger || type == kArrayByte || type == kArrayRecord ||
         type == kArrayFontPair || type == kArrayLayout;
}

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
  return text.find(u'\0') != std::u16string_view::npos;
}

// A value that the library would store in another form than it was given, so that it reads back
// as something else.
bool CheckStoredForm(const Value& value, std::string& error) {
  if (StoredAsBytes(value.type) && ArraySize(value) == 0) {
    error = "an empty " + std::string(TypeName(value.type)) +
            " is stored as a value of no bytes, which reads back as not set";
    return false;
  }
  if (value.type == kValueString && HasNul(value.text)) {
    error = "the text holds a NUL character; it would read back cut short there";
    return false;
  }
  if (value.type == kArrayString) {
    for (size_t i = 0; i < value.texts.size(); ++i) {
      if (value.texts[i].empty()) {
        error = "element " + std::to_string(i) +
                " is empty; a stored list ends at its first empty string, so it and the elements "
                "after it would be lost";
        return false;
      }
      if (HasNul(value.texts[i])) {
        error = "element " + std::to_string(i) +
                " holds a NUL character, which would split it in two in the stored list";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool CheckType(std::u16string_view key, ValueType type, std::string& error) {
  if (const std::optional<std::u16string> field = DevModeFieldKey(key);
      field && type != kValueInteger) {
    error = "the DEVMODE field \"" + ToUtf8(*field) + "\" is kValueInteger, not " +
            std::string(TypeName(type));
    return false;
  }
  const CatalogueEntry* entry = FindCatalogueEntry(key);
  if (entry == nullptr || entry->type == type) {
    return true;
  }
  error = "the key \"" + ToUtf8(entry->key) + "\" is " + std::string(TypeName(entry->type)) +
          ", not " + std::string(TypeName(type));
  return false;
}

bool CheckWritable(std::u16string_view key, const Value& value, std::string& error,
                   bool settingKey) {
  if (key.size() > kMaximumValueNameLength) {
    error = "the key is " + std::to_string(key.size()) + " characters long; the registry takes " +
            "value names of at most " + std::to_string(kMaximumValueNameLength);
    return false;
  }
  if ((settingKey && !CheckSettingKey(key, error)) || !CheckType(key, value.type, error) ||
      !CheckStoredForm(value, error)) {
    return false;
  }
  // The library copies any layout record into the DEVMODE's layout slot, whatever its key.
  if (value.type == kValueLayout && !SameKey(key, kLayoutKey)) {
    error =
        "kValueLayout is kept only under the key \"layout\"; under any other key the library "
        "would still overwrite the printer's layout record";
    return false;
  }
  // An empty name ends the stored table: every pair after it would be lost.
  if (value.type == kArrayFontPair && SameKey(key, kSubstitutesKey)) {
    for (size_t i = 0; i < value.pairs.size(); ++i) {
      if (value.pairs[i].face.empty() || value.pairs[i].device.empty()) {
        error = "pair " + std::to_string(i) +
                " has an empty name, which would end the substitution table there";
        return false;
      }
    }
  }
  return true;
}

}  // namespace korvane::tool

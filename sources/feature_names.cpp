/*
 * Turns a setting key into the driver's feature keyword, but only for a fixed list of keys. The
 * list is copied and sorted at compile time and searched by halving at each lookup, so nothing has
 * to be set up at run time and no state changes. The sort and the search share one comparison, and
 * lookups are correct only while both use it. A key that is found is rewritten character by
 * character into a new narrow string.
 */
#include "sources/feature_names.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace korvane {
namespace {

// The served setting keys, in the order they are compared. Each key's feature keyword is the key
// itself with its dots made underscores, so only the keys are listed.
constexpr std::u16string_view kFeatureKeys[] = {
    u"layout.orientation.upsidedown",
    u"layout.ScalingMode",
    u"command.Move.x",
    u"command.Move.x.unit",
    u"command.Move.x.unit.42",
    u"command.Move.x.unit.180",
    u"command.Move.y",
    u"command.Move.y.unit",
    u"command.Move.y.unit.42",
    u"command.Move.y.unit.180",
    u"command.Image",
    u"command.Image.height",
    u"command.Move.x.unit.resolution2",
    u"command.Move.y.unit.resolution2",
    u"command.Image.resolution2",
    u"command.Image.height.resolution2",
    u"command.Move.x.unit.resolution3",
    u"command.Move.y.unit.resolution3",
    u"command.Image.resolution3",
    u"command.Image.height.resolution3",
    u"command.Send.CR",
    u"command.Image.height.multitone",
    u"command.Image.height.first",
    u"command.Image.height.multitone.first",
    u"command.Image.KVX_IMGCMDCTL_FRACTION_ADD_TOP",
    u"command.Speed",
    u"command.Speed.max",
    u"command.Speed.default",
    u"bc.SpeedControl",
    u"bc.detected.PrintSpeed",
    u"command.Layout.normal",
    u"command.Layout.bm",
    u"command.Layout.label",
    u"command.Layout.label.bm",
    u"command.Printable.width",
    u"command.FeedToStartPos",
    u"command.EjectCutSheet",
    u"command.EjectCutSheet.Direction",
    u"command.EjectCutSheet.Type",
    u"command.cut.0",
    u"command.cut.1",
    u"command.cut.16",
    u"command.cut.17",
    u"command.cut.32",
    u"command.cut.33",
    u"command.cut.48",
    u"command.cut.64",
    u"command.dk.0",
    u"command.dk.1",
    u"command.dk.2",
    u"command.dk.3",
    u"command.dk.256",
    u"command.dk.257",
    u"command.dk.258",
    u"command.dk.259",
    u"command.dk.260",
    u"command.dk.261",
    u"command.dk.262",
    u"command.dk.263",
    u"command.dk.264",
    u"command.dk.512",
    u"command.dk.513",
    u"command.dk.514",
    u"command.dk.515",
    u"command.dk.516",
    u"gpd.MasterUnit.x",
    u"gpd.MasterUnit.y",
    u"printer.width",
    u"printer.42mode",
    u"layout.PrintableWidth.max",
    u"layout.PrintableWidth.58",
    u"layout.PrintableWidth.60",
    u"layout.PrintableWidth.70",
    u"layout.PrintableWidth.76",
    u"layout.PrintableWidth.resolution2.58",
    u"layout.PrintableWidth.resolution2.70",
    u"layout.PrintableWidth.resolution2.76",
    u"layout.PrintableWidth.resolution2.82.5",
    u"layout.PrintableWidth.resolution2.230",
    u"layout.PrintableWidth.82.5",
    u"layout.PrintableWidth.230",
    u"layout.PrintableWidth.resolution3.230",
    u"layout.PrintableWidth.max.42",
    u"layout.PrintableWidth.58.42",
    u"layout.PrintableWidth.60.42",
    u"layout.PrintableWidth.180.max",
    u"layout.PaperWidth.max",
    u"font.placeholder",
    u"font.TTFSEnabled",
    u"font.AliasEnabled",
    u"resolution.1.x",
    u"resolution.1.y",
    u"resolution.180.1.x",
    u"resolution.180.1.y",
    u"resolution.2.x",
    u"resolution.2.y",
    u"resolution.3.x",
    u"resolution.3.y",
    u"dk.support",
    u"device.printer.FontInformation",
    u"device.printer.ChineseEncode",
    u"device.printer.PaperWidth",
    u"device.printer.ColumnMode",
    u"device.printer.Resolution",
    u"unicode.deviceinfo.ANK",
    u"unicode.deviceinfo.JP",
    u"unicode.deviceinfo.SC",
    u"unicode.deviceinfo.TC",
    u"unicode.deviceinfo.SA",
    u"unicode.deviceinfo.KR",
    u"barcode.HRIHeight.FontA",
    u"barcode.HRIHeight.FontB",
    u"barcode.HRIHeight.FontC",
    u"barcode.HRIHeight.FontD",
    u"barcode.HRIHeight.FontE",
    u"barcode.widthMultiplier.UPCA",
    u"barcode.widthMultiplier.UPCE",
    u"barcode.widthMultiplier.JAN13",
    u"barcode.widthMultiplier.JAN8",
    u"barcode.widthMultiplier.CODE39",
    u"barcode.widthMultiplier.ITF",
    u"barcode.widthMultiplier.CODABAR",
    u"barcode.widthMultiplier.CODE93",
    u"barcode.widthMultiplier.CODE128",
    u"barcode.widthMultiplier.GS1_128",
    u"barcode.widthMultiplier.GS1DATABAR_O",
    u"barcode.widthMultiplier.GS1DATABAR_T",
    u"barcode.widthMultiplier.GS1DATABAR_E",
    u"barcode.widthMultiplier.GS1DATABAR_L",
    u"ImageControl",
    u"BiDirectional",
    u"font.position.Modify",
    u"logo.CommandFile.Support",
    u"barcode.RssLimited.Type",
    u"PrintingControl",
    u"barcode.ImageExpansion.Method",
    u"barcode.ImageExpansion.TargetResolution",
    u"barcode.ImageExpansion.ApplyResolution",
    u"barcode.ResizeFontPoint.TargetResolution.y",
    u"barcode.ResizeFontPoint.Multiplier.y",
    u"inputbin.lock.reducedPaper.Type",
};
// Adding or removing a key breaks the build until this number is changed too. Only entries are
// counted: a misspelt key, or one listed twice in place of another, still passes.
static_assert(std::size(kFeatureKeys) == 141, "the driver defines 141 served features");

// Orders keys by length, then by their code units: most keys differ at the length, so the
// binary search below seldom compares characters.
constexpr bool KeyBefore(std::u16string_view a, std::u16string_view b) {
  // Length decides first, so "dk.support" (10 units) comes before "command.Image" (13) although
  // 'd' sorts after 'c'. "command.Image" and "printer.width" both have 13 units, so their
  // characters decide and 'c' goes ahead of 'p'. Equal keys are not before each other, which
  // std::sort and std::lower_bound both require.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The keys in that order, sorted when the library is compiled.
constexpr auto kSortedKeys = [] {
  // The array takes its size from the list, so no empty slot is left over to sort in front of the
  // real keys.
  std::array<std::u16string_view, std::size(kFeatureKeys)> keys{};
  std::copy(std::begin(kFeatureKeys), std::end(kFeatureKeys), keys.begin());
  std::sort(keys.begin(), keys.end(), KeyBefore);
  return keys;
}();

}  // namespace

std::string MakeFeatureName(const WideString& valueName) {
  // The view's size counts every unit, so a name with a trailing NUL is longer than the key it
  // resembles and does not match.
  const std::u16string_view wanted = valueName;
  const auto found = std::lower_bound(kSortedKeys.begin(), kSortedKeys.end(), wanted, KeyBefore);
  // The search gives the first key that is not before the name, which need not be the name itself:
  // "printer.height" lands on "resolution.1.x" and fails the second test. The end test must come
  // first, because a name longer than every key lands past the last one, where nothing may be
  // read.
  if (found == kSortedKeys.end() || *found != wanted) {
    return {};
  }
  // The keys are ASCII, so each code unit is the same character as one narrow byte.
  std::string name(wanted.size(), '\0');
  for (size_t i = 0; i < wanted.size(); ++i) {
    // "layout.PrintableWidth.82.5" becomes "layout_PrintableWidth_82_5". Underscores already in a
    // key are kept, so the dots cannot be recovered from the result. The cast would cut a wider
    // character to its low byte, so new keys must stay ASCII.
    name[i] = wanted[i] == u'.' ? '_' : static_cast<char>(wanted[i]);
  }
  return name;
}

}  // namespace korvane

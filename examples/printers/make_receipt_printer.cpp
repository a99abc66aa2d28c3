// Writes the sample printers of this folder, receipt-printer.reg and kitchen.reg:
//
//   build/native/korvane_sample_printer examples/printers
//
// Two receipt printers of one model, "Receipt Printer" (the user's default printer) and
// "Kitchen", as the system keeps a printer on a universal-driver base with an OEM plug-in:
// - "Default DevMode": a DEVMODEW (dmSize 220) whose driver-private part is 136 bytes of the
//   universal driver's own data (its size, 136, as the 16-bit value at offset 8) followed by the
//   plug-in's 364-byte OEM area: a header, the cutter and drawer-kick settings of the four moments
//   of a job, the 192-byte layout record, the eject direction and the test print mode.
// - PrinterDriverData: "FeatureKeyword" with the selected options of four driver features (three
//   of them the feature keys the library serves), the TrueType substitution table, and a few
//   settings kept as printer data.
// - "Receipt Printer"'s file also holds the per-user key in which the system names the default
//   printer.
// The files are committed; a test checks that this program still writes them byte for byte.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/sim/reg_file.h"
#include "platform/sim/win_api.h"

namespace {

using korvane::sim::RegFile;
using korvane::sim::RegFileKey;
using korvane::sim::RegFileValue;
using Bytes = std::vector<uint8_t>;

// One sample printer: its name, its port, its file, and whether it is the default printer.
struct Sample {
  std::u16string_view name;
  std::u16string_view port;
  const char* file;
  bool isDefault;
};

constexpr Sample kSamples[] = {{u"Receipt Printer", u"USB001", "receipt-printer.reg", true},
                               {u"Kitchen", u"USB002", "kitchen.reg", false}};

constexpr char16_t kPrintersKey[] =
    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr char16_t kWindowsKey[] =
    u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

constexpr size_t kUnidrvSize = 136;
constexpr size_t kOemSize = 364;

void PutInt(Bytes& bytes, size_t offset, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

void PutWord(Bytes& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

template <size_t N>
void PutName(WCHAR (&field)[N], std::u16string_view name) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, name.data(), std::min(name.size(), N - 1) * sizeof(WCHAR));
}

Bytes Utf16(std::u16string_view text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

Bytes Dword(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The plug-in's area. Offsets count from its first byte; bytes 0-27 are the plug-in's header.
Bytes OemArea() {
  Bytes area(kOemSize, 0);
  PutInt(area, 0, static_cast<int32_t>(kOemSize));  // size of the plug-in's data
  std::memcpy(area.data() + 4, "RCPT", 4);          // plug-in signature
  PutInt(area, 8, 0x00010000);                      // plug-in data version
  // Cutter, per moment Mode, FeedExtra, FeedToStartPos, EjectCutSheet: a partial cut at the
  // end of the document, after 3 mm of extra feed, back to the start position.
  PutInt(area, 44, 2);
  PutInt(area, 48, 30);
  PutInt(area, 52, 1);
  // Drawer kick, per moment Mode, Cycle, CycleTime, Pattern: open the drawer at the start of
  // the document with one 200 ms pulse on connector pin 2.
  PutInt(area, 92, 1);
  for (size_t moment = 0; moment < 4; ++moment) {
    PutInt(area, 96 + moment * 16, 1);
    PutInt(area, 100 + moment * 16, 200);
  }
  // The layout record: version, paper width and printable width (0.1 mm), margins, resolution.
  constexpr size_t kLayout = 156;
  PutInt(area, kLayout + 0, 1);
  PutInt(area, kLayout + 4, 800);
  PutInt(area, kLayout + 8, 720);
  PutInt(area, kLayout + 12, 40);
  PutInt(area, kLayout + 16, 0);
  PutInt(area, kLayout + 20, 203);
  PutInt(area, 352, 0);  // EjectCutSheetDirectionParam
  PutInt(area, 356, 0);  // TestPrintMode
  return area;
}

Bytes DevMode(std::u16string_view printer) {
  DEVMODEW base{};
  PutName(base.dmDeviceName, printer);
  base.dmSpecVersion = 0x0401;
  base.dmDriverVersion = 0x0600;
  base.dmSize = sizeof(DEVMODEW);
  base.dmDriverExtra = static_cast<WORD>(kUnidrvSize + kOemSize);
  base.dmFields = 0x0000671F;  // orientation, paper size/length/width, scale, copies, source,
                               // quality, y resolution, TrueType option
  base.dmOrientation = 1;      // portrait
  base.dmPaperSize = 256;      // a user-defined size: the roll
  base.dmPaperLength = 2970;
  base.dmPaperWidth = 800;
  base.dmScale = 100;
  base.dmCopies = 1;
  base.dmDefaultSource = 15;
  base.dmPrintQuality = 203;
  base.dmColor = 1;
  base.dmDuplex = 1;
  base.dmYResolution = 203;
  base.dmTTOption = 2;
  PutName(base.dmFormName, u"Roll Paper 80 x 297 mm");

  Bytes devMode(sizeof(DEVMODEW) + kUnidrvSize, 0);
  std::memcpy(devMode.data(), &base, sizeof(base));
  // The universal driver's part: signature, version, its own size at offset 8, the OEM size.
  std::memcpy(devMode.data() + sizeof(DEVMODEW), "UNID", 4);
  PutWord(devMode, sizeof(DEVMODEW) + 4, 0x0022);
  PutWord(devMode, sizeof(DEVMODEW) + 8, static_cast<uint16_t>(kUnidrvSize));
  PutWord(devMode, sizeof(DEVMODEW) + 10, static_cast<uint16_t>(kOemSize));
  const Bytes oem = OemArea();
  devMode.insert(devMode.end(), oem.begin(), oem.end());
  return devMode;
}

// Feature keyword, 0x00, option keyword, 0x00, line feed, for each feature.
Bytes FeatureKeyword() {
  const char* const records[][2] = {{"Orientation", "PORTRAIT"},
                                    {"layout_ScalingMode", "I0"},
                                    {"font_AliasEnabled", "true"},
                                    {"font_TTFSEnabled", "true"}};
  Bytes bytes;
  for (const auto& record : records) {
    for (const char* text : record) {
      bytes.insert(bytes.end(), text, text + std::strlen(text));
      bytes.push_back(0);
    }
    bytes.push_back('\n');
  }
  return bytes;
}

// Face name, device font name, for each pair; one more NUL at the end.
Bytes SubstitutionTable() {
  const char16_t* const names[] = {u"Arial",  u"Font A",          u"Courier New",
                                   u"Font B", u"Times New Roman", u"Font A"};
  Bytes bytes;
  for (const char16_t* name : names) {
    const Bytes text = Utf16(name);
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

RegFile SamplePrinter(const Sample& sample) {
  RegFile file;
  file.Comments() = {u" A simulated receipt printer for the korvane tool (see README.md).",
                     u" Written by examples/printers/make_receipt_printer.cpp."};
  const std::u16string printerKey = kPrintersKey + std::u16string(sample.name);
  file.Keys().push_back(RegFileKey{printerKey,
                                   {{u"Name", REG_SZ, Utf16(sample.name)},
                                    {u"Printer Driver", REG_SZ, Utf16(u"Receipt Printer Driver")},
                                    {u"Port", REG_SZ, Utf16(sample.port)},
                                    {u"Default DevMode", REG_BINARY, DevMode(sample.name)}}});
  const Bytes features = FeatureKeyword();
  const Bytes table = SubstitutionTable();
  file.Keys().push_back(
      RegFileKey{printerKey + u"\\PrinterDriverData",
                 {{u"FeatureKeyword", REG_BINARY, features},
                  {u"FeatureKeywordSize", REG_DWORD, Dword(static_cast<uint32_t>(features.size()))},
                  {u"TTFontSubTable", REG_MULTI_SZ, table},
                  {u"TTFontSubTableSize", REG_DWORD, Dword(static_cast<uint32_t>(table.size()))},
                  {u"printer.width", REG_DWORD, Dword(576)},
                  {u"resolution.1.x", REG_DWORD, Dword(203)},
                  {u"resolution.1.y", REG_DWORD, Dword(203)},
                  {u"barcode.HRIHeight.FontA", REG_DWORD, Dword(24)},
                  {u"font.placeholder", REG_SZ, Utf16(u"Font A")},
                  {u"command.cut.0", REG_BINARY, {0x1D, 0x56, 0x00}},
                  {u"command.cut.1", REG_BINARY, {0x1D, 0x56, 0x01}},
                  {u"command.dk.0", REG_BINARY, {0x1B, 0x70, 0x00, 0x19, 0xFA}}}});
  if (sample.isDefault) {
    // "NAME,winspool,PORT", as the system names the user's default printer.
    file.Keys().push_back(RegFileKey{
        kWindowsKey,
        {{u"Device", REG_SZ,
          Utf16(std::u16string(sample.name) + u",winspool," + std::u16string(sample.port))}}});
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  for (const Sample& sample : kSamples) {
    Bytes bytes;
    std::string error;
    if (!SamplePrinter(sample).Serialize(bytes, error)) {
      std::cerr << argv[0] << ": " << error << '\n';
      return 1;
    }
    const std::filesystem::path file = std::filesystem::path(argv[1]) / sample.file;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::cerr << argv[0] << ": cannot write " << file.string() << '\n';
      return 1;
    }
  }
  return 0;
}

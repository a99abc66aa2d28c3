// The routes of the exports as a table, for the sweeps that run each route many times with one
// platform call or one allocation failing: a printer on which every route succeeds, and for each
// route the export call, what it writes and what the caller holds afterwards.
#ifndef KORVANE_TESTS_UNIT_EXPORT_ROUTES_H
#define KORVANE_TESTS_UNIT_EXPORT_ROUTES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvane/korvane.h"
#include "tests/unit/sim_fixture.h"

namespace korvane::testing::routes {

inline constexpr char16_t kPrinter[] = u"Receipt";
inline constexpr char16_t kDataKey[] = u"PrinterDriverData";

// How the caller opened the printer: with administer rights, or for use only, so that every write
// is refused and the library reopens the printer with full access.
enum class Access { kAdminister, kUse };

inline const char* AccessName(Access access) {
  return access == Access::kAdminister ? "Administer" : "Use";
}

// What a route does with the spooler, which decides how each failing call ends it.
enum class Kind {
  kNoCall,             // served from memory
  kRead,               // one printer-data read through a temporary wrapper
  kSubstitutionRead,   // the substitution table, read with the caller's handle
  kStringList,         // GetArrayString: two printer-data reads
  kGuardedWrite,       // printer-data writes, each through a wrapper that reopens when denied
  kSubstitutionWrite,  // the substitution table and its size, written with the caller's handle
  kLayoutWrite,        // the layout record into the snapshot, then the level 9 write-back
  kCreate,             // CreateDriverSetting
};

inline bool IsWrite(Kind kind) {
  return kind == Kind::kGuardedWrite || kind == Kind::kSubstitutionWrite ||
         kind == Kind::kLayoutWrite || kind == Kind::kCreate;
}

// The export's result and a rendering of what the caller received.
struct Outcome {
  bool result = false;
  std::string output;
  bool operator==(const Outcome& other) const = default;
};

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.result ? "true" : "false") << " \"" << outcome.output << "\"";
}

// Makes one export call. The allocation sweep arms its countdown around it and nothing else.
using Invoke = std::function<bool(const std::function<bool()>&)>;

struct RunContext {
  KorvaneEngine*& engine;
  HANDLE caller;
  const Invoke& invoke;
};

struct Route {
  Route(std::string routeName, Kind routeKind, bool routeCleanResult = true)
      : name(std::move(routeName)), kind(routeKind), cleanResult(routeCleanResult) {}

  std::string name;
  Kind kind;
  bool cleanResult;
  std::vector<std::u16string> written;  // printer-data values the route writes
  bool writesDevMode = false;           // the per-user DEVMODE
  std::function<void(sim::Spooler&)> prepare;
  std::function<Outcome(RunContext&)> run;
  std::string failedOutput;  // what the caller holds after the route failed
};

// --- Renderings of what the caller holds
// ----------------------------------------------------------

inline std::string Hex(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

inline std::string Text(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : text) {
    narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return narrow;
}

template <typename T>
std::string Render(const T& value) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return std::to_string(value);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return std::to_string(static_cast<int>(value));
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    return "\"" + Text(value) + "\"";
  } else {
    return Hex(&value, sizeof(value));
  }
}

// --- The printer --------------------------------------------------------------------------------

template <typename T>
T Filled(uint8_t seed) {
  T value;
  auto* bytes = reinterpret_cast<uint8_t*>(&value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 3);
  }
  return value;
}

template <typename T>
Bytes BytesOf(const std::vector<T>& values) {
  Bytes bytes(values.size() * sizeof(T));
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), values.data(), bytes.size());
  }
  return bytes;
}

inline Bytes MultiText(const std::vector<std::u16string>& strings) {
  Bytes bytes;
  for (const std::u16string& text : strings) {
    const Bytes part = Utf16Bytes(text);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline Bytes Narrow(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline FontSubstitutePair Pair(const std::u16string& face, const std::u16string& device) {
  FontSubstitutePair pair{};
  std::copy(face.begin(), face.end(), pair.trueTypeFace);
  std::copy(device.begin(), device.end(), pair.deviceFont);
  return pair;
}

// The layout record the OEM store keeps in a DEVMODE made by MakeDevMode().
inline LayoutRecord LayoutOf(const Bytes& devMode) {
  LayoutRecord record;
  std::memcpy(&record, devMode.data() + OemOffset(devMode) + 156, sizeof(record));
  return record;
}

// The global DEVMODE differs from the per-user one in its OEM area, so a read shows which it was.
inline Bytes GlobalDevMode() {
  Bytes devMode = MakeDevMode();
  for (size_t i = OemOffset(devMode); i < devMode.size(); ++i) {
    devMode[i] ^= 0x5A;
  }
  return devMode;
}

// The names the routes run with. The long ones (the printer's, the printer-data values' and the
// layout write's key) do not fit std::u16string's small buffer, so every copy of them allocates:
// a sweep over short names alone never fails those allocations. Keys that name a feature, the
// substitution table or a value the library reads by its own name keep their names.
struct Names {
  std::u16string printer;
  std::u16string suffix;  // of the printer-data value names and of the layout write's key
  std::u16string Data(const std::u16string& name) const { return name + suffix; }
};

inline const Names& ShortNames() {
  static const Names names{kPrinter, u""};
  return names;
}

inline const Names& LongNames() {
  static const Names names{u"Receipt printer at the front counter", u".under.a.long.name"};
  return names;
}

// A printer on which every route succeeds for a caller with administer rights.
inline void InstallPrinter(sim::Spooler& sim, const Names& names = ShortNames()) {
  const std::u16string& printer = names.printer;
  sim.AddPrinter(printer);
  sim.SetUserDevMode(printer, MakeDevMode());
  sim.SetGlobalDevMode(printer, GlobalDevMode());
  const auto store = [&](const std::u16string& name, DWORD type, const Bytes& data) {
    sim.SetValue(printer, kDataKey, name, {type, data});
  };
  const auto data = [&](const std::u16string& name, DWORD type, const Bytes& bytes) {
    store(names.Data(name), type, bytes);
  };
  data(u"count", REG_DWORD, DwordBytes(7));
  data(u"title", REG_SZ, Utf16Bytes(u"Receipt 58mm"));
  data(u"record", REG_BINARY, BytesOf(std::vector{Filled<OpaqueRecord>(1)}));
  data(u"pair", REG_BINARY, BytesOf(std::vector{Pair(u"Arial", u"A")}));
  data(u"levels", REG_BINARY, BytesOf(std::vector<int32_t>{1, 2, 3}));
  data(u"bytes", REG_BINARY, {9, 8, 7, 6, 5});
  data(u"names", REG_MULTI_SZ,
       MultiText({u"alpha centauri", u"beta pictoris b", u"gamma cephei ab"}));
  data(u"records", REG_BINARY,
       BytesOf(std::vector{Filled<OpaqueRecord>(2), Filled<OpaqueRecord>(3)}));
  data(u"pairs", REG_BINARY, BytesOf(std::vector{Pair(u"Courier", u"C"), Pair(u"Times", u"T")}));
  store(u"udp.Options", REG_DWORD, DwordBytes(1));
  data(u"untouched", REG_SZ, Utf16Bytes(u"keep"));
  const Bytes table = MultiText({u"Arial", u"A", u"Times New Roman", u"B"});
  store(u"TTFontSubTable", REG_MULTI_SZ, table);
  store(u"TTFontSubTableSize", REG_DWORD, DwordBytes(static_cast<uint32_t>(table.size())));
  static constexpr char kFeatures[] =
      "layout_ScalingMode\0I2\0\n"
      "font_TTFSEnabled\0true\0\n"
      "font_AliasEnabled\0I0\0\n";
  const std::string features(kFeatures, sizeof(kFeatures) - 1);
  store(u"FeatureKeyword", REG_BINARY, Narrow(features));
  store(u"FeatureKeywordSize", REG_DWORD, DwordBytes(static_cast<uint32_t>(features.size())));
}

// Everything the printer holds that a route could change.
struct PrinterState {
  std::map<std::u16string, sim::ValueMap> keys;
  std::optional<Bytes> userDevMode;
  std::optional<Bytes> globalDevMode;
  bool operator==(const PrinterState& other) const = default;
};

inline PrinterState Capture(const sim::Spooler& sim, const Names& names = ShortNames()) {
  PrinterState state;
  for (const std::u16string& key : sim.Keys(names.printer)) {
    state.keys[key] = sim.Values(names.printer, key);
  }
  state.userDevMode = sim.UserDevMode(names.printer);
  state.globalDevMode = sim.GlobalDevMode(names.printer);
  return state;
}

// --- The routes ---------------------------------------------------------------------------------

inline uint32_t Length(const std::u16string& key) {
  return static_cast<uint32_t>(key.size());
}

template <typename T>
Route GetValueRoute(std::string name, Kind kind, std::u16string key, uint32_t type,
                    bool cleanResult = true) {
  const T sentinel = [] {
    if constexpr (std::is_same_v<T, int32_t>) {
      return int32_t{-7};
    } else if constexpr (std::is_same_v<T, std::u16string>) {
      return std::u16string(u"untouched");
    } else {
      T value;
      std::memset(&value, 0xEE, sizeof(value));
      return value;
    }
  }();
  Route route(std::move(name), kind, cleanResult);
  route.run = [key, type, sentinel](RunContext& context) {
    T value = sentinel;
    const bool result = context.invoke(
        [&] { return GetValue(context.engine, key.data(), Length(key), type, &value); });
    return Outcome{result, Render(value)};
  };
  route.failedOutput = Render(sentinel);
  return route;
}

template <typename T>
Route SetValueRoute(std::string name, Kind kind, std::u16string key, uint32_t type, T value,
                    std::vector<std::u16string> written) {
  Route route(std::move(name), kind);
  route.written = std::move(written);
  route.run = [key, type, value](RunContext& context) {
    const bool result = context.invoke(
        [&] { return SetValue(context.engine, key.data(), Length(key), type, &value); });
    return Outcome{result, ""};
  };
  return route;
}

// Element buffers hold six elements, each first filled with a sentinel.
constexpr uint32_t kCapacity = 6;

template <typename T>
std::string RenderArray(uint32_t count, const std::vector<T>& buffer) {
  std::string text = "count:" + std::to_string(count);
  for (const T& element : buffer) {
    text += " " + Render(element);
  }
  return text;
}

template <typename T>
T ElementSentinel() {
  if constexpr (std::is_same_v<T, std::u16string>) {
    return u"untouched";
  } else {
    T value;
    std::memset(&value, 0xEE, sizeof(value));
    return value;
  }
}

template <typename T>
Route GetArrayRoute(std::string name, Kind kind, std::u16string key, uint32_t type) {
  Route route(std::move(name), kind);
  route.run = [key, type](RunContext& context) {
    std::vector<T> buffer(kCapacity, ElementSentinel<T>());
    uint32_t count = 99;
    const bool result = context.invoke([&] {
      return GetArray(context.engine, key.data(), Length(key), type, buffer.data(), kCapacity,
                      &count);
    });
    return Outcome{result, RenderArray(count, buffer)};
  };
  route.failedOutput = RenderArray(0, std::vector<T>(kCapacity, ElementSentinel<T>()));
  return route;
}

template <typename T>
Route SetArrayRoute(std::string name, Kind kind, std::u16string key, uint32_t type,
                    std::vector<T> values, std::vector<std::u16string> written) {
  Route route(std::move(name), kind);
  route.written = std::move(written);
  route.run = [key, type, values](RunContext& context) {
    const bool result = context.invoke([&] {
      return SetArray(context.engine, key.data(), Length(key), type, values.data(),
                      static_cast<uint32_t>(values.size()));
    });
    return Outcome{result, ""};
  };
  return route;
}

// Caller string buffers of 16 code units, first filled with '~'. The stored strings are longer
// than a string object holds without allocating.
constexpr uint32_t kStringCapacity = 16;

inline std::string RenderRecord(const StringBuffer& record, const std::vector<char16_t>& buffer) {
  std::u16string text;
  for (char16_t unit : buffer) {
    if (unit == 0) {
      break;
    }
    text.push_back(unit);
  }
  return "[" + std::to_string(record.required) + ":" + Text(text) + "]";
}

inline Route GetValueStringRoute(const std::u16string& key) {
  Route route("GetValueString", Kind::kRead);
  route.run = [key](RunContext& context) {
    std::vector<char16_t> buffer(kStringCapacity, u'~');
    StringBuffer record{buffer.data(), kStringCapacity, 77};
    const bool result = context.invoke(
        [&] { return GetValueString(context.engine, key.data(), Length(key), &record); });
    return Outcome{result, RenderRecord(record, buffer)};
  };
  route.failedOutput = "[77:~~~~~~~~~~~~~~~~]";
  return route;
}

// Three records for the three stored strings. The records come first in the rendering, so the
// allocation sweep can check them apart from the count.
constexpr uint32_t kStringRecords = 3;

inline std::string UntouchedRecords() {
  std::string text;
  for (uint32_t i = 0; i < kStringRecords; ++i) {
    text += "[77:~~~~~~~~~~~~~~~~]";
  }
  return text;
}

inline Route GetArrayStringRoute(const std::u16string& key) {
  Route route("GetArrayString", Kind::kStringList);
  route.run = [key](RunContext& context) {
    std::vector<std::vector<char16_t>> buffers(kStringRecords,
                                               std::vector<char16_t>(kStringCapacity, u'~'));
    std::vector<StringBuffer> records;
    for (auto& buffer : buffers) {
      records.push_back({buffer.data(), kStringCapacity, 77});
    }
    uint32_t count = 99;
    const bool result = context.invoke([&] {
      return GetArrayString(context.engine, key.data(), Length(key), records.data(), kStringRecords,
                            &count);
    });
    std::string output;
    for (uint32_t i = 0; i < kStringRecords; ++i) {
      output += RenderRecord(records[i], buffers[i]);
    }
    return Outcome{result, output + " count:" + std::to_string(count)};
  };
  route.failedOutput = UntouchedRecords() + " count:0";
  return route;
}

inline Route CreateRoute(std::string name, std::function<void(sim::Spooler&)> prepare = {}) {
  Route route(std::move(name), Kind::kCreate);
  route.prepare = std::move(prepare);
  route.run = [](RunContext& context) {
    const bool result =
        context.invoke([&] { return CreateDriverSetting(context.engine, context.caller); });
    return Outcome{result, ""};
  };
  return route;
}

// Every route, over the printer that InstallPrinter(sim, names) sets up.
inline std::vector<Route> BuildRoutes(const Names& names) {
  const std::u16string scaling = u"layout.ScalingMode";
  const std::vector<std::u16string> features = {u"FeatureKeyword", u"FeatureKeywordSize"};
  const std::vector<std::u16string> table = {u"TTFontSubTable", u"TTFontSubTableSize"};
  std::vector<Route> all;
  all.push_back(GetValueRoute<int32_t>("GetValueIntegerPrinterData", Kind::kRead,
                                       names.Data(u"count"), kValueInteger));
  all.push_back(
      GetValueRoute<int32_t>("GetValueIntegerFeature", Kind::kNoCall, scaling, kValueInteger));
  all.push_back(GetValueRoute<int32_t>("GetValueIntegerUdpOptions", Kind::kNoCall, u"udp.Options",
                                       kValueInteger, false));
  all.push_back(GetValueRoute<std::u16string>("GetValueStringObject", Kind::kRead,
                                              names.Data(u"title"), kValueString));
  all.push_back(GetValueRoute<OpaqueRecord>("GetValueRecord", Kind::kRead, names.Data(u"record"),
                                            kValueRecord));
  all.push_back(GetValueRoute<FontSubstitutePair>("GetValueFontPair", Kind::kRead,
                                                  names.Data(u"pair"), kValueFontPair));
  all.push_back(
      GetValueRoute<LayoutRecord>("GetValueLayout", Kind::kNoCall, u"layout", kValueLayout));

  all.push_back(SetValueRoute<int32_t>("SetValueIntegerPrinterData", Kind::kGuardedWrite,
                                       names.Data(u"count"), kValueInteger, 9,
                                       {names.Data(u"count")}));
  all.push_back(SetValueRoute<int32_t>("SetValueIntegerFeature", Kind::kGuardedWrite, scaling,
                                       kValueInteger, 15, features));
  all.push_back(SetValueRoute<int32_t>("SetValueIntegerUdpOptions", Kind::kGuardedWrite,
                                       u"udp.Options", kValueInteger, 3, {u"udp.Options"}));
  all.push_back(SetValueRoute<std::u16string>("SetValueString", Kind::kGuardedWrite,
                                              names.Data(u"title"), kValueString, u"Receipt 80mm",
                                              {names.Data(u"title")}));
  all.push_back(SetValueRoute<OpaqueRecord>("SetValueRecord", Kind::kGuardedWrite,
                                            names.Data(u"record"), kValueRecord,
                                            Filled<OpaqueRecord>(40), {names.Data(u"record")}));
  all.push_back(SetValueRoute<FontSubstitutePair>("SetValueFontPair", Kind::kGuardedWrite,
                                                  names.Data(u"pair"), kValueFontPair,
                                                  Pair(u"Courier", u"B"), {names.Data(u"pair")}));
  // A write under another key than "layout" fills the layout slot all the same.
  Route layout =
      SetValueRoute<LayoutRecord>("SetValueLayout", Kind::kLayoutWrite, names.Data(u"layout"),
                                  kValueLayout, Filled<LayoutRecord>(50), {});
  layout.writesDevMode = true;
  all.push_back(std::move(layout));

  all.push_back(GetArrayRoute<int32_t>("GetArrayIntegerPrinterData", Kind::kRead,
                                       names.Data(u"levels"), kArrayInteger));
  all.push_back(GetArrayRoute<int32_t>("GetArrayIntegerFeature", Kind::kNoCall, u"font.TTFSEnabled",
                                       kArrayInteger));
  all.push_back(
      GetArrayRoute<uint8_t>("GetArrayByte", Kind::kRead, names.Data(u"bytes"), kArrayByte));
  all.push_back(GetArrayRoute<std::u16string>("GetArrayStringObjects", Kind::kRead,
                                              names.Data(u"names"), kArrayString));
  all.push_back(GetArrayRoute<OpaqueRecord>("GetArrayRecord", Kind::kRead, names.Data(u"records"),
                                            kArrayRecord));
  all.push_back(GetArrayRoute<FontSubstitutePair>("GetArrayFontPairSubstitutes",
                                                  Kind::kSubstitutionRead, u"font.TTFSubstitutes",
                                                  kArrayFontPair));
  all.push_back(GetArrayRoute<FontSubstitutePair>("GetArrayFontPairPrinterData", Kind::kRead,
                                                  names.Data(u"pairs"), kArrayFontPair));
  all.push_back(GetArrayRoute<LayoutRecord>("GetArrayLayout", Kind::kRead, names.Data(u"records"),
                                            kArrayLayout));

  all.push_back(SetArrayRoute<int32_t>("SetArrayIntegerPrinterData", Kind::kGuardedWrite,
                                       names.Data(u"levels"), kArrayInteger, {4, 5},
                                       {names.Data(u"levels")}));
  all.push_back(SetArrayRoute<int32_t>("SetArrayIntegerFeature", Kind::kGuardedWrite,
                                       u"font.AliasEnabled", kArrayInteger, {1}, features));
  all.push_back(SetArrayRoute<uint8_t>("SetArrayByte", Kind::kGuardedWrite, names.Data(u"bytes"),
                                       kArrayByte, {1, 2, 3}, {names.Data(u"bytes")}));
  all.push_back(SetArrayRoute<std::u16string>(
      "SetArrayString", Kind::kGuardedWrite, names.Data(u"names"), kArrayString,
      {u"first of the list", u"second of the list"}, {names.Data(u"names")}));
  all.push_back(SetArrayRoute<OpaqueRecord>("SetArrayRecord", Kind::kGuardedWrite,
                                            names.Data(u"records"), kArrayRecord,
                                            {Filled<OpaqueRecord>(60)}, {names.Data(u"records")}));
  all.push_back(SetArrayRoute<FontSubstitutePair>("SetArrayFontPairSubstitutes",
                                                  Kind::kSubstitutionWrite, u"font.TTFSubstitutes",
                                                  kArrayFontPair, {Pair(u"Arial", u"F")}, table));
  all.push_back(SetArrayRoute<FontSubstitutePair>(
      "SetArrayFontPairPrinterData", Kind::kGuardedWrite, names.Data(u"pairs"), kArrayFontPair,
      {Pair(u"Mono", u"M")}, {names.Data(u"pairs")}));
  all.push_back(SetArrayRoute<LayoutRecord>("SetArrayLayout", Kind::kGuardedWrite,
                                            names.Data(u"records"), kArrayLayout,
                                            {Filled<LayoutRecord>(70)}, {names.Data(u"records")}));

  all.push_back(GetValueStringRoute(names.Data(u"title")));
  all.push_back(GetArrayStringRoute(names.Data(u"names")));
  all.push_back(CreateRoute("CreateDriverSetting"));
  all.push_back(
      CreateRoute("CreateDriverSettingWithoutUserDevMode",
                  [printer = names.printer](sim::Spooler& sim) { sim.ClearUserDevMode(printer); }));
  return all;
}

inline const std::vector<Route>& AllRoutes() {
  static const std::vector<Route> routes = BuildRoutes(ShortNames());
  return routes;
}

// The same routes over the printer with long names.
inline const std::vector<Route>& LongNameRoutes() {
  static const std::vector<Route> routes = BuildRoutes(LongNames());
  return routes;
}

// One route with one kind of caller handle. Reads take no rights, so only the writes (and
// CreateDriverSetting, whose wrapper later reopens for the write-back) run with both. With
// `longNames` the route is the one of LongNameRoutes(), over the printer of LongNames().
struct RouteCase {
  size_t route;
  Access access;
  bool longNames = false;
};

inline std::vector<RouteCase> AllRouteCases(bool longNames = false) {
  std::vector<RouteCase> cases;
  const auto& routes = AllRoutes();
  for (size_t i = 0; i < routes.size(); ++i) {
    cases.push_back({i, Access::kAdminister, longNames});
    if (IsWrite(routes[i].kind)) {
      cases.push_back({i, Access::kUse, longNames});
    }
  }
  return cases;
}

inline const Route& RouteOf(const RouteCase& routeCase) {
  return (routeCase.longNames ? LongNameRoutes() : AllRoutes())[routeCase.route];
}

inline const Names& NamesOf(const RouteCase& routeCase) {
  return routeCase.longNames ? LongNames() : ShortNames();
}

inline std::string CaseName(const RouteCase& routeCase) {
  return RouteOf(routeCase).name + "_" + AccessName(routeCase.access) +
         (routeCase.longNames ? "_LongNames" : "");
}

inline void PrintTo(const RouteCase& routeCase, std::ostream* out) {
  *out << CaseName(routeCase);
}

// A printer-data value as text, for messages.
inline std::string Render(const std::optional<sim::RegistryValue>& value) {
  if (!value) {
    return "(none)";
  }
  return "type " + std::to_string(value->type) + ": " + Hex(value->data.data(), value->data.size());
}

inline std::string Render(const std::optional<Bytes>& bytes) {
  return bytes ? Hex(bytes->data(), bytes->size()) : "(none)";
}

// The settings an engine keeps in memory: the layout record of its snapshot and the options of
// the feature store's copy. After a failed write, or memory running out, they must still be what
// the printer holds. Served from memory: no spooler call.
inline std::string HeldSettings(KorvaneEngine* engine) {
  LayoutRecord layout{};
  const std::u16string layoutKey = u"layout";
  std::string text = GetValue(engine, layoutKey.data(), Length(layoutKey), kValueLayout, &layout)
                         ? Render(layout)
                         : "fail";
  for (const std::u16string key :
       {u"layout.ScalingMode", u"font.TTFSEnabled", u"font.AliasEnabled"}) {
    int32_t value = 0;
    text += GetValue(engine, key.data(), Length(key), kValueInteger, &value)
                ? " " + std::to_string(value)
                : " fail";
  }
  return text;
}

inline ACCESS_MASK AccessMask(Access access) {
  return access == Access::kAdminister ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE;
}

}  // namespace korvane::testing::routes

#endif  // KORVANE_TESTS_UNIT_EXPORT_ROUTES_H

/*
 * Plays the printing part of Windows in memory: programs call OpenPrinterW, GetPrinterW and the
 * rest, while tests set up printers and look at the outcome. The global functions at the end
 * forward to one process-wide Spooler. A served call takes the mutex, builds a log entry, lets an
 * armed fault answer in place of its work or else works on State, and then logs the outcome. The
 * control methods use the same State under the same mutex, but are neither logged nor subject to
 * faults.
 */
#include "platform/sim/sim_spooler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/registry_case.h"

namespace korvane::sim {
namespace {

// How many calls into the spooler this thread is inside of (the spooler's mutex is recursive).
thread_local int t_servingDepth = 0;

// Holds the spooler's mutex for one call and marks this thread as inside the spooler.
class CallLock {
 public:
  // The lock is a member, so it is taken before the count goes up and released after the count has
  // come down. A nested call on the same thread raises the count to 2; other threads have counts
  // of their own.
  explicit CallLock(std::recursive_mutex& mutex) : m_lock(mutex) { ++t_servingDepth; }
  ~CallLock() { --t_servingDepth; }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> m_lock;
};

// Names compare as the registry compares them (registry_case.h).
char16_t FoldCase(char16_t unit) {
  return FoldRegistryCase(unit);
}

// Two names are the same when neither sorts before the other. That is the test a map ordered by
// NameLess applies to its keys, so faults and growths match names just as the printer lookup does.
bool SameName(const std::u16string& a, const std::u16string& b) {
  return !NameLess{}(a, b) && !NameLess{}(b, a);
}

// A null pointer becomes an empty text, so a call with a null name can be logged before its
// arguments are checked.
std::u16string TextOf(LPCWSTR text) {
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// Used for an exception message. Each code unit from 0x80 up becomes one "?", so a surrogate pair
// shows as two.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : text) {
    narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return narrow;
}

// Handle values come from one counter for the whole process, so that a value is never handed out
// twice, not even after Reset(): a test that keeps a stale handle sees it fail.
HANDLE NewHandleValue() {
  // The counter has no lock of its own; it relies on AddHandle being called with the spooler's
  // mutex held. The first handles are 0x1000 and 0x1004; null stays free as Open's answer for an
  // unknown printer.
  static uintptr_t next = 0x1000;
  const uintptr_t value = next;
  next += 4;
  return reinterpret_cast<HANDLE>(value);
}

// One printer as the spooler keeps it. Its keys keep the spelling under which they were first
// added, since NameLess finds later spellings equal. Where rawInfo has an entry for a level, that
// entry is served instead of an answer built from the other fields.
struct Printer {
  uint64_t serial = 0;  // tells a re-added printer of the same name from the removed one
  std::u16string name;
  std::map<std::u16string, ValueMap, NameLess> keys;
  std::optional<Bytes> globalDevMode;
  std::optional<Bytes> userDevMode;
  std::map<DWORD, Bytes> rawInfo;
  DWORD status = 0;
  // Grows only at its end. OpenHandle::job is an index into it, so removing or reordering entries
  // would send an open document's data to the wrong job.
  std::vector<Job> jobs;
};

// Refers to its printer by name and serial rather than by pointer, since the printer may be
// removed while the handle is open. State::PrinterOf checks both at each use.
struct OpenHandle {
  std::u16string printer;
  uint64_t serial = 0;
  ACCESS_MASK access = PRINTER_ACCESS_USE;
  // Takes the right to write from a handle even if it was opened with PRINTER_ACCESS_ADMINISTER,
  // and leaves the recorded access as it was.
  bool denyWrites = false;
  std::optional<size_t> job;  // the printer's job whose document is open on this handle

  bool CanWrite() const { return (access & PRINTER_ACCESS_ADMINISTER) != 0 && !denyWrites; }
};

// Armed faults. Each counts the calls that match it; it fires at its nth, and with `sticky` at
// every match from then on. A fault that fired and is not sticky is disarmed.
class FaultTable {
 public:
  void Add(const Fault& fault) { m_armed.push_back({fault, 0}); }
  void Clear() { m_armed.clear(); }

  // Counts `call` against every fault; the error of the first one that fires.
  std::optional<DWORD> Check(const Call& call) {
    // The loop does not stop at the first hit, because every fault has to count the call. If two
    // faults that are not sticky both fire at one call, the one added first gives the error and
    // the other is used up as well.
    std::optional<DWORD> error;
    for (auto it = m_armed.begin(); it != m_armed.end();) {
      if (!Matches(it->fault, call)) {
        ++it;
        continue;
      }
      ++it->seen;
      // An nth of 0 or less counts as 1. With an nth of 2, the first match only raises seen and
      // the second fires; a sticky fault fires at the third and later ones too.
      const int nth = std::max(it->fault.nth, 1);
      const bool fires = it->seen == nth || (it->fault.sticky && it->seen > nth);
      if (fires && !error) {
        error = it->fault.error;
      }
      // erase returns the element after the removed one, so stepping on in that case would skip a
      // fault.
      it = fires && !it->fault.sticky ? m_armed.erase(it) : it + 1;
    }
    return error;
  }

 private:
  struct Armed {
    Fault fault;
    int seen = 0;
  };

  // An unset level or name matches any call. The name is the one the served call logs: the printer
  // for OpenPrinterW, the value for GetPrinterDataExW, the key for EnumPrinterDataExW.
  static bool Matches(const Fault& fault, const Call& call) {
    return fault.function == call.function && (!fault.level || *fault.level == call.level) &&
           (!fault.name || SameName(*fault.name, call.name));
  }

  std::vector<Armed> m_armed;
};

// A PRINTER_INFO answer before it is placed: its bytes, with the structure at offset 0, and the
// pointer fields that must point into the caller's buffer once its address is known.
class InfoImage {
 public:
  explicit InfoImage(Bytes bytes) : m_bytes(std::move(bytes)) {}

  // Takes the structure over byte for byte. A pointer field that no AppendPointee fills goes out
  // as it stands in `info`, so the builders start from a zeroed structure.
  template <typename Info>
  static InfoImage Of(const Info& info) {
    Bytes bytes(sizeof(Info));
    std::memcpy(bytes.data(), &info, sizeof(Info));
    return InfoImage(std::move(bytes));
  }

  // Appends `data` at the next multiple of `align` and makes the pointer field at offset `field`
  // point to it.
  void AppendPointee(size_t field, const void* data, size_t size, size_t align) {
    // Rounds the end up: with 10 bytes so far and an align of 8, (10 + 7) / 8 * 8 gives 16, and
    // resize fills the six bytes between with zeros. The offset counts from the start of the
    // image, so the data is aligned in memory only if the caller's buffer is.
    const size_t at = (m_bytes.size() + align - 1) / align * align;
    m_bytes.resize(at + size, 0);
    if (size > 0) {
      std::memcpy(m_bytes.data() + at, data, size);
    }
    // Kept as an offset, because the bytes may move while the image grows and end up in another
    // buffer. With a size of 0 the field still gets a pointer, to the end of the image.
    m_pointers.push_back({field, at});
  }

  DWORD Size() const { return static_cast<DWORD>(m_bytes.size()); }

  // Needs room for Size() bytes at `buffer`, which GetPrinter checks first. The pointers go in by
  // memcpy, since a caller's byte buffer need not be aligned for them.
  void PlaceAt(LPBYTE buffer) const {
    std::memcpy(buffer, m_bytes.data(), m_bytes.size());
    for (const Pointer& pointer : m_pointers) {
      const LPBYTE target = buffer + pointer.target;
      std::memcpy(buffer + pointer.field, &target, sizeof(target));
    }
  }

 private:
  struct Pointer {
    size_t field;
    size_t target;
  };
  Bytes m_bytes;
  std::vector<Pointer> m_pointers;
};

// Serves levels 8 and 9, whose structures both have a pDevMode field. Without a DEVMODE the zeroed
// structure goes out with a null pointer, and the call still succeeds.
template <typename Info>
InfoImage DevModeInfo(const std::optional<Bytes>& devMode) {
  InfoImage image = InfoImage::Of(Info{});
  if (devMode) {
    image.AppendPointee(offsetof(Info, pDevMode), devMode->data(), devMode->size(), alignof(void*));
  }
  return image;
}

InfoImage BuildInfo(const Printer& printer, DWORD level) {
  // Raw bytes come first and are given out as they are, with no pointer patched in, so a test can
  // serve an answer that the code below would not build.
  if (const auto raw = printer.rawInfo.find(level); raw != printer.rawInfo.end()) {
    return InfoImage(raw->second);
  }
  switch (level) {
    case 4: {
      InfoImage image = InfoImage::Of(PRINTER_INFO_4W{});
      // The name goes in with its terminator, hence size + 1 units. The other fields stay zero.
      image.AppendPointee(offsetof(PRINTER_INFO_4W, pPrinterName), printer.name.c_str(),
                          (printer.name.size() + 1) * sizeof(char16_t), alignof(char16_t));
      return image;
    }
    case 6: {
      PRINTER_INFO_6 info{};
      info.dwStatus = printer.status;
      return InfoImage::Of(info);
    }
    case 8:
      return DevModeInfo<PRINTER_INFO_8W>(printer.globalDevMode);
    // Stands for level 9, since GetPrinter lets only the levels of IsServedLevel through. A level
    // added there needs a case here, or it would be answered with a PRINTER_INFO_9W.
    default:
      return DevModeInfo<PRINTER_INFO_9W>(printer.userDevMode);
  }
}

bool IsServedLevel(DWORD level) {
  return level == 4 || level == 6 || level == 8 || level == 9;
}

// Copies the DEVMODE that SetPrinterW was given: dmSize + dmDriverExtra bytes. A public part too
// short to hold its own size fields, or longer than any DEVMODEW, is refused.
std::optional<Bytes> CopyDevMode(const DEVMODEW* devMode) {
  // The two size fields are read by memcpy at their byte offsets, so the caller's structure need
  // not be aligned.
  const auto* bytes = reinterpret_cast<const uint8_t*>(devMode);
  WORD publicSize = 0;
  WORD privateSize = 0;
  std::memcpy(&publicSize, bytes + offsetof(DEVMODEW, dmSize), sizeof(publicSize));
  std::memcpy(&privateSize, bytes + offsetof(DEVMODEW, dmDriverExtra), sizeof(privateSize));
  // The lower bound makes sure that both size fields lie within the public part, as dmFields comes
  // after them.
  if (publicSize < offsetof(DEVMODEW, dmFields) || publicSize > sizeof(DEVMODEW)) {
    return std::nullopt;
  }
  // The caller must have this many bytes readable: an accepted dmSize of 220 with a dmDriverExtra
  // of 100 copies 320. Both are 16-bit numbers, so their sum cannot overflow.
  return Bytes(bytes, bytes + publicSize + privateSize);
}

// A log entry for a call about to be served; its outcome is filled in when it is done.
Call NewCall(const char* function, HANDLE handle, DWORD level = 0, std::u16string name = {},
             DWORD size = 0) {
  // Built before the work is done, because faults are matched against it. The Finish methods fill
  // in the outcome and put it in the log.
  Call call;
  call.function = function;
  call.handle = handle;
  call.level = level;
  call.name = std::move(name);
  call.size = size;
  return call;
}

// A value's change of size after its next size query: `extra` zero bytes appended, or its last
// `fewer` bytes taken off.
struct Growth {
  std::u16string printer;
  std::u16string valueName;
  size_t extra = 0;
  size_t fewer = 0;
};

}  // namespace

// Compares unit by unit after folding, so "Office" and "OFFICE" are equal, and a name sorts before
// a longer one that begins with it. The maps need this order to stay fixed while they hold names,
// so the folding must not depend on anything that changes.
bool NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char16_t x, char16_t y) { return FoldCase(x) < FoldCase(y); });
}

// Everything that Reset throws away; the mutex stays outside, as it is held during the exchange.
// The methods here take no lock and expect the caller to hold a CallLock. The pointers and
// references they return are good only while it is held.
struct Spooler::State {
  std::map<std::u16string, Printer, NameLess> printers;
  std::map<HANDLE, OpenHandle> handles;
  FaultTable faults;
  std::vector<Growth> growths;
  std::vector<Call> calls;
  // Restarts at 1 after Reset. That cannot confuse old handles with new printers, because the
  // handle table goes at the same time.
  uint64_t nextSerial = 1;
  // Starts at 1, since StartDocPrinterW returns 0 for a failure.
  DWORD nextJobId = 1;

  // --- Lookups --------------------------------------------------------------------------------

  Printer* FindPrinter(const std::u16string& name) {
    const auto it = printers.find(name);
    return it != printers.end() ? &it->second : nullptr;
  }

  const Printer* FindPrinter(const std::u16string& name) const {
    const auto it = printers.find(name);
    return it != printers.end() ? &it->second : nullptr;
  }

  // The printer a test names; naming one that does not exist is a mistake in the test.
  Printer& RequirePrinter(const std::u16string& name) {
    // The exception passes through the control method that asked, whose CallLock gives the mutex
    // back on the way out.
    Printer* printer = FindPrinter(name);
    if (printer == nullptr) {
      throw std::invalid_argument("no simulated printer named \"" + Narrow(name) + "\"");
    }
    return *printer;
  }

  // Looks only at the handle table: a handle whose printer was removed is still found here, and
  // PrinterOf turns it away.
  OpenHandle* FindHandle(HANDLE handle) {
    const auto it = handles.find(handle);
    return it != handles.end() ? &it->second : nullptr;
  }

  // The printer behind an open handle; null when the handle is unknown, closed, or its printer
  // was removed.
  Printer* PrinterOf(const OpenHandle& open) {
    // If a printer with serial 1 is removed and added again, it may have serial 2; a handle that
    // recorded 1 then finds the name but gets null.
    Printer* printer = FindPrinter(open.printer);
    return printer != nullptr && printer->serial == open.serial ? printer : nullptr;
  }

  // An open handle and the printer it names; the printer is null when the handle is unknown,
  // closed, or its printer was removed.
  struct Target {
    OpenHandle* open = nullptr;
    Printer* printer = nullptr;
  };
  // A printer is returned only together with its handle, so callers test the printer alone before
  // they use `open`.
  Target Resolve(HANDLE handle) {
    OpenHandle* open = FindHandle(handle);
    return {open, open != nullptr ? PrinterOf(*open) : nullptr};
  }

  // Asking for no access gives PRINTER_ACCESS_USE, so a handle opened without defaults can read
  // but fails CanWrite. The printer's own spelling of its name is recorded, not the caller's.
  HANDLE AddHandle(const Printer& printer, ACCESS_MASK access) {
    const HANDLE handle = NewHandleValue();
    handles[handle] = OpenHandle{printer.name, printer.serial,
                                 access != 0 ? access : PRINTER_ACCESS_USE, false, std::nullopt};
    return handle;
  }

  // Searches with find, not operator[], because a lookup must not create a key: EnumPrinterDataEx
  // answers differently for a missing key and an empty one.
  RegistryValue* FindValue(Printer& printer, const std::u16string& key,
                           const std::u16string& valueName) {
    const auto values = printer.keys.find(key);
    if (values == printer.keys.end()) {
      return nullptr;
    }
    const auto value = values->second.find(valueName);
    return value != values->second.end() ? &value->second : nullptr;
  }

  void GrowAfterSizeQuery(const Printer& printer, const std::u16string& valueName,
                          RegistryValue& value) {
    // Takes the first entry that matches by printer and value name; the key plays no part. One
    // entry is used up per size query, so several queued for one value apply one after another.
    const auto growth = std::find_if(growths.begin(), growths.end(), [&](const Growth& g) {
      return SameName(g.printer, printer.name) && SameName(g.valueName, valueName);
    });
    if (growth != growths.end()) {
      // The min keeps the subtraction from going below zero: of 10 bytes, a `fewer` of 4 leaves 6
      // and a `fewer` of 20 leaves none. An `extra` of 3 makes 13 of 10.
      const size_t kept = value.data.size() - std::min(growth->fewer, value.data.size());
      value.data.resize(kept + growth->extra, 0);
      growths.erase(growth);
    }
  }

  // --- Running and logging a served call --------------------------------------------------------

  // The error of a fault that fires for `call`, else what `body` returns (ERROR_SUCCESS or the
  // error of the call).
  template <typename Body>
  DWORD FaultOr(const Call& call, Body&& body) {
    // A fault answers before `body` runs, so a failed call of this kind changes no printer and
    // writes no output parameter.
    if (const auto error = faults.Check(call)) {
      return *error;
    }
    return body();
  }

  // Logs a call whose failure sets the last error; `success` is what it returns when it works.
  DWORD FinishWithLastError(Call call, DWORD error, DWORD success) {
    // The log gets the same result as the caller. On success the thread's last error is left as it
    // was, so it tells something only after a failure.
    call.result = error == ERROR_SUCCESS ? success : 0;
    call.error = error;
    calls.push_back(std::move(call));
    if (error != ERROR_SUCCESS) {
      ::SetLastError(error);
    }
    return error == ERROR_SUCCESS ? success : 0;
  }

  BOOL FinishBool(Call call, DWORD error) {
    return static_cast<BOOL>(FinishWithLastError(std::move(call), error, TRUE));
  }

  // Logs a call that returns its error code.
  DWORD FinishStatus(Call call, DWORD status) {
    // The code stands in the entry's result; its error field and the thread's last error are not
    // touched.
    call.result = status;
    calls.push_back(std::move(call));
    return status;
  }

  // --- The calls' own work ----------------------------------------------------------------------

  DWORD OpenPrinter(LPWSTR name, HANDLE* handle, const PRINTER_DEFAULTSW* defaults, Call& call) {
    if (name == nullptr || handle == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    const Printer* printer = FindPrinter(name);
    if (printer == nullptr) {
      return ERROR_INVALID_PRINTER_NAME;
    }
    *handle = AddHandle(*printer, defaults != nullptr ? defaults->DesiredAccess : 0);
    // The handle did not exist when the entry was made, so it is added here. After a failed open
    // the entry keeps its null handle.
    call.handle = *handle;
    return ERROR_SUCCESS;
  }

  // Does not ask for the printer, so a handle can still be closed after its printer was removed. A
  // document left open stays among the printer's jobs without being marked as ended.
  DWORD ClosePrinter(HANDLE handle) {
    return handles.erase(handle) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  DWORD GetPrinter(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
    const auto [open, printer] = Resolve(handle);
    if (printer == nullptr) {
      return ERROR_INVALID_HANDLE;
    }
    if (!IsServedLevel(level)) {
      return ERROR_INVALID_LEVEL;
    }
    // Required even when the caller brings a large enough buffer, since the size is reported on
    // success too.
    if (needed == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    // Built in full even for a size query, because the size is known only from the finished image.
    // A refused buffer is not written to at all.
    const InfoImage image = BuildInfo(*printer, level);
    *needed = image.Size();
    if (buffer == nullptr || size < image.Size()) {
      return ERROR_INSUFFICIENT_BUFFER;
    }
    image.PlaceAt(buffer);
    return ERROR_SUCCESS;
  }

  DWORD SetPrinter(HANDLE handle, DWORD level, LPBYTE info, DWORD command) {
    const auto [open, printer] = Resolve(handle);
    if (printer == nullptr) {
      return ERROR_INVALID_HANDLE;
    }
    // Only the per-user DEVMODE can be set through this call; the global one is changed with
    // SetGlobalDevMode.
    if (level != 9) {
      return ERROR_INVALID_LEVEL;
    }
    if (!open->CanWrite()) {
      return ERROR_ACCESS_DENIED;
    }
    if (info == nullptr || command != 0) {
      return ERROR_INVALID_PARAMETER;
    }
    PRINTER_INFO_9W header;
    std::memcpy(&header, info, sizeof(header));
    // A null DEVMODE is a request to drop the per-user one, after which GetPrinter at level 9
    // returns a null pointer.
    if (header.pDevMode == nullptr) {
      printer->userDevMode.reset();
      return ERROR_SUCCESS;
    }
    // Copied into a local first, so a refused DEVMODE leaves the earlier one in place. The stored
    // bytes are the spooler's own, and the caller may free its buffer.
    std::optional<Bytes> devMode = CopyDevMode(header.pDevMode);
    if (!devMode) {
      return ERROR_INVALID_PARAMETER;
    }
    printer->userDevMode = std::move(devMode);
    return ERROR_SUCCESS;
  }

  DWORD GetPrinterDataEx(HANDLE handle, LPCWSTR key, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                         DWORD size, LPDWORD needed) {
    const auto [open, printer] = Resolve(handle);
    if (printer == nullptr) {
      return ERROR_INVALID_HANDLE;
    }
    if (key == nullptr || valueName == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    RegistryValue* value = FindValue(*printer, key, valueName);
    if (value == nullptr) {
      return ERROR_FILE_NOT_FOUND;
    }
    // The size is taken before GrowAfterSizeQuery can change the value, so the caller is told the
    // old one.
    const auto valueSize = static_cast<DWORD>(value->data.size());
    if (type != nullptr) {
      *type = value->type;
    }
    if (needed != nullptr) {
      *needed = valueSize;
    }
    // Any buffer that is too small counts as a size query, not only one of size 0. Told 10, a
    // caller may come back with 10 bytes and find that the value now has 13. An empty value
    // succeeds at once, even with null data, and so never uses up a growth.
    if (size < valueSize || (data == nullptr && valueSize > 0)) {
      GrowAfterSizeQuery(*printer, valueName, *value);
      return ERROR_MORE_DATA;
    }
    if (valueSize > 0) {
      std::memcpy(data, value->data.data(), valueSize);
    }
    return ERROR_SUCCESS;
  }

  // The values of one key: an array of PRINTER_ENUM_VALUESW at the buffer's start, each name and
  // data after it (pointer-aligned), pointing into the same buffer.
  DWORD EnumPrinterDataEx(HANDLE handle, LPCWSTR key, LPBYTE buffer, DWORD size, LPDWORD needed,
                          LPDWORD count) {
    const auto [open, printer] = Resolve(handle);
    if (printer == nullptr) {
      return ERROR_INVALID_HANDLE;
    }
    if (key == nullptr || *key == 0 || needed == nullptr || count == nullptr) {
      return ERROR_INVALID_PARAMETER;
    }
    // A key that exists but has lost all its values passes this test and is listed as empty.
    const auto values = printer->keys.find(key);
    if (values == printer->keys.end()) {
      return ERROR_FILE_NOT_FOUND;
    }
    constexpr size_t kAlign = alignof(PRINTER_ENUM_VALUESW);
    const auto aligned = [](size_t n) { return (n + kAlign - 1) / kAlign * kAlign; };
    // With entries of 32 bytes and an alignment of 8, a value named "Abc" with 5 bytes of data
    // needs 32 + 8 + 8 = 48. The second loop must round in the same way, or it would write past
    // the size that was checked.
    size_t total = values->second.size() * sizeof(PRINTER_ENUM_VALUESW);
    for (const auto& [name, value] : values->second) {
      total += aligned((name.size() + 1) * sizeof(WCHAR)) + aligned(value.data.size());
    }
    // The size is reported in a DWORD, so a larger total could not be told to the caller.
    if (total > 0xFFFFFFFFu) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    *needed = static_cast<DWORD>(total);
    // For a key without values the total is 0, so the call succeeds with a count of 0 even if the
    // buffer is null.
    if (size < total || (buffer == nullptr && total > 0)) {
      return ERROR_MORE_DATA;
    }
    // The names and data start right behind the array of entries; `at` is an offset from the start
    // of the buffer.
    size_t at = values->second.size() * sizeof(PRINTER_ENUM_VALUESW);
    DWORD index = 0;
    for (const auto& [name, value] : values->second) {
      PRINTER_ENUM_VALUESW entry{};
      const size_t nameBytes = (name.size() + 1) * sizeof(WCHAR);
      // Unlike in an InfoImage, the final address is already known here, so the pointers need no
      // later patching.
      entry.pValueName = reinterpret_cast<LPWSTR>(buffer + at);
      entry.cbValueName = static_cast<DWORD>(nameBytes);
      std::memcpy(buffer + at, name.c_str(), nameBytes);
      at += aligned(nameBytes);
      entry.dwType = value.type;
      entry.pData = buffer + at;
      entry.cbData = static_cast<DWORD>(value.data.size());
      if (!value.data.empty()) {
        std::memcpy(buffer + at, value.data.data(), value.data.size());
      }
      at += aligned(value.data.size());
      // The entry is put together in a local and copied in, so the caller's buffer need not be
      // aligned for it.
      std::memcpy(buffer + index * sizeof(PRINTER_ENUM_VALUESW), &entry, sizeof(entry));
      ++index;
    }
    *count = index;
    return ERROR_SUCCESS;
  }

  DWORD SetPrinterDataEx(HANDLE handle, LPCWSTR key, LPCWSTR valueName, DWORD type, LPBYTE data,
                         DWORD size) {
    const auto [open, printer] = Resolve(handle);
    if (printer == nullptr) {
      return ERROR_INVALID_HANDLE;
    }
    // Access is checked before the arguments, so a read-only handle gets ERROR_ACCESS_DENIED even
    // when the other arguments are bad.
    if (!open->CanWrite()) {
      return ERROR_ACCESS_DENIED;
    }
    if (key == nullptr || *key == 0 || valueName == nullptr || (data == nullptr && size > 0)) {
      return ERROR_INVALID_PARAMETER;
    }
    if (std::char_traits<char16_t>::length(valueName) > kMaximumValueNameLength) {
      return ERROR_INVALID_PARAMETER;  // longer than the registry takes, as Windows refuses it
    }
    // Creates the key and the value when they are new. It stands after all the checks so that a
    // refused call leaves no empty key behind.
    RegistryValue& value = printer->keys[key][valueName];
    value.type = type;
    // The old data is replaced as a whole. Null data with a size of 0 passes the check above and
    // stores an empty value.
    value.data.assign(data, data + size);
    return ERROR_SUCCESS;
  }

  DWORD StartDocPrinter(HANDLE handle, DWORD level, LPBYTE docInfo, DWORD& jobId) {
    const auto [open, printer] = Resolve(handle);
    if (printer == nullptr) {
      return ERROR_INVALID_HANDLE;
    }
    if (level != 1) {
      return ERROR_INVALID_LEVEL;
    }
    if (docInfo == nullptr || open->job) {
      return ERROR_INVALID_PARAMETER;  // no document description, or a document already open
    }
    DOC_INFO_1W info;
    std::memcpy(&info, docInfo, sizeof(info));
    Job job;
    job.documentName = TextOf(info.pDocName);
    job.datatype = TextOf(info.pDatatype);
    printer->jobs.push_back(std::move(job));
    // An index, not a pointer: another handle may start a document on the same printer, and that
    // push_back may move the jobs in memory. Jobs are removed only along with their printer, so
    // the index stays right.
    open->job = printer->jobs.size() - 1;
    // One count serves all printers, and a refused call uses up no number.
    jobId = nextJobId++;
    return ERROR_SUCCESS;
  }

  // The work of a call on the document open on `handle`: ERROR_INVALID_HANDLE for a bad handle,
  // ERROR_INVALID_PARAMETER when no document is open.
  template <typename Work>
  DWORD OnOpenJob(HANDLE handle, Work&& work) {
    const auto [open, printer] = Resolve(handle);
    if (printer == nullptr) {
      return ERROR_INVALID_HANDLE;
    }
    if (!open->job) {
      return ERROR_INVALID_PARAMETER;
    }
    // The references are good only for the length of the call, so `work` must not keep them. What
    // it returns becomes the result of the call.
    return work(printer->jobs[*open->job], *open);
  }
};

// --- The control interface ----------------------------------------------------------------------

Spooler::Spooler() : m_state(std::make_unique<State>()) {}
// Defined here rather than in the header because unique_ptr needs the complete State to delete it.
Spooler::~Spooler() = default;

// Made at the first call. The language makes sure that this happens once, even if several threads
// arrive together.
Spooler& Spooler::Get() {
  static Spooler spooler;
  return spooler;
}

void Spooler::Reset() {
  CallLock lock(m_mutex);
  // Printers, handles, faults, growths and the log go together. Handles from before are unknown
  // from here on, and new ones get other values.
  m_state = std::make_unique<State>();
}

void Spooler::AddPrinter(const std::u16string& name) {
  CallLock lock(m_mutex);
  if (m_state->FindPrinter(name) != nullptr) {
    return;  // already there, with its data
  }
  Printer printer;
  // A fresh serial even for a name used before, which is what cuts off the handles of a removed
  // printer.
  printer.serial = m_state->nextSerial++;
  printer.name = name;
  m_state->printers.emplace(name, std::move(printer));
}

void Spooler::RemovePrinter(const std::u16string& name) {
  CallLock lock(m_mutex);
  // Handles stay in the table and count as open until they are closed, but served calls on them
  // other than ClosePrinter give ERROR_INVALID_HANDLE. An unknown name changes nothing.
  m_state->printers.erase(name);
}

bool Spooler::HasPrinter(const std::u16string& name) const {
  CallLock lock(m_mutex);
  return m_state->FindPrinter(name) != nullptr;
}

std::vector<std::u16string> Spooler::PrinterNames() const {
  CallLock lock(m_mutex);
  std::vector<std::u16string> names;
  // The names come in the order of NameLess, not in the order of adding, each spelled as it was
  // first added.
  for (const auto& entry : m_state->printers) {
    names.push_back(entry.second.name);
  }
  return names;
}

void Spooler::SetGlobalDevMode(const std::u16string& printer, const Bytes& devMode) {
  CallLock lock(m_mutex);
  // RequirePrinter throws for an unknown printer, here and in the other setters; the readers
  // answer with an empty result instead.
  m_state->RequirePrinter(printer).globalDevMode = devMode;
}

void Spooler::SetUserDevMode(const std::u16string& printer, const Bytes& devMode) {
  CallLock lock(m_mutex);
  m_state->RequirePrinter(printer).userDevMode = devMode;
}

void Spooler::ClearUserDevMode(const std::u16string& printer) {
  CallLock lock(m_mutex);
  m_state->RequirePrinter(printer).userDevMode.reset();
}

std::optional<Bytes> Spooler::GlobalDevMode(const std::u16string& printer) const {
  CallLock lock(m_mutex);
  const Printer* found = m_state->FindPrinter(printer);
  // An empty result means either no such printer or no DEVMODE; HasPrinter tells the two apart.
  return found != nullptr ? found->globalDevMode : std::nullopt;
}

std::optional<Bytes> Spooler::UserDevMode(const std::u16string& printer) const {
  CallLock lock(m_mutex);
  const Printer* found = m_state->FindPrinter(printer);
  return found != nullptr ? found->userDevMode : std::nullopt;
}

void Spooler::SetRawPrinterInfo(const std::u16string& printer, DWORD level,
                                std::optional<Bytes> bytes) {
  CallLock lock(m_mutex);
  Printer& found = m_state->RequirePrinter(printer);
  // Without bytes the override ends and the built answer is served again. An override takes effect
  // only for a level that IsServedLevel accepts, since GetPrinter refuses the others first.
  if (bytes) {
    found.rawInfo[level] = std::move(*bytes);
  } else {
    found.rawInfo.erase(level);
  }
}

void Spooler::SetStatus(const std::u16string& printer, DWORD status) {
  CallLock lock(m_mutex);
  m_state->RequirePrinter(printer).status = status;
}

void Spooler::SetValue(const std::u16string& printer, const std::u16string& key,
                       const std::u16string& valueName, const RegistryValue& value) {
  CallLock lock(m_mutex);
  // Creates the key and the value if needed. Neither a handle's access nor the name length is
  // checked here, unlike in SetPrinterDataEx.
  m_state->RequirePrinter(printer).keys[key][valueName] = value;
}

void Spooler::RemoveValue(const std::u16string& printer, const std::u16string& key,
                          const std::u16string& valueName) {
  CallLock lock(m_mutex);
  auto& keys = m_state->RequirePrinter(printer).keys;
  // The key stays even when its last value goes, so EnumPrinterDataExW then reports no values
  // rather than ERROR_FILE_NOT_FOUND.
  if (const auto values = keys.find(key); values != keys.end()) {
    values->second.erase(valueName);
  }
}

std::optional<RegistryValue> Spooler::Value(const std::u16string& printer,
                                            const std::u16string& key,
                                            const std::u16string& valueName) const {
  CallLock lock(m_mutex);
  // Not a const pointer, because FindValue takes a Printer it could change. A const method can
  // still get one, as constness does not pass through the pointer to State.
  Printer* found = m_state->FindPrinter(printer);
  const RegistryValue* value =
      found != nullptr ? m_state->FindValue(*found, key, valueName) : nullptr;
  return value != nullptr ? std::optional<RegistryValue>(*value) : std::nullopt;
}

ValueMap Spooler::Values(const std::u16string& printer, const std::u16string& key) const {
  CallLock lock(m_mutex);
  const Printer* found = m_state->FindPrinter(printer);
  if (found == nullptr) {
    return {};
  }
  const auto values = found->keys.find(key);
  // A missing printer, a missing key and a key without values all give an empty map; Keys shows
  // whether the key exists.
  return values != found->keys.end() ? values->second : ValueMap{};
}

std::vector<std::u16string> Spooler::Keys(const std::u16string& printer) const {
  CallLock lock(m_mutex);
  std::vector<std::u16string> keys;
  if (const Printer* found = m_state->FindPrinter(printer)) {
    for (const auto& entry : found->keys) {
      keys.push_back(entry.first);
    }
  }
  return keys;
}

std::vector<Job> Spooler::Jobs(const std::u16string& printer) const {
  CallLock lock(m_mutex);
  const Printer* found = m_state->FindPrinter(printer);
  return found != nullptr ? found->jobs : std::vector<Job>{};
}

HANDLE Spooler::Open(const std::u16string& printer, ACCESS_MASK access) {
  CallLock lock(m_mutex);
  const Printer* found = m_state->FindPrinter(printer);
  // Gives a handle without a log entry and without asking the faults. For an unknown printer it
  // returns null and sets no last error.
  return found != nullptr ? m_state->AddHandle(*found, access) : nullptr;
}

bool Spooler::IsOpen(HANDLE handle) const {
  CallLock lock(m_mutex);
  // Says only that the handle has not been closed; its printer may be gone.
  return m_state->handles.count(handle) != 0;
}

size_t Spooler::OpenHandleCount() const {
  CallLock lock(m_mutex);
  return m_state->handles.size();
}

std::vector<HANDLE> Spooler::OpenHandles() const {
  CallLock lock(m_mutex);
  std::vector<HANDLE> handles;
  for (const auto& entry : m_state->handles) {
    handles.push_back(entry.first);
  }
  return handles;
}

ACCESS_MASK Spooler::Access(HANDLE handle) const {
  CallLock lock(m_mutex);
  const OpenHandle* open = m_state->FindHandle(handle);
  // An answer of 0 means that the handle is not open, since AddHandle never stores an access of 0.
  return open != nullptr ? open->access : 0;
}

void Spooler::DenyWrites(HANDLE handle) {
  CallLock lock(m_mutex);
  OpenHandle* open = m_state->FindHandle(handle);
  if (open == nullptr) {
    throw std::invalid_argument("DenyWrites: the handle is not open");
  }
  // Holds until the handle is closed; other handles on the same printer keep their rights.
  open->denyWrites = true;
}

void Spooler::Inject(const Fault& fault) {
  CallLock lock(m_mutex);
  m_state->faults.Add(fault);
}

void Spooler::FailNext(const std::string& function, DWORD error, int nth) {
  Fault fault;
  fault.function = function;
  fault.error = error;
  fault.nth = nth;
  // Inject takes the lock itself. With an nth of 2, the next matching call is let through by this
  // fault and the one after it fails.
  Inject(fault);
}

void Spooler::GrowValueAfterSizeQuery(const std::u16string& printer,
                                      const std::u16string& valueName, size_t extra) {
  CallLock lock(m_mutex);
  // Called only for its exception. The value name is not checked, so an entry for a value that
  // does not exist waits until there is one.
  m_state->RequirePrinter(printer);
  m_state->growths.push_back({printer, valueName, extra, 0});
}

void Spooler::ShrinkValueAfterSizeQuery(const std::u16string& printer,
                                        const std::u16string& valueName, size_t fewer) {
  CallLock lock(m_mutex);
  m_state->RequirePrinter(printer);
  // Taking off more bytes than the value has empties it; the amount is limited when the change is
  // made, not here.
  m_state->growths.push_back({printer, valueName, 0, fewer});
}

void Spooler::ClearFaults() {
  CallLock lock(m_mutex);
  m_state->faults.Clear();
  // Size changes already made stay; only those still waiting are dropped.
  m_state->growths.clear();
}

std::vector<Call> Spooler::Calls() const {
  CallLock lock(m_mutex);
  // A copy made under the lock, so calls served later do not change what the caller is looking at.
  return m_state->calls;
}

std::vector<Call> Spooler::Calls(const std::string& function) const {
  CallLock lock(m_mutex);
  std::vector<Call> matching;
  std::copy_if(m_state->calls.begin(), m_state->calls.end(), std::back_inserter(matching),
               [&](const Call& call) { return call.function == function; });
  return matching;
}

size_t Spooler::CountCalls(const std::string& function) const {
  CallLock lock(m_mutex);
  // Failed calls count too, also those answered by a fault, because an entry is logged whatever
  // the outcome.
  return static_cast<size_t>(
      std::count_if(m_state->calls.begin(), m_state->calls.end(),
                    [&](const Call& call) { return call.function == function; }));
}

void Spooler::ClearCalls() {
  CallLock lock(m_mutex);
  m_state->calls.clear();
}

// --- The served platform calls ------------------------------------------------------------------

BOOL Spooler::OpenPrinter(LPWSTR name, HANDLE* handle, PRINTER_DEFAULTSW* defaults) {
  CallLock lock(m_mutex);
  // The other served calls follow this pattern: make the entry, run the work through FaultOr,
  // finish with the entry and the error. The work gets `call` by reference here so that it can add
  // the new handle.
  Call call = NewCall("OpenPrinterW", nullptr, 0, TextOf(name));
  const DWORD error =
      m_state->FaultOr(call, [&] { return m_state->OpenPrinter(name, handle, defaults, call); });
  return m_state->FinishBool(std::move(call), error);
}

BOOL Spooler::ClosePrinter(HANDLE handle) {
  CallLock lock(m_mutex);
  Call call = NewCall("ClosePrinter", handle);
  const DWORD error = m_state->FaultOr(call, [&] { return m_state->ClosePrinter(handle); });
  return m_state->FinishBool(std::move(call), error);
}

BOOL Spooler::GetPrinter(HANDLE handle, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  CallLock lock(m_mutex);
  Call call = NewCall("GetPrinterW", handle, level, {}, size);
  const DWORD error = m_state->FaultOr(
      call, [&] { return m_state->GetPrinter(handle, level, buffer, size, needed); });
  return m_state->FinishBool(std::move(call), error);
}

BOOL Spooler::SetPrinter(HANDLE handle, DWORD level, LPBYTE info, DWORD command) {
  CallLock lock(m_mutex);
  Call call = NewCall("SetPrinterW", handle, level);
  const DWORD error =
      m_state->FaultOr(call, [&] { return m_state->SetPrinter(handle, level, info, command); });
  return m_state->FinishBool(std::move(call), error);
}

DWORD Spooler::GetPrinterDataEx(HANDLE handle, LPCWSTR key, LPCWSTR valueName, LPDWORD type,
                                LPBYTE data, DWORD size, LPDWORD needed) {
  CallLock lock(m_mutex);
  // The entry's name is the value name; the key is not logged, so a fault cannot tell apart values
  // of one name under different keys.
  Call call = NewCall("GetPrinterDataExW", handle, 0, TextOf(valueName), size);
  const DWORD status = m_state->FaultOr(call, [&] {
    return m_state->GetPrinterDataEx(handle, key, valueName, type, data, size, needed);
  });
  return m_state->FinishStatus(std::move(call), status);
}

DWORD Spooler::EnumPrinterDataEx(HANDLE handle, LPCWSTR key, LPBYTE buffer, DWORD size,
                                 LPDWORD needed, LPDWORD count) {
  CallLock lock(m_mutex);
  // Here the entry's name is the key, so a fault meant for one key has to give the key as its
  // name.
  Call call = NewCall("EnumPrinterDataExW", handle, 0, TextOf(key), size);
  const DWORD status = m_state->FaultOr(
      call, [&] { return m_state->EnumPrinterDataEx(handle, key, buffer, size, needed, count); });
  return m_state->FinishStatus(std::move(call), status);
}

DWORD Spooler::SetPrinterDataEx(HANDLE handle, LPCWSTR key, LPCWSTR valueName, DWORD type,
                                LPBYTE data, DWORD size) {
  CallLock lock(m_mutex);
  Call call = NewCall("SetPrinterDataExW", handle, 0, TextOf(valueName), size);
  const DWORD status = m_state->FaultOr(
      call, [&] { return m_state->SetPrinterDataEx(handle, key, valueName, type, data, size); });
  return m_state->FinishStatus(std::move(call), status);
}

DWORD Spooler::StartDocPrinter(HANDLE handle, DWORD level, LPBYTE docInfo) {
  CallLock lock(m_mutex);
  Call call = NewCall("StartDocPrinterW", handle, level);
  // Set only when a document is started. FinishWithLastError then returns it as the result of the
  // call, and returns 0 after a failure.
  DWORD jobId = 0;
  const DWORD error = m_state->FaultOr(
      call, [&] { return m_state->StartDocPrinter(handle, level, docInfo, jobId); });
  return m_state->FinishWithLastError(std::move(call), error, jobId);
}

BOOL Spooler::StartPagePrinter(HANDLE handle) {
  CallLock lock(m_mutex);
  Call call = NewCall("StartPagePrinter", handle);
  const DWORD error = m_state->FaultOr(call, [&] {
    // Starts and ends of pages are only counted; neither is checked against the other, so a test
    // has to compare the two counts.
    return m_state->OnOpenJob(handle, [](Job& job, OpenHandle&) {
      ++job.pagesStarted;
      return ERROR_SUCCESS;
    });
  });
  return m_state->FinishBool(std::move(call), error);
}

BOOL Spooler::EndPagePrinter(HANDLE handle) {
  CallLock lock(m_mutex);
  Call call = NewCall("EndPagePrinter", handle);
  const DWORD error = m_state->FaultOr(call, [&] {
    return m_state->OnOpenJob(handle, [](Job& job, OpenHandle&) {
      ++job.pagesEnded;
      return ERROR_SUCCESS;
    });
  });
  return m_state->FinishBool(std::move(call), error);
}

BOOL Spooler::EndDocPrinter(HANDLE handle) {
  CallLock lock(m_mutex);
  Call call = NewCall("EndDocPrinter", handle);
  const DWORD error = m_state->FaultOr(call, [&] {
    return m_state->OnOpenJob(handle, [](Job& job, OpenHandle& open) {
      // The job stays in the printer's list for Jobs to show. Clearing the handle's index lets it
      // start another document, and makes a second EndDocPrinter give ERROR_INVALID_PARAMETER.
      job.ended = true;
      open.job.reset();
      return ERROR_SUCCESS;
    });
  });
  return m_state->FinishBool(std::move(call), error);
}

BOOL Spooler::WritePrinter(HANDLE handle, LPVOID data, DWORD size, LPDWORD written) {
  CallLock lock(m_mutex);
  Call call = NewCall("WritePrinter", handle, 0, {}, size);
  const DWORD error = m_state->FaultOr(call, [&] {
    return m_state->OnOpenJob(handle, [&](Job& job, OpenHandle&) {
      if (data == nullptr && size > 0) {
        return ERROR_INVALID_PARAMETER;
      }
      const auto* bytes = static_cast<const uint8_t*>(data);
      // Successive writes are joined into one run of bytes, without a mark where each began. Null
      // data is let through only with a size of 0 and adds nothing.
      job.data.insert(job.data.end(), bytes, bytes + size);
      if (written != nullptr) {
        *written = size;
      }
      return ERROR_SUCCESS;
    });
  });
  return m_state->FinishBool(std::move(call), error);
}

bool Spooler::IsServingCall() {
  // Needs no lock, as the count belongs to the calling thread. It is also true inside the control
  // methods, since they hold a CallLock too.
  return t_servingDepth > 0;
}

}  // namespace korvane::sim

// --- The platform functions, served by the process's simulated spooler
// ----------------------------

using korvane::sim::Spooler;

// This and the functions below add no checks of their own; null pointers and bad handles reach the
// spooler, which logs the call and chooses the error.
BOOL OpenPrinterW(LPWSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault) {
  return Spooler::Get().OpenPrinter(pPrinterName, phPrinter, pDefault);
}

BOOL ClosePrinter(HANDLE hPrinter) {
  return Spooler::Get().ClosePrinter(hPrinter);
}

BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  return Spooler::Get().GetPrinter(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}

BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  return Spooler::Get().SetPrinter(hPrinter, Level, pPrinter, Command);
}

// Returns the error code itself, as do the other two printer-data functions; GetLastError tells
// nothing about them.
DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                        LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
  return Spooler::Get().GetPrinterDataEx(hPrinter, pKeyName, pValueName, pType, pData, nSize,
                                         pcbNeeded);
}

DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type,
                        LPBYTE pData, DWORD cbData) {
  return Spooler::Get().SetPrinterDataEx(hPrinter, pKeyName, pValueName, Type, pData, cbData);
}

// Returns the job number, or 0 with the last error set.
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  return Spooler::Get().StartDocPrinter(hPrinter, Level, pDocInfo);
}

BOOL StartPagePrinter(HANDLE hPrinter) {
  return Spooler::Get().StartPagePrinter(hPrinter);
}

BOOL EndPagePrinter(HANDLE hPrinter) {
  return Spooler::Get().EndPagePrinter(hPrinter);
}

BOOL EndDocPrinter(HANDLE hPrinter) {
  return Spooler::Get().EndDocPrinter(hPrinter);
}

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  return Spooler::Get().WritePrinter(hPrinter, pBuf, cbBuf, pcWritten);
}

DWORD EnumPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPBYTE pEnumValues, DWORD cbEnumValues,
                         LPDWORD pcbEnumValues, LPDWORD pnEnumValues) {
  return Spooler::Get().EnumPrinterDataEx(hPrinter, pKeyName, pEnumValues, cbEnumValues,
                                          pcbEnumValues, pnEnumValues);
}

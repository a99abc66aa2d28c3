/*
 * Keeps printers as registry export files in one folder, one printer to a file, and writes changed
 * ones back. Listing scans a file only as far as its first printer key, while loading parses all
 * of it into an image of the printer's data plus the file's layout with that data emptied. Saving
 * compares the new image with the loaded one, merges it into the layout and renames a finished
 * file over the old one. A save therefore needs a prior load, whose file version tells it whether
 * the file has changed on disk since. Failures return false and describe themselves in a
 * StoreProblem.
 */
#include "platform/sim/printer_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "platform/sim/file_descriptor.h"

namespace korvane::sim {
namespace {

constexpr uint32_t kRegBinary = REG_BINARY;

bool Fail(StoreProblem& problem, std::string message) {
  problem.line = 0;
  problem.message = std::move(message);
  return false;
}

std::string Quoted(std::u16string_view text) {
  return "\"" + MessageText(text) + "\"";
}

// Reads errno at the moment of the call, so it belongs directly after the system call that failed.
std::string ErrnoText() {
  return std::generic_category().message(errno);
}

// Removes the temporary file unless the save went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : m_path(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    // An early return after the file was created leaves m_kept false, and the half-written file
    // goes with it.
    if (!m_kept) {
      ::unlink(m_path.c_str());
    }
  }
  const std::filesystem::path& Path() const { return m_path; }
  void Keep() { m_kept = true; }

 private:
  std::filesystem::path m_path;
  bool m_kept = false;
};

// The system may take fewer bytes than asked: of 10 bytes it may take 4, and the next call then
// offers the 6 from offset 4. Empty input succeeds without a call.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Zero counts as failure too, since a write that makes no progress would keep the loop going
    // forever.
    if (written <= 0) {
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

// Whole mebibytes are shortened, others are spelled out: 2097152 gives "2 MiB", 1500000 gives
// "1500000 bytes".
std::string LimitText(uintmax_t limit) {
  return limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                 : std::to_string(limit) + " bytes";
}

// ".NAME.tmp-": the names of the temporary files that writes of `file` make beside it.
std::string TemporaryPrefix(const std::filesystem::path& file) {
  // For office.reg this gives ".office.reg.tmp-". The finished name's extension starts with
  // ".tmp-" and not ".reg", so List passes over such files.
  return "." + file.filename().string() + ".tmp-";
}

// Takes what identifies the file's present content: device and inode change when another file is
// renamed into place, size and times when it is edited where it is.
bool VersionOf(const std::filesystem::path& file, FileVersion& version, StoreProblem& problem) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    return Fail(problem, "cannot read: " + ErrnoText());
  }
  version.device = status.st_dev;
  version.inode = status.st_ino;
  version.size = static_cast<uintmax_t>(status.st_size);
  // Widened to 64 bits before the multiplication; 2 s and 5 ns become 2000000005.
  version.modified = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
  version.changed = int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
  return true;
}

// Feeds the file to `visit` through a line scanner, a piece at a time, until it stops.
bool ScanFile(const std::filesystem::path& file, const RegLineScanner::Visitor& visit,
              StoreProblem& problem) {
  problem.file = file;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    return Fail(problem, "cannot read the file");
  }
  constexpr size_t kPiece = 256 * 1024;
  std::vector<uint8_t> piece(kPiece);
  // One scanner serves all pieces, because a line may begin in one piece and end in the next.
  RegLineScanner scanner;
  RegFileError error;
  uintmax_t total = 0;
  while (!scanner.Stopped()) {
    // A short last piece sets the stream's fail bit as well as its end bit, so the byte count is
    // taken from gcount and only bad() is treated as an error.
    stream.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const size_t got = static_cast<size_t>(stream.gcount());
    if (stream.bad()) {
      return Fail(problem, "cannot read the file");
    }
    // Past the size the store reads, the file could not be opened anyway: the scan ends there
    // rather than keep a line of any length.
    total += got;
    if (total > kMaximumPrinterFileSize) {
      return Fail(problem, "too large for a printer's registry export (the store reads at most " +
                               LimitText(kMaximumPrinterFileSize) + ")");
    }
    // A file of exactly 256 KiB shows its end only on the second read, which then feeds zero bytes
    // with the end flag set.
    const bool end = stream.eof();
    if (!scanner.Feed(piece.data(), got, end, visit, error)) {
      problem.line = error.line;
      problem.message = error.message;
      return false;
    }
    if (end) {
      break;
    }
  }
  // True means only that no error occurred; whether the visitor found what it wanted is for the
  // caller to check.
  return true;
}

// The printer that the file's first printer key names, read without the file's values.
bool ReadPrinterName(const std::filesystem::path& file, std::u16string& name,
                     StoreProblem& problem) {
  name.clear();
  // An empty line announces the key itself, before its values. Returning true stops the scan, so
  // the rest of a large file is not read.
  const auto firstPrinter = [&](std::u16string_view key, std::u16string_view line) {
    if (line.empty()) {
      name = PrinterOfPath(key);
    }
    return !name.empty();
  };
  if (!ScanFile(file, firstPrinter, problem)) {
    return false;
  }
  if (name.empty()) {
    return Fail(problem, "holds no printer: no key [" + MessageText(kPrintersKeyPath) + "\\NAME]");
  }
  return true;
}

// The default printer that a value line of the default printer's key names, or nothing.
std::optional<std::u16string> DefaultPrinterOfLine(std::u16string_view line) {
  // Wraps the single line in a minimal export file, so that the ordinary parser deals with its
  // quoting and escapes.
  std::u16string text = u"Windows Registry Editor Version 5.00\r\n[";
  text += kDefaultPrinterKeyPath;
  text += u"]\r\n";
  text += line;
  // The byte order mark of little-endian UTF-16; the units follow low byte first, so 'A' becomes
  // 41 00.
  std::vector<uint8_t> bytes = {0xFF, 0xFE};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  RegFile file;
  RegFileError error;
  // A line that does not parse counts as naming no default printer, not as an error.
  return RegFile::Parse(bytes, file, error) ? DefaultPrinterOf(file) : std::nullopt;
}

// The data of the printer's own values, which a save takes from the printer image instead.
void DropPrinterData(RegFile& file, std::u16string_view printer) {
  // Only the data is emptied. Sections, value names and comments stay, because WritePrinter takes
  // the order and the comments of the next file from them.
  for (RegFileKey& key : file.Keys()) {
    const KeyRole role = RoleOf(key.path, printer);
    for (RegFileValue& value : key.values) {
      // Everything in a subkey belongs to the printer, but in its main key and in the per-user key
      // only the one DEVMODE value does. The other values there keep their data, as WritePrinter
      // copies them through unchanged.
      const bool own =
          role.kind == KeyRole::kPrinterSubkey ||
          (role.kind == KeyRole::kPrinter && SameRegistryName(value.name, kDefaultDevModeName)) ||
          (role.kind == KeyRole::kDevModePerUser && SameRegistryName(value.name, printer));
      if (own) {
        value.data = {};
      }
    }
  }
}
}  // namespace

// Gives "office.reg:12: message", or "office.reg: message" when the line is 0.
std::string StoreProblem::ToString() const {
  std::string text = file.string();
  if (line != 0) {
    text += ":" + std::to_string(line);
  }
  return text + ": " + message;
}

// The name is compared exactly, so a change of its case alone makes SavePrinter write the file.
bool PrinterImage::operator==(const PrinterImage& other) const {
  return name == other.name && globalDevMode == other.globalDevMode &&
         userDevMode == other.userDevMode && keys == other.keys;
}

PrinterImage PrinterImage::Capture(const Spooler& spooler, const std::u16string& name) {
  PrinterImage image;
  image.name = name;
  image.globalDevMode = spooler.GlobalDevMode(name);
  image.userDevMode = spooler.UserDevMode(name);
  for (const std::u16string& key : spooler.Keys(name)) {
    ValueMap values = spooler.Values(name, key);
    // Keys without values are left out, as ReadPrinter makes keys only from values; otherwise an
    // empty key would make a captured image differ from the loaded one.
    if (!values.empty()) {
      image.keys.emplace(key, std::move(values));
    }
  }
  return image;
}

void PrinterImage::Install(Spooler& spooler) const {
  // An existing printer is removed first, so that values the image does not have do not survive in
  // the spooler.
  if (spooler.HasPrinter(name)) {
    spooler.RemovePrinter(name);
  }
  spooler.AddPrinter(name);
  if (globalDevMode) {
    spooler.SetGlobalDevMode(name, *globalDevMode);
  }
  if (userDevMode) {
    spooler.SetUserDevMode(name, *userDevMode);
  }
  for (const auto& [key, values] : keys) {
    for (const auto& [valueName, value] : values) {
      spooler.SetValue(name, key, valueName, value);
    }
  }
}

bool ReadPrinter(const RegFile& file, PrinterImage& printer, StoreProblem& problem) {
  PrinterDescription description;
  std::string error;
  if (!DescribePrinter(file, description, error)) {
    return Fail(problem, std::move(error));
  }
  // Built apart and moved out at the end, so `printer` is untouched when the description fails.
  PrinterImage image;
  image.name = std::move(description.name);
  image.globalDevMode = std::move(description.globalDevMode);
  image.userDevMode = std::move(description.userDevMode);
  for (PrinterDataValue& entry : description.data) {
    image.keys[entry.key][entry.value.name] =
        RegistryValue{entry.value.type, std::move(entry.value.data)};
  }
  printer = std::move(image);
  return true;
}

// Walks the old sections in order, puts the image's data into those of the printer and copies
// foreign ones as they are, then adds sections for what the file had no place for. The data of the
// printer's own values in `file` is never used, which is why it may have been emptied.
RegFile WritePrinter(const RegFile& file, const PrinterImage& printer) {
  RegFile out = file;
  std::vector<RegFileKey>& keys = out.Keys();
  keys.clear();
  // True from the start when the image has no such DEVMODE: the sections below then remove the
  // value and none is added at the end.
  bool wroteGlobal = !printer.globalDevMode;
  bool wroteUser = !printer.userDevMode;
  std::map<std::u16string, size_t, NameLess> subkeySections;  // subkey -> its index in `keys`
  // Where new printer sections go: just past the last section of the printer's key or subkeys, or
  // at the front if there is none.
  size_t afterPrinterKeys = 0;

  // Drops the values named `name` and puts `data` where the first of them was (or at the end).
  const auto replace = [](RegFileKey& key, std::u16string_view name, const Bytes* data,
                          const char16_t* newName) {
    auto& values = key.values;
    auto first = std::find_if(values.begin(), values.end(), [&](const RegFileValue& v) {
      return SameRegistryName(v.name, name);
    });
    // Name and comments are copied out before the erase, which invalidates `first`. The file's
    // spelling of the name wins over newName.
    const std::u16string keptName = first != values.end() ? first->name : std::u16string(newName);
    std::vector<std::u16string> comments;
    if (first != values.end()) {
      comments = first->comments;
    }
    // Erasing removes nothing before this index, so it stays right: [a, X, b, X] has index 1,
    // shrinks to [a, b] and becomes [a, X, b]. With no match it is the size, which appends.
    const size_t at = static_cast<size_t>(first - values.begin());
    std::erase_if(values, [&](const RegFileValue& v) { return SameRegistryName(v.name, name); });
    // Null data means that the value goes away; its comments then move to the front of the
    // section's own.
    if (data != nullptr) {
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(std::min(at, values.size())),
                    RegFileValue{keptName, kRegBinary, *data, std::move(comments)});
    } else if (!comments.empty()) {
      key.comments.insert(key.comments.begin(), comments.begin(), comments.end());
    }
  };

  for (const RegFileKey& original : file.Keys()) {
    const KeyRole role = RoleOf(original.path, printer.name);
    RegFileKey key = original;
    switch (role.kind) {
      case KeyRole::kPrinter:
        // Only the first section of the printer's key receives the data; a repeated one is passed
        // null and loses its copy. The optional is dereferenced only while wroteGlobal is false,
        // which implies that it holds a value.
        replace(key, kDefaultDevModeName, wroteGlobal ? nullptr : &*printer.globalDevMode,
                kDefaultDevModeName);
        wroteGlobal = true;
        break;
      case KeyRole::kDevModePerUser:
        // Values in this key are named after printers, so those of other printers stay untouched.
        replace(key, printer.name, wroteUser ? nullptr : &*printer.userDevMode,
                printer.name.c_str());
        wroteUser = true;
        break;
      case KeyRole::kPrinterSubkey: {
        // Records the index this section will have once it is pushed at the end of the pass; a
        // repeated section uses it to find the first.
        const auto [section, first] = subkeySections.emplace(role.subkey, keys.size());
        if (!first) {
          // A repeated section: its values went into the first one, and so do its comments.
          std::vector<std::u16string>& comments = keys[section->second].comments;
          for (const RegFileValue& value : original.values) {
            comments.insert(comments.end(), value.comments.begin(), value.comments.end());
          }
          comments.insert(comments.end(), original.comments.begin(), original.comments.end());
          // Continues the loop over the sections, so the repeated one is not pushed.
          continue;
        }
        // A subkey that the image no longer has keeps its section, without values.
        key.values.clear();
        const auto found = printer.keys.find(role.subkey);
        if (found != printer.keys.end()) {
          // Names already output, compared as the registry compares them. The file's order comes
          // first and new values follow: a file with b, a and an image with a, b, c give b, a, c.
          std::set<std::u16string, NameLess> written;
          for (const RegFileValue& value : original.values) {
            const auto it = found->second.find(value.name);
            if (it != found->second.end() && written.insert(it->first).second) {
              key.values.push_back(
                  RegFileValue{it->first, it->second.type, it->second.data, value.comments});
            } else {
              // A value the printer no longer has, or one given twice: its comments stay.
              key.comments.insert(key.comments.end(), value.comments.begin(), value.comments.end());
            }
          }
          for (const auto& [name, value] : found->second) {
            if (written.insert(name).second) {
              key.values.push_back(RegFileValue{name, value.type, value.data});
            }
          }
        }
        break;
      }
      case KeyRole::kForeign:
        break;
    }
    keys.push_back(std::move(key));
    // Moves the insertion point past this section; foreign and per-user sections leave it where it
    // is.
    if (role.kind == KeyRole::kPrinter || role.kind == KeyRole::kPrinterSubkey) {
      afterPrinterKeys = keys.size();
    }
  }

  std::vector<RegFileKey> added;
  // Still false only when the file had no section for the printer's key.
  if (!wroteGlobal) {
    added.push_back(
        RegFileKey{PrinterKeyPath(printer.name),
                   {RegFileValue{kDefaultDevModeName, kRegBinary, *printer.globalDevMode}}});
  }
  for (const auto& [subkey, values] : printer.keys) {
    // Subkeys that had a section were filled in above; a second one here would repeat the key.
    if (subkeySections.count(subkey) != 0) {
      continue;
    }
    RegFileKey key{PrinterKeyPath(printer.name) + u"\\" + subkey, {}};
    for (const auto& [name, value] : values) {
      key.values.push_back(RegFileValue{name, value.type, value.data});
    }
    added.push_back(std::move(key));
  }
  keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(afterPrinterKeys), added.begin(),
              added.end());
  if (!wroteUser) {
    keys.push_back(RegFileKey{kDevModePerUserKeyPath,
                              {RegFileValue{printer.name, kRegBinary, *printer.userDevMode}}});
  }
  return out;
}

// The size is checked before the buffer is allocated. A file of exactly `limit` bytes is accepted,
// and an empty one succeeds with no bytes.
bool ReadFileBytes(const std::filesystem::path& file, std::vector<uint8_t>& bytes,
                   StoreProblem& problem, uintmax_t limit) {
  problem.file = file;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    return Fail(problem, "cannot read: " + error.message());
  }
  if (size > limit) {
    return Fail(problem, "too large for a printer's registry export (" + std::to_string(size) +
                             " bytes; the store reads at most " + LimitText(limit) + ")");
  }
  std::ifstream stream(file, std::ios::binary);
  bytes.assign(static_cast<size_t>(size), 0);
  // A file that has shrunk since its size was asked fails here, as the read comes up short.
  if (!stream || !stream.read(reinterpret_cast<char*>(bytes.data()),
                              static_cast<std::streamsize>(bytes.size()))) {
    return Fail(problem, "cannot read the file");
  }
  // The file may have grown since its size was asked; a store file is never appended to, so
  // more bytes mean another writer and the read is not trusted.
  if (stream.peek() != std::ifstream::traits_type::eof()) {
    return Fail(problem, "changed while it was read");
  }
  return true;
}

// Writes a temporary file beside the target, syncs and closes it, then renames it over the target.
// Until the rename the old file is untouched, and a reader finds either the old content or the
// whole new one.
bool WriteFileAtomically(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                         StoreProblem& problem) {
  problem.file = file;
  // A bare file name has an empty parent path, which would not open as a folder. The temporary
  // must share the target's folder because rename does not cross file systems.
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  struct stat status {};
  const bool existed = ::stat(file.c_str(), &status) == 0;

  // The process id separates processes and the counter separates saves within one, as in
  // ".office.reg.tmp-4711-0".
  static std::atomic<unsigned> counter{0};
  const std::string stem = TemporaryPrefix(file) + std::to_string(::getpid());
  int fd = -1;
  std::filesystem::path temporaryPath;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporaryPath = folder / (stem + "-" + std::to_string(counter++));
    // O_EXCL refuses a name that already exists, and the loop then tries the next number. Any
    // other error would only repeat, so it ends the loop.
    fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return Fail(problem, "cannot create a temporary file beside it: " + ErrnoText());
  }
  FileDescriptor descriptor(fd);
  TemporaryFile temporary(temporaryPath);
  if (existed) {
    // The new file takes the old one's place: it keeps who owns it and who may read it.
    struct stat created {};
    if (::fstat(fd, &created) != 0) {
      return Fail(problem,
                  "cannot write " + temporaryPath.filename().string() + ": " + ErrnoText());
    }
    // Ownership is changed only where it differs, since fchown generally needs privileges that a
    // user saving their own file lacks.
    if ((created.st_uid != status.st_uid || created.st_gid != status.st_gid) &&
        ::fchown(fd, status.st_uid, status.st_gid) != 0) {
      return Fail(problem, "cannot keep the file's owner " + std::to_string(status.st_uid) + ":" +
                               std::to_string(status.st_gid) + " (" + ErrnoText() +
                               "); not replaced");
    }
    // Comes after fchown, which can clear the set-user-ID and set-group-ID bits. The mask keeps
    // the permission bits and drops the file type.
    if (::fchmod(fd, status.st_mode & 07777) != 0) {
      return Fail(problem, "cannot keep the file's mode (" + ErrnoText() + "); not replaced");
    }
  }
  // The data has to be on disk before the rename, or a crash could leave the file's name on
  // incomplete content.
  if (!WriteAll(descriptor.Get(), bytes) || ::fsync(descriptor.Get()) != 0) {
    return Fail(problem, "cannot write " + temporaryPath.filename().string() + ": " + ErrnoText());
  }
  // Closed before the rename, so that an error reported only at close still leaves the old file in
  // place.
  if (!descriptor.Close()) {
    return Fail(problem, "cannot write " + temporaryPath.filename().string() + ": " + ErrnoText());
  }
  if (::rename(temporaryPath.c_str(), file.c_str()) != 0) {
    return Fail(problem, "cannot replace the file: " + ErrnoText());
  }
  temporary.Keep();
  // The rename lasts only once the folder's entry is on disk as well.
  FileDescriptor folderDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The file is already replaced here, so a folder that cannot be opened does not make the save
  // fail.
  if (folderDescriptor.Get() >= 0) {
    ::fsync(folderDescriptor.Get());
  }
  return true;
}

// Clears what processes left behind when they ended before their cleanup ran. Errors are ignored,
// as a leftover does not stop a save.
void RemoveStaleTemporaries(const std::filesystem::path& file) {
  const std::string prefix = TemporaryPrefix(file);
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    // ".NAME.tmp-PID-N": the process that wrote it.
    const size_t digits = name.find('-', prefix.size());
    // From ".office.reg.tmp-4711-0" this takes "4711"; without a second dash the count is still
    // huge and the rest of the name is taken.
    const std::string pid = name.substr(prefix.size(), digits - prefix.size());
    // At most nine digits keep the number within a 32-bit pid_t, and stol cannot throw on it.
    if (pid.empty() || pid.size() > 9 ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Signal 0 only asks whether the process exists. Just ESRCH proves that it is gone; a refusal
    // for lack of permission means it is alive, and its file stays.
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) {
      ::unlink(it->path().c_str());
    }
  }
}

PrinterStore::PrinterStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

// Returns false only when the folder cannot be listed, and that problem is then the last one,
// which Find relies on. Files that cannot be read are reported and left out, and the result is
// still true. Problems are appended to what the caller passed.
bool PrinterStore::List(std::vector<StoreEntry>& printers,
                        std::vector<StoreProblem>& problems) const {
  printers.clear();
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    std::error_code statusError;
    if (extension == ".reg" && it->is_regular_file(statusError)) {
      files.push_back(it->path());
    }
  }
  if (error) {
    problems.push_back({m_folder, 0, "cannot list the printer store: " + error.message()});
    return false;
  }
  // Directory order is unspecified; sorting settles which file wins when two name the same
  // printer: a.reg before b.reg.
  std::sort(files.begin(), files.end());

  for (const std::filesystem::path& file : files) {
    StoreEntry entry{file, {}};
    StoreProblem problem;
    if (!ReadPrinterName(file, entry.printer, problem)) {
      problems.push_back(problem);
      continue;
    }
    const auto earlier = std::find_if(printers.begin(), printers.end(), [&](const StoreEntry& e) {
      return SameRegistryName(e.printer, entry.printer);
    });
    if (earlier != printers.end()) {
      problems.push_back({file, 0,
                          "printer " + Quoted(entry.printer) + " is already given by " +
                              earlier->file.string() + "; this file is left out"});
      continue;
    }
    printers.push_back(std::move(entry));
  }
  return true;
}

bool PrinterStore::Find(const std::u16string& printer, std::filesystem::path& file,
                        StoreProblem& problem) const {
  std::vector<StoreEntry> printers;
  std::vector<StoreProblem> problems;
  if (!List(printers, problems)) {
    problem = problems.back();
    return false;
  }
  for (const StoreEntry& entry : printers) {
    if (SameRegistryName(entry.printer, printer)) {
      file = entry.file;
      return true;
    }
  }
  problem.file = m_folder;
  return Fail(problem, "no such printer");
}

// The first listed file that names a default printer decides. If the store does not hold that
// printer the answer is nothing, and later files are not asked.
std::optional<std::u16string> PrinterStore::DefaultPrinter() const {
  std::vector<StoreEntry> printers;
  std::vector<StoreProblem> problems;
  if (!List(printers, problems)) {
    return std::nullopt;
  }
  for (const StoreEntry& entry : printers) {
    std::optional<std::u16string> named;
    const auto device = [&](std::u16string_view key, std::u16string_view line) {
      if (!line.empty() && SameRegistryName(key, kDefaultPrinterKeyPath)) {
        named = DefaultPrinterOfLine(line);
      }
      return named.has_value();
    };
    StoreProblem problem;
    if (!ScanFile(entry.file, device, problem) || !named) {
      continue;
    }
    for (const StoreEntry& listed : printers) {
      if (SameRegistryName(listed.printer, *named)) {
        // Returns the spelling of the printer's own file, not that of the default printer value.
        return listed.printer;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool LoadPrinter(const std::filesystem::path& file, LoadedPrinter& loaded, StoreProblem& problem,
                 uintmax_t limit) {
  problem.file = file;
  LoadedPrinter out;
  out.file = file;
  // Taken before the content is read, so a change made during the read shows up as a different
  // version when saving.
  if (!VersionOf(file, out.version, problem)) {
    return false;
  }
  {
    // The inner scope frees the raw bytes before the image is built.
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(file, bytes, problem, limit)) {
      return false;
    }
    RegFileError parseError;
    if (!RegFile::Parse(bytes, out.parsed, parseError)) {
      problem.line = parseError.line;
      problem.message = parseError.message;
      return false;
    }
  }
  if (!ReadPrinter(out.parsed, out.image, problem)) {
    problem.file = file;
    return false;
  }
  // Must follow ReadPrinter, which takes the data from the parsed file; from here on the image
  // alone holds it.
  DropPrinterData(out.parsed, out.image.name);
  loaded = std::move(out);
  return true;
}

bool CheckReplaceable(const std::filesystem::path& file, StoreProblem& problem) {
  problem.file = file;
  std::error_code error;
  if (std::filesystem::is_symlink(file, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(file, error);
    return Fail(problem, "is a symbolic link (to " + target.string() +
                             "); a save would put a plain file in its place and leave the "
                             "linked file as it was, so the printer is not changed");
  }
  // A save replaces the file by renaming a new one over it, which its mode does not prevent:
  // a file that no one may write to was made read-only on purpose, and is left so.
  struct stat status {};
  // Tests the write bits of owner, group and others together: 0444 leaves 0 and is refused, 0644
  // leaves 0200 and passes. A file that does not exist passes too.
  if (::stat(file.c_str(), &status) == 0 && (status.st_mode & 0222) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return Fail(problem, std::string("is read-only (mode ") + mode +
                             "), so the printer is not changed; make the file writable to "
                             "change it");
  }
  return true;
}

// Nothing on disk changes until the checks have passed, and `loaded` changes only after the file
// has been replaced.
bool SavePrinter(LoadedPrinter& loaded, const PrinterImage& now, StoreProblem& problem,
                 uintmax_t limit) {
  problem.file = loaded.file;
  // Comes before the checks, so an unchanged printer in a read-only file is no error.
  if (now == loaded.image) {
    return true;
  }
  if (!CheckReplaceable(loaded.file, problem)) {
    return false;
  }
  RegFile updated = WritePrinter(loaded.parsed, now);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!updated.Serialize(bytes, error)) {
    return Fail(problem, "cannot save printer " + Quoted(now.name) + ": " + error);
  }
  // A larger file would be refused by the next load under the same limit.
  if (bytes.size() > limit) {
    return Fail(problem, "not saved: the file would be " + std::to_string(bytes.size()) +
                             " bytes, more than the " + LimitText(limit) +
                             " the store reads; the changes to " + Quoted(now.name) +
                             " are not kept");
  }
  FileVersion onDisk;
  StoreProblem versionProblem;
  // A file that has vanished counts as changed. The separate problem object keeps the stat error
  // out of the caller's message.
  if (!VersionOf(loaded.file, onDisk, versionProblem) || !(onDisk == loaded.version)) {
    return Fail(problem, "changed on disk since it was read; not overwritten (the changes to " +
                             Quoted(now.name) + " are lost)");
  }
  RemoveStaleTemporaries(loaded.file);
  if (!WriteFileAtomically(loaded.file, bytes, problem)) {
    return false;
  }
  bytes = {};
  // Brings `loaded` back to the state LoadPrinter leaves, ready for another save.
  DropPrinterData(updated, now.name);
  loaded.parsed = std::move(updated);
  loaded.image = now;
  StoreProblem ignored;
  // The rename gave the file a new inode and new times; without this the next save would take its
  // own write for someone else's change.
  VersionOf(loaded.file, loaded.version, ignored);
  return true;
}

}  // namespace korvane::sim

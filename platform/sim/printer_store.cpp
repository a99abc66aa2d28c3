#include "platform/sim/printer_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

namespace korvane::sim {
namespace {

constexpr uint32_t kRegBinary = REG_BINARY;
// A store file is a few kilobytes; anything past this is not a printer's export.
constexpr uintmax_t kMaximumFileSize = 64u << 20;

bool Fail(StoreProblem& problem, std::string message) {
  problem.line = 0;
  problem.message = std::move(message);
  return false;
}

std::string Quoted(std::u16string_view text) {
  return "\"" + MessageText(text) + "\"";
}

std::string ErrnoText() {
  return std::generic_category().message(errno);
}

// Closes the descriptor it owns.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  int Get() const { return m_fd; }
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

// Removes the temporary file unless the save went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : m_path(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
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

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string StoreProblem::ToString() const {
  std::string text = file.string();
  if (line != 0) {
    text += ":" + std::to_string(line);
  }
  return text + ": " + message;
}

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
    if (!values.empty()) {
      image.keys.emplace(key, std::move(values));
    }
  }
  return image;
}

void PrinterImage::Install(Spooler& spooler) const {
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

RegFile WritePrinter(const RegFile& file, const PrinterImage& printer) {
  RegFile out = file;
  std::vector<RegFileKey>& keys = out.Keys();
  keys.clear();
  bool wroteGlobal = !printer.globalDevMode;
  bool wroteUser = !printer.userDevMode;
  std::set<std::u16string, NameLess> writtenSubkeys;
  size_t afterPrinterKeys = 0;

  // Drops the values named `name` and puts `data` where the first of them was (or at the end).
  const auto replace = [](RegFileKey& key, std::u16string_view name, const Bytes* data,
                          const char16_t* newName) {
    auto& values = key.values;
    auto first = std::find_if(values.begin(), values.end(), [&](const RegFileValue& v) {
      return SameRegistryName(v.name, name);
    });
    const std::u16string keptName = first != values.end() ? first->name : std::u16string(newName);
    const size_t at = static_cast<size_t>(first - values.begin());
    std::erase_if(values, [&](const RegFileValue& v) { return SameRegistryName(v.name, name); });
    if (data != nullptr) {
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(std::min(at, values.size())),
                    RegFileValue{keptName, kRegBinary, *data});
    }
  };

  for (const RegFileKey& original : file.Keys()) {
    const KeyRole role = RoleOf(original.path, printer.name);
    RegFileKey key = original;
    switch (role.kind) {
      case KeyRole::kPrinter:
        replace(key, kDefaultDevModeName, wroteGlobal ? nullptr : &*printer.globalDevMode,
                kDefaultDevModeName);
        wroteGlobal = true;
        break;
      case KeyRole::kDevModePerUser:
        replace(key, printer.name, wroteUser ? nullptr : &*printer.userDevMode,
                printer.name.c_str());
        wroteUser = true;
        break;
      case KeyRole::kPrinterSubkey: {
        if (!writtenSubkeys.insert(role.subkey).second) {
          continue;  // a repeated section: its values went into the first one
        }
        key.values.clear();
        const auto found = printer.keys.find(role.subkey);
        if (found != printer.keys.end()) {
          std::set<std::u16string, NameLess> written;
          for (const RegFileValue& value : original.values) {
            const auto it = found->second.find(value.name);
            if (it != found->second.end() && written.insert(it->first).second) {
              key.values.push_back(RegFileValue{it->first, it->second.type, it->second.data});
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
    if (role.kind == KeyRole::kPrinter || role.kind == KeyRole::kPrinterSubkey) {
      afterPrinterKeys = keys.size();
    }
  }

  std::vector<RegFileKey> added;
  if (!wroteGlobal) {
    added.push_back(
        RegFileKey{PrinterKeyPath(printer.name),
                   {RegFileValue{kDefaultDevModeName, kRegBinary, *printer.globalDevMode}}});
  }
  for (const auto& [subkey, values] : printer.keys) {
    if (writtenSubkeys.count(subkey) != 0) {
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

bool ReadFileBytes(const std::filesystem::path& file, std::vector<uint8_t>& bytes,
                   StoreProblem& problem) {
  problem.file = file;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    return Fail(problem, "cannot read: " + error.message());
  }
  if (size > kMaximumFileSize) {
    return Fail(problem, "too large for a printer's registry export");
  }
  std::ifstream stream(file, std::ios::binary);
  bytes.assign(static_cast<size_t>(size), 0);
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

bool WriteFileAtomically(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                         StoreProblem& problem) {
  problem.file = file;
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  mode_t mode = 0644;
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0) {
    mode = status.st_mode & 0777;
  }

  static unsigned counter = 0;
  const std::string stem = "." + file.filename().string() + ".tmp-" + std::to_string(::getpid());
  int fd = -1;
  std::filesystem::path temporaryPath;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporaryPath = folder / (stem + "-" + std::to_string(counter++));
    fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return Fail(problem, "cannot create a temporary file beside it: " + ErrnoText());
  }
  FileDescriptor descriptor(fd);
  TemporaryFile temporary(temporaryPath);
  if (!WriteAll(descriptor.Get(), bytes) || ::fsync(descriptor.Get()) != 0) {
    return Fail(problem, "cannot write " + temporaryPath.filename().string() + ": " + ErrnoText());
  }
  if (!descriptor.Close()) {
    return Fail(problem, "cannot write " + temporaryPath.filename().string() + ": " + ErrnoText());
  }
  if (::rename(temporaryPath.c_str(), file.c_str()) != 0) {
    return Fail(problem, "cannot replace the file: " + ErrnoText());
  }
  temporary.Keep();
  // The rename lasts only once the folder's entry is on disk as well.
  FileDescriptor folderDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderDescriptor.Get() >= 0) {
    ::fsync(folderDescriptor.Get());
  }
  return true;
}

PrinterStore::PrinterStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

bool PrinterStore::Load(Spooler& spooler, std::vector<StoreProblem>& problems) {
  m_entries.clear();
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
  std::sort(files.begin(), files.end());

  for (const std::filesystem::path& file : files) {
    Entry entry;
    entry.file = file;
    StoreProblem problem;
    problem.file = file;
    RegFileError parseError;
    if (!ReadFileBytes(file, entry.bytes, problem)) {
      problems.push_back(problem);
      continue;
    }
    if (!RegFile::Parse(entry.bytes, entry.parsed, parseError)) {
      problems.push_back({file, parseError.line, parseError.message});
      continue;
    }
    if (!ReadPrinter(entry.parsed, entry.image, problem)) {
      problem.file = file;
      problems.push_back(problem);
      continue;
    }
    if (const Entry* earlier = Find(entry.image.name)) {
      problems.push_back({file, 0,
                          "printer " + Quoted(entry.image.name) + " is already given by " +
                              earlier->file.string() + "; this file is left out"});
      continue;
    }
    entry.image.Install(spooler);
    // What the spooler holds is what later saves compare against.
    entry.image = PrinterImage::Capture(spooler, entry.image.name);
    m_entries.push_back(std::move(entry));
  }
  return true;
}

std::vector<std::u16string> PrinterStore::Printers() const {
  std::vector<std::u16string> names;
  for (const Entry& entry : m_entries) {
    names.push_back(entry.image.name);
  }
  return names;
}

std::optional<std::u16string> PrinterStore::DefaultPrinter() const {
  for (const Entry& entry : m_entries) {
    if (const std::optional<std::u16string> named = DefaultPrinterOf(entry.parsed)) {
      const auto loaded = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& other) {
        return SameRegistryName(other.image.name, *named);
      });
      return loaded != m_entries.end() ? std::optional<std::u16string>(loaded->image.name)
                                       : std::nullopt;
    }
  }
  return std::nullopt;
}

PrinterStore::Entry* PrinterStore::Find(const std::u16string& printer) {
  const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
    return SameRegistryName(entry.image.name, printer);
  });
  return found != m_entries.end() ? &*found : nullptr;
}

bool PrinterStore::Save(const Spooler& spooler, const std::u16string& printer,
                        StoreProblem& problem) {
  Entry* entry = Find(printer);
  if (entry == nullptr) {
    problem.file = m_folder;
    return Fail(problem, "printer " + Quoted(printer) + " was not loaded from the store");
  }
  problem.file = entry->file;
  if (!spooler.HasPrinter(entry->image.name)) {
    return Fail(problem, "printer " + Quoted(printer) + " is no longer in the spooler");
  }
  PrinterImage now = PrinterImage::Capture(spooler, entry->image.name);
  if (now == entry->image) {
    return true;
  }
  RegFile updated = WritePrinter(entry->parsed, now);
  std::vector<uint8_t> bytes;
  std::string error;
  if (!updated.Serialize(bytes, error)) {
    return Fail(problem, "cannot save printer " + Quoted(printer) + ": " + error);
  }
  std::vector<uint8_t> onDisk;
  StoreProblem readProblem;
  if (!ReadFileBytes(entry->file, onDisk, readProblem) || onDisk != entry->bytes) {
    return Fail(problem, "changed on disk since it was read; not overwritten (the changes to " +
                             Quoted(printer) + " are lost)");
  }
  if (!WriteFileAtomically(entry->file, bytes, problem)) {
    return false;
  }
  entry->bytes = std::move(bytes);
  entry->parsed = std::move(updated);
  entry->image = std::move(now);
  return true;
}

}  // namespace korvane::sim

// korvane_sample_printers: puts the printers that registry exports (.reg files, the printer
// store's format) describe into the spooler it runs against, so that the tool has printers to
// work on under Wine. Without file arguments it takes every .reg file of the folder beside it
// named printers (the sample printers of examples/printers/, there in a build and in the release).
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/reg_file.h"
#include "platform/sim/reg_printer.h"
#include "tools/sample_printers/printer_installer.h"

#ifndef KORVANE_SAMPLE_PRINTERS_FOLDER
#error "KORVANE_SAMPLE_PRINTERS_FOLDER: examples/printers/, relative to the program's folder"
#endif

namespace korvane::wine {
namespace {

constexpr char kProgram[] = "korvane_sample_printers";
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A printer's export is a few kilobytes; anything past this is not one.
constexpr LONGLONG kMaximumFileSize = 64ll << 20;

// Goes to stdout when asked for with --help, and to stderr after an unknown option.
constexpr char kUsage[] =
    "usage: korvane_sample_printers [--replace] [FILE.reg ...]\n"
    "Adds the printer that each registry export describes to the spooler: Wine's PostScript\n"
    "driver on the FILE: port, the file's DEVMODE (its per-user one, else its global one) and its\n"
    "printer data. Without FILE, every .reg file of the folder printers\\ beside this program.\n"
    "A printer of that name that exists is kept as it is, unless --replace is given. The printer\n"
    "that the files name as the default printer becomes the default when it is added.\n";

// On Windows wchar_t is a 16-bit UTF-16 unit, so the text can be viewed as char16_t without
// conversion.
std::string Utf8(const std::wstring& text) {
  return sim::MessageText(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Flushed line by line, so that progress on stdout and problems on stderr keep their order when
// both go to the same place.
void Line(FILE* stream, const std::string& text) {
  std::fputs((text + "\n").c_str(), stream);
  std::fflush(stream);
}

void Problem(const std::string& text) {
  Line(stderr, std::string(kProgram) + ": " + text);
}

// Reads the thread's last error, so it has to be called before another API call can replace it.
std::string ErrorText(const std::string& step) {
  return SetupError{step, ::GetLastError()}.ToString();
}

// A file handle, closed on destruction.
class FileHandle {
 public:
  // Takes ownership. A failed CreateFileW result may be passed in, since INVALID_HANDLE_VALUE is
  // never closed.
  explicit FileHandle(HANDLE handle) : m_handle(handle) {}
  ~FileHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(m_handle);
    }
  }
  // A copy would close the same handle a second time.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes, std::string& error) {
  const FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    error = ErrorText("cannot open it");
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.Get(), &size)) {
    error = ErrorText("cannot read its size");
    return false;
  }
  // Checked before the buffer is allocated. The limit of 67,108,864 bytes also keeps the count
  // passed to ReadFile within a DWORD.
  if (size.QuadPart > kMaximumFileSize) {
    error = "too large for a printer's registry export";
    return false;
  }
  // An empty file gives an empty buffer and counts as read; judging the content is left to the
  // parser.
  bytes.assign(static_cast<size_t>(size.QuadPart), 0);
  size_t done = 0;
  // One ReadFile call may deliver less than was asked for, so each round continues at `done`.
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                    nullptr)) {
      error = ErrorText("cannot read it");
      return false;
    }
    // Zero bytes with success means end of file. Without this test a file that became shorter
    // would keep the loop running forever.
    if (read == 0) {
      error = "it shrank while it was read";
      return false;
    }
    done += read;
  }
  return true;
}

// The printer of one file, checked, and the printer the file names as the default printer, if
// any; false with a message naming the file.
bool ReadPrinterFile(const std::wstring& path, sim::PrinterDescription& printer,
                     std::optional<std::u16string>& defaultPrinter) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) {
    Problem(Utf8(path) + ": " + error);
    return false;
  }
  sim::RegFile file;
  sim::RegFileError parseError;
  if (!sim::RegFile::Parse(bytes, file, parseError)) {
    Problem(Utf8(path) + (parseError.line != 0 ? ":" + std::to_string(parseError.line) : "") +
            ": " + parseError.message);
    return false;
  }
  if (!sim::DescribePrinter(file, printer, error)) {
    Problem(Utf8(path) + ": " + error);
    return false;
  }
  // Set before the last check, so it may hold a name even when false is returned; InstallFile
  // ignores it then.
  defaultPrinter = sim::DefaultPrinterOf(file);
  // An empty text means the description passed.
  error = CheckPrinterDescription(printer);
  if (!error.empty()) {
    Problem(Utf8(path) + ": printer \"" + sim::MessageText(printer.name) + "\": " + error);
    return false;
  }
  return true;
}

bool EndsWithReg(const std::wstring& name) {
  // Keeps size() - 4 below from wrapping around on a short name.
  if (name.size() < 4) {
    return false;
  }
  std::wstring extension = name.substr(name.size() - 4);
  // Folds only A to Z, independent of the locale: `A.REG` is accepted, `a.reg_old` is not.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  });
  return extension == L".reg";
}

// The folder named printers beside this program, which the build and the release fill with the
// sample printers.
bool DefaultFolder(std::wstring& folder) {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    // A length equal to the buffer size means the path was cut, so the loop tries again with twice
    // the room.
    const DWORD length =
        ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) {
      Problem(ErrorText("GetModuleFileNameW"));
      return false;
    }
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  const std::wstring joined =
      program.substr(0, program.find_last_of(L"\\/") + 1) + KORVANE_SAMPLE_PRINTERS_FOLDER;
  // The first call returns the size including the terminating null, the second the length without
  // it. For a path of 20 characters these are 21 and 20, so success means a length that is not
  // zero and is below `needed`.
  const DWORD needed = ::GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
  std::wstring full(needed, L'\0');
  const DWORD length =
      needed != 0 ? ::GetFullPathNameW(joined.c_str(), needed, full.data(), nullptr) : 0;
  if (length == 0 || length >= needed) {
    Problem(ErrorText("GetFullPathNameW (" + Utf8(joined) + ")"));
    return false;
  }
  full.resize(length);
  folder = full;
  return true;
}

// The .reg files of a folder, in name order; false with a message when there are none.
bool FolderFiles(const std::wstring& folder, std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder + L"\\*.reg").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // Finding no match is not a listing error; it falls through to the message for an empty
    // folder.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
      Problem(ErrorText("cannot list " + Utf8(folder)));
      return false;
    }
  } else {
    std::vector<std::wstring> names;
    do {
      // "*.reg" also matches longer extensions through their short names.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          EndsWithReg(found.cFileName)) {
        names.emplace_back(found.cFileName);
      }
    } while (::FindNextFileW(search, &found));
    // Saved before FindClose, which may change it, and put back below for ErrorText to read.
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    // FindNextFileW returns false both at the end and on failure. Only this code proves that the
    // list is complete.
    if (error != ERROR_NO_MORE_FILES) {
      ::SetLastError(error);
      Problem(ErrorText("cannot list " + Utf8(folder)));
      return false;
    }
    // The search promises no order, and order counts here because the first file to name a default
    // printer wins. Names compare by code unit, so `B.reg` comes before `a.reg`.
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
      files.push_back(folder + L"\\" + name);
    }
  }
  if (files.empty()) {
    Problem(Utf8(folder) + ": no .reg files");
    return false;
  }
  return true;
}

// A path without a separator comes back whole, since npos + 1 wraps to 0.
std::string FileName(const std::wstring& path) {
  return Utf8(path.substr(path.find_last_of(L"\\/") + 1));
}

// The default printer as the printer store takes it: named by the first file that names one,
// and made the default here only when this run put that printer into the spooler.
struct DefaultChoice {
  std::optional<std::u16string> named;
  // Once true, `named` holds a value, which Run relies on.
  bool installed = false;
};

// Installs the printer of one file and reports it; true unless something failed.
bool InstallFile(const std::wstring& path, bool replace, DefaultChoice& choice) {
  sim::PrinterDescription printer;
  std::optional<std::u16string> defaultPrinter;
  if (!ReadPrinterFile(path, printer, defaultPrinter)) {
    return false;
  }
  // Comes before the comparison below, so that a file naming its own printer as the default
  // counts.
  if (!choice.named && defaultPrinter) {
    choice.named = defaultPrinter;
  }
  const std::string name = "\"" + sim::MessageText(printer.name) + "\"";
  const InstallResult result = InstallPrinter(printer, replace);
  const bool installed =
      result.outcome == InstallOutcome::kAdded || result.outcome == InstallOutcome::kReplaced;
  // A printer that was left alone does not count, so rerunning without --replace does not change
  // the user's default.
  if (installed && choice.named && sim::SameRegistryName(*choice.named, printer.name)) {
    choice.installed = true;
  }
  switch (result.outcome) {
    case InstallOutcome::kAdded:
      Line(stdout, "added " + name + " (" + FileName(path) + ")");
      return true;
    case InstallOutcome::kReplaced:
      Line(stdout, "replaced " + name + " (" + FileName(path) + ")");
      return true;
    // Keeping an existing printer is a success and does not affect the exit status.
    case InstallOutcome::kLeftAlone:
      Line(stdout, "kept " + name + " as it is: the spooler has a printer of that name (" +
                       FileName(path) + "; --replace replaces it)");
      return true;
    case InstallOutcome::kFailed:
      break;
  }
  // Each failed step gets its own line, followed by one that names the file.
  for (const SetupError& failure : result.failures) {
    Problem("printer " + name + ": " + failure.ToString());
  }
  Problem("printer " + name + " was not added (" + Utf8(path) + ")");
  return false;
}

int Run(const std::vector<std::wstring>& arguments) {
  bool replace = false;
  bool optionsEnded = false;
  std::vector<std::wstring> files;
  for (const std::wstring& argument : arguments) {
    // Only the first `--` is swallowed. After it everything is a file, so `-- -a.reg` reads the
    // file `-a.reg`.
    if (!optionsEnded && argument == L"--") {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == L"--help" || argument == L"-h")) {
      // Nothing has been installed at this point, because installing starts only after all
      // arguments are read.
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (!optionsEnded && argument == L"--replace") {
      replace = true;
    } else if (!optionsEnded && !argument.empty() && argument.front() == L'-') {
      // A lone `-` ends up here too, while an empty argument is taken as a file name.
      Problem("unknown option " + Utf8(argument));
      std::fputs(kUsage, stderr);
      return kExitUsage;
    } else {
      files.push_back(argument);
    }
  }
  // The folder is a fallback only: one file on the command line is enough to leave it out.
  if (files.empty()) {
    std::wstring folder;
    if (!DefaultFolder(folder) || !FolderFiles(folder, files)) {
      return kExitFailure;
    }
  }
  bool ok = true;
  DefaultChoice choice;
  for (const std::wstring& file : files) {
    // The call stands on the left so that it runs even after an earlier failure; with `ok` first,
    // one bad file would skip all the later ones.
    ok = InstallFile(file, replace, choice) && ok;
  }
  // Done once, after all the files, so the default changes at most one time in a run.
  if (choice.installed) {
    const std::string name = "\"" + sim::MessageText(*choice.named) + "\"";
    // A returned value is the error; an empty optional means success. A failure here turns the
    // status to 1 but leaves the installed printers in place.
    if (const std::optional<SetupError> error = MakeDefaultPrinter(*choice.named)) {
      Problem("printer " + name + ": " + error->ToString());
      ok = false;
    } else {
      Line(stdout, "made " + name + " the default printer");
    }
  }
  return ok ? kExitOk : kExitFailure;
}

}  // namespace
}  // namespace korvane::wine

int main() {
  try {
    std::vector<std::wstring> arguments;
    int count = 0;
    // The wide command line keeps file names that the ANSI code page cannot express.
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
      std::fputs("korvane_sample_printers: cannot read the command line\n", stderr);
      return korvane::wine::kExitFailure;
    }
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < count; ++i) {
      arguments.emplace_back(wide[i]);
    }
    ::LocalFree(wide);
    return korvane::wine::Run(arguments);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "korvane_sample_printers: %s\n", failure.what());
    return korvane::wine::kExitFailure;
  }
}

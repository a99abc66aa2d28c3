// A folder of simulated printers, one registry export (.reg file) per printer, loaded into the
// simulated spooler and saved back after changes.
//
// A printer's file holds the keys under which the system keeps that printer (reg_printer.h).
// Anything else in the file (other keys, other values) is kept and written back unchanged; the
// comment lines before the first key are kept too. A file must describe exactly one printer.
//
// A request loads only the file of the printer it works on, and saves it under the lock of
// store_lock.h. Saving writes the whole file anew as a version 5 export: into a temporary file
// beside it, then fsync, then rename over the old one, so an interrupted save leaves the old file
// in place. A file that did not parse is never written.
#ifndef KORVANE_PLATFORM_SIM_PRINTER_STORE_H
#define KORVANE_PLATFORM_SIM_PRINTER_STORE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/reg_file.h"
#include "platform/sim/reg_printer.h"
#include "platform/sim/sim_spooler.h"

namespace korvane::sim {

// A file that could not be read or written, and why. `line` is 0 when no line is at fault.
struct StoreProblem {
  std::filesystem::path file;
  size_t line = 0;
  std::string message;

  // "FILE:LINE: MESSAGE", or "FILE: MESSAGE".
  std::string ToString() const;
};

// What the spooler holds of one printer.
struct PrinterImage {
  std::u16string name;
  std::optional<Bytes> globalDevMode;
  std::optional<Bytes> userDevMode;
  std::map<std::u16string, ValueMap, NameLess> keys;  // key name -> values

  bool operator==(const PrinterImage& other) const;

  // The printer as the spooler holds it now.
  static PrinterImage Capture(const Spooler& spooler, const std::u16string& name);
  // Replaces the spooler's printer of this name (its values, DEVMODEs and open handles) by this.
  void Install(Spooler& spooler) const;
};

// The printer a registry export describes. False with `problem` set (line and message; the caller
// fills in the file) when the file holds no printer, more than one, or a DEVMODE that is not
// binary data.
bool ReadPrinter(const RegFile& file, PrinterImage& printer, StoreProblem& problem);

// `file` with the printer's parts replaced by `printer`; everything else of `file` is kept.
RegFile WritePrinter(const RegFile& file, const PrinterImage& printer);

// A printer of the store and the file that holds it.
struct StoreEntry {
  std::filesystem::path file;
  std::u16string printer;
};

// Which version of a file was read: a save replaces the file (a new inode), an edit in place
// changes its times.
struct FileVersion {
  uintmax_t device = 0;
  uintmax_t inode = 0;
  uintmax_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;
  bool operator==(const FileVersion& other) const = default;
};

// A printer's file as one request loaded it, with what a save of it needs.
struct LoadedPrinter {
  std::filesystem::path file;
  RegFile parsed;      // the file; the printer's own values without their data (in `image`)
  PrinterImage image;  // the printer as loaded or last saved
  FileVersion version;
};

// The largest printer file the store reads; a save never writes a larger one.
inline constexpr uintmax_t kMaximumPrinterFileSize = uintmax_t{64} << 20;

class PrinterStore {
 public:
  explicit PrinterStore(std::filesystem::path folder);

  const std::filesystem::path& Folder() const { return m_folder; }

  // The printer of every ".reg" file in the folder, in file-name order. Each file is named by
  // the first printer key it holds, read from the file's beginning without its values: a file
  // whose values do not parse is listed, and reported when its printer is loaded. A file that is
  // not a registry export, holds no printer key, or names a printer that an earlier file already
  // gave, is reported in `problems` and left out. False when the folder cannot be listed.
  bool List(std::vector<StoreEntry>& printers, std::vector<StoreProblem>& problems) const;

  // The file of `printer`, as List finds it. False with `problem` set when there is none.
  bool Find(const std::u16string& printer, std::filesystem::path& file,
            StoreProblem& problem) const;
  // The listed printer that the first file naming a default printer names (as the system keeps
  // it: see DefaultPrinterOf), or nothing. Reads the files' key lines and the lines of that key
  // only, a piece at a time.
  std::optional<std::u16string> DefaultPrinter() const;

 private:
  std::filesystem::path m_folder;
};

// Reads and parses a printer's file whole. False with `problem` set when it cannot be read, does
// not parse, is larger than `limit`, or does not describe exactly one printer.
bool LoadPrinter(const std::filesystem::path& file, LoadedPrinter& loaded, StoreProblem& problem,
                 uintmax_t limit = kMaximumPrinterFileSize);

// False with `problem` set when a save could not replace `file` as it is: a symbolic link would be
// replaced by a plain file and the linked file left as it was; a file whose mode lets no one write
// to it (chmod 444) was made read-only on purpose.
bool CheckReplaceable(const std::filesystem::path& file, StoreProblem& problem);

// Writes the printer's file anew when `now` differs from what was loaded or last saved, and then
// makes `loaded` describe what it wrote; does nothing otherwise. Writes nothing, with `problem`
// set, when the file changed on disk since it was read, is a symbolic link, or would be larger
// than `limit` (the store could not read it back). Keeps the file's owner, group and mode, and
// first removes the temporary files that saves of it by processes no longer running left behind.
bool SavePrinter(LoadedPrinter& loaded, const PrinterImage& now, StoreProblem& problem,
                 uintmax_t limit = kMaximumPrinterFileSize);

// Removes the temporary files that WriteFileAtomically left beside `file` in processes that are
// no longer running (killed during a save).
void RemoveStaleTemporaries(const std::filesystem::path& file);

// Reads a whole file; false with `problem` set when it cannot be read or is larger than `limit`.
bool ReadFileBytes(const std::filesystem::path& file, std::vector<uint8_t>& bytes,
                   StoreProblem& problem, uintmax_t limit = kMaximumPrinterFileSize);

// Replaces `file` by `bytes` through a temporary file in the same folder (".NAME.tmp-PID-N"),
// fsync and rename, so that an interrupted write leaves the old file whole. The new file keeps
// the old one's owner, group and mode; when it cannot keep them, nothing is replaced.
bool WriteFileAtomically(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                         StoreProblem& problem);

}  // namespace korvane::sim

#endif  // KORVANE_PLATFORM_SIM_PRINTER_STORE_H

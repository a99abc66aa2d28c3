// A folder of simulated printers, one registry export (.reg file) per printer, loaded into the
// simulated spooler and saved back after changes.
//
// A printer's file holds the keys under which the system keeps that printer (reg_printer.h).
// Anything else in the file (other keys, other values) is kept and written back unchanged; the
// comment lines before the first key are kept too. A file must describe exactly one printer.
//
// Saving writes the whole file anew as a version 5 export: into a temporary file beside it, then
// fsync, then rename over the old one, so an interrupted save leaves the old file in place. A file
// that did not parse is never written.
#ifndef KORVANE_PLATFORM_SIM_PRINTER_STORE_H
#define KORVANE_PLATFORM_SIM_PRINTER_STORE_H

#include <cstddef>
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

class PrinterStore {
 public:
  explicit PrinterStore(std::filesystem::path folder);

  const std::filesystem::path& Folder() const { return m_folder; }

  // Installs the printer of every ".reg" file in the folder into `spooler`, in file-name order.
  // Each file that cannot be read, or names a printer that an earlier file already gave, is
  // reported in `problems` and left out. False when the folder itself cannot be listed.
  bool Load(Spooler& spooler, std::vector<StoreProblem>& problems);

  // The printers loaded, in file-name order.
  std::vector<std::u16string> Printers() const;
  // The loaded printer that the first file naming a default printer names, or nothing.
  std::optional<std::u16string> DefaultPrinter() const;

  // Writes the printer's file anew when the spooler's printer differs from what was loaded or
  // last saved; does nothing otherwise. Refuses, leaving the file alone, when the file changed on
  // disk since it was read. False with `problem` set on failure.
  bool Save(const Spooler& spooler, const std::u16string& printer, StoreProblem& problem);

 private:
  struct Entry {
    std::filesystem::path file;
    std::vector<uint8_t> bytes;  // the file as read or last written
    RegFile parsed;
    PrinterImage image;  // the printer as loaded or last saved
  };

  Entry* Find(const std::u16string& printer);

  std::filesystem::path m_folder;
  std::vector<Entry> m_entries;
};

// Reads a whole file; false with `problem` set when it cannot be read.
bool ReadFileBytes(const std::filesystem::path& file, std::vector<uint8_t>& bytes,
                   StoreProblem& problem);

// Replaces `file` by `bytes` through a temporary file in the same folder, fsync and rename.
bool WriteFileAtomically(const std::filesystem::path& file, const std::vector<uint8_t>& bytes,
                         StoreProblem& problem);

}  // namespace korvane::sim

#endif  // KORVANE_PLATFORM_SIM_PRINTER_STORE_H

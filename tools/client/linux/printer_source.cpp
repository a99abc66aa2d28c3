// Linux: simulated printers from a store folder of registry exports.
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/sim/printer_store.h"
#include "platform/sim/sim_spooler.h"
#include "platform/sim/store_lock.h"
#include "tools/client/printer_source.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

bool Given(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// --store, else $KORVANE_STORE, else $XDG_DATA_HOME/korvane/printers, else
// ~/.local/share/korvane/printers.
std::optional<std::filesystem::path> StoreFolder(const std::optional<std::string>& store,
                                                 const ToolEnvironment& environment) {
  if (Given(store)) {
    return std::filesystem::path(*store);
  }
  if (Given(environment.store)) {
    return std::filesystem::path(*environment.store);
  }
  // Relative values of XDG_DATA_HOME are to be ignored.
  if (Given(environment.xdgDataHome) && environment.xdgDataHome->front() == '/') {
    return std::filesystem::path(*environment.xdgDataHome) / "korvane" / "printers";
  }
  if (Given(environment.home)) {
    return std::filesystem::path(*environment.home) / ".local" / "share" / "korvane" / "printers";
  }
  return std::nullopt;
}

// One request's hold on a simulated printer: its file locked, the printer loaded from it into
// the simulated spooler, and taken out again when the lease ends, so that no later request sees
// what this one left there. A lease for reading saves nothing: a change made under it is refused
// at the save, as its lock does not keep other writers out.
class StoreLease : public PrinterLease {
 public:
  StoreLease(std::unique_ptr<sim::StoreLock> lock, sim::LoadedPrinter loaded, PrinterAccess access)
      : m_lock(std::move(lock)), m_loaded(std::move(loaded)), m_access(access) {
    m_loaded.image.Install(sim::Spooler::Get());
    // What the spooler holds is what a save compares against.
    m_loaded.image = sim::PrinterImage::Capture(sim::Spooler::Get(), m_loaded.image.name);
  }
  StoreLease(const StoreLease&) = delete;
  StoreLease& operator=(const StoreLease&) = delete;
  ~StoreLease() override { sim::Spooler::Get().RemovePrinter(m_loaded.image.name); }

  const std::u16string& Printer() const { return m_loaded.image.name; }

  std::vector<std::string> Notes() const override {
    std::vector<std::string> notes;
    for (const sim::RegFileError& repeat : m_loaded.parsed.Repeats()) {
      notes.push_back(sim::StoreProblem{m_loaded.file, repeat.line, repeat.message}.ToString());
    }
    return notes;
  }

  bool Save(std::string& error) {
    sim::Spooler& spooler = sim::Spooler::Get();
    if (!spooler.HasPrinter(m_loaded.image.name)) {
      error = "the printer is no longer in the spooler";
      return false;
    }
    const sim::PrinterImage now = sim::PrinterImage::Capture(spooler, m_loaded.image.name);
    if (m_access == PrinterAccess::kRead) {
      if (now == m_loaded.image) {
        return true;
      }
      error = "the printer was opened for reading only: the changes are not saved";
      return false;
    }
    sim::StoreProblem problem;
    if (!sim::SavePrinter(m_loaded, now, problem)) {
      error = problem.ToString();
      return false;
    }
    return true;
  }

 private:
  std::unique_ptr<sim::StoreLock> m_lock;  // released after the printer left the spooler
  sim::LoadedPrinter m_loaded;
  PrinterAccess m_access;
};

class StoreSource : public PrinterSource {
 public:
  explicit StoreSource(std::filesystem::path folder) : m_store(std::move(folder)) {}

  // Lists the store once, for its warnings and to know that the folder can be read.
  bool Load(std::string& error) {
    std::vector<sim::StoreEntry> printers;
    std::vector<sim::StoreProblem> problems;
    const bool listed = m_store.List(printers, problems);
    for (const sim::StoreProblem& problem : problems) {
      m_warnings.push_back(problem.ToString());
    }
    if (!listed) {
      error = m_warnings.empty() ? "cannot read the printer store " + m_store.Folder().string()
                                 : m_warnings.back();
      m_warnings.clear();
    }
    return listed;
  }

  bool Printers(std::vector<std::u16string>& names, std::string& error) const override {
    std::vector<sim::StoreEntry> printers;
    std::vector<sim::StoreProblem> problems;
    if (!m_store.List(printers, problems)) {
      error = problems.empty() ? "cannot list the printer store" : problems.back().ToString();
      return false;
    }
    names.clear();
    for (const sim::StoreEntry& entry : printers) {
      names.push_back(entry.printer);
    }
    return true;
  }

  std::unique_ptr<PrinterLease> Acquire(const std::u16string& printer, PrinterAccess access,
                                        std::string& error) override {
    std::filesystem::path file;
    sim::StoreProblem problem;
    if (!m_store.Find(printer, file, problem)) {
      error = problem.file == m_store.Folder() ? problem.message : problem.ToString();
      return nullptr;
    }
    if (access == PrinterAccess::kChange && !sim::CheckReplaceable(file, problem)) {
      error = problem.ToString();
      return nullptr;
    }
    std::unique_ptr<sim::StoreLock> lock = sim::StoreLock::Acquire(
        file, access == PrinterAccess::kChange ? sim::LockMode::kExclusive : sim::LockMode::kShared,
        sim::kLockWait, problem);
    if (!lock) {
      error = problem.message;
      return nullptr;
    }
    // Read once the lock is held: a save that went before is then complete.
    sim::LoadedPrinter loaded;
    if (!sim::LoadPrinter(file, loaded, problem)) {
      error = problem.ToString();
      return nullptr;
    }
    if (!sim::SameRegistryName(loaded.image.name, printer)) {
      error = file.string() + ": now holds printer \"" + ToUtf8(loaded.image.name) + "\"";
      return nullptr;
    }
    auto lease = std::make_unique<StoreLease>(std::move(lock), std::move(loaded), access);
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_leases.push_back(lease.get());
    return std::unique_ptr<PrinterLease>(new LeaseHandle(std::move(lease), *this));
  }

  // The printer that a store file names as the user's default, as the system keeps it.
  std::optional<std::u16string> DefaultPrinter() const override { return m_store.DefaultPrinter(); }

  bool Commit(const std::u16string& printer, std::string& error) override {
    const std::lock_guard<std::mutex> guard(m_mutex);
    for (StoreLease* lease : m_leases) {
      if (sim::SameRegistryName(lease->Printer(), printer)) {
        return lease->Save(error);
      }
    }
    error = "the printer is not held by this request";
    return false;
  }

  std::vector<std::string> Warnings() const override { return m_warnings; }

  // ".FILE.journal" beside the printer's file: hidden, and not a ".reg" file, so never listed as
  // a printer; in the store's folder, so refused as an export target.
  bool JournalOf(const std::u16string& printer, JournalPlace& place,
                 std::string& error) const override {
    std::filesystem::path file;
    sim::StoreProblem problem;
    if (!m_store.Find(printer, file, problem)) {
      error = problem.file == m_store.Folder() ? problem.message : problem.ToString();
      return false;
    }
    std::string name = ".";
    name += file.filename().string();
    name += ".journal";
    place.file = (file.parent_path() / name).string();
    place.model = file.string();
    return true;
  }

  // A reader holds the printer's lock shared, which a change holds exclusive.
  bool ReadsExcludeChanges() const override { return true; }

  // The spooler's printer is the lease's copy of the file, which only Commit saves.
  bool ChangesWaitForCommit() const override { return true; }

  bool CheckExportTarget(const std::string& path, std::string& error) const override {
    namespace fs = std::filesystem;
    std::error_code code;
    // The file the export would replace: a link's target.
    const fs::path target =
        fs::weakly_canonical(fs::path(std::u8string(path.begin(), path.end())), code);
    if (code) {
      return true;  // the writer says what is wrong with the path
    }
    if (fs::equivalent(target.parent_path(), m_store.Folder(), code)) {
      error = "it is in the printer store (" + m_store.Folder().string() +
              "), where a file is read as a printer; write the export elsewhere";
      return false;
    }
    std::vector<sim::StoreEntry> printers;
    std::vector<sim::StoreProblem> problems;
    m_store.List(printers, problems);
    for (const sim::StoreEntry& entry : printers) {
      if (fs::equivalent(entry.file, target, code)) {
        error = "it is the file of printer \"" + ToUtf8(entry.printer) + "\" (" +
                entry.file.string() + "); write the export elsewhere";
        return false;
      }
    }
    return true;
  }

 private:
  // The lease as the caller holds it: forgets it here when it ends.
  class LeaseHandle : public PrinterLease {
   public:
    LeaseHandle(std::unique_ptr<StoreLease> lease, StoreSource& source)
        : m_lease(std::move(lease)), m_source(source) {}
    std::vector<std::string> Notes() const override { return m_lease->Notes(); }
    ~LeaseHandle() override {
      {
        const std::lock_guard<std::mutex> guard(m_source.m_mutex);
        std::erase(m_source.m_leases, m_lease.get());
      }
      m_lease.reset();
    }

   private:
    std::unique_ptr<StoreLease> m_lease;
    StoreSource& m_source;
  };

  sim::PrinterStore m_store;
  std::vector<std::string> m_warnings;
  std::mutex m_mutex;                 // guards m_leases: a server acquires from several threads
  std::vector<StoreLease*> m_leases;  // the live leases, owned by their holders
};

}  // namespace

std::unique_ptr<PrinterSource> MakePrinterSource(const std::optional<std::string>& store,
                                                 const ToolEnvironment& environment,
                                                 std::string& error) {
  const std::optional<std::filesystem::path> folder = StoreFolder(store, environment);
  if (!folder) {
    error = "no printer store: give --store DIR or set KORVANE_STORE";
    return nullptr;
  }
  auto source = std::make_unique<StoreSource>(*folder);
  if (!source->Load(error)) {
    return nullptr;
  }
  return source;
}

}  // namespace korvane::tool

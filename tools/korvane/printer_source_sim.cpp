// Linux: simulated printers from a store folder of registry exports.
#include <filesystem>
#include <utility>

#include "platform/sim/printer_store.h"
#include "platform/sim/sim_spooler.h"
#include "tools/korvane/printer_source.h"
#include "tools/korvane/text.h"

namespace korvane::tool {
namespace {

// A variable that is set but empty counts as not given, so the search moves on to the next place.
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
    // `/data` gives `/data/korvane/printers`, while `data` is passed over and the home folder is
    // tried.
    return std::filesystem::path(*environment.xdgDataHome) / "korvane" / "printers";
  }
  if (Given(environment.home)) {
    return std::filesystem::path(*environment.home) / ".local" / "share" / "korvane" / "printers";
  }
  return std::nullopt;
}

// Connects the store folder with the spooler from sim::Spooler::Get(): Load brings the stored
// printers in, Commit saves one of them back. MakePrinterSource hands out an object only after
// Load has succeeded.
class StoreSource : public PrinterSource {
 public:
  explicit StoreSource(std::filesystem::path folder) : m_store(std::move(folder)) {}

  // Problems that leave the store listed become warnings. When listing fails, the last problem
  // becomes the error and the warnings are dropped, so that nothing is reported twice.
  bool Load(std::string& error) {
    std::vector<sim::StoreProblem> problems;
    const bool listed = m_store.Load(sim::Spooler::Get(), problems);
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

  // Cannot fail, as the names come from the store already loaded.
  bool Printers(std::vector<std::u16string>& names, std::string& /*error*/) const override {
    names = m_store.Printers();
    return true;
  }

  // There is nothing to acquire for a simulated printer, so the lease is empty whatever the name
  // or access; an unknown name is not noticed here.
  std::unique_ptr<PrinterLease> Acquire(const std::u16string& /*printer*/, PrinterAccess /*access*/,
                                        std::string& /*error*/) override {
    return std::make_unique<PrinterLease>();
  }

  // The printer that a store file names as the user's default, as the system keeps it.
  std::optional<std::u16string> DefaultPrinter() const override { return m_store.DefaultPrinter(); }

  // Saves the named printer only. Until this is called, a change made in the spooler has not been
  // saved through this source.
  bool Commit(const std::u16string& printer, std::string& error) override {
    sim::StoreProblem problem;
    if (!m_store.Save(sim::Spooler::Get(), printer, problem)) {
      error = problem.ToString();
      return false;
    }
    return true;
  }

  std::vector<std::string> Warnings() const override { return m_warnings; }

 private:
  sim::PrinterStore m_store;
  std::vector<std::string> m_warnings;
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
  // Held as the concrete type because Load is not part of the overridden interface.
  auto source = std::make_unique<StoreSource>(*folder);
  if (!source->Load(error)) {
    return nullptr;
  }
  return source;
}

}  // namespace korvane::tool

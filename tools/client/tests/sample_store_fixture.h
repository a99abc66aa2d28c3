// Shared set-up for the tool's tests: a printer store of the test's own, in a fresh folder,
// holding a copy of the sample printer, over a freshly reset simulated spooler.
#ifndef KORVANE_TOOLS_CLIENT_TESTS_SAMPLE_STORE_FIXTURE_H
#define KORVANE_TOOLS_CLIENT_TESTS_SAMPLE_STORE_FIXTURE_H

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/sim_fixture.h"

namespace korvane::tool {

// The committed sample printer, "Receipt Printer".
std::filesystem::path SamplePrinterFile();

sim::Bytes ReadBytes(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);
bool Contains(const std::string& text, const std::string& part);

// What a program run through the shell printed on standard output, and its exit status (-1 when
// it did not exit).
struct ProgramRun {
  int status = -1;
  std::string out;
};
ProgramRun RunShell(const std::string& command);

class SampleStoreTest : public korvane::testing::SimTest {
 protected:
  // `program` names the test program in the folder's name, so that programs running at once
  // keep apart.
  explicit SampleStoreTest(std::string program) : m_program(std::move(program)) {}

  // The folder is made anew for each test and removed after it.
  void SetUp() override;
  void TearDown() override;

  // Runs `command` through the shell as a user who may read the store but not write it: as root,
  // the user nobody (the store stays root's, readable by all); otherwise the caller, with the
  // store's folder made read-only for the run.
  ProgramRun RunAsReader(const std::string& command);
  // The names in the store's folder, sorted.
  std::vector<std::string> StoreNames() const;

  std::filesystem::path m_folder;      // the test's own folder
  std::filesystem::path m_store;       // m_folder / "printers"
  std::filesystem::path m_sampleFile;  // the sample printer's file in the store

 private:
  std::string m_program;
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_TESTS_SAMPLE_STORE_FIXTURE_H

// Shared set-up for the tool's tests: a printer store of the test's own, in a fresh folder,
// holding a copy of the sample printer, over a freshly reset simulated spooler.
#ifndef KORVANE_TOOLS_CLIENT_TESTS_SAMPLE_STORE_FIXTURE_H
#define KORVANE_TOOLS_CLIENT_TESTS_SAMPLE_STORE_FIXTURE_H

#include <filesystem>
#include <string>

#include "tests/unit/sim_fixture.h"

namespace korvane::tool {

// The committed sample printer, "Receipt Printer".
std::filesystem::path SamplePrinterFile();

sim::Bytes ReadBytes(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);
bool Contains(const std::string& text, const std::string& part);

class SampleStoreTest : public korvane::testing::SimTest {
 protected:
  // `program` names the test program in the folder's name, so that programs running at once
  // keep apart.
  explicit SampleStoreTest(std::string program) : m_program(std::move(program)) {}

  // The folder is made anew for each test and removed after it.
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path m_folder;      // the test's own folder
  std::filesystem::path m_store;       // m_folder / "printers"
  std::filesystem::path m_sampleFile;  // the sample printer's file in the store

 private:
  std::string m_program;
};

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_TESTS_SAMPLE_STORE_FIXTURE_H

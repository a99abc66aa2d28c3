#include "tools/client/tests/sample_store_fixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace korvane::tool {

namespace fs = std::filesystem;

fs::path SamplePrinterFile() {
  return fs::path(KORVANE_SOURCE_DIR) / "examples" / "printers" / "receipt-printer.reg";
}

sim::Bytes ReadBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return sim::Bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void SampleStoreTest::SetUp() {
  SimTest::SetUp();
  m_folder = fs::temp_directory_path() /
             ("korvane-" + m_program + "-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(::getpid()));
  fs::remove_all(m_folder);
  m_store = m_folder / "printers";
  fs::create_directories(m_store);
  m_sampleFile = m_store / "receipt-printer.reg";
  fs::copy_file(SamplePrinterFile(), m_sampleFile);
}

void SampleStoreTest::TearDown() {
  fs::remove_all(m_folder);
  SimTest::TearDown();
}

}  // namespace korvane::tool

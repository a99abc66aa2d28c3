/*
 * Gives each test a private folder with a store holding one copied printer file, and runs shell
 * commands against it, collecting their standard output and exit status. SetUp runs the base
 * fixture first and then builds the folder; TearDown removes the folder and then lets the base
 * finish. RunAsReader and StoreNames use the paths SetUp filled in, so they work only between the
 * two.
 */
#include "tools/client/tests/sample_store_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

ProgramRun RunShell(const std::string& command) {
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  char buffer[4096];
  // A read may return less than a full buffer, so exactly n bytes are appended; zero means the
  // program's output has ended.
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
    run.out.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun SampleStoreTest::RunAsReader(const std::string& command) {
  const fs::path script = m_folder / "reader.sh";
  // The command goes into a script file so that it may hold quotes of its own; only the script's
  // path is quoted for the shell.
  WriteText(script, command + "\n");
  // Root ignores permission bits, so clearing the write bit would not hold it back; another user
  // has to run the script.
  if (::geteuid() == 0) {
    return RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups -- sh '" + script.string() +
                    "'");
  }
  fs::permissions(m_store, fs::perms::owner_write, fs::perm_options::remove);
  ProgramRun run = RunShell("sh '" + script.string() + "'");
  // The bit goes back before returning, or the test could no longer write to the store and
  // TearDown could not empty it.
  fs::permissions(m_store, fs::perms::owner_write, fs::perm_options::add);
  return run;
}

std::vector<std::string> SampleStoreTest::StoreNames() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(m_store)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, so tests need the sort to compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void SampleStoreTest::SetUp() {
  SimTest::SetUp();
  m_folder = fs::temp_directory_path() /
             ("korvane-" + m_program + "-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(::getpid()));
  // A folder left behind under the same name would make copy_file below fail on the existing file.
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

// The korvane command on a printer store it may read but not write, and what its reads leave in
// the store: reading, and a set or import that finds every value already held, work without
// write access and create no file; only a request with something to write needs it. A lock file
// that is not a regular file fails a command at once instead of hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/client/tests/sample_store_fixture.h"

namespace korvane::tool {
namespace {

namespace fs = std::filesystem;

class StoreAccessTest : public SampleStoreTest {
 protected:
  StoreAccessTest() : SampleStoreTest("store-access") {}

  void SetUp() override {
    SampleStoreTest::SetUp();
    m_wanted = m_folder / "wanted.json";
    WriteText(m_wanted, R"({"settings": [
        {"key": "printer.width", "type": "kValueInteger", "value": 576},
        {"key": "barcode.HRIHeight.FontA", "type": "kValueInteger", "value": 24}]})");
  }

  // The tool's command line over the test's store; a hung command is ended after 30 s.
  std::string Tool(const std::string& arguments) const {
    return "timeout 30 '" KORVANE_TOOL_BINARY "' --store '" + m_store.string() + "' " + arguments;
  }

  fs::path m_wanted;
};

TEST_F(StoreAccessTest, ReadsAndUnchangedWritesNeedNoWriteAccessAndCreateNothing) {
  const std::vector<std::string> names = StoreNames();
  const sim::Bytes before = ReadBytes(m_sampleFile);
  const std::string wanted = "'" + m_wanted.string() + "'";
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {"get printer.width", 0},          {"export", 0},           {"diff " + wanted, 0},
      {"import --dry-run " + wanted, 0}, {"import " + wanted, 0}, {"set printer.width 576", 0},
      {"set printer.width 640", 1},  // has something to write: refused, nothing written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(RunAsReader(Tool(c.arguments) + " >/dev/null 2>&1").status, c.status);
    EXPECT_EQ(StoreNames(), names);
    if (c.status == 0) {  // and with write access: still no file made
      EXPECT_EQ(RunShell(Tool(c.arguments) + " >/dev/null 2>&1").status, 0);
      EXPECT_EQ(StoreNames(), names) << "a file was made";
    }
  }
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
}

TEST_F(StoreAccessTest, ALockFileThatIsAFifoFailsACommandAtOnce) {
  const fs::path lockFile = m_store / ".receipt-printer.reg.lock";
  ASSERT_EQ(::mkfifo(lockFile.c_str(), 0644), 0);
  for (const char* arguments : {"get printer.width", "set printer.width 640"}) {
    SCOPED_TRACE(arguments);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = RunShell(Tool(arguments) + " 2>&1");
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Contains(run.out, "lock file .receipt-printer.reg.lock: it is not a regular file"))
        << run.out;
  }
}

}  // namespace
}  // namespace korvane::tool

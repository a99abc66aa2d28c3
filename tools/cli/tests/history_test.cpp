// The change journal through the tool: every step of a change's protocol stopped by a fault or a
// kill and recovered by the next request, history, show, undo, the chain's check, and settings
// changed outside korvane.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cli/cli.h"
#include "tools/client/tests/sample_store_fixture.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An export file of `width` and `height` (printer.width, barcode.HRIHeight.FontA).
std::string ExportOf(int width, int height) {
  return R"({"format":"korvane-settings","version":1,"settings":[)"
         R"({"key":"printer.width","type":"kValueInteger","value":)" +
         std::to_string(width) +
         R"(},{"key":"barcode.HRIHeight.FontA","type":"kValueInteger","value":)" +
         std::to_string(height) + "}]}";
}

class HistoryTest : public SampleStoreTest {
 protected:
  HistoryTest() : SampleStoreTest("history") {}

  Result Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", m_store.string()});
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.status = RunTool(arguments, out, err, {});
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  // The tool as its own process, with KORVANE_SIM_FAULT=`fault`: its output and standard error,
  // then "status N" (137 when it was killed).
  std::string RunWithFault(const std::string& fault, const std::string& arguments) {
    return RunShell("KORVANE_SIM_FAULT=" + fault + " '" + KORVANE_TOOL_BINARY + "' --store '" +
                    m_store.string() + "' " + arguments + " 2>&1; echo \"status $?\"")
        .out;
  }

  fs::path Journal() const { return m_store / ".receipt-printer.reg.journal"; }

  std::string Import(int width, int height, const std::string& message = "") {
    const fs::path file = m_folder / "import.json";
    WriteText(file, ExportOf(width, height));
    std::vector<std::string> arguments{"import", file.string()};
    if (!message.empty()) {
      arguments.insert(arguments.begin(), {"--message", message});
    }
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    return NewestId();
  }

  std::string NewestId() {
    const json history = json::parse(Run({"--json", "history", "--limit", "1"}).out);
    return history["changes"].empty() ? "" : history["changes"][0]["id"].get<std::string>();
  }

  std::string Width() { return Run({"get", "printer.width"}).out; }
};

// Each step of a change stopped: the printer holds all of the change or none of it after the next
// request, which puts back an unfinished one and says so on one line with the change's id.
TEST_F(HistoryTest, EveryStepOfAChangeEndsAllOrNothing) {
  const sim::Bytes original = ReadBytes(m_sampleFile);
  const fs::path file = m_folder / "change.json";
  WriteText(file, ExportOf(640, 30));
  struct Case {
    const char* fault;
    const char* status;
    bool saved;  // the printer's file held the change before the next request
  };
  const Case cases[] = {{"stop-before-save", "status 137", false},
                        {"stop-after-save", "status 137", true},
                        {"journal-append", "status 1", false},
                        {"SetPrinterDataExW:barcode.HRIHeight.FontA", "status 1", false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fault);
    const std::string run = RunWithFault(test.fault, "import '" + file.string() + "'");
    EXPECT_TRUE(Contains(run, test.status)) << run;
    EXPECT_EQ(ReadBytes(m_sampleFile) != original, test.saved);
    const Result get = Run({"get", "printer.width"});
    EXPECT_EQ(get.out, "576\n");
    if (std::string(test.fault) == "journal-append") {
      EXPECT_TRUE(Contains(run, "refused: the change journal could not be written")) << run;
      EXPECT_TRUE(get.err.empty()) << get.err;
      continue;
    }
    if (std::string(test.status) == "status 1") {  // a write refused: put back, and ended so
      EXPECT_TRUE(get.err.empty()) << get.err;
      EXPECT_TRUE(Contains(Run({"history", "--limit", "1"}).out, "  put back")) << run;
      continue;
    }
    const std::string id = NewestId();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(get.err, "korvane: printer \"Receipt Printer\": recovered change " + id +
                           get.err.substr(get.err.find(" (begun")));
    EXPECT_TRUE(Contains(get.err, test.saved ? "2 settings put back" : "0 settings put back"))
        << get.err;
    EXPECT_EQ(Run({"get", "barcode.HRIHeight.FontA"}).out, "24\n");
    EXPECT_TRUE(Contains(Run({"history", "--limit", "1"}).out, "  recovered"));
  }
  // Recovered changes are recorded; the chain holds.
  EXPECT_EQ(Run({"history", "--verify"}).status, 0);
  // recover says what it did, and that nothing is left.
  RunWithFault("stop-before-save", "set printer.width 700");
  const Result recover = Run({"recover"});
  EXPECT_TRUE(Contains(recover.out, "recovered change " + NewestId())) << recover.out;
  EXPECT_EQ(json::parse(Run({"--json", "recover"}).out)["recovered"], json::array());
}

TEST_F(HistoryTest, HistoryShowAndUndo) {
  const std::string first = Import(600, 30, "wider paper");
  const std::string second = Import(640, 30);
  const Result history = Run({"history"});
  std::istringstream lines(history.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with(second + "  ")) << history.out;
  EXPECT_TRUE(Contains(line, "  korvane  1 setting")) << line;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with(first + "  ")) << history.out;
  EXPECT_TRUE(Contains(line, "  2 settings  \"wider paper\"")) << line;

  const Result show = Run({"show", first.substr(0, 6)});
  EXPECT_TRUE(Contains(show.out, "message: wider paper\n")) << show.out;
  EXPECT_TRUE(Contains(show.out, "printer.width (integer): 576 -> 600\n")) << show.out;
  EXPECT_TRUE(Contains(show.out, "barcode.HRIHeight.FontA (integer): 24 -> 30\n"));
  EXPECT_EQ(Run({"show", "ffffffffffff"}).status, 1);

  // printer.width changed again since the first change: left unless --force, and named.
  Result undo = Run({"undo", first, "--dry-run"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_TRUE(Contains(undo.err, "key \"printer.width\": not written back: changed again since"))
      << undo.err;
  EXPECT_TRUE(Contains(undo.out, "barcode.HRIHeight.FontA (integer): 30 -> 24\n"));
  EXPECT_EQ(Run({"get", "barcode.HRIHeight.FontA"}).out, "30\n");
  undo = Run({"undo", first, "--force"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(Width(), "576\n");
  EXPECT_EQ(Run({"get", "barcode.HRIHeight.FontA"}).out, "24\n");
  const json newest = json::parse(Run({"--json", "history", "--limit", "1"}).out)["changes"][0];
  EXPECT_EQ(newest["undo"], first);
  EXPECT_EQ(newest["settings"], 2);
  EXPECT_EQ(newest["state"], "done");
}

// Edited, cut or removed records are named by --verify and never keep the printer from use.
TEST_F(HistoryTest, DamageIsNamedAndThePrinterStaysUsable) {
  Import(600, 30);
  Import(640, 31);
  EXPECT_EQ(Run({"history", "--verify"}).status, 0);
  std::string text = ReadAll(Journal());
  text.replace(text.find("\"before\":600"), 12, "\"before\":601");
  WriteText(Journal(), text + "{\"seq\":9,");
  const Result verify = Run({"history", "--verify"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_TRUE(Contains(verify.err, Journal().string() + ":4: record 4 does not follow"))
      << verify.err;
  EXPECT_EQ(Run({"set", "printer.width", "650"}).status, 0);
  EXPECT_EQ(Width(), "650\n");
  EXPECT_EQ(Run({"history"}).status, 0);
  // Reading the newest changes stops before the damage, which lies further back.
  WriteText(Journal(), "not a record\n" + ReadAll(Journal()));
  EXPECT_TRUE(Contains(Run({"history"}).err, "a line that is not a record"));
  EXPECT_EQ(Run({"history", "--limit", "1"}).err, "");
  // The journal is no printer, and no export may replace it.
  EXPECT_EQ(Run({"printers"}).out, "Receipt Printer\n");
  const Result exported = Run({"export", Journal().string()});
  EXPECT_EQ(exported.status, 1);
  EXPECT_TRUE(Contains(exported.err, "it is in the printer store")) << exported.err;
}

TEST_F(HistoryTest, ChangesMadeOutsideAreRecorded) {
  Import(600, 30);
  EXPECT_EQ(Run({"set", "printer.width", "610"}).status, 0);
  EXPECT_EQ(Run({"history", "--check"}).status, 0);
  // A hand edit of the printer's file, as another tool would make.
  sim::Bytes bytes = ReadBytes(m_sampleFile);
  std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  const std::u16string from = u"\"printer.width\"=dword:00000262";
  ASSERT_NE(text.find(from), std::u16string::npos);
  text.replace(text.find(from), from.size(), u"\"printer.width\"=dword:000002bc");
  WriteText(m_sampleFile, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  const Result check = Run({"history", "--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "changed outside korvane:\nprinter.width (integer): 610 -> 700\n");
  EXPECT_TRUE(
      Contains(Run({"history", "--limit", "1"}).out, "changed outside korvane: printer.width"));
  EXPECT_EQ(Run({"history", "--check"}).status, 0);
  // Found by a change before it writes, too.
  text.replace(text.find(u"\"printer.width\"=dword:000002bc"), from.size(),
               u"\"printer.width\"=dword:000002c6");
  WriteText(m_sampleFile, std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  EXPECT_EQ(Run({"set", "printer.width", "640"}).status, 0);
  const json history = json::parse(Run({"--json", "history", "--limit", "2"}).out)["changes"];
  // The change, what it found changed before it, what --check found, the change before them.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1]["state"], "changed outside korvane");
  EXPECT_EQ(history[2]["state"], "changed outside korvane");
  EXPECT_EQ(history[3]["state"], "done");
}

}  // namespace
}  // namespace korvane::tool

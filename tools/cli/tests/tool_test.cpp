// The tool end to end over simulated printers kept in a store folder: every command in both
// output forms, the exit statuses, read-back of writes, import with its checks and its undoing
// of a failed import, and broken input files.
#include "tools/cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/printer_store.h"
#include "platform/sim/reg_file.h"
#include "tests/unit/sim_fixture.h"
#include "tools/cli/commands.h"
#include "tools/client/catalogue.h"
#include "tools/client/printer_source.h"
#include "tools/client/tests/sample_store_fixture.h"
#include "tools/client/text.h"

namespace korvane::tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using sim::Bytes;

// The pristine sample file, which the tests only read: AddPrinterCopy makes further printers from
// it, and ImageOf(kSample) gives the state that a change put back must return to. Changes go to
// m_sampleFile in the test's own store.
const fs::path kSample = SamplePrinterFile();
// Kept as UTF-8 for the command line and the JSON documents. AddPrinterCopy looks for the same
// name in the registry paths as UTF-16, so a sample with another printer name needs both places
// changed.
constexpr char kSampleName[] = "Receipt Printer";

// What one run of the tool gave. The status starts at -1, so a result that was never filled in
// passes for no expected exit status, zero included.
struct Result {
  int status = -1;
  std::string out;
  std::string err;

  // Each failure is one line on standard error.
  size_t ErrorLines() const {
    // Counts line ends, not messages: a message without its final newline counts as none, and one
    // that breaks over two lines counts as two. An expected count of 1 therefore also checks that
    // the message is a single, ended line.
    return static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
  }
};

// Repeats a pair of hex digits into the text form of a 192-byte record: 384 characters, the length
// that `get layout` prints before its newline. Layouts and records in these tests are built with
// it, and a different pair for each makes a mix-up between them show.
std::string Hex192(const char* pair) {
  std::string text;
  for (int i = 0; i < 192; ++i) {
    text += pair;
  }
  return text;
}

// Runs the tool inside the test process through RunTool, so that Sim() can inject faults into the
// simulated spooler and count the calls made to it. Tests that start KORVANE_TOOL_BINARY get a
// process of their own: neither faults armed here nor Writes() reach it, and they judge by exit
// status, output and the printer's file.
class ToolTest : public SampleStoreTest {
 protected:
  ToolTest() : SampleStoreTest("tool") {}

  // Captures both streams in memory and adds nothing to the arguments, so a test that uses it
  // directly decides by itself how the store is found. Run and RunReading both end here.
  Result RunWith(const ToolEnvironment& environment, std::vector<std::string> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    Result result;
    result.status = RunTool(arguments, out, err, environment);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  Result Run(std::vector<std::string> arguments) {
    // The store goes in front of the command, as an option of the whole tool. An empty argument
    // list thus becomes `--store DIR` with no command, which is the usage error that the tests of
    // the command line expect.
    arguments.insert(arguments.begin(), {"--store", m_store.string()});
    // The environment is left empty, so that --store alone decides which store is used and no
    // variable of the machine running the tests can redirect a change to a real one.
    return RunWith({}, std::move(arguments));
  }

  // With `input` as standard input.
  Result RunReading(const std::string& input, std::vector<std::string> arguments) {
    std::istringstream stream(input);
    ToolEnvironment environment;
    // The environment holds a plain pointer to a local stream. That is enough because RunWith
    // returns only after the tool has finished reading; an environment kept beyond this call would
    // point at a destroyed stream.
    environment.input = &stream;
    arguments.insert(arguments.begin(), {"--store", m_store.string()});
    return RunWith(environment, std::move(arguments));
  }

  // A copy of the sample printer under another name, in its own file; it is not the default.
  fs::path AddPrinterCopy(const std::u16string& name, const std::string& fileName) {
    // The checks in this helper are EXPECT and not ASSERT, because a fatal GoogleTest assertion
    // returns without a value and so compiles only in a function returning void. After a failed
    // parse the helper goes on and writes what it has, with the failure recorded.
    sim::RegFile file;
    sim::RegFileError error;
    EXPECT_TRUE(sim::RegFile::Parse(ReadBytes(kSample), file, error));
    // Without this key the copy does not claim to be the default printer.
    // ChoosesThePrinterAndFindsTheStore also uses that the other way round: writing a copy over
    // the sample's own file leaves a store that names no default.
    std::erase_if(file.Keys(), [](const sim::RegFileKey& key) {
      return key.path == sim::kDefaultPrinterKeyPath;
    });
    // The leading backslash ties the match to the start of a path component, and the replacement
    // puts it back. For the copy \"Second\", a path ending in \\Receipt Printer\\PrinterDriverData
    // becomes \\Second\\PrinterDriverData: 16 characters are replaced and the subkey after them
    // stays.
    const std::u16string from = u"\\Receipt Printer";
    for (sim::RegFileKey& key : file.Keys()) {
      const size_t at = key.path.find(from);
      // A key whose path does not hold the printer's name is left as it is. Only the first
      // occurrence in a path is replaced.
      if (at != std::u16string::npos) {
        key.path.replace(at, from.size(), u"\\" + name);
      }
    }
    Bytes bytes;
    std::string message;
    EXPECT_TRUE(file.Serialize(bytes, message));
    const fs::path path = m_store / fileName;
    // The stream is closed when the function returns, so the file is complete before the caller
    // runs the tool on it. Nothing here goes through the tool, so the copy starts without a
    // journal or a lock file.
    std::ofstream stream(path, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Adds values to the sample printer's "PrinterDriverData" in its file, as another program
  // might have left them.
  void PlantValues(const std::vector<sim::RegFileValue>& values) {
    // The assertions here are fatal only for this helper: a failed one returns from PlantValues,
    // and the calling test runs on with the file unchanged. The failure is still recorded, so
    // later mismatches in the same test should be read after it.
    sim::RegFile file;
    sim::RegFileError error;
    ASSERT_TRUE(sim::RegFile::Parse(ReadBytes(m_sampleFile), file, error));
    for (sim::RegFileKey& key : file.Keys()) {
      // Matches by the end of the path, so the helper does not depend on the printer's name. With
      // the leading backslash, a key whose last component merely ends in these letters is not
      // taken.
      if (key.path.ends_with(u"\\PrinterDriverData")) {
        // Old values of the same names are removed first. Left in place they would stand in the
        // file twice, and the tool warns about a value given twice, which would upset the tests
        // that count lines on standard error. Names are compared exactly here, so a planted name
        // in another case is added beside the old one.
        std::erase_if(key.values, [&](const sim::RegFileValue& old) {
          return std::any_of(values.begin(), values.end(), [&](const sim::RegFileValue& value) {
            return value.name == old.name;
          });
        });
        // The raw type and bytes go into the file unchecked. That is the purpose of the helper: it
        // can leave values that `set` refuses to write, such as a key with a formatting character
        // or a size that does not match its data.
        key.values.insert(key.values.end(), values.begin(), values.end());
      }
    }
    Bytes bytes;
    std::string message;
    ASSERT_TRUE(file.Serialize(bytes, message)) << message;
    WriteText(m_sampleFile, std::string(bytes.begin(), bytes.end()));
  }

  // Printer data goes through the first function and a layout through the second, so both are
  // added up. Calls are counted whether or not they succeed: an import refused at its third write
  // and then undone counts two writes, the refused one and two more to put back, 5 in all.
  size_t Writes() const {
    return Sim().CountCalls("SetPrinterDataExW") + Sim().CountCalls("SetPrinterW");
  }

  // The printer as its file gives it.
  sim::PrinterImage ImageOf(const fs::path& file) {
    // Compares printers by what their files say and not by their text, so two files that differ
    // only in form give equal images. If the file cannot be parsed, the failures are recorded and
    // a partly filled image is returned.
    sim::RegFile parsed;
    sim::RegFileError error;
    sim::StoreProblem problem;
    sim::PrinterImage image;
    EXPECT_TRUE(sim::RegFile::Parse(ReadBytes(file), parsed, error)) << error.message;
    EXPECT_TRUE(sim::ReadPrinter(parsed, image, problem)) << problem.message;
    return image;
  }
};

TEST_F(ToolTest, AnswersHelpVersionAndUsageErrors) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_TRUE(Contains(help.out, "printers")) << help.out;
  EXPECT_TRUE(Contains(help.out, "font-pair-array  kArrayFontPair  ")) << help.out;
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  // rfind with position 0 can match only at the very start, so the comparison with 0 means
  // \"begins with\". The version number itself is left open, and a new version does not break the
  // test.
  EXPECT_EQ(version.out.rfind("korvane ", 0), 0u) << version.out;

  // Each row breaks one rule: no command, an unknown command, a missing key, a missing value, an
  // unknown key with no --type, an unknown type name, digits followed by letters, a font pair with
  // an empty second name, a layout under a key other than \"layout\", and an unknown option.
  const std::vector<std::vector<std::string>> usageErrors = {
      {},
      {"frobnicate"},
      {"get"},
      {"set", "printer.width"},
      {"get", "no.such.key"},
      {"get", "printer.width", "--type", "float"},
      {"set", "printer.width", "12abc"},
      {"set", "font.TTFSubstitutes", R"([["Arial",""]])"},
      {"set", "other", "--type", "layout", Hex192("00")},
      {"list", "--bogus"},
  };
  // A usage error leaves standard output empty and puts exactly one line, with the program's name
  // in front, on standard error. A script that captures the output thus cannot take an error text
  // for a value.
  for (const auto& arguments : usageErrors) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.ErrorLines(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("korvane: ", 0), 0u) << result.err;
  }
  // Checked once after the loop: the count covers all rows, so a single row that reached the
  // spooler before its arguments were fully checked would show here.
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(ToolTest, ListsThePrinters) {
  AddPrinterCopy(u"Kitchen", "kitchen.reg");
  const Result text = Run({"printers"});
  EXPECT_EQ(text.status, kExitOk);
  EXPECT_EQ(text.out, "Kitchen\nReceipt Printer\n");
  const Result machine = Run({"printers", "--json"});
  EXPECT_EQ(machine.status, kExitOk);
  // Both sides are parsed, so the order of members and the white space do not matter. The list
  // \"broken\" is expected even when it is empty, which lets a reader of the document use it
  // without testing for its presence.
  EXPECT_EQ(json::parse(machine.out),
            json::parse(R"({"printers":["Kitchen","Receipt Printer"],"broken":[]})"));
}

// Control characters in names, keys and values from files reach no terminal: human-readable
// output shows them escaped; JSON carries them as JSON does.
TEST_F(ToolTest, ControlCharactersAreShownEscaped) {
  // ESC ] 0 ; text BEL is the sequence by which a terminal sets its window title, and U+009B is
  // the one-character form of the start of a control sequence. Printed raw, the printer's name
  // would act on the terminal of whoever lists the printers.
  const std::u16string evil = u"Evil\x1b]0;owned\x07\u009b";
  const std::string shown = "Evil\\x1b]0;owned\\x07\\u009b";
  AddPrinterCopy(evil, "evil.reg");
  const Result printers = Run({"printers"});
  EXPECT_EQ(printers.status, kExitOk) << printers.err;
  EXPECT_EQ(printers.out, shown + "\nReceipt Printer\n");
  // The parsed name equals the raw one, so the JSON form loses nothing: it carries the control
  // characters by its own escapes, and a program can pass the name back with -p.
  EXPECT_EQ(json::parse(Run({"printers", "--json"}).out)["printers"][0], ToUtf8(evil));

  const std::string name = ToUtf8(evil);
  // Hostile text enters by a printer's name from a file, by an unknown name given with -p, by a
  // type name and by a list pattern. The second row also has the tool list the known printers, so
  // the names in that list must be escaped as well as the one that was asked for.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"-p", name, "get", "udp.Options"},
       "korvane: printer \"" + shown +
           "\", key \"udp.Options\": not set (or not readable as int-array)\n"},
      {{"-p", name + "x", "get", "printer.width"},
       "korvane: printer \"" + shown + "x\": no such printer; the printers are \"" + shown +
           "\", \"Receipt Printer\"\n"},
      {{"get", "printer.width", "--type", "\x1b[31m"},
       "korvane: unknown value type \"\\x1b[31m\" (see korvane --help)\n"},
      {{"list", "\x1b[2J*"}, " matches \"\\x1b[2J*\" (see korvane --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_NE(result.status, kExitOk);
    EXPECT_TRUE(Contains(result.err, c.err)) << result.err;
    // Checks the whole of standard error and not just the expected part, so a raw ESC or BEL in
    // any other piece of the message fails too.
    EXPECT_EQ(result.err.find_first_of("\x1b\x07"), std::string::npos) << result.err;
  }
  // The success line of an export names the printer as well, and takes the same escaping. The 13
  // settings are those the sample holds, the same number that `list --set-only` shows.
  const Result exported = Run({"-p", name, "export", (m_folder / "evil.json").string()});
  EXPECT_EQ(exported.out, "exported 13 settings of \"" + shown + "\" to " +
                              (m_folder / "evil.json").string() + "\n");
  const fs::path file = m_folder / "bad.json";
  // The file holds the characters as JSON escapes. The parser turns them into real control
  // characters, and the message about the unknown member has to escape them again before they are
  // shown.
  WriteText(file, "{\"settings\":[],\"\\u001b]0;x\\u0007\":1}");
  EXPECT_TRUE(Contains(Run({"import", file.string()}).err, "unknown member \"\\x1b]0;x\\x07\"\n"));
  ASSERT_EQ(Run({"set", "note.text", "--type", "string", "a\x1b[31mb"}).out,
            "note.text = \"a\\u001b[31mb\"\n");
}

TEST_F(ToolTest, ListsEveryKnownSettingWithItsTypeAndValue) {
  const Result text = Run({"list"});
  ASSERT_EQ(text.status, kExitOk) << text.err;
  std::istringstream lines(text.out);
  std::map<std::string, std::string> rows;
  // Each line is filed under its text up to the first space, which is the key. Equal sizes of map
  // and catalogue then mean one row for each key and no heading or extra line. A key missing from
  // the listing would yield an empty row in the loop below and fail there by its type.
  for (std::string line; std::getline(lines, line);) {
    rows[line.substr(0, line.find(' '))] = line;
  }
  // One row for each catalogued key, showing its type.
  EXPECT_EQ(rows.size(), Catalogue().size());
  for (const CatalogueEntry& entry : Catalogue()) {
    const std::string& row = rows[ToUtf8(entry.key)];
    // The spaces around the type name keep \"string\" from matching \"string-array\", and also pin
    // that the type stands in a column of its own.
    EXPECT_TRUE(Contains(row, " " + std::string(ShortTypeName(entry.type)) + " ")) << row;
  }
  // The type column is 15 characters wide and is followed by two spaces: \"integer\" has 7
  // letters, so 10 spaces come before the value. A string is shown in quotes in this listing,
  // while `get` prints it bare.
  EXPECT_TRUE(Contains(rows["printer.width"], "integer          576")) << rows["printer.width"];
  EXPECT_TRUE(Contains(rows["font.placeholder"], "\"Font A\"")) << rows["font.placeholder"];
  EXPECT_TRUE(Contains(rows["command.cut.0"], "byte-array       1d5600"));
  EXPECT_TRUE(Contains(rows["udp.Options"], "int-array        (not set)"));
  EXPECT_TRUE(Contains(rows["font.TTFSEnabled"], "integer          1"));

  // Taken from the tool itself, so that the test does not have to spell out the 192 bytes of the
  // sample's layout. The output ends in a newline, which is why one character is cut off where the
  // expected document is put together.
  const std::string layout = Run({"get", "layout"}).out;
  const Result machine = Run({"--json", "list"});
  ASSERT_EQ(machine.status, kExitOk);
  const json document = json::parse(machine.out);
  EXPECT_EQ(document["printer"], kSampleName);
  ASSERT_EQ(document["settings"].size(), Catalogue().size());
  // Also fixes the order of the listing: the layout comes first.
  EXPECT_EQ(document["settings"][0],
            json::parse(R"({"key":"layout","type":"kValueLayout","set":true,"value":")" +
                        layout.substr(0, layout.size() - 1) + "\"}"));
  // A setting that is not set has no \"value\" member at all and says \"set\": false, so it cannot
  // be confused with a value that is null, 0 or empty. Font pairs are nested arrays here and not a
  // string holding JSON.
  for (const json& setting : document["settings"]) {
    if (setting["key"] == "udp.Options") {
      EXPECT_EQ(setting,
                json::parse(R"({"key":"udp.Options","type":"kArrayInteger","set":false})"));
    }
    if (setting["key"] == "font.TTFSubstitutes") {
      EXPECT_EQ(setting["value"], json::parse(R"([["Arial","Font A"],["Courier New","Font B"],
                                                  ["Times New Roman","Font A"]])"));
    }
  }
}

TEST_F(ToolTest, GetsOneSettingAsTextOrJson) {
  // Covers the printed form of each kind: numbers in decimal, strings without quotes, bytes as hex
  // digits, lists as JSON. The last row shows that a value the library keeps for itself can be
  // read with an explicit type, although `set` refuses to write it.
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"get", "printer.width"}, "576\n"},
      {{"get", "layout.ScalingMode"}, "0\n"},
      {{"get", "font.AliasEnabled"}, "1\n"},
      {{"get", "font.placeholder"}, "Font A\n"},
      {{"get", "command.dk.0"}, "1b700019fa\n"},
      {{"get", "font.TTFSubstitutes"},
       "[[\"Arial\",\"Font A\"],[\"Courier New\",\"Font B\"],[\"Times New Roman\",\"Font A\"]]\n"},
      {{"get", "FeatureKeywordSize", "--type", "integer"}, "92\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
  const Result layout = Run({"get", "layout"});
  // Version 1, paper width 800, printable width 720, margin 40, as little-endian integers.
  EXPECT_EQ(layout.out.substr(0, 32), "0100000020030000d002000028000000");
  // 192 bytes at two digits each make 384 characters, and the newline makes 385.
  EXPECT_EQ(layout.out.size(), 385u);

  const Result machine = Run({"get", "printer.width", "--json"});
  EXPECT_EQ(json::parse(machine.out),
            json::parse(R"({"printer":"Receipt Printer","key":"printer.width",
                            "type":"kValueInteger","value":576})"));

  // The library leaves a layout record under any other key untouched and reports success.
  const Result otherLayout = Run({"get", "other", "--type", "layout"});
  // The tool therefore may not rely on the library's success alone: it has to notice that nothing
  // was filled in, and answers as for a key that is not set.
  EXPECT_EQ(otherLayout.status, kExitFailure);
  EXPECT_TRUE(Contains(otherLayout.err, "key \"other\": not set")) << otherLayout.err;

  const Result missing = Run({"get", "udp.Options"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "korvane: printer \"Receipt Printer\", key \"udp.Options\": not set (or not readable "
            "as int-array)\n");
}

TEST_F(ToolTest, SetWritesReadsBackAndSavesThePrinter) {
  // The first argument is the key, which the loop uses again for `get`. Types may be given in
  // their short or their k form, and \"--\" keeps -7 from being taken for an option. The text with
  // \\xC3\\xBC is split before \"che\", because a hex escape takes all hex digits after it and c
  // is one.
  const struct {
    std::vector<std::string> arguments;  // after "set"
    std::string shown;                   // what `get` then prints
  } cases[] = {
      {{"printer.width", "640"}, "640"},
      {{"layout.ScalingMode", "2"}, "2"},
      {{"font.TTFSEnabled", "0"}, "0"},
      {{"font.TTFSubstitutes", R"([["Arial","Font B"]])"}, R"([["Arial","Font B"]])"},
      {{"layout", Hex192("5a")}, Hex192("5a")},
      {{"udp.Options", "[3,-4]"}, "[3,-4]"},
      {{"command.cut.0", "1d5641"}, "1d5641"},
      {{"font.placeholder",
        "K\xC3\xBC"
        "che"},
       "K\xC3\xBC"
       "che"},
      {{"custom.text", "--type", "string", "a \"quoted\" \\ text"}, "a \"quoted\" \\ text"},
      {{"custom.number", "--type", "kValueInteger", "--", "-7"}, "-7"},
      {{"custom.list", "--type", "string-array", R"(["x","y"])"}, R"(["x","y"])"},
      {{"custom.record", "--type", "record", Hex192("01")}, Hex192("01")},
      {{"custom.records", "--type", "record-array", "[\"" + Hex192("02") + "\"]"},
       "[\"" + Hex192("02") + "\"]"},
      {{"custom.layouts", "--type", "layout-array", "[\"" + Hex192("03") + "\"]"},
       "[\"" + Hex192("03") + "\"]"},
      {{"custom.pair", "--type", "font-pair", R"(["Arial","Font A"])"}, R"(["Arial","Font A"])"},
      {{"custom.pairs", "--type", "font-pair-array", R"([["A","B"]])"}, R"([["A","B"]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), c.arguments.begin(), c.arguments.end());
    const Result result = Run(set);
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err, "");
    // Read afresh from the saved file.
    std::vector<std::string> get = {"get", c.arguments[0]};
    // Only the rows with keys outside the catalogue carry a type, and it always stands second.
    // Reading such a key back needs the same type again; a catalogued key brings its own.
    if (c.arguments.size() > 2 && c.arguments[1] == "--type") {
      get.insert(get.end(), {"--type", c.arguments[2]});
    }
    const Result back = Run(get);
    EXPECT_EQ(back.status, kExitOk) << back.err;
    EXPECT_EQ(back.out, c.shown + "\n");
  }
  // The first call changes 640, left by the table above, to 600. The second finds 600 already held
  // and says so. The JSON form tells the same by \"changed\", so a script can see whether a call
  // had any effect.
  EXPECT_EQ(Run({"set", "printer.width", "600"}).out, "printer.width = 600\n");
  EXPECT_EQ(Run({"set", "printer.width", "600"}).out, "printer.width = 600 (unchanged)\n");
  EXPECT_EQ(json::parse(Run({"--json", "set", "font.placeholder", "B"}).out),
            json::parse(R"({"printer":"Receipt Printer","key":"font.placeholder",
                            "type":"kValueString","value":"B","changed":true})"));
  EXPECT_EQ(json::parse(Run({"--json", "set", "font.placeholder", "B"}).out)["changed"], false);
  // The file is still one the store reads, and no temporary file was left beside it (only the
  // lock file that requests on the printer share, and the printer's change journal).
  EXPECT_EQ(Run({"printers"}).status, kExitOk);
  // The order in which a directory is iterated is unspecified, hence the sort. A dot sorts before
  // letters, and \".journal\" before \".lock\", which gives the expected order. Comparing the
  // whole list makes any file left over from a save fail the test.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(m_store)) {
    files.push_back(entry.path().filename());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{".receipt-printer.reg.journal",
                                          ".receipt-printer.reg.lock", "receipt-printer.reg"}));
}

TEST_F(ToolTest, SetReportsAValueThatDidNotTake) {
  const Bytes original = ReadBytes(m_sampleFile);

  // The spooler refuses the write.
  Sim().FailNext("SetPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY);
  Result result = Run({"set", "printer.width", "640"});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "korvane: printer \"Receipt Printer\", key \"printer.width\": the library refused "
            "the write; it still holds the earlier value\n");
  EXPECT_EQ(ReadBytes(m_sampleFile), original);

  // A layout record whose DEVMODE the spooler refuses is a refused write too.
  Sim().Inject(sim::Fault{"SetPrinterW", ERROR_ACCESS_DENIED, 1, std::nullopt, std::nullopt, true});
  result = Run({"set", "layout", Hex192("77")});
  Sim().ClearFaults();
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.err,
            "korvane: printer \"Receipt Printer\", key \"layout\": the library refused the "
            "write; it still holds the earlier value\n");
  EXPECT_EQ(ReadBytes(m_sampleFile), original);

  // The table is written, then its size is refused: the half-written table is put back.
  Sim().FailNext("SetPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY, 2);
  result = Run({"set", "font.TTFSubstitutes", R"([["Arial","Font B"]])"});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "korvane: printer \"Receipt Printer\", key \"font.TTFSubstitutes\": the library "
            "refused the write; the earlier value was put back\n");
  // Compares the printers and not the bytes, against the untouched sample: what counts after a
  // put-back is that every value is the earlier one.
  EXPECT_EQ(ImageOf(m_sampleFile), ImageOf(kSample));
}

// What the library would keep in another form than it was given is refused before anything is
// written, by `set` and by `import`'s check alike.
TEST_F(ToolTest, RefusesValuesTheLibraryWouldStoreInAnotherForm) {
  const struct {
    std::string key;
    std::string type;
    std::string json;                 // the value in an export file
    std::optional<std::string> text;  // on the command line, where an argument can hold it
    std::string message;
  } cases[] = {
      {"command.cut.0", "kArrayByte", R"("")", "",
       "an empty byte-array is stored as a value of no"},
      {"udp.Options", "kArrayInteger", "[]", "[]", "an empty int-array is stored"},
      {"custom.records", "kArrayRecord", "[]", "[]", "an empty record-array is stored"},
      {"custom.layouts", "kArrayLayout", "[]", "[]", "an empty layout-array is stored"},
      {"font.TTFSubstitutes", "kArrayFontPair", "[]", "[]", "an empty font-pair-array is stored"},
      {"font.placeholder", "kValueString", R"("Font\u0000A")", std::nullopt,
       "the text holds a NUL character"},
      {"custom.list", "kArrayString", R"(["x","","y"])", R"(["x","","y"])",
       "element 1 is empty; a stored list ends at its first empty string"},
      {"custom.list", "kArrayString", R"(["x\u0000y"])", R"(["x\u0000y"])",
       "element 0 holds a NUL character"},
  };
  const Bytes before = ReadBytes(m_sampleFile);
  const fs::path file = m_folder / "entry.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.json);
    if (c.text) {
      const Result set = Run({"set", c.key, "--type", c.type, *c.text});
      // The two ways in share the reason but not the status: a bad value on the command line is a
      // usage error, the same value in a file is a failed request. Scripts can tell a mistyped
      // command from bad data by that.
      EXPECT_EQ(set.status, kExitUsage);
      EXPECT_EQ(set.out, "");
      EXPECT_EQ(set.ErrorLines(), 1u) << set.err;
      // The rows hold the k form of the type, while messages use the short one, so the expected
      // text is converted by the tool's own functions. ParseTypeName must know the name, as its
      // result is used unchecked.
      EXPECT_TRUE(Contains(set.err, "korvane: the value for \"" + c.key + "\" as " +
                                        std::string(ShortTypeName(*ParseTypeName(c.type))) + ": " +
                                        c.message))
          << set.err;
    }
    WriteText(file, R"({"settings":[{"key":")" + c.key + R"(","type":")" + c.type +
                        R"(","value":)" + c.json + "}]}");
    const Result import = Run({"import", file.string()});
    EXPECT_EQ(import.status, kExitFailure);
    // The file, the entry's index and the key stand before the reason, so that an entry can be
    // found in a long file. The index counts from 0.
    EXPECT_TRUE(
        Contains(import.err, file.string() + ": settings[0] \"" + c.key + "\": " + c.message))
        << import.err;
  }
  // Covers all rows together. The refusal has to come before the first write, since a value stored
  // in another form could not be told from one that went wrong.
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
}

// A key the tool knows is read and written only as its own type.
TEST_F(ToolTest, ACataloguedKeyTakesOnlyItsOwnType) {
  // Starts the message for printer.width in three places; each check adds the type that was asked
  // for.
  const std::string wrong = "the key \"printer.width\" is integer, not ";
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"get", "printer.width", "--type", "kArrayInteger"}, wrong + "int-array"},
      {{"set", "printer.width", "--type", "string", "640"}, wrong + "string"},
      {{"get", "udp.Options", "-t", "integer"},
       "the key \"udp.Options\" is int-array, not integer"},
  };
  // The value is not even looked at: the type is wrong for the key, so the command is a usage
  // error for `get` as for `set`. The advice to leave out --type works because the catalogue
  // supplies the type.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "korvane: " + c.err + "; leave out --type (see korvane --help)\n");
  }
  // Naming the key's own type is allowed, so scripts may always give one.
  EXPECT_EQ(Run({"get", "printer.width", "--type", "integer"}).out, "576\n");

  const fs::path file = m_folder / "typed.json";
  WriteText(file, R"({"settings":[{"key":"printer.width","type":"kValueString","value":"640"}]})");
  const Result import = Run({"import", file.string()});
  EXPECT_EQ(import.status, kExitFailure);
  EXPECT_TRUE(Contains(import.err, "settings[0] \"printer.width\": " + wrong + "string\n"))
      << import.err;
  EXPECT_EQ(Writes(), 0u);
}

// A key is one key in any case, as value names are: a catalogued key in another case is that
// setting, of its own type, reaches the library in the catalogue's spelling and is reported so.
// The value names the library keeps its own data in are no settings, and an unknown key is not
// read as a type its stored value is not.
TEST_F(ToolTest, AKeyIsOneKeyInAnyCaseAndTheLibrarysOwnValuesAreNoSettings) {
  const Bytes before = ReadBytes(m_sampleFile);
  // The message uses the catalogue's spelling and not the one typed, which shows that the key was
  // recognized before its type was judged.
  const Result typed = Run({"set", "PRINTER.WIDTH", "--type", "string", "wide"});
  EXPECT_EQ(typed.status, kExitUsage);
  EXPECT_EQ(typed.err,
            "korvane: the key \"printer.width\" is integer, not string; leave out "
            "--type (see korvane --help)\n");
  // The spellings differ in case on purpose: a reserved name must be caught in any case, as the
  // registry would store all of them in the same value.
  const struct {
    std::string key;
    std::string heldFor;
  } reserved[] = {
      {"FeatureKeyword", "the driver's feature options"},
      {"featurekeywordsize", "the length of \"FeatureKeyword\""},
      {"TTFONTSUBTABLE", "the font substitution table (\"font.TTFSubstitutes\")"},
      {"TTFontSubTableSize", "the length of \"TTFontSubTable\""},
  };
  const fs::path file = m_folder / "reserved.json";
  for (const auto& c : reserved) {
    SCOPED_TRACE(c.key);
    const Result set = Run({"set", c.key, "--type", "string", "zzz"});
    EXPECT_EQ(set.status, kExitUsage);
    EXPECT_EQ(set.ErrorLines(), 1u) << set.err;
    // The expected text starts at the closing quote of the name, so it holds for whichever
    // spelling the message shows before it.
    EXPECT_TRUE(Contains(set.err, "\" is where the library keeps " + c.heldFor)) << set.err;
    WriteText(file,
              R"({"settings":[{"key":")" + c.key + R"(","type":"kArrayByte","value":"00"}]})");
    const Result import = Run({"import", file.string()});
    EXPECT_EQ(import.status, kExitFailure);
    EXPECT_TRUE(Contains(import.err, "settings[0] \"" + c.key + "\": \"")) << import.err;
  }
  EXPECT_EQ(Run({"set", "FeatureKeyword", "--type", "string", "garbage"}).err,
            "korvane: \"FeatureKeyword\" is where the library keeps the driver's feature options "
            "(\"layout.ScalingMode\", \"font.TTFSEnabled\", \"font.AliasEnabled\"); change those "
            "settings by their own keys (a whole printer's export, from export --all, restores it "
            "as it is) (see korvane --help)\n");
  // Two spellings of one key in a file would leave the result to the order of the entries. The
  // message gives both positions, the second entry as the culprit and the first in brackets.
  WriteText(file, R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":1},
                                  {"key":"Printer.Width","type":"kValueInteger","value":2}]})");
  EXPECT_TRUE(Contains(Run({"import", file.string()}).err,
                       "settings[1] \"Printer.Width\": the key is given twice (also settings[0])"));
  // Up to here each command was refused, so the count must still be 0. The commands below do
  // write, which is why this check cannot move to the end.
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(ReadBytes(m_sampleFile), before);

  // A feature key in another case still goes to the feature options.
  const Result feature = Run({"set", "LAYOUT.scalingmode", "2"});
  EXPECT_EQ(feature.status, kExitOk) << feature.err;
  EXPECT_EQ(feature.out, "layout.ScalingMode = 2\n");
  EXPECT_EQ(Run({"get", "layout.ScalingMode"}).out, "2\n");
  EXPECT_EQ(Run({"--json", "get", "Printer.Width"}).out,
            Run({"--json", "get", "printer.width"}).out);
  // The value map finds a name in any case, so this rules out a plain value under any spelling of
  // the key. The setting has to live in the feature options alone, or the two could disagree.
  EXPECT_FALSE(ImageOf(m_sampleFile).keys.at(u"PrinterDriverData").contains(u"LAYOUT.scalingmode"));

  // An unknown key read as a type its stored value is not.
  ASSERT_EQ(Run({"set", "note.text", "--type", "string", "wide"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "note.bytes", "--type", "byte-array", "0102"}).status, kExitOk);
  // The message shows the key as it was typed, because no catalogue spelling exists for it, and
  // names the stored registry type. Reading REG_SZ text as a number would otherwise give a result
  // that looks like a value.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } misread[] = {
      {{"get", "note.text", "--type", "integer"},
       "\"note.text\": stored as REG_SZ, which is not "
       "read as integer"},
      {{"get", "NOTE.BYTES", "--type", "string"},
       "\"NOTE.BYTES\": stored as REG_BINARY, which is "
       "not read as string"},
  };
  for (const auto& c : misread) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, kExitFailure);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Contains(result.err, c.err)) << result.err;
  }
  // One string read as a list is allowed and gives a list of one element, unlike the two readings
  // refused above.
  EXPECT_EQ(Run({"get", "note.text", "--type", "string-array"}).out, "[\"wide\"]\n");
}

TEST_F(ToolTest, ExportThenImportOnASecondPrinterGivesTheSameSettings) {
  // These five commands make the first printer differ from the sample in five settings. Four of
  // them were already set, and udp.Options was not, which brings the count of the export from 13
  // to 14.
  ASSERT_EQ(Run({"set", "printer.width", "640"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "layout.ScalingMode", "3"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "layout", Hex192("42")}).status, kExitOk);
  ASSERT_EQ(Run({"set", "udp.Options", "[9]"}).status, kExitOk);
  ASSERT_EQ(
      Run({"set", "font.TTFSubstitutes", R"([["Arial","Font B"],["Verdana","Font A"]])"}).status,
      kExitOk);
  const fs::path exportFile = m_folder / "receipt.json";
  const Result exported = Run({"export", exportFile.string()});
  ASSERT_EQ(exported.status, kExitOk) << exported.err;
  EXPECT_EQ(exported.out,
            "exported 14 settings of \"Receipt Printer\" to " + exportFile.string() + "\n");
  const Result toStdout = Run({"export"});
  const Bytes written = ReadBytes(exportFile);
  // A file and standard output must get the same bytes, so that `export FILE` and `export > FILE`
  // can stand in for each other.
  EXPECT_EQ(std::string(written.begin(), written.end()), toStdout.out);
  const json document = json::parse(toStdout.out);
  EXPECT_EQ(document["format"], "korvane-settings");
  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["settings"][1],
            json::parse(R"({"key":"layout.ScalingMode","type":"kValueInteger","value":3})"));

  // Made from the pristine sample, so it differs from the first printer in exactly the five
  // settings above: the import reports 5 changed and the other 9 of the 14 as unchanged.
  const fs::path secondFile = AddPrinterCopy(u"Second", "second.reg");
  const Bytes firstBytes = ReadBytes(m_sampleFile);
  const Result imported = Run({"--printer", "Second", "import", exportFile.string()});
  ASSERT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_EQ(imported.err, "");
  EXPECT_TRUE(Contains(imported.out, "printer.width (integer): 576 -> 640\n")) << imported.out;
  EXPECT_TRUE(Contains(imported.out, "udp.Options (int-array): (not set) -> [9]\n"));
  EXPECT_TRUE(Contains(imported.out, "imported 5 settings, 9 unchanged\n")) << imported.out;

  const json second = json::parse(Run({"-p", "Second", "export"}).out);
  EXPECT_EQ(second["printer"], "Second");
  // Exports are compared by their settings only; the documents as a whole differ, since each names
  // its own printer.
  EXPECT_EQ(second["settings"], document["settings"]);
  EXPECT_EQ(ReadBytes(m_sampleFile), firstBytes);  // the first printer was not touched
  // The layout went into the second printer's per-user DEVMODE, as the spooler keeps it.
  EXPECT_TRUE(ImageOf(secondFile).userDevMode.has_value());

  // Imported again, nothing differs and nothing is written.
  const size_t writes = Writes();
  const Result again = Run({"-p", "Second", "import", "--json", exportFile.string()});
  EXPECT_EQ(again.status, kExitOk);
  EXPECT_EQ(json::parse(again.out),
            json::parse(R"({"printer":"Second","dry_run":false,"changes":[],"unchanged":14})"));
  EXPECT_EQ(Writes(), writes);
}

TEST_F(ToolTest, DiffAndDryRunShowWhatWouldChangeAndWriteNothing) {
  const fs::path file = m_folder / "changes.json";
  // Of the three entries, resolution.1.x already holds 203 on the sample and is the unchanged one,
  // width differs, and udp.Options is not set. The second entry gives its type in the short form,
  // which a file may do as well.
  WriteText(file, R"({"settings":[
    {"key":"printer.width","type":"kValueInteger","value":640},
    {"key":"resolution.1.x","type":"integer","value":203},
    {"key":"udp.Options","type":"kArrayInteger","value":[1,2]}]})");
  const Bytes before = ReadBytes(m_sampleFile);
  const size_t writes = Writes();

  const Result diff = Run({"diff", file.string()});
  EXPECT_EQ(diff.status, kExitOk) << diff.err;
  // The whole output is compared, so an unchanged setting may appear only in the count. A value
  // not yet present is shown as \"(not set)\" here and as null in the JSON document.
  EXPECT_EQ(diff.out,
            "printer.width (integer): 576 -> 640\n"
            "udp.Options (int-array): (not set) -> [1,2]\n"
            "2 settings differ, 1 unchanged\n");
  const Result dryRun = Run({"import", "--dry-run", file.string()});
  EXPECT_EQ(dryRun.status, kExitOk) << dryRun.err;
  EXPECT_TRUE(Contains(dryRun.out,
                       "2 settings would change, 1 unchanged (dry run: nothing "
                       "written)\n"))
      << dryRun.out;
  // diff and import --dry-run give one document, as import does but for its marker.
  const json changes = json::parse(R"({"printer":"Receipt Printer","dry_run":true,"changes":[
      {"key":"printer.width","type":"kValueInteger","from":576,"to":640},
      {"key":"udp.Options","type":"kArrayInteger","from":null,"to":[1,2]}],"unchanged":1})");
  // Comparing both commands with one expected document keeps a reader written for one of them
  // usable for the other. In a real import \"dry_run\" is false.
  EXPECT_EQ(json::parse(Run({"--json", "diff", file.string()}).out), changes);
  EXPECT_EQ(json::parse(Run({"--json", "import", "--dry-run", file.string()}).out), changes);

  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
}

// diff --exit-code answers as diff(1) does: 0 the same, 1 something differs, 2 trouble.
TEST_F(ToolTest, DiffExitCodeTellsADifferenceFromTrouble) {
  const fs::path same = m_folder / "same.json";
  const fs::path other = m_folder / "other.json";
  const fs::path broken = m_folder / "broken.json";
  WriteText(same, R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":576}]})");
  WriteText(other, R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":640}]})");
  WriteText(broken, R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":"x"}]})");
  // Trouble means that no answer could be given: a value of the wrong kind, a missing file, a
  // missing printer. It needs a status of its own, because a script that took it for \"differs\"
  // would go on to import.
  const struct {
    std::vector<std::string> arguments;
    int status;
    bool trouble;
  } cases[] = {
      {{"diff", "--exit-code", same.string()}, kExitOk, false},
      {{"diff", "--exit-code", other.string()}, kExitDiffers, false},
      {{"diff", "--exit-code", broken.string()}, kExitDiffTrouble, true},
      {{"diff", "--exit-code", (m_folder / "missing.json").string()}, kExitDiffTrouble, true},
      {{"-p", "Nobody", "diff", "--exit-code", same.string()}, kExitDiffTrouble, true},
      {{"--json", "-p", "Nobody", "diff", "--exit-code", same.string()}, kExitDiffTrouble, true},
      // Without --exit-code trouble is a failed request, as for any command.
      {{"diff", broken.string()}, kExitFailure, true},
      {{"diff", other.string()}, kExitOk, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    // A difference is an answer and not an error, so standard error stays empty for it; only
    // trouble writes there. Both directions are checked by one comparison.
    EXPECT_EQ(result.err.empty(), !c.trouble) << result.err;
  }
}

// A line of text shows a long value shortened, saying how long it is; --json keeps it whole.
TEST_F(ToolTest, TextLinesShortenLongValues) {
  // The letter a is a hex digit, so this text is also a valid byte-array, of 100,000 bytes. The
  // limit and the reported length count the characters shown, not the bytes: 120 are shown of
  // 200,000.
  const std::string bytes(200000, 'a');
  const std::string shown =
      std::string(120, 'a') + "... (200000 characters; --json shows it whole)";
  const fs::path file = m_folder / "long.json";
  WriteText(file, R"({"settings":[{"key":"blob","type":"kArrayByte","value":")" + bytes + "\"}]}");
  const fs::path value = m_folder / "long.txt";
  WriteText(value, bytes);

  const Result diff = Run({"diff", file.string()});
  // Failure messages in this test are cut to 300 characters, or one failure would fill the log
  // with the value.
  ASSERT_EQ(diff.status, kExitOk) << diff.err.substr(0, 300);
  EXPECT_EQ(diff.out,
            "blob (byte-array): (not set) -> " + shown + "\n1 setting differs, 0 unchanged\n");
  const std::string dryRun = Run({"import", "--dry-run", file.string()}).out;
  EXPECT_EQ(dryRun.substr(0, dryRun.find('\n')), "blob (byte-array): (not set) -> " + shown);
  const Result imported = Run({"import", file.string()});
  EXPECT_EQ(imported.out,
            "blob (byte-array): (not set) -> " + shown + "\nimported 1 setting, 0 unchanged\n");
  // The import before it stored the same bytes, so `set` reports no change. The comparison is made
  // on the whole value: the shortened text is only for showing.
  EXPECT_EQ(Run({"set", "blob", "--type", "byte-array", "--value-file", value.string()}).out,
            "blob = " + shown + " (unchanged)\n");
  EXPECT_EQ(json::parse(Run({"--json", "diff", file.string()}).out)["unchanged"], 1);
  // Another letter makes the printer differ from the file again. The two JSON checks below then
  // see each long value in full, once as the value set and once as the target of a change.
  WriteText(value, std::string(200000, 'b'));
  const json set = json::parse(
      Run({"--json", "set", "blob", "--type", "byte-array", "--value-file", value.string()}).out);
  EXPECT_EQ(set["value"], std::string(200000, 'b'));
  EXPECT_EQ(json::parse(Run({"--json", "diff", file.string()}).out)["changes"][0]["to"], bytes);
  // A short value is shown whole.
  EXPECT_EQ(Run({"set", "printer.width", "640"}).out, "printer.width = 640\n");
}

// The JSON documents of the commands agree: every failure, usage errors included, is a document
// with the printer and key where known and the list of failures; --version is one too.
TEST_F(ToolTest, JsonDocumentsAgreeAcrossCommands) {
  const Result version = Run({"--version", "--json"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_EQ(json::parse(version.out)["program"], "korvane");
  // The text form is \"korvane \" with 8 characters, the version and a newline. Starting at 8 and
  // taking the size less 9 leaves the version alone, so both forms must give the same one.
  EXPECT_EQ(json::parse(version.out)["version"].get<std::string>(),
            Run({"--version"})
                .out.substr(std::string("korvane ").size(), Run({"--version"}).out.size() - 9));

  // What is null depends on how far a command got. With no -p, a usage error about the type comes
  // before any printer is chosen, so the printer is null; a name given with -p is repeated even if
  // no such printer exists; `list` has already settled on the default printer when its pattern
  // finds nothing.
  const struct {
    std::vector<std::string> arguments;
    int status;
    json printer;
    json key;
  } cases[] = {
      {{"--json", "get", "printer.width", "--type", "string"},
       kExitUsage,
       nullptr,
       "printer.width"},
      {{"--json", "-p", "Kitchen", "set", "printer.width", "wide"},
       kExitUsage,
       "Kitchen",
       "printer.width"},
      {{"--json", "list", "nothing.*"}, kExitUsage, kSampleName, nullptr},
      {{"--json", "get", "a", "b"}, kExitUsage, nullptr, "a"},
      {{"--json", "-p", "Nobody", "get", "printer.width"}, kExitFailure, "Nobody", "printer.width"},
      {{"--json", "import", "missing.json"}, kExitFailure, nullptr, nullptr},
      {{"--json", "get", "udp.Options"}, kExitFailure, kSampleName, "udp.Options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    // Standard error still gets its line with --json, so a person watching and a program reading
    // both learn of the failure. The last check in the loop holds the two to the same words.
    EXPECT_GE(result.ErrorLines(), 1u) << result.err;
    const json document = json::parse(result.out);
    EXPECT_EQ(document["printer"], c.printer) << document;
    EXPECT_EQ(document["key"], c.key) << document;
    // The list is there even for a single failure, and the top-level \"message\" repeats it. A
    // reader can use either, without a special case for one.
    ASSERT_EQ(document["failures"].size(), 1u) << document;
    EXPECT_EQ(document["failures"][0]["message"], document["message"]);
    EXPECT_TRUE(Contains(result.err, document["message"].get<std::string>())) << result.err;
  }
}

TEST_F(ToolTest, AFailedImportPutsBackWhatItChanged) {
  const fs::path file = m_folder / "three.json";
  // Four entries, all of them different from the sample. The fault hits the third, so two are
  // already written at that moment and the fourth must not be tried any more.
  WriteText(file, R"({"settings":[
    {"key":"printer.width","type":"kValueInteger","value":640},
    {"key":"resolution.1.x","type":"kValueInteger","value":180},
    {"key":"barcode.HRIHeight.FontA","type":"kValueInteger","value":30},
    {"key":"resolution.1.y","type":"kValueInteger","value":180}]})");
  const Bytes before = ReadBytes(m_sampleFile);
  const sim::PrinterImage printerBefore = ImageOf(m_sampleFile);

  // Lets two calls pass and refuses the third. The writes that put the settings back come after it
  // and succeed, so the fault affects a single call.
  Sim().FailNext("SetPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY, 3);
  const Result result = Run({"import", file.string()});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "korvane: printer \"Receipt Printer\", key \"barcode.HRIHeight.FontA\": the library "
            "refused the write\n"
            "korvane: printer \"Receipt Printer\": import stopped at \"barcode.HRIHeight.FontA\"; "
            "nothing was saved: the printer is as it was\n");
  // The two settings written before were written back; nothing else was written.
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW"), 5u);
  // The bytes show that the file was not saved again in another form, and the image that its
  // contents are the same.
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  EXPECT_EQ(ImageOf(m_sampleFile), printerBefore);
  EXPECT_EQ(Run({"get", "printer.width"}).out, "576\n");
}

// On Linux a failed import is not saved: a setting it added, which the library cannot remove,
// is not left behind, and the printer's file stays byte for byte as it was.
TEST_F(ToolTest, AFailedImportLeavesThePrinterFileAsItWas) {
  const fs::path file = m_folder / "new.json";
  // The new setting comes first, so that it has been written when the third write is refused.
  // Writing its old value back is no way out, as there was none.
  WriteText(file, R"({"settings":[
    {"key":"udp.Options","type":"kArrayInteger","value":[5]},
    {"key":"printer.width","type":"kValueInteger","value":640},
    {"key":"resolution.1.x","type":"kValueInteger","value":180}]})");
  const Bytes before = ReadBytes(m_sampleFile);
  Sim().FailNext("SetPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY, 3);
  const Result result = Run({"import", file.string()});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.ErrorLines(), 2u) << result.err;
  EXPECT_TRUE(Contains(result.err, "key \"resolution.1.x\": the library refused the write\n"))
      << result.err;
  EXPECT_TRUE(Contains(result.err, "nothing was saved: the printer is as it was\n")) << result.err;
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  // The status is a failure because the key is not set, which proves that the added value did not
  // reach the file.
  EXPECT_EQ(Run({"get", "udp.Options"}).status, kExitFailure);
}

TEST_F(ToolTest, AMalformedImportFileChangesNothing) {
  // Each row lists the messages it must cause. In the syntax row the second line is two spaces and
  // {\"key\": }, where the stray brace is the 11th character. In the last row entry 0 is good and
  // entries 1 to 7 are bad, so a check that stopped at its first finding would fail.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> messages;
  } cases[] = {
      {"syntax", "{\"settings\": [\n  {\"key\": }\n]}", {"parse error at line 2, column 11"}},
      {"not an object", "[]", {"not a settings export"}},
      {"no settings", R"({"printer":"x"})", {"not a settings export"}},
      {"unknown member", R"({"settings":[],"extra":1})", {"unknown member \"extra\""}},
      {"format", R"({"format":"other","settings":[]})", {"\"format\" must be"}},
      {"version", R"({"version":2,"settings":[]})", {"unsupported \"version\" 2"}},
      {"duplicate member",
       R"({"settings":[{"key":"printer.width","type":"integer","value":1,"value":2}]})",
       {"the member \"value\" appears twice"}},
      {"every bad entry",
       R"({"settings":[
          {"key":"printer.width","type":"kValueInteger","value":640},
          {"key":"resolution.1.x","type":"kValueFloat","value":1},
          {"key":"resolution.1.y","type":"kValueInteger","value":"180"},
          {"key":"printer.width","type":"kValueInteger","value":641},
          {"key":"layout.other","type":"kValueLayout","value":")" +
           Hex192("00") + R"("},
          {"type":"kValueInteger","value":1},
          {"key":"x","type":"kValueInteger","value":1,"note":""},
          5]})",
       {"settings[1] \"resolution.1.x\": \"type\" must name a value type",
        "settings[2] \"resolution.1.y\": \"value\": expected an integer, found \"180\"",
        "settings[3] \"printer.width\": the key is given twice (also settings[0])",
        "settings[4] \"layout.other\": a layout is kept only under the key \"layout\"",
        "settings[5]: missing \"key\"", "settings[6] \"x\": unknown member \"note\"",
        "settings[7]: an entry must be an object"}},
  };
  const Bytes before = ReadBytes(m_sampleFile);
  const size_t writes = Writes();
  const fs::path file = m_folder / "bad.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(file, c.text);
    // `diff` has to refuse what `import` refuses; otherwise a file could look fine in the preview
    // and then fail.
    for (const char* command : {"import", "diff"}) {
      const Result result = Run({command, file.string()});
      EXPECT_EQ(result.status, kExitFailure);
      EXPECT_EQ(result.out, "");
      // One line for each message and a last one that nothing was changed: the long row has 7
      // messages and so 8 lines. A count that is too high shows a message the row did not expect.
      EXPECT_EQ(result.ErrorLines(), c.messages.size() + 1) << result.err;
      for (const std::string& message : c.messages) {
        EXPECT_TRUE(Contains(result.err, "korvane: " + file.string() + ": " + message))
            << result.err;
      }
      EXPECT_TRUE(Contains(result.err, file.string() + ": nothing was changed\n"));
    }
  }
  // A file that cannot be read says why in the system's words.
  fs::create_directory(m_folder / "folder");
  // The table only builds paths; changes.json is created after it, before the loop runs, so that a
  // path through a plain file exists for the fourth row.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } unreadable[] = {
      {{"import", (m_folder / "missing.json").string()},
       (m_folder / "missing.json").string() + ": no such file\n"},
      {{"diff", (m_folder / "folder").string()},
       (m_folder / "folder").string() + ": is a folder\n"},
      {{"import", (m_folder / "folder" / "x" / "y.json").string()},
       (m_folder / "folder" / "x" / "y.json").string() + ": no such file\n"},
      {{"import", (m_folder / "changes.json" / "y.json").string()},
       (m_folder / "changes.json" / "y.json").string() + ": a part of its path is not a folder\n"},
      {{"set", "printer.width", "--value-file", (m_folder / "folder").string()},
       (m_folder / "folder").string() + ": is a folder\n"},
  };
  WriteText(m_folder / "changes.json", "{}");
  for (const auto& c : unreadable) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, kExitFailure);
    // Only the first line is compared, so the command may add others. Without any newline npos + 1
    // wraps to 0, the text taken is empty, and the comparison fails as it should.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), "korvane: " + c.err);
  }
  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
}

// Deep nesting and huge input give a short message, from every command that reads JSON.
TEST_F(ToolTest, DeepOrHugeJsonGivesAShortMessage) {
  // 40,000 nested arrays would exhaust the stack of a reader that goes down by recursion without a
  // limit. The brackets balance, so the depth is the only thing wrong with the text.
  const std::string deep = std::string(40000, '[') + std::string(40000, ']');
  // 1,048,576 characters. A message that quoted its input in full would be about a megabyte long,
  // which the limit of 1,000 characters below catches.
  const std::string huge(1 << 20, 'x');
  const fs::path file = m_folder / "deep.json";
  const struct {
    std::string what;
    std::string file;  // the export file, for diff and import
    std::vector<std::string> set;
    std::string message;
  } cases[] = {
      {"deep",
       R"({"settings":[{"key":"udp.Options","type":"kArrayInteger","value":)" + deep + "}]}",
       {"set", "udp.Options", deep},
       "nested deeper than 64 levels"},
      {"huge key",
       R"({"settings":[{"key":")" + huge + R"(","type":"kValueFloat","value":1}]})",
       {"set", "printer.width", huge},
       "expected a decimal integer"},
      {"huge value",
       R"({"settings":[{"key":"x","type":"kValueInteger","value":")" + huge + "\"}]}",
       {"set", "font.TTFSubstitutes", "[[\"" + huge + "\",\"A\"]]"},
       "longer than 31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(file, c.file);
    // Runs the file through both commands that read one, and then the same kind of input as a
    // command-line value.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"diff", file.string()},
          std::vector<std::string>{"import", file.string()}, c.set}) {
      const Result result = Run(arguments);
      EXPECT_NE(result.status, kExitOk);
      EXPECT_LT(result.err.size(), 1000u) << result.err.substr(0, 1000);
      // The exact reason is checked for `set` only; for the files it is enough that the command
      // fails with a short message.
      if (arguments == c.set) {
        EXPECT_TRUE(Contains(result.err, c.message)) << result.err.substr(0, 1000);
      }
    }
  }
  EXPECT_EQ(Writes(), 0u);
}

// A command reads only the file of the printer it works on: a broken file is listed by its
// printer's name and reported when that printer is opened, and never written.
TEST_F(ToolTest, AMalformedPrinterFileIsReportedAndLeftAlone) {
  const std::string broken =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
      "Print\\Printers\\Broken]\n\"Default DevMode\"=hex:0g\n";
  const fs::path brokenFile = m_store / "broken.reg";
  WriteText(brokenFile, broken);
  WriteText(m_store / "not-a-printer.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n");

  WriteText(m_store / "stray.reg", "\x7f\x45LF");

  // Every printer that can be read is listed, so printers succeeds; each file that gives no
  // printer is named once, as a warning (and in the JSON document's "broken").
  const std::string notAPrinter = (m_store / "not-a-printer.reg").string() +
                                  ": holds no printer: no key "
                                  "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\"
                                  "Print\\Printers\\NAME]";
  const std::string stray = (m_store / "stray.reg").string() +
                            ":1: not a registry export: the first line must be \"Windows "
                            "Registry Editor Version 5.00\" or \"REGEDIT4\"";
  const Result printers = Run({"printers"});
  EXPECT_EQ(printers.status, kExitOk);
  EXPECT_EQ(printers.out, "Broken\nReceipt Printer\n");
  // The two warnings are expected in this order, and there is none for broken.reg: that file does
  // give a printer's name, and its fault shows only when the printer is opened.
  EXPECT_EQ(printers.err,
            "korvane: warning: " + notAPrinter + "\nkorvane: warning: " + stray + "\n");
  const Result listed = Run({"--json", "printers"});
  EXPECT_EQ(listed.status, kExitOk);
  EXPECT_EQ(json::parse(listed.out),
            json({{"printers", {"Broken", kSampleName}}, {"broken", {notAPrinter, stray}}}));

  // The other printer works, without a word about the broken files; the broken one cannot be
  // opened, and says why. A printer that is not there may be in one of them: they are named.
  const Result set = Run({"-p", kSampleName, "set", "printer.width", "600"});
  EXPECT_EQ(set.status, kExitOk);
  EXPECT_EQ(set.err, "");
  const Result get = Run({"get", "printer.width"});
  EXPECT_EQ(get.status, kExitOk);
  EXPECT_EQ(get.err, "");
  // No printer is called \"Stray\". Since a file that could not be read might be the one meant,
  // the tool names those files here, although it kept quiet about them when the printer was found.
  const Result missing = Run({"-p", "Stray", "get", "printer.width"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_TRUE(Contains(missing.err, "korvane: warning: " + stray + "\n")) << missing.err;
  // With the two other files gone, the exact message compared below can only come from broken.reg.
  fs::remove(m_store / "not-a-printer.reg");
  fs::remove(m_store / "stray.reg");
  const Result open = Run({"-p", "Broken", "get", "printer.width"});
  EXPECT_EQ(open.status, kExitFailure);
  EXPECT_EQ(open.err, "korvane: printer \"Broken\": " + brokenFile.string() +
                          ":4: expected a byte of two hexadecimal digits, found \"0g\"\n");
  const Result change = Run({"-p", "Broken", "set", "printer.width", "600"});
  EXPECT_EQ(change.status, kExitFailure);
  // Even the attempt to change the printer leaves the file alone: a save would have to write a
  // printer that was never fully read, and would lose the part that could not be parsed.
  const Bytes bytes = ReadBytes(brokenFile);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), broken);
}

// Without a usable DEVMODE the library reads no single value, so a write of one could be neither
// checked nor put back: it is refused before anything is written, and the file stays as it was
// (REGEDIT4 included). Arrays, which it reads, are still written.
TEST_F(ToolTest, APrinterWithoutAnOemAreaServesWhatNeedsNone) {
  // One byte of DEVMODE is far too short for an OEM area. udp.Options holds the bytes 07 00 00 00,
  // one integer of value 7, and printer.width is 0x240, that is 576: present in the file and yet
  // not readable through the library.
  const std::string plain =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\"
      "Plain]\n\"Default DevMode\"=hex:00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\"
      "Control\\Print\\Printers\\Plain\\PrinterDriverData]\n\"udp.Options\"=hex:07,00,00,00\n"
      "\"printer.width\"=dword:00000240\n";
  // Replaces the sample, so \"Plain\" is the only printer in the store and needs no --printer.
  WriteText(m_sampleFile, plain);
  const std::string warning =
      "korvane: printer \"Plain\": warning: the library found no DEVMODE with an OEM area; single "
      "values cannot be read and the layout cannot be written\n";
  const Result arrays = Run({"get", "udp.Options"});
  EXPECT_EQ(arrays.status, kExitOk);
  EXPECT_EQ(arrays.out, "[7]\n");
  // The warning does not change the status: the array was read, so the command succeeded and
  // standard output holds only the value.
  EXPECT_EQ(arrays.err, warning);
  const Result single = Run({"get", "printer.width"});
  EXPECT_EQ(single.status, kExitFailure);

  const std::string refused =
      "refused: the printer's DEVMODE has no usable OEM area, so the library reads no single "
      "value back, and a write could be neither checked nor put back";
  const Result set = Run({"set", "printer.width", "600"});
  EXPECT_EQ(set.status, kExitFailure);
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err, warning + "korvane: printer \"Plain\", key \"printer.width\": " + refused +
                         "; nothing was written\n");
  const fs::path file = m_folder / "plain.json";
  // The array comes first on purpose. It could be written, so the import would have something to
  // put back if the refusal of the second entry came only at its turn.
  WriteText(file, R"({"settings":[{"key":"udp.Options","type":"kArrayInteger","value":[8]},
                                  {"key":"printer.width","type":"kValueInteger","value":600}]})");
  const Result import = Run({"import", file.string()});
  EXPECT_EQ(import.status, kExitFailure);
  EXPECT_TRUE(Contains(import.err, "key \"printer.width\": " + refused + "\n")) << import.err;
  EXPECT_TRUE(Contains(import.err,
                       "import stopped at \"printer.width\"; nothing was saved: the printer is "
                       "as it was\n"))
      << import.err;
  // Neither `set` nor the import made a call, not even for udp.Options: that the single value
  // cannot be written was found before the first write.
  EXPECT_EQ(Writes(), 0u);
  const Bytes unchanged = ReadBytes(m_sampleFile);
  EXPECT_EQ(std::string(unchanged.begin(), unchanged.end()), plain);

  // Comes last, because it does change the file: the refusal is about single values only.
  const Result array = Run({"set", "udp.Options", "[8]"});
  EXPECT_EQ(array.status, kExitOk) << array.err;
  EXPECT_EQ(Run({"get", "udp.Options"}).out, "[8]\n");
}

// A per-user DEVMODE without a usable OEM area gives way to the global one: single values are
// read, written, read back and put back as on any printer.
TEST_F(ToolTest, APerUserDevModeWithoutAnOemAreaLeavesTheGlobalOne) {
  sim::PrinterImage image = ImageOf(m_sampleFile);
  ASSERT_TRUE(image.globalDevMode.has_value());
  // 220 bytes are the public part of a DEVMODEW, which the driver's private data follows. Copying
  // just that part gives a DEVMODE that is valid in itself.
  Bytes user(image.globalDevMode->begin(), image.globalDevMode->begin() + 220);
  // Bytes 70 and 71 hold dmDriverExtra, the length of the private data. It has to be 0, or the
  // structure would promise data that was cut off.
  user[70] = 0;  // dmDriverExtra: no driver-private part, so no OEM area
  user[71] = 0;
  image.userDevMode = user;
  sim::RegFile parsed;
  sim::RegFileError error;
  ASSERT_TRUE(sim::RegFile::Parse(ReadBytes(m_sampleFile), parsed, error));
  Bytes bytes;
  std::string message;
  ASSERT_TRUE(sim::WritePrinter(parsed, image).Serialize(bytes, message)) << message;
  WriteText(m_sampleFile, std::string(bytes.begin(), bytes.end()));

  const Result set = Run({"set", "printer.width", "600"});
  EXPECT_EQ(set.status, kExitOk) << set.err;
  // No warning is expected, in contrast to the printer with no usable DEVMODE at all: the global
  // one serves.
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(set.out, "printer.width = 600\n");
  EXPECT_EQ(Run({"get", "printer.width"}).out, "600\n");
  // The value before was 600, written by this test. Reading it again after the refused write shows
  // that putting back and checking work through the global DEVMODE as well.
  Sim().FailNext("SetPrinterDataExW", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(
      Contains(Run({"set", "printer.width", "640"}).err, "it still holds the earlier value"));
  EXPECT_EQ(Run({"get", "printer.width"}).out, "600\n");
}

TEST_F(ToolTest, ChoosesThePrinterAndFindsTheStore) {
  AddPrinterCopy(u"Second", "second.reg");
  // The sample names itself the default printer.
  const Result chosen = Run({"--json", "get", "printer.width"});
  EXPECT_EQ(chosen.status, kExitOk) << chosen.err;
  EXPECT_EQ(json::parse(chosen.out)["printer"], kSampleName);
  // Without a default, one of several printers must be named.
  AddPrinterCopy(u"Receipt Printer", "receipt-printer.reg");
  // A usage error and not a guess: picking one of several printers could change the wrong one. The
  // message lists the names to choose from.
  EXPECT_EQ(Run({"get", "printer.width"}).status, kExitUsage);
  EXPECT_TRUE(Contains(Run({"list"}).err,
                       "choose a printer with --printer NAME: \"Receipt "
                       "Printer\", \"Second\""));
  EXPECT_EQ(Run({"-p", "Nobody", "list"}).err,
            "korvane: printer \"Nobody\": no such printer; the printers are \"Receipt Printer\", "
            "\"Second\"\n");
  // Leaves one printer, which needs no naming. It has to happen before the copies below, so that
  // each copied store also answers `get` without --printer.
  fs::remove(m_store / "second.reg");

  // --store, else KORVANE_STORE, else XDG_DATA_HOME, else HOME.
  const fs::path xdg = m_folder / "xdg";
  const fs::path home = m_folder / "home";
  // fs::copy creates the last folder but not its parents, so these have to exist before the stores
  // are copied.
  fs::create_directories(xdg / "korvane");
  fs::create_directories(home / ".local" / "share" / "korvane");
  fs::copy(m_store, xdg / "korvane" / "printers");
  fs::copy(m_store, home / ".local" / "share" / "korvane" / "printers");
  // The members are KORVANE_STORE, XDG_DATA_HOME and HOME, in that order. The first row shows that
  // the variable wins over both others, the second that XDG_DATA_HOME is next. In the third an
  // empty variable counts as unset and a relative XDG path is passed over, which leaves HOME.
  const ToolEnvironment environments[] = {
      {m_store.string(), "/nonexistent", "/nonexistent"},
      {std::nullopt, xdg.string(), "/nonexistent"},
      {"", "relative/ignored", home.string()},
  };
  for (const ToolEnvironment& environment : environments) {
    // RunWith adds no --store, which would override everything this loop is about.
    const Result result = RunWith(environment, {"get", "printer.width"});
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.out, "576\n");
  }
  const Result none = RunWith({}, {"printers"});
  EXPECT_EQ(none.status, kExitFailure);
  EXPECT_EQ(none.err, "korvane: no printer store: give --store DIR or set KORVANE_STORE\n");
  // A store that was named but does not exist is an error, not an empty store: a mistyped path
  // would otherwise look like a machine without printers.
  const Result missing = RunWith({(m_folder / "nowhere").string(), {}, {}}, {"printers"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_TRUE(Contains(missing.err, "cannot list the printer store")) << missing.err;
}

TEST_F(ToolTest, TheCommandLineSaysWhatIsWrongAndShowsEveryOption) {
  // A misspelling close to a command gets that command as a suggestion, anything else the full
  // list. The rows also fix that `set` wants its value exactly one way: neither none nor both.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"lsit"}, "unknown command \"lsit\"; did you mean \"list\"?"},
      {{"--json", "inport", "x.json"}, "unknown command \"inport\"; did you mean \"import\"?"},
      {{"frobnicate"},
       "unknown command \"frobnicate\"; the commands are: printers list get set export import "
       "diff serve history show undo recover"},
      {{"-p", "Kitchen"},
       "no command given; the commands are: printers list get set export "
       "import diff serve history show undo recover"},
      {{"get", "a", "b", "c"}, "unexpected arguments: b c"},
      {{"diff", "x.json", "y.json", "--dry-run"}, "unexpected arguments: y.json --dry-run"},
      {{"set", "printer.width"}, "set takes the value either as VALUE or with --value-file FILE"},
      {{"set", "printer.width", "1", "--value-file", "f"},
       "set takes the value either as VALUE or with --value-file FILE"},
      {{"list", "nothing.*"}, "no key the tool knows or the printer holds matches \"nothing.*\""},
      // An empty variable in a script must not reach the default printer.
      {{"-p", "", "set", "printer.width", "600"}, "the printer name is empty"},
      {{"list", "--printer", ""}, "the printer name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, kExitUsage);
    // The whole text is compared, so each usage error is one line and ends by pointing to the
    // help.
    EXPECT_EQ(result.err, "korvane: " + c.err + " (see korvane --help)\n");
    // With --json the usage error is a failure document too.
    if (c.arguments.front() == "--json") {
      EXPECT_EQ(json::parse(result.out)["message"], c.err);
    } else {
      EXPECT_EQ(result.out, "");
    }
  }
  const Result help = Run({"--help"});
  for (const char* option : {"--printer", "--json", "--store", "--version", "PATTERN", "--set-only",
                             "--type", "--value-file", "--dry-run", "--exit-code"}) {
    EXPECT_TRUE(Contains(help.out, option)) << option;
  }
  const Result setHelp = Run({"set", "--help"});
  EXPECT_TRUE(Contains(setHelp.out, "Usage: korvane set")) << setHelp.out;
}

TEST_F(ToolTest, ListsSettingsByPatternAndOnlyThoseSet) {
  const Result barcodes = Run({"list", "barcode.*"});
  ASSERT_EQ(barcodes.status, kExitOk) << barcodes.err;
  std::istringstream lines(barcodes.out);
  // The exact number of barcode keys belongs to the catalogue and may grow, so only a lower bound
  // is checked. With --set-only the sample gives a single one.
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_EQ(line.rfind("barcode.", 0), 0u) << line;
  }
  EXPECT_GT(count, 10u);
  const Result set = Run({"list", "barcode.*", "--set-only"});
  EXPECT_EQ(set.out.substr(0, set.out.find(' ')), "barcode.HRIHeight.FontA");
  EXPECT_EQ(std::count(set.out.begin(), set.out.end(), '\n'), 1);
  const Result resolutions = Run({"--json", "list", "resolution.?.x", "--set-only"});
  EXPECT_EQ(
      json::parse(resolutions.out)["settings"],
      json::parse(R"([{"key":"resolution.1.x","type":"kValueInteger","set":true,"value":203}])"));
  const Result setOnly = Run({"list", "--set-only"});
  // The same 13 that an export of the sample reports: both leave out the keys that are not set.
  EXPECT_EQ(std::count(setOnly.out.begin(), setOnly.out.end(), '\n'), 13);
}

// A pattern also finds the keys the printer holds that the catalogue does not know, and matches
// letters in either case, as the registry does; the library's own values are no settings.
TEST_F(ToolTest, ListPatternsMatchTheKeysThePrinterHoldsInAnyCase) {
  // None of these three keys is in the catalogue. The listing can learn of them only from the
  // printer's own data, and shows each in the spelling it was stored with.
  ASSERT_EQ(Run({"set", "note.Text", "--type", "string", "front"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "custom.number", "--type", "integer", "7"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "custom.\u00e9t\u00e9", "--type", "integer", "8"}).status, kExitOk);
  // Builds a whole expected line: the key filled up to 44 bytes, the type to 15, two spaces
  // between columns. resize counts bytes, so a key with accented letters gets fewer spaces than
  // its visible width suggests; it would also cut a key longer than 44.
  const auto row = [&](std::string key, std::string type, const std::string& value) {
    key.resize(44, ' ');
    type.resize(15, ' ');
    return key + "  " + type + "  " + value + "\n";
  };
  const struct {
    std::string pattern;
    std::string out;
  } cases[] = {
      {"NOTE.*", row("note.Text", "string", "\"front\"")},
      {"*.number", row("custom.number", "integer", "7")},
      {"RESOLUTION.?.X", row("resolution.1.x", "integer", "203")},
      {"Feature*", ""},
      // Beyond ASCII too, and ? takes one character, not one byte of it.
      {"CUSTOM.\u00c9T\u00c9", row("custom.\u00e9t\u00e9", "integer", "8")},
      {"custom.?t?", row("custom.\u00e9t\u00e9", "integer", "8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Result result = Run({"list", c.pattern, "--set-only"});
    // An empty expectation means that the pattern matches nothing, which is a usage error.
    // \"Feature*\" does match names in the printer's data, but only the library's own, which do
    // not count as settings.
    EXPECT_EQ(result.status, c.out.empty() ? kExitUsage : kExitOk) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  const Result machine = Run({"--json", "list", "*text"});
  EXPECT_EQ(
      json::parse(machine.out)["settings"],
      json::parse(R"([{"key":"note.Text","type":"kValueString","set":true,"value":"front"}])"));
  // Without a pattern, the listing is the catalogue's.
  EXPECT_FALSE(Contains(Run({"list"}).out, "note.Text"));
}

TEST_F(ToolTest, ReadsStandardInputAndValueFiles) {
  const std::string changes =
      R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":640}]})";
  const Result diff = RunReading(changes, {"diff", "-"});
  EXPECT_EQ(diff.status, kExitOk) << diff.err;
  EXPECT_EQ(diff.out, "printer.width (integer): 576 -> 640\n1 setting differs, 0 unchanged\n");
  // The same text is fed in anew for each run, as a stream that was read to its end gives nothing
  // the second time.
  EXPECT_EQ(RunReading(changes, {"diff", "--exit-code", "-"}).status, kExitDiffers);
  const Result bad = RunReading("{", {"import", "-"});
  EXPECT_EQ(bad.status, kExitFailure);
  // Messages say \"standard input\" where a file's name would stand, since \"-\" would tell a
  // reader little.
  EXPECT_TRUE(Contains(bad.err, "korvane: standard input: parse error")) << bad.err;
  EXPECT_TRUE(Contains(bad.err, "korvane: standard input: nothing was changed\n")) << bad.err;
  const Result imported = RunReading(changes, {"import", "-"});
  EXPECT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_EQ(RunReading(changes, {"diff", "--exit-code", "-"}).status, kExitOk);

  // A value longer than a command line takes, from a file or standard input; the last line end
  // is not part of it.
  std::string bytes;
  // Gives 200,000 characters. Linux takes at most 131,072 bytes in a single argument, so a value
  // like this can only come from a file or a pipe.
  for (int i = 0; i < 100000; ++i) {
    bytes += "1b";
  }
  const fs::path file = m_folder / "value.txt";
  WriteText(file, bytes + "\n");
  const Result fromFile = Run({"set", "command.cut.0", "--value-file", file.string()});
  EXPECT_EQ(fromFile.status, kExitOk) << fromFile.err;
  EXPECT_EQ(Run({"get", "command.cut.0"}).out, bytes + "\n");
  const Result fromInput =
      RunReading("front counter\r\n", {"set", "font.placeholder", "--value-file", "-"});
  // CR and LF together count as one line end. Had only the LF been removed, the CR would have
  // become part of the stored text.
  EXPECT_EQ(fromInput.out, "font.placeholder = \"front counter\"\n");
  const Result missing = Run({"set", "printer.width", "--value-file", (m_folder / "no").string()});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_TRUE(Contains(missing.err, ": no such file")) << missing.err;
}

// A result is printed only once the change is saved; with --json a failure is a document too.
TEST_F(ToolTest, PrintsResultsOnlyOnceTheyHold) {
  const Result missing = Run({"--json", "get", "udp.Options"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_EQ(missing.ErrorLines(), 1u);
  // The raw string needs a delimiter of its own, because the message contains a closing bracket
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(json::parse(missing.out), json::parse(R"x({"printer":"Receipt Printer",
      "key":"udp.Options","message":"not set (or not readable as int-array)",
      "failures":[{"printer":"Receipt Printer","key":"udp.Options",
                   "message":"not set (or not readable as int-array)"}]})x"));
  const Result nobody = Run({"--json", "-p", "Nobody", "list"});
  EXPECT_EQ(nobody.status, kExitFailure);
  EXPECT_EQ(json::parse(nobody.out)["printer"], "Nobody");

  // The save fails (the file may not grow past 4 KiB, as on a full disk): nothing was changed,
  // and nothing says otherwise.
  const Bytes before = ReadBytes(m_sampleFile);
  const fs::path out = m_folder / "out.txt";
  // Runs the real program with a limit on file size, which bash counts in units of 1,024 bytes.
  // Passing the limit normally kills a process by SIGXFSZ; the empty trap ignores the signal, exec
  // keeps it ignored, and the write fails with an error that the tool can report. Standard output
  // goes to a file and standard error is dropped.
  const auto runLimited = [&](const std::string& arguments) {
    const std::string command = "bash -c \"trap '' XFSZ; ulimit -f 4; exec '" +
                                std::string(KORVANE_TOOL_BINARY) + "' --store '" +
                                m_store.string() + "' " + arguments + "\" >'" + out.string() +
                                "' 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    const Bytes printed = ReadBytes(out);
    return std::make_pair(WEXITSTATUS(status), std::string(printed.begin(), printed.end()));
  };
  const auto [textStatus, text] = runLimited("set printer.width 640");
  EXPECT_EQ(textStatus, kExitFailure);
  // The result line must not be printed before the save has succeeded. Otherwise this output would
  // claim a width of 640 that the file does not hold.
  EXPECT_EQ(text, "");
  const auto [jsonStatus, document] = runLimited("--json set printer.width 640");
  EXPECT_EQ(jsonStatus, kExitFailure);
  // With --json the failure is the only document printed: parsing the whole output would fail if a
  // result had been written before it.
  const json failure = json::parse(document);
  EXPECT_EQ(failure["printer"], kSampleName);
  EXPECT_EQ(failure["key"], "printer.width");
  EXPECT_TRUE(Contains(failure["message"].get<std::string>(), "the changes could not be saved"))
      << document;
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
}

// The program itself passes the exit status on.
TEST_F(ToolTest, TheProgramExitsWithTheCommandsStatus) {
  const std::string run =
      std::string("'") + KORVANE_TOOL_BINARY + "' --store '" + m_store.string() + "' ";
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {"get printer.width", kExitOk},
      {"get udp.Options", kExitFailure},
      {"frobnicate", kExitUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // std::system returns a wait status and not the exit code, so WIFEXITED has to be checked
    // before WEXITSTATUS means anything. The shell passes on the status of the command it ran.
    const int status = std::system((run + c.arguments + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
}

// Output that does not reach standard output (a full disk) is a failed command, for every
// command: exit 1 and one line on standard error.
TEST_F(ToolTest, OutputThatCannotBeWrittenIsAFailure) {
  const fs::path exported = m_folder / "export.json";
  // Made in this process and to a real file, as the import and diff commands below need an input
  // that is good. Only their output is meant to fail.
  ASSERT_EQ(Run({"export", exported.string()}).status, kExitOk);
  const fs::path err = m_folder / "err.txt";
  const std::string run =
      std::string("'") + KORVANE_TOOL_BINARY + "' --store '" + m_store.string() + "' ";
  const std::string commands[] = {
      "--help",
      "--version",
      "set --help",
      "printers",
      "list",
      "get printer.width",
      "--json get printer.width",
      "set printer.width 600",
      "export",
      "export --all",
      "export '" + (m_folder / "again.json").string() + "'",
      "import --dry-run '" + exported.string() + "'",
      "import '" + exported.string() + "'",
      "diff '" + exported.string() + "'",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // Writes to /dev/full fail with \"no space left\", like a full disk. Output is usually
    // buffered, so the error may appear only when the buffer is flushed; the tool has to check for
    // it before it chooses its status.
    const int status =
        std::system((run + command + " >/dev/full 2>'" + err.string() + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kExitFailure);
    const Bytes message = ReadBytes(err);
    // Exactly this one line: the failure is named once, whatever the command had to print.
    EXPECT_EQ(std::string(message.begin(), message.end()),
              "korvane: cannot write to standard output\n");
  }
  // The server stops at once when its output cannot be written, rather than serve unseen.
  const int status =
      std::system(("timeout 20 " + run + "serve --port 0 --address-file '" +
                   (m_folder / "address").string() + "' >/dev/full 2>'" + err.string() + "'")
                      .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitFailure);
  const Bytes message = ReadBytes(err);
  EXPECT_EQ(std::string(message.begin(), message.end()),
            "korvane: cannot write to standard output\n");
}

// Commands that run at once on one printer lose nothing: each change waits for the one before
// to be saved. The real program, 8 at a time, 100 times.
TEST_F(ToolTest, ConcurrentSetsOfDifferentKeysAllHold) {
  // Eight keys in one printer file. Each process loads the file, changes one value and saves the
  // whole, so without a lock held from load to save the last one to save would undo the others.
  const std::vector<std::string> keys = {
      "printer.width", "resolution.1.x", "resolution.1.y", "barcode.HRIHeight.FontA",
      "custom.a",      "custom.b",       "custom.c",       "custom.d"};
  for (int round = 0; round < 100; ++round) {
    std::vector<pid_t> children;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Unique for each key and round, since there are fewer than ten keys: round 3 gives key 5
      // the value 35. A value lost in one round therefore shows as the older number.
      const std::string value = std::to_string(round * 10 + static_cast<int>(i));
      std::vector<std::string> arguments = {
          KORVANE_TOOL_BINARY, "--store", m_store.string(), "set", keys[i], value};
      if (keys[i].rfind("custom.", 0) == 0) {
        arguments.insert(arguments.end(), {"--type", "integer"});
      }
      // posix_spawn takes an array of pointers ended by a null one. They point into the strings of
      // `arguments`, which must not be changed or moved until the child has been started.
      std::vector<char*> argv;
      for (std::string& argument : arguments) {
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // Descriptor 1 of the child goes to /dev/null, so the result lines do not mix with the
      // test's output. Standard error is left alone and shows what went wrong in a failing round.
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      pid_t child = -1;
      // Returns an error number and does not set errno; 0 means started. The path is used as it
      // is, without a search through PATH.
      ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      children.push_back(child);
    }
    // All children have to end before the file is read, since a save may still be under way until
    // then. Each must also have succeeded: a command that gave up on a busy printer would fail
    // here.
    for (const pid_t child : children) {
      int status = -1;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    const sim::PrinterImage image = ImageOf(m_sampleFile);
    const sim::ValueMap& values = image.keys.at(u"PrinterDriverData");
    for (size_t i = 0; i < keys.size(); ++i) {
      // A DWORD is stored low byte first. The largest value is 99 * 10 + 7 = 997, which fits in
      // two bytes, so the upper two are 0. For 997, or 0x3e5, the bytes are e5 03 00 00.
      const uint32_t expected = static_cast<uint32_t>(round * 10 + static_cast<int>(i));
      const auto found = values.find(ToUtf16(keys[i]));
      ASSERT_NE(found, values.end()) << keys[i];
      ASSERT_EQ(found->second.data, sim::Bytes({static_cast<uint8_t>(expected),
                                                static_cast<uint8_t>(expected >> 8), 0, 0}))
          << keys[i] << " in round " << round;
    }
  }
}

// One source serves many requests (a server keeps one): each lease loads the printer's file
// afresh, and takes the printer out of the simulated spooler when it ends.
TEST_F(ToolTest, EachLeaseLoadsThePrinterAfreshAndLeavesNothingBehind) {
  std::string error;
  const std::unique_ptr<PrinterSource> source = MakePrinterSource(m_store.string(), {}, error);
  ASSERT_TRUE(source) << error;
  const std::u16string printer = ToUtf16(kSampleName);
  // The lease has to live while the simulated spooler is asked, because the printer is there only
  // as long as it is held. It ends with the lambda, and the value is returned as a copy.
  const auto width = [&]() -> std::optional<sim::RegistryValue> {
    const std::unique_ptr<PrinterLease> lease =
        source->Acquire(printer, PrinterAccess::kRead, error);
    EXPECT_TRUE(lease) << error;
    return Sim().Value(printer, u"PrinterDriverData", u"printer.width");
  };
  // The bytes 40 02 are 0x240, that is 576. The second call, after the tool has changed the file,
  // gives 58 02, 0x258 or 600: a source that kept the printer from its first lease would still
  // answer 576.
  EXPECT_EQ(width()->data, sim::Bytes({0x40, 0x02, 0, 0}));
  EXPECT_FALSE(Sim().HasPrinter(printer));
  ASSERT_EQ(Run({"set", "printer.width", "600"}).status, kExitOk);
  EXPECT_EQ(width()->data, sim::Bytes({0x58, 0x02, 0, 0}));

  // A change is saved while its lease is held; without a change nothing is written.
  {
    const std::unique_ptr<PrinterLease> lease =
        source->Acquire(printer, PrinterAccess::kChange, error);
    ASSERT_TRUE(lease) << error;
    // Goes straight to the simulated spooler, past the tool, so the file knows nothing of it until
    // Commit. The bytes 80 02 are 0x280, that is 640.
    Sim().SetValue(printer, u"PrinterDriverData", u"printer.width",
                   sim::RegistryValue{REG_DWORD, {0x80, 0x02, 0, 0}});
    EXPECT_TRUE(source->Commit(printer, error)) << error;
  }
  // The lease ended with the block above, so there is no printer left to save. Commit reports that
  // and does not pass it off as a success.
  EXPECT_FALSE(source->Commit(printer, error));
  EXPECT_EQ(Run({"get", "printer.width"}).out, "640\n");
  // An unknown printer gives a null lease and the reason in the error text. Callers have to test
  // the pointer before using the lease.
  EXPECT_EQ(source->Acquire(u"Nobody", PrinterAccess::kRead, error), nullptr);
  EXPECT_EQ(error, "no such printer");
}

// A printer file that is a symbolic link is not replaced by a plain file: the change is refused
// and nothing is written through the link; reading it works.
TEST_F(ToolTest, APrinterFileThatIsASymbolicLinkIsNotChanged) {
  const fs::path target = m_folder / "linked.reg";
  // Moves the real file out of the store and puts a link in its place, so the store still finds
  // the printer by the same path.
  fs::rename(m_sampleFile, target);
  fs::create_symlink(target, m_sampleFile);
  const Bytes before = ReadBytes(target);
  const Result set = Run({"set", "printer.width", "600"});
  EXPECT_EQ(set.status, kExitFailure);
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.err, "korvane: printer \"Receipt Printer\": " + m_sampleFile.string() +
                         ": is a symbolic link (to " + target.string() +
                         "); a save would put a plain file in its place and leave the linked "
                         "file as it was, so the printer is not changed\n");
  // The refusal has to leave both ends alone: the link is still a link, and the bytes behind it
  // are the same.
  EXPECT_TRUE(fs::is_symlink(m_sampleFile));
  EXPECT_EQ(ReadBytes(target), before);
  EXPECT_EQ(Run({"get", "printer.width"}).out, "576\n");
}

// serve listens only on an address a browser can name: the page answers only requests whose Host
// names the address it listens on, which no request names for every address at once.
TEST_F(ToolTest, ServeRefusesToListenOnEveryAddress) {
  for (const char* address : {"0.0.0.0", "::", "[::]", "0:0:0:0:0:0:0:0", "0", "::ffff:0.0.0.0",
                              "[::ffff:0.0.0.0]", "::ffff:0:0"}) {
    SCOPED_TRACE(address);
    const Result result = Run({"serve", "--listen", address});
    EXPECT_EQ(result.status, kExitUsage);
    EXPECT_EQ(result.out, "");
    // The address is repeated as it was typed, brackets included, and not in a normalized form.
    EXPECT_EQ(result.err, std::string("korvane: --listen ") + address +
                              " would listen on every address of this machine, but the page "
                              "answers only requests that name the address it listens on: give "
                              "one address of this machine, or leave out --listen for 127.0.0.1 "
                              "(see korvane --help)\n");
  }
}

// A value name longer than the registry takes (16,383 characters) is refused, as Windows refuses
// it; the longest one it takes is written and saved.
TEST_F(ToolTest, AValueNameLongerThanTheRegistryTakesIsRefused) {
  // Exactly at the limit. One more letter makes 16,384 and is refused; this one is accepted at the
  // end of the test, so both sides of the boundary are covered.
  const std::string longest(16383, 'k');
  const Result refused = Run({"set", longest + "k", "--type", "integer", "1"});
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.ErrorLines(), 1u) << refused.err.substr(0, 300);
  EXPECT_TRUE(Contains(refused.err,
                       "the key is 16384 characters long; the registry takes value "
                       "names of at most 16383"))
      << refused.err.substr(0, 300);
  // In an import file, it is refused with the file's other checks, before anything is written.
  const fs::path file = m_folder / "long.json";
  // The first entry is good and comes first, so an import that checked entries one at a time while
  // writing would have stored it before reaching the long key.
  WriteText(file, R"({"settings":[{"key":"note.new","type":"kValueString","value":"x"},)"
                  R"({"key":")" +
                      longest + R"(k","type":"kValueInteger","value":1}]})");
  const Bytes before = ReadBytes(m_sampleFile);
  const Result imported = Run({"import", file.string()});
  EXPECT_EQ(imported.status, kExitFailure);
  EXPECT_TRUE(Contains(imported.err, "16384 characters long")) << imported.err.substr(0, 300);
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  const Result taken = Run({"set", longest, "--type", "integer", "1"});
  EXPECT_EQ(taken.status, kExitOk) << taken.err.substr(0, 300);
  EXPECT_EQ(Run({"get", longest, "--type", "integer"}).out, "1\n");
}

// A value or key that the printer's file gives twice is named, with its line, when the printer
// is read: the save that follows keeps only the last one given.
TEST_F(ToolTest, AValueGivenTwiceInThePrintersFileIsNamed) {
  sim::RegFile file;
  sim::RegFileError error;
  ASSERT_TRUE(sim::RegFile::Parse(ReadBytes(m_sampleFile), file, error));
  for (sim::RegFileKey& key : file.Keys()) {
    if (key.path.ends_with(u"\\PrinterDriverData")) {
      // Type 1 is REG_SZ, and the data is one UTF-16 letter with its terminator. The two names
      // differ only in case and so mean one value; the different letters show which of them was
      // read.
      key.values.push_back(sim::RegFileValue{u"note", 1, {'a', 0, 0, 0}});
      key.values.push_back(sim::RegFileValue{u"NOTE", 1, {'b', 0, 0, 0}});
    }
  }
  Bytes bytes;
  std::string message;
  ASSERT_TRUE(file.Serialize(bytes, message));
  std::ofstream(m_sampleFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  const std::string warning = "korvane: warning: " + m_sampleFile.string() + ":";
  // Ends just before the line number, so the test does not depend on how many lines the sample
  // has.
  const std::string repeat =
      ": value \"NOTE\" of [HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\"
      "Printers\\Receipt Printer\\PrinterDriverData] is given again (first on line ";
  const Result get = Run({"get", "note", "--type", "string"});
  EXPECT_EQ(get.status, kExitOk) << get.err;
  EXPECT_EQ(get.out, "b\n");
  EXPECT_EQ(get.ErrorLines(), 1u) << get.err;
  EXPECT_EQ(get.err.rfind(warning, 0), 0u) << get.err;
  EXPECT_TRUE(Contains(get.err, repeat)) << get.err;
  EXPECT_TRUE(
      Contains(get.err, "): the last one given is the one read, and a save keeps only it\n"))
      << get.err;
  // The next save keeps the value read, once.
  ASSERT_EQ(Run({"set", "printer.width", "600"}).status, kExitOk);
  const Result again = Run({"get", "note", "--type", "string"});
  // The save wrote the value once, so the warning is gone. It also kept \"b\", the value the tool
  // had been showing, and did not fall back to the first one.
  EXPECT_EQ(again.out, "b\n");
  EXPECT_EQ(again.err, "");
}

// A printer file made read-only is not replaced by a save, and the refusal names its mode; reads
// still work.
TEST_F(ToolTest, AReadOnlyPrinterFileIsNotChanged) {
  const fs::path file = m_folder / "changes.json";
  WriteText(file, R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":640}]})");
  // Replacing a file by renaming another over it depends on the rights to the folder, not on the
  // file's mode. The refusal therefore has to come from the tool's own look at the mode.
  ASSERT_EQ(::chmod(m_sampleFile.c_str(), 0444), 0);
  const Bytes before = ReadBytes(m_sampleFile);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"set", "printer.width", "600"}, {"import", file.string()}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, kExitFailure);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "korvane: printer \"Receipt Printer\": " + m_sampleFile.string() +
                              ": is read-only (mode 0444), so the printer is not changed; make "
                              "the file writable to change it\n");
  }
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  // The mode is checked too: the tool may not make the file writable for itself and leave it that
  // way.
  EXPECT_EQ(fs::status(m_sampleFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Run({"get", "printer.width"}).out, "576\n");
  EXPECT_EQ(Run({"import", "--dry-run", file.string()}).status, kExitOk);
}

// Saving keeps who owns the printer's file and who may read it.
TEST_F(ToolTest, ASaveKeepsTheFilesOwnerAndMode) {
  // Giving a file to another user needs root, so this test fails at its first step for anyone
  // else. The numbers need not belong to existing accounts.
  ASSERT_EQ(::chown(m_sampleFile.c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod(m_sampleFile.c_str(), 0664), 0);
  ASSERT_EQ(Run({"set", "printer.width", "600"}).status, kExitOk);
  struct stat status {};
  ASSERT_EQ(::stat(m_sampleFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 2345u);
  // The mask keeps the permission bits and drops the file type that st_mode also holds. A save
  // that replaces the file creates a new one, which would get the caller's owner and default mode
  // unless both were carried over.
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  EXPECT_EQ(Run({"get", "printer.width"}).out, "600\n");
}

// `export --all` holds every value of the printer's "PrinterDriverData", each typed as it can be
// written back; imported onto another printer, it makes those values the same, byte for byte.
TEST_F(ToolTest, ExportAllThenImportClonesThePrinterData) {
  ASSERT_EQ(Run({"set", "note.text", "--type", "string", "front counter"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "note.list", "--type", "string-array", R"(["a","b"])"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "udp.Options", "[7,-1]"}).status, kExitOk);
  const fs::path exportFile = m_folder / "all.json";
  const Result exported = Run({"export", "--all", exportFile.string()});
  ASSERT_EQ(exported.status, kExitOk) << exported.err;
  const Bytes bytes = ReadBytes(exportFile);
  const json document = json::parse(std::string(bytes.begin(), bytes.end()));
  std::map<std::string, json> entries;
  for (const json& entry : document["settings"]) {
    // Filed by key, so the checks below do not depend on the order of the export.
    entries[entry["key"]] = entry;
  }
  // A whole export holds the library's own values in raw form, where a plain export gives the
  // settings read out of them.
  EXPECT_EQ(entries["FeatureKeyword"]["type"], "kArrayByte");
  EXPECT_EQ(entries["TTFontSubTable"]["type"], "kArrayString");
  EXPECT_EQ(entries["printer.width"],
            json::parse(R"({"key":"printer.width","type":"kValueInteger","value":576})"));
  EXPECT_EQ(entries["note.text"]["value"], "front counter");
  EXPECT_EQ(entries["udp.Options"],
            json::parse(R"({"key":"udp.Options","type":"kArrayInteger","value":[7,-1]})"));
  // Plain export stays the catalogued keys.
  EXPECT_FALSE(Contains(Run({"export"}).out, "\"FeatureKeyword\""));

  const fs::path secondFile = AddPrinterCopy(u"Second", "second.reg");
  // The copy is made from the pristine sample and then changed in two places, so that the import
  // has to overwrite values as well as add the three that are missing.
  ASSERT_EQ(Run({"-p", "Second", "set", "printer.width", "640"}).status, kExitOk);
  ASSERT_EQ(Run({"-p", "Second", "set", "layout.ScalingMode", "3"}).status, kExitOk);
  // The library's own values are written last, after the settings read from them.
  const json plan =
      json::parse(Run({"-p", "Second", "--json", "import", "--dry-run", exportFile.string()}).out);
  std::vector<std::string> changing;
  for (const json& change : plan["changes"]) {
    changing.push_back(change["key"]);
  }
  // The feature options differ because the scaling mode was set to 3. FeatureKeywordSize is not in
  // the list: one digit was exchanged for another, so the length is the same.
  EXPECT_EQ(changing, (std::vector<std::string>{"note.list", "note.text", "printer.width",
                                                "udp.Options", "FeatureKeyword"}));
  const Result imported = Run({"-p", "Second", "import", exportFile.string()});
  ASSERT_EQ(imported.status, kExitOk) << imported.err;
  // Compares names, types and bytes of every value, so a value that arrived under the right name
  // but as another type would fail.
  EXPECT_EQ(ImageOf(secondFile).keys.at(u"PrinterDriverData"),
            ImageOf(m_sampleFile).keys.at(u"PrinterDriverData"));
}

// `export --all` holds what the DEVMODE holds too: the layout record and the cutter and
// drawer-kick fields of its OEM area, which the library's exports do not reach; `diff` compares
// them and `import` restores them. Values only the target has are left alone.
TEST_F(ToolTest, ExportAllHoldsWhatTheDevModeHolds) {
  const fs::path secondFile = AddPrinterCopy(u"Second", "second.reg");
  ASSERT_EQ(Run({"set", "layout", Hex192("42")}).status, kExitOk);
  // Typed in another case, and reported in the tool's own spelling: these keys are matched like
  // the catalogued ones.
  const Result field = Run({"set", "DEVMODE:cutter.docend.mode", "3"});
  ASSERT_EQ(field.status, kExitOk) << field.err;
  EXPECT_EQ(field.out, "devmode:cutter.DocEnd.Mode = 3\n");
  // Exists on the second printer only. The diff below still counts just two differences, the
  // layout and the cutter field, and the value is there after the import.
  ASSERT_EQ(Run({"-p", "Second", "set", "only.here", "--type", "integer", "5"}).status, kExitOk);

  const fs::path exportFile = m_folder / "all.json";
  ASSERT_EQ(Run({"export", "--all", exportFile.string()}).status, kExitOk);
  const Bytes bytes = ReadBytes(exportFile);
  const json document = json::parse(std::string(bytes.begin(), bytes.end()));
  // Marks the file as a whole printer's. In a file so marked the library's own values are
  // accepted, which a plain import file may not hold.
  EXPECT_EQ(document["all"], true);
  std::map<std::string, json> entries;
  for (const json& entry : document["settings"]) {
    entries[entry["key"]] = entry["value"];
  }
  EXPECT_EQ(entries["layout"], Hex192("42"));
  EXPECT_EQ(entries["devmode:cutter.DocEnd.Mode"], 3);
  EXPECT_EQ(entries["devmode:dk.DocBegin.Mode"], 1);
  EXPECT_EQ(entries.count("devmode:TestPrintMode"), 1u);

  const Result diff = Run({"-p", "Second", "diff", exportFile.string()});
  EXPECT_EQ(diff.status, kExitOk) << diff.err;
  EXPECT_TRUE(Contains(diff.out, "layout (layout): ")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "devmode:cutter.DocEnd.Mode (integer): 2 -> 3\n")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "2 settings differ")) << diff.out;
  const Result imported = Run({"-p", "Second", "import", exportFile.string()});
  ASSERT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_TRUE(
      Contains(Run({"-p", "Second", "diff", exportFile.string()}).out, "0 settings differ"));
  EXPECT_EQ(Run({"-p", "Second", "get", "layout"}).out, Hex192("42") + "\n");
  EXPECT_EQ(Run({"-p", "Second", "get", "only.here", "--type", "integer"}).out, "5\n");
  // The DEVMODE went to the printer as the library writes one: the per-user DEVMODE.
  EXPECT_EQ(ImageOf(secondFile).userDevMode, ImageOf(m_sampleFile).userDevMode);

  // The DEVMODE fields take only their type.
  EXPECT_EQ(Run({"set", "devmode:cutter.DocEnd.Mode", "--type", "string", "3"}).status, kExitUsage);
}

// A value that the library could not write back as it is stays out of `export --all`, by name.
TEST_F(ToolTest, ExportAllNamesTheValuesItLeavesOut) {
  sim::RegFile file;
  sim::RegFileError error;
  ASSERT_TRUE(sim::RegFile::Parse(ReadBytes(m_sampleFile), file, error));
  for (sim::RegFileKey& key : file.Keys()) {
    if (key.path.ends_with(u"\\PrinterDriverData")) {
      // Three values that could not come back as they are: REG_SZ + 1 is type 2, REG_EXPAND_SZ; a
      // DWORD with 2 of its 4 bytes; and a string without its terminator. Each gets a line of its
      // own.
      key.values.push_back({u"odd.expand", REG_SZ + 1, {'a', 0, 0, 0}});
      key.values.push_back({u"odd.short", REG_DWORD, {1, 2}});
      key.values.push_back({u"odd.unended", REG_SZ, {'a', 0}});
    }
  }
  Bytes bytes;
  std::string message;
  ASSERT_TRUE(file.Serialize(bytes, message));
  WriteText(m_sampleFile, std::string(bytes.begin(), bytes.end()));
  const Result result = Run({"export", "--all"});
  // The export is still printed, but the status says that it is not complete. A backup script that
  // looks only at the status will notice the values left out.
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.ErrorLines(), 3u) << result.err;
  EXPECT_TRUE(Contains(result.err,
                       "key \"odd.expand\": left out of the export: a value of "
                       "registry type 2, which the library does not write\n"))
      << result.err;
  EXPECT_TRUE(Contains(result.err,
                       "key \"odd.short\": left out of the export: a REG_DWORD "
                       "value of 2 bytes\n"));
  EXPECT_TRUE(Contains(result.err, "key \"odd.unended\""));
  EXPECT_TRUE(Contains(result.out, "\"printer.width\"")) << result.out;
}

// An export file is replaced whole: written beside it and renamed over it, never in place.
TEST_F(ToolTest, ExportReplacesTheFileWhole) {
  const fs::path exportFile = m_folder / "receipt.json";
  const fs::path otherName = m_folder / "linked.json";
  WriteText(exportFile, "the earlier export\n");
  // A second name for the same file. Writing in place would change what both names show; a rename
  // gives the first name a new file and leaves the second on the old one, which is how the test
  // tells the two apart.
  fs::create_hard_link(exportFile, otherName);
  ASSERT_EQ(::chmod(exportFile.c_str(), 0600), 0);
  const Result exported = Run({"export", exportFile.string()});
  ASSERT_EQ(exported.status, kExitOk) << exported.err;
  const Bytes written = ReadBytes(exportFile);
  EXPECT_EQ(json::parse(std::string(written.begin(), written.end()))["printer"], kSampleName);
  // The other name still reaches the earlier file: the new one took the name's place.
  const Bytes earlier = ReadBytes(otherName);
  EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "the earlier export\n");
  // The new file takes over mode 0600 of the one it replaces. With a default mode, an export its
  // owner had kept private would become readable by others.
  EXPECT_EQ(fs::status(exportFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A file that cannot be written leaves nothing behind.
  const fs::path missing = m_folder / "no-such-folder" / "receipt.json";
  const Result failed = Run({"export", missing.string()});
  EXPECT_EQ(failed.status, kExitFailure);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(Contains(failed.err, "cannot write the export file " + missing.string() +
                                       ": cannot create a temporary file beside it"))
      << failed.err;
}

// An export never replaces what the store reads printers from: no file in the store's folder,
// and no printer's file by another name (a hard link, a symbolic link to it).
TEST_F(ToolTest, AnExportDoesNotWriteIntoThePrinterStore) {
  const Bytes before = ReadBytes(m_sampleFile);
  const fs::path hardLink = m_folder / "hard.json";
  const fs::path symbolicLink = m_folder / "linked.json";
  fs::create_hard_link(m_sampleFile, hardLink);
  fs::create_symlink(m_sampleFile, symbolicLink);
  // The folder is compared after the path is resolved, so \"sub/..\" and a symbolic link do not
  // hide it. The hard link lies outside the store and has no path into it; it can be recognized
  // only as being the same file, and the message then names the printer.
  const struct {
    fs::path file;
    std::string why;
  } cases[] = {
      {m_sampleFile, "it is in the printer store (" + m_store.string() + ")"},
      {m_store / "new.reg", "it is in the printer store"},
      {m_store / "sub" / ".." / "new.json", "it is in the printer store"},
      {hardLink, "it is the file of printer \"Receipt Printer\" (" + m_sampleFile.string() + ")"},
      {symbolicLink, "it is in the printer store"},
  };
  // Has to exist for \"sub/..\" to lead anywhere.
  fs::create_directory(m_store / "sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // Plain and whole exports are both tried, as the check must hold for each way of writing the
    // file.
    for (const char* all : {"", "--all"}) {
      std::vector<std::string> arguments = {"export", c.file.string()};
      if (*all != '\0') {
        arguments.push_back(all);
      }
      const Result result = Run(arguments);
      EXPECT_EQ(result.status, kExitFailure);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(Contains(
          result.err, "korvane: cannot write the export file " + c.file.string() + ": " + c.why))
          << result.err;
    }
  }
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  EXPECT_FALSE(fs::exists(m_store / "new.reg"));
  EXPECT_EQ(Run({"get", "printer.width"}).out, "576\n");
}

// As root, an export follows a symbolic link only where the system would: not a link of another
// user in a sticky folder that anyone may write to, which could aim it at any file.
TEST_F(ToolTest, AnExportFollowsNoLinkThatTheSystemWouldNot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make a link of another user";
  }
  const fs::path shared = m_folder / "shared";
  fs::create_directory(shared);
  // World-writable with the sticky bit, as /tmp usually is. In such a folder Linux can refuse to
  // follow links that belong to neither the caller nor the folder's owner.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path secret = m_folder / "secret";
  WriteText(secret, "root only\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const fs::path planted = shared / "backup.json";
  fs::create_symlink(secret, planted);
  constexpr uid_t kNobody = 65534;
  // lchown changes the link itself; chown would follow it and give the secret file away, and the
  // link would still belong to root.
  ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);

  const Result result = Run({"export", planted.string()});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.err, "korvane: printer \"Receipt Printer\": cannot write the export file " +
                            planted.string() + ": the symbolic link " + planted.string() +
                            " belongs to another user (uid 65534) in a sticky folder that anyone "
                            "may write to; it is not followed, as the system itself would not "
                            "follow it\n");
  // Content and mode are both checked before the last part of the test, which exports through the
  // same link and does replace this file.
  const Bytes kept = ReadBytes(secret);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "root only\n");
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(planted));

  // The caller's own link there, and another user's link in a folder that is not sticky, are
  // followed, as the system follows them.
  const fs::path own = shared / "own.json";
  fs::create_symlink(m_folder / "own-target.json", own);
  WriteText(m_folder / "own-target.json", "{}\n");
  EXPECT_EQ(Run({"export", own.string()}).status, kExitOk);
  // Without the sticky bit the rule no longer applies, although the link still belongs to the
  // other user. This shows that the refusal depends on the folder and the owner together.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  EXPECT_EQ(Run({"export", planted.string()}).status, kExitOk);
}

// The temporary files that exports killed while writing left beside the file are removed by the
// next export to it; those of running processes stay.
TEST_F(ToolTest, AnExportRemovesTheTemporariesOfKilledExports) {
  const pid_t child = ::fork();
  // The child ends with _exit, which skips the exit handlers and buffered output it inherited from
  // the test program.
  if (child == 0) {
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  // Once it has been waited for, the child is no longer even a zombie, and its number names no
  // process. That is the state a killed export leaves behind.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // The names are built as the tool builds them: a dot, the file's name, \".tmp-\", the process
  // and a counter. If that pattern changes in the tool, this test has to follow.
  const fs::path dead = m_folder / (".receipt.json.tmp-" + std::to_string(child) + "-0");
  // Carries the number of this test process, which is running, so the file might belong to an
  // export still being written.
  const fs::path alive = m_folder / (".receipt.json.tmp-" + std::to_string(::getpid()) + "-7");
  WriteText(dead, "{");
  WriteText(alive, "{");
  const Result exported = Run({"export", (m_folder / "receipt.json").string()});
  ASSERT_EQ(exported.status, kExitOk) << exported.err;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
}

// A symbolic link stays a link to the file that the export replaces; a pipe (as a device such as
// /dev/null) is written to as it is, never replaced by a plain file.
TEST_F(ToolTest, ExportWritesThroughLinksAndPipes) {
  const fs::path target = m_folder / "receipt.json";
  const fs::path link = m_folder / "latest.json";
  WriteText(target, "the earlier export\n");
  // The link holds only the file's name, which is resolved from the link's own folder and not from
  // the current one.
  fs::create_symlink(target.filename(), link);
  const Result linked = Run({"export", link.string()});
  ASSERT_EQ(linked.status, kExitOk) << linked.err;
  EXPECT_TRUE(fs::is_symlink(link));
  const Bytes written = ReadBytes(target);
  EXPECT_EQ(json::parse(std::string(written.begin(), written.end()))["printer"], kSampleName);

  int ends[2];
  // Nobody reads until the export has returned, so its whole text has to fit into the pipe's
  // buffer, 64 KiB by default on Linux. A much larger export would block here for good.
  ASSERT_EQ(::pipe(ends), 0);
  // The descriptor is reached by a path, as a shell does for process substitution. A rename over
  // such a path could not deliver anything to the reader.
  const std::string pipePath = "/dev/fd/" + std::to_string(ends[1]);
  const Result piped = Run({"export", pipePath});
  ::close(ends[1]);
  std::string received;
  char buffer[4096];
  // Reads until read returns 0 at the end. That comes only because the writing end was closed
  // first; while it is open, even in this process, read would wait for more.
  for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<size_t>(count));
  }
  ::close(ends[0]);
  EXPECT_EQ(piped.status, kExitOk) << piped.err;
  EXPECT_EQ(received, std::string(written.begin(), written.end()));

  // Points to a file that does not exist. The export refuses it and does not create the target or
  // put a file in the link's place.
  fs::create_symlink(m_folder / "nowhere.json", m_folder / "dangling.json");
  const Result dangling = Run({"export", (m_folder / "dangling.json").string()});
  EXPECT_EQ(dangling.status, kExitFailure);
  EXPECT_TRUE(Contains(dangling.err, "cannot follow the symbolic link")) << dangling.err;
  EXPECT_TRUE(fs::is_symlink(m_folder / "dangling.json"));
}

}  // namespace
}  // namespace korvane::tool

namespace korvane::tool {
namespace {

// A catalogued key whose value is stored as another registry type reads as what it does not hold
// ("wide" as the integer 0): `get` and `list` say what is stored, and `diff`, `set` and `import`
// take it for a difference, so that writing the key repairs it.
TEST_F(ToolTest, AKnownKeyStoredAsAnotherTypeIsShownAndRepaired) {
  // The bytes are \"wide\" in UTF-16 with its terminator, stored where an integer belongs. `set`
  // would refuse this, so it has to be planted.
  PlantValues({{u"printer.42mode", REG_SZ, {'w', 0, 'i', 0, 'd', 0, 'e', 0, 0, 0}}});
  const Result get = Run({"get", "printer.42mode"});
  EXPECT_EQ(get.status, kExitFailure);
  EXPECT_EQ(get.out, "");
  EXPECT_TRUE(Contains(get.err,
                       "key \"printer.42mode\": stored as REG_SZ, not as the key's own "
                       "type"))
      << get.err;
  const Result list = Run({"list", "printer.42*"});
  EXPECT_TRUE(Contains(list.out, "(stored as REG_SZ: \"wide\", not as the key's own type)\n"))
      << list.out;

  const fs::path file = m_folder / "zero.json";
  // Zero is what the library's reading of this value would give. Only by looking at the stored
  // type can the tool see a difference, and with any other number the test would prove nothing.
  WriteText(file, R"({"settings":[{"key":"printer.42mode","type":"kValueInteger","value":0}]})");
  const Result diff = Run({"diff", "--exit-code", file.string()});
  EXPECT_EQ(diff.status, kExitDiffers) << diff.err;
  // The old side shows the text that is stored, in quotes although the key is an integer, so the
  // reader sees what the import would replace.
  EXPECT_TRUE(Contains(diff.out, "printer.42mode (integer): \"wide\" -> 0\n")) << diff.out;
  EXPECT_TRUE(Contains(Run({"import", "--dry-run", file.string()}).out, "1 setting would change"));

  const Result set = Run({"set", "printer.42mode", "0"});
  EXPECT_EQ(set.status, kExitOk) << set.err;
  EXPECT_EQ(set.out, "printer.42mode = 0\n");
  EXPECT_EQ(Run({"get", "printer.42mode"}).out, "0\n");
  EXPECT_EQ(Run({"diff", "--exit-code", file.string()}).status, kExitOk);
  const auto image = ImageOf(m_sampleFile);
  // Writing 0 must change the type as well as the bytes; otherwise the same key would be reported
  // again at the next reading.
  EXPECT_EQ(image.keys.at(u"PrinterDriverData").at(u"printer.42mode").type,
            static_cast<uint32_t>(REG_DWORD));
}

// Value names fold case as the registry folds them, beyond A to Z: "note.é" and "NOTE.É" are one
// value, while the dotless ı, the long ſ and the Kelvin sign stay apart from i, s and k.
TEST_F(ToolTest, KeysFoldCaseAsTheRegistryDoes) {
  ASSERT_EQ(Run({"set", "note.\u00e9", "--type", "string", "a"}).status, kExitOk);
  ASSERT_EQ(Run({"set", "NOTE.\u00c9", "--type", "string", "b"}).status, kExitOk);
  EXPECT_EQ(Run({"get", "note.\u00e9", "--type", "string"}).out, "b\n");
  // Common Unicode case rules bring these together: the upper case of dotless i is I, that of the
  // long s is S, and the Kelvin sign has the lower case k. A fold built on them would merge two
  // separate registry values.
  const std::string apart[][2] = {{"note.i", "note.\u0131"},
                                  {"note.s", "note.\u017f"},
                                  {"note.k", "note.\u212a"},
                                  {"note.I", "note.\u0130"}};
  for (const auto& pair : apart) {
    SCOPED_TRACE(pair[1]);
    // Both names are written before either is read. If they were one value, the second write would
    // have replaced the first, and the first read would give \"other\".
    ASSERT_EQ(Run({"set", pair[0], "--type", "string", "plain"}).status, kExitOk);
    ASSERT_EQ(Run({"set", pair[1], "--type", "string", "other"}).status, kExitOk);
    EXPECT_EQ(Run({"get", pair[0], "--type", "string"}).out, "plain\n");
    EXPECT_EQ(Run({"get", pair[1], "--type", "string"}).out, "other\n");
  }
  const sim::PrinterImage image = ImageOf(m_sampleFile);
  const sim::ValueMap& values = image.keys.at(u"PrinterDriverData");
  // Looked up by the first spelling and read by the second: the map holds one value for the two,
  // with the bytes of the later write.
  EXPECT_EQ(values.count(u"note.\u00e9"), 1u);
  EXPECT_EQ(values.at(u"NOTE.\u00c9").data, (Bytes{'b', 0, 0, 0}));

  const fs::path file = m_folder / "twice.json";
  WriteText(file, R"({"settings":[{"key":"note.\u00e9","type":"kValueString","value":"x"},)"
                  R"({"key":"NOTE.\u00c9","type":"kValueString","value":"y"},)"
                  R"({"key":"note.\u0131","type":"kValueString","value":"z"}]})");
  const Result twice = Run({"import", file.string()});
  EXPECT_EQ(twice.status, kExitFailure);
  EXPECT_TRUE(Contains(twice.err,
                       "settings[1] \"NOTE.\u00c9\": the key is given twice (also "
                       "settings[0])\n"))
      << twice.err;
  // The repeated key and the closing line that nothing was changed: two lines. The third entry,
  // with the dotless i, causes none.
  EXPECT_EQ(twice.ErrorLines(), 2u) << twice.err;
}

// Keys beginning with "devmode:" are the DEVMODE's fields only: an unknown one is refused with the
// nearest field, and a printer-data value so named is left out of `export --all`, whose file then
// restores.
TEST_F(ToolTest, DevModeKeysAreTheDevModesOnly) {
  const Result bogus = Run({"set", "devmode:Bogus", "--type", "integer", "1"});
  EXPECT_EQ(bogus.status, kExitUsage);
  EXPECT_TRUE(Contains(bogus.err, "names no field of the DEVMODE")) << bogus.err;
  // One letter short and in another case. The suggestion gives the full key in its proper
  // spelling, ready to be copied.
  const Result typo = Run({"set", "DEVMODE:cutter.docend.mod", "3"});
  EXPECT_EQ(typo.status, kExitUsage);
  EXPECT_TRUE(Contains(typo.err, "did you mean \"devmode:cutter.DocEnd.Mode\"?")) << typo.err;
  EXPECT_EQ(Run({"get", "devmode:Bogus", "--type", "integer"}).status, kExitUsage);
  const fs::path file = m_folder / "bogus.json";
  WriteText(file, R"({"settings":[{"key":"printer.width","type":"kValueInteger","value":640},)"
                  R"({"key":"devmode:Bogus","type":"kValueInteger","value":1}]})");
  const Result imported = Run({"import", file.string()});
  EXPECT_EQ(imported.status, kExitFailure);
  EXPECT_TRUE(Contains(imported.err, "settings[1] \"devmode:Bogus\": the key names no field"))
      << imported.err;
  // The width in the file was good and came first, and was still not written: an unknown DEVMODE
  // key is found by the checks that run before any write.
  EXPECT_EQ(Writes(), 0u);

  // Values in the printer's data that are named like DEVMODE fields, one like a real field and one
  // like none. Exported, the first would appear beside the field of the same name, and an import
  // could not tell which was meant.
  PlantValues({{u"devmode:cutter.DocEnd.Mode", REG_DWORD, {7, 0, 0, 0}},
               {u"DEVMODE:Bogus", REG_DWORD, {1, 0, 0, 0}}});
  const fs::path all = m_folder / "all.json";
  const Result exported = Run({"export", "--all", all.string()});
  EXPECT_EQ(exported.status, kExitFailure);
  // One line for each planted value; the real field is exported without a word.
  EXPECT_EQ(exported.ErrorLines(), 2u) << exported.err;
  EXPECT_TRUE(Contains(exported.err,
                       "key \"DEVMODE:Bogus\": left out of the export: a "
                       "printer-data value named like a field of the DEVMODE"))
      << exported.err;
  const Bytes bytes = ReadBytes(all);
  const json document = json::parse(std::string(bytes.begin(), bytes.end()));
  size_t fields = 0;
  for (const json& entry : document["settings"]) {
    fields += entry["key"] == "devmode:cutter.DocEnd.Mode" ? 1 : 0;
    EXPECT_NE(entry["key"], "DEVMODE:Bogus");
  }
  // Exactly one entry has the name: the field read from the DEVMODE, not the planted value 7. The
  // diff and the import that follow show that the file is accepted and matches its printer.
  EXPECT_EQ(fields, 1u);
  const Result diff = Run({"diff", "--exit-code", all.string()});
  EXPECT_EQ(diff.status, kExitOk) << diff.err;
  const Result restored = Run({"import", all.string()});
  EXPECT_EQ(restored.status, kExitOk) << restored.err;
}

// C1 control characters and the bidirectional embeddings, overrides and isolates are shown
// escaped in every line people read, and no key may hold them.
TEST_F(ToolTest, BidirectionalAndC1CharactersAreShownEscaped) {
  // Makes the text after it run from right to left on screen, so a name could be shown as
  // something other than what it is.
  const std::string override = "\u202e";  // RIGHT-TO-LEFT OVERRIDE
  const Result key = Run({"set", "note." + override + "txt", "--type", "string", "x"});
  EXPECT_EQ(key.status, kExitUsage);
  EXPECT_TRUE(Contains(key.err, "the key holds a control or bidirectional formatting character"))
      << key.err;
  // The message says what is wrong with the key without printing the character itself.
  EXPECT_FALSE(Contains(key.err, override)) << key.err;
  const fs::path file = m_folder / "c1.json";
  WriteText(file, R"({"settings":[{"key":"note.\u0085","type":"kValueString","value":"x"}]})");
  EXPECT_EQ(Run({"import", file.string()}).status, kExitFailure);

  const Result set =
      Run({"set", "note.text", "--type", "string", "a" + override + "b\u0085c\u2067d"});
  EXPECT_EQ(set.status, kExitOk) << set.err;
  EXPECT_EQ(set.out, "note.text = \"a\\u202eb\\u0085c\\u2067d\"\n");
  // No command would accept this key, so it is put into the file directly. The listing still has
  // to cope with what other programs leave there.
  PlantValues({{u"note.\u2066x", REG_DWORD, {1, 0, 0, 0}}});
  const Result list = Run({"list", "note.*"});
  EXPECT_TRUE(Contains(list.out, "note.\\u2066x ")) << list.out;
  EXPECT_TRUE(Contains(list.out, "\"a\\u202eb\\u0085c\\u2067d\"\n")) << list.out;
  WriteText(file, R"({"settings":[{"key":"note.text","type":"kValueString","value":"\u202a"}]})");
  const Result diff = Run({"diff", file.string()});
  EXPECT_TRUE(Contains(diff.out, "\"a\\u202eb\\u0085c\\u2067d\" -> \"\\u202a\"\n")) << diff.out;
  for (const Result* result : {&set, &list, &diff}) {
    // In UTF-8 the characters used here begin with the byte e2 (U+202A to U+2067) or c2 (U+0085).
    // Neither byte may appear in the output, as nothing else in these lines needs it.
    EXPECT_EQ(result->out.find_first_of("\xe2\xc2"), std::string::npos) << result->out;
  }
}

// A whole printer's file holds the library's own values to the types and shapes `export --all`
// writes: a hand-edited one that would wipe the feature options or the substitution table is
// refused before anything is written, naming the entry.
TEST_F(ToolTest, AWholePrintersFileHoldsTheLibrarysValuesToTheirShapes) {
  // A piece of an entry, from the key's name on, which the size row completes with the opening
  // brace and the end. Its value is 23 bytes long, the number that row expects in the message.
  const std::string features =
      "\"FeatureKeyword\",\"type\":\"kArrayByte\",\"value\":"
      "\"6c61796f75745f5363616c696e674d6f6465004930000a\"";
  // The rows go from a wrong type to a wrong inner form to a length that does not match. In the
  // last one the list [\"a\",\"b\"] is stored as two letters, each with a terminator, and one more
  // terminator at the end: 5 characters or 10 bytes, not the 12 that the file claims.
  const struct {
    std::string entries;
    std::string named;
    std::string why;
  } cases[] = {
      {R"({"key":"FeatureKeyword","type":"kValueString","value":"x"})", "FeatureKeyword",
       "the library keeps the feature options here as byte-array, not string"},
      {R"({"key":"FeatureKeyword","type":"kValueInteger","value":0})", "FeatureKeyword",
       "not integer"},
      {R"({"key":"featurekeyword","type":"kArrayByte","value":"00"})", "featurekeyword",
       "record 0 (byte 0) has no terminator after its option keyword"},
      {R"({"key":"FeatureKeyword","type":"kArrayByte","value":"610062000a610063000a"})",
       "FeatureKeyword", "gives the feature \"a\" again"},
      {R"({"key":"FeatureKeyword","type":"kArrayByte","value":"6100620000"})", "FeatureKeyword",
       "does not end with its separator"},
      {R"({"key":)" + features +
           R"(},{"key":"FeatureKeywordSize","type":"kValueInteger",)"
           R"("value":99999})",
       "FeatureKeywordSize",
       "99999 is not the length of \"FeatureKeyword\" (settings[0] "
       "\"FeatureKeyword\"), which is 23"},
      {R"({"key":"FeatureKeywordSize","type":"kValueInteger","value":23})", "FeatureKeywordSize",
       "which the file does not hold"},
      {R"({"key":"TTFontSubTable","type":"kValueString","value":"zzz"})", "TTFontSubTable",
       "not string"},
      {R"({"key":"TTFontSubTable","type":"kArrayString","value":["zzz",""]})", "TTFontSubTable",
       "element 1 is empty"},
      {R"({"key":"TTFontSubTable","type":"kArrayString","value":["a","b"]},)"
       R"({"key":"TTFontSubTableSize","type":"kValueInteger","value":12})",
       "TTFontSubTableSize", "which is 10"},
  };
  const Bytes before = ReadBytes(m_sampleFile);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    const fs::path file = m_folder / "edited.json";
    // The \"all\" marker is needed for these cases: without it the reserved names would be refused
    // as such, and their contents never looked at.
    WriteText(file, R"({"all":true,"settings":[)" + c.entries + "]}");
    const Result result = Run({"import", file.string()});
    EXPECT_EQ(result.status, kExitFailure);
    // The name is expected as the file spells it, in lower case in one row, so that it can be
    // searched for in the file.
    EXPECT_TRUE(Contains(result.err, "\"" + c.named + "\": ")) << result.err;
    EXPECT_TRUE(Contains(result.err, c.why)) << result.err;
    EXPECT_EQ(Run({"diff", file.string()}).status, kExitFailure);
  }
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  EXPECT_EQ(Run({"get", "layout.ScalingMode"}).out, "0\n");
}

// A whole printer's file restores the raw values: a setting read from one of them that the file
// also holds must agree with it, or the file is refused naming both; when they agree, the import
// holds every entry, and a diff right after finds nothing.
TEST_F(ToolTest, AWholePrintersFileSettingsAgreeWithItsRawValues) {
  const fs::path file = m_folder / "all.json";
  ASSERT_EQ(Run({"export", "--all", file.string()}).status, kExitOk);
  const Bytes bytes = ReadBytes(file);
  json document = json::parse(std::string(bytes.begin(), bytes.end()));
  // Both entries are also contained in raw values the file holds, and both say something else: 2
  // where the feature options give 0, and another substitution table. Whichever was written last
  // would win, so the file is refused.
  document["settings"].push_back(
      {{"key", "layout.ScalingMode"}, {"type", "kValueInteger"}, {"value", 2}});
  document["settings"].push_back({{"key", "font.TTFSubstitutes"},
                                  {"type", "kArrayFontPair"},
                                  {"value", json::parse(R"([["A","B"]])")}});
  WriteText(file, document.dump());
  const Result refused = Run({"import", file.string()});
  EXPECT_EQ(refused.status, kExitFailure);
  EXPECT_TRUE(Contains(refused.err, "\"layout.ScalingMode\": 2 disagrees with settings["))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "\"FeatureKeyword\", whose option for it gives 0"))
      << refused.err;
  EXPECT_TRUE(Contains(refused.err, "\"font.TTFSubstitutes\": disagrees with settings["))
      << refused.err;
  EXPECT_EQ(Writes(), 0u);

  // Gives the import something to do: the file still holds the raw options with 0, so the printer
  // now differs from it.
  ASSERT_EQ(Run({"set", "layout.ScalingMode", "3"}).status, kExitOk);
  // The two entries appended above are the last two of the list. They now say what the raw values
  // say, 0 and the printer's present table.
  document["settings"][document["settings"].size() - 2]["value"] = 0;
  document["settings"][document["settings"].size() - 1]["value"] =
      json::parse(Run({"get", "font.TTFSubstitutes"}).out);
  WriteText(file, document.dump());
  const Result imported = Run({"import", file.string()});
  EXPECT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_EQ(Run({"diff", "--exit-code", file.string()}).status, kExitOk);
  EXPECT_EQ(Run({"get", "layout.ScalingMode"}).out, "0\n");
}

// A table whose last pair has no device font is stored as its face alone (another utility may
// have written it so): a whole printer's export holds it, and its restore gives it back.
TEST_F(ToolTest, AWholePrintersBackupKeepsATableEndingInAFaceAlone) {
  const fs::path edited = m_folder / "edited.json";
  // The length 44 follows from the three strings: 6, 7 and 8 characters with their terminators and
  // one at the end are 22, at two bytes each. The raw value is the only way to such a table here,
  // since `set` refuses a pair with an empty second name.
  WriteText(edited, R"({"all":true,"settings":[{"key":"TTFontSubTable","type":"kArrayString",)"
                    R"("value":["Arial","Font A","Courier"]},{"key":"TTFontSubTableSize",)"
                    R"("type":"kValueInteger","value":44}]})");
  const Result written = Run({"import", edited.string()});
  ASSERT_EQ(written.status, kExitOk) << written.err;
  // The missing device font is read as an empty string, so the pair keeps its two elements.
  const json table = json::parse(R"([["Arial","Font A"],["Courier",""]])");
  EXPECT_EQ(json::parse(Run({"get", "font.TTFSubstitutes"}).out), table);

  const fs::path file = m_folder / "all.json";
  const Result exported = Run({"export", "--all", file.string()});
  ASSERT_EQ(exported.status, kExitOk) << exported.err;
  // Replaces the table, so that the import has to bring the odd one back and cannot pass merely
  // because nothing changed.
  ASSERT_EQ(Run({"set", "font.TTFSubstitutes", R"([["A","B"]])"}).status, kExitOk);
  const Result imported = Run({"import", file.string()});
  EXPECT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_EQ(json::parse(Run({"get", "font.TTFSubstitutes"}).out), table);
}

// A whole printer's diff names the settings that change inside the library's raw values, and a
// feature record no key names by its feature keyword, never the raw bytes.
TEST_F(ToolTest, AWholePrintersDiffShowsTheSettingsInsideTheRawValues) {
  AddPrinterCopy(u"Second", "second.reg");
  // The second printer now differs from the sample in two settings that are kept inside raw
  // values, with no value of their own to compare.
  ASSERT_EQ(Run({"-p", "Second", "set", "layout.ScalingMode", "2"}).status, kExitOk);
  ASSERT_EQ(Run({"-p", "Second", "set", "font.TTFSubstitutes", R"([["Arial","Font B"]])"}).status,
            kExitOk);
  // Each record is the keyword, a NUL, the option, a NUL and a newline. The text is built piece by
  // piece because a literal with a NUL inside, turned into a string, would end at the first one.
  std::string text = "Orientation";
  text += '\0';
  text += "LANDSCAPE";
  text += '\0';
  text += '\n';
  text += "layout_ScalingMode";
  text += '\0';
  text += "I0";
  text += '\0';
  text += '\n';
  // Only the options are replaced and the old size of 92 stays. The two records are 23 bytes each,
  // 46 together, so the size no longer fits and the export leaves it out.
  PlantValues({{u"FeatureKeyword", REG_BINARY, Bytes(text.begin(), text.end())}});
  // A size that is not the value's length is left out of the export, which then restores.
  const fs::path file = m_folder / "all.json";
  const Result exported = Run({"export", "--all", file.string()});
  EXPECT_EQ(exported.status, kExitFailure);
  EXPECT_TRUE(Contains(exported.err,
                       "key \"FeatureKeywordSize\": left out of the export: 92 is "
                       "not the length of \"FeatureKeyword\""))
      << exported.err;

  const Result diff = Run({"-p", "Second", "diff", file.string()});
  EXPECT_EQ(diff.status, kExitOk) << diff.err;
  EXPECT_TRUE(Contains(diff.out, "layout.ScalingMode (integer): 2 -> 0\n")) << diff.out;
  // No setting has a key for this record, so it is shown under the raw value's name and its own
  // keyword, with the options as text.
  EXPECT_TRUE(Contains(diff.out,
                       "FeatureKeyword:Orientation (string): \"PORTRAIT\" -> "
                       "\"LANDSCAPE\"\n"))
      << diff.out;
  // The planted options have no record for this setting, so importing them would unset it. A diff
  // that looked only at the records in the file would miss that.
  EXPECT_TRUE(Contains(diff.out, "font.AliasEnabled (integer): 1 -> (not set)\n")) << diff.out;
  EXPECT_TRUE(Contains(diff.out,
                       "font.TTFSubstitutes (font-pair-array): [[\"Arial\",\"Font B\"]] "
                       "-> [[\"Arial\",\"Font A\"],"))
      << diff.out;
  // The bracket after the name is how a changed setting begins its type. Its absence means that
  // the raw value has no line of its own, while lines such as \"FeatureKeyword:Orientation\" are
  // still allowed.
  EXPECT_FALSE(Contains(diff.out, "FeatureKeyword (")) << diff.out;
  EXPECT_FALSE(Contains(diff.out, "TTFontSubTable (")) << diff.out;
  const json machine = json::parse(Run({"-p", "Second", "--json", "diff", file.string()}).out);
  bool shown = false;
  for (const json& change : machine["changes"]) {
    // In JSON the raw value stays a change of its own, as it is what gets written, and the
    // settings inside it are listed under \"settings\". A program can use either level.
    if (change["key"] == "FeatureKeyword") {
      shown = change["settings"][0] == json::parse(R"({"key":"layout.ScalingMode",)"
                                                   R"("type":"kValueInteger","from":2,"to":0})");
    }
  }
  EXPECT_TRUE(shown) << machine.dump();
  const Result imported = Run({"-p", "Second", "import", file.string()});
  EXPECT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_TRUE(Contains(imported.out, "layout.ScalingMode (integer): 2 -> 0\n")) << imported.out;
}

}  // namespace
}  // namespace korvane::tool

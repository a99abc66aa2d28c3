// The Ansible module korvane_settings over simulated printers in a store folder: its argument
// checks (each bad argument fails before any printer is loaded, naming the argument), changes,
// check mode, diff mode, a refused write that is rolled back, and the program as Ansible runs it.
#include "tools/ansible_module/module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/sim_fixture.h"
#include "tools/ansible_module/arguments.h"
#include "tools/client/sim_faults.h"
#include "tools/client/tests/sample_store_fixture.h"
#include "tools/client/value_codec.h"

namespace korvane::tool {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using sim::Bytes;

// Runs the settings module against a simulated printer kept in a store folder and checks the JSON
// it answers with. Most tests go through the two Run overloads, which write an arguments file and
// call RunSettingsModuleFile in the test's own process. Others start the built binary, or stop at
// the argument parser or the fault parser, where no printer is needed. The sample file's bytes,
// the names in the store and the simulator's call counts then show whether anything was written.
// Runs within one test share the store, so a later run sees what an earlier one wrote, and their
// order matters.
const fs::path kSample = SamplePrinterFile();

// Puts `depth` opening brackets before as many closing ones, so 2 gives [[]]. The depth must not
// be negative, since it is converted to an unsigned count.
std::string Nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Copies the bytes one for one, with no decoding, so that a journal can be searched with Contains.
std::string ReadBytesAsText(const fs::path& file) {
  const Bytes bytes = ReadBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

class AnsibleModuleTest : public SampleStoreTest {
 protected:
  AnsibleModuleTest() : SampleStoreTest("module") {}

  // The module run from an arguments file holding `arguments`, over the test's store.
  json Run(const std::string& arguments) {
    // Each run overwrites this one file. It lies outside what StoreNames() lists, so the tests
    // that expect receipt-printer.reg alone there still hold.
    const fs::path file = m_folder / "args.json";
    WriteText(file, arguments);
    ToolEnvironment environment;
    // The store comes from the environment here, so the arguments need no `store` member. The
    // tests that start the binary have to name it in the arguments instead.
    environment.store = m_store.string();
    return RunSettingsModuleFile(file.string(), environment);
  }
  // Serves arguments that can be held as a JSON value. Broken JSON and repeated members cannot, so
  // those cases pass their text to the other overload. Members keep their order through dump(),
  // and the order of settings_changed is checked against it.
  json Run(const json& arguments) { return Run(arguments.dump()); }
};

TEST_F(AnsibleModuleTest, RefusesBadArgumentsBeforeTouchingAPrinter) {
  // 32 characters. The pair that uses it otherwise has the shape of ["Arial", "Font B"], which
  // TakesSettingsGivenAsText accepts, so the length is what gets it refused.
  const std::string longName(32, 'x');
  // The arguments are raw text because several cases are not valid JSON or repeat a member. Two
  // are sized against a limit: Nested(70) lies inside two objects, well past 64 levels, and the
  // last case pads a string with kModuleArgumentsLimit spaces, so the text around the padding
  // takes it over the limit.
  const struct {
    std::string arguments;
    // Matched as a substring, so the wording around it may change without breaking the case.
    std::string named;  // what the message must name
  } cases[] = {
      {"{", "not JSON"},
      {"[]", "must be a JSON object"},
      {R"({"settings": {}, "colour": 1, "size": 2})", "unsupported parameters: colour, size"},
      {R"({"settings": {"printer.width": )" + Nested(70) + "}}", "nested deeper than 64"},
      {R"({"settings": {}, "settings": {}})", "\"settings\" appears twice"},
      {R"({"settings": {}, "printer": true})", "printer:"},
      {R"({"settings": {}, "printer": ""})", "printer:"},
      {R"({"settings": {}, "store": []})", "store:"},
      {R"({"settings": {}, "store": "/no/such/store"})", "store: /no/such/store"},
      {R"({"src": 1})", "src:"},
      {R"({"src": "/no/such/file.json"})", "src: /no/such/file.json: no such file"},
      {R"({"src": ")" + m_folder.string() + R"("})", "src: " + m_folder.string() + ": is a folder"},
      {R"({"src": "wanted.json"})", "src: \"wanted.json\" is not an absolute path"},
      {R"({"settings": {}, "store": "printers"})", "store: \"printers\" is not an absolute path"},
      {R"({"settings": {"printer.width": "640x"}})", "settings \"printer.width\": \"value\""},
      {R"({"settings": {"printer.width": "6.4"}})", "settings \"printer.width\": \"value\""},
      {R"({"settings": {"printer.width": "99999999999"}})",
       "settings \"printer.width\": \"value\""},
      {R"({"settings": {"udp.Options": ["1", "x"]}})", "settings \"udp.Options\": \"value\""},
      {R"({"settings": [], "printer": "Receipt Printer"})", "settings:"},
      {R"({"settings": {}, "src": "/tmp/x.json"})", "settings, src, undo: give one of them"},
      {R"({"printer": "Receipt Printer"})", "settings, src, undo: one of them is required"},
      {R"({"settings": {"printer.width": "wide"}})", "settings \"printer.width\": \"value\""},
      {R"({"settings": {"note.text": "front"}})",
       "settings \"note.text\": not a key the module knows: give it as {type: TYPE"},
      // A slip of a catalogued key is named rather than taken in the typed form.
      {R"({"settings": {"printer.widht": 600}})",
       "settings \"printer.widht\": not a key the module knows; did you mean \"printer.width\"?"},
      {R"({"settings": {"LAYOUT.SCALINGMOD": 2}})", "did you mean \"layout.ScalingMode\"?"},
      // Settings as text, as Ansible's dict type takes them.
      {R"({"settings": "printer.width"})", "settings: \"printer.width\" is not KEY=VALUE"},
      {R"({"settings": "=5"})", "settings: \"=5\" is not KEY=VALUE"},
      {R"({"settings": " , "})", "settings: expected a mapping"},
      {R"({"settings": "printer.width=1 printer.width=2"})",
       "settings \"printer.width\": the key is given twice"},
      {R"({"settings": "{\"printer.width\": "})", "settings: the text is not a JSON object"},
      {R"({"settings": "{\"printer.width\": 1, \"printer.width\": 2}"})", "appears twice"},
      {R"({"settings": "printer.width=wide"})", "settings \"printer.width\": \"value\""},
      {R"({"settings": {"PRINTER.WIDTH": "wide"}})", "settings \"PRINTER.WIDTH\": \"value\""},
      {R"({"settings": {"printer.width": 1, "PRINTER.WIDTH": 2}})",
       "settings \"PRINTER.WIDTH\": the key is given twice, in another case"},
      {R"({"settings": {"ttfontsubtable": {"type": "kArrayString", "value": ["Arial"]}}})",
       "\"TTFontSubTable\" is where the library keeps the font substitution table"},
      {R"({"settings": {"note.text": {"type": "kValueFloat", "value": 1}}})",
       "settings \"note.text\": \"type\""},
      {R"({"settings": {"printer.width": {"value": 1, "colour": 2}}})",
       "settings \"printer.width\": unknown member \"colour\""},
      {R"({"settings": {"printer.width": {"type": "integer"}}})",
       "settings \"printer.width\": missing \"value\""},
      {R"({"settings": {"font.TTFSubstitutes": [["Arial", ")" + longName + R"("]]}})",
       "settings \"font.TTFSubstitutes\""},
      {R"({"settings": {}, "_ansible_check_mode": "yes"})", "_ansible_check_mode:"},
      {R"({"settings": {}, "_ansible_diff": 1})", "_ansible_diff:"},
      {R"({"settings": {"printer.width": 1}, "x": ")" + std::string(kModuleArgumentsLimit, ' ') +
           "\"}",
       "larger than"},
  };
  const Bytes before = ReadBytes(m_sampleFile);
  for (const auto& c : cases) {
    // Cut short because the last case is longer than kModuleArgumentsLimit and would flood a
    // failure message.
    SCOPED_TRACE(c.arguments.substr(0, 120));
    const json result = Run(c.arguments);
    EXPECT_EQ(result["failed"], true);
    EXPECT_EQ(result["changed"], false);
    // The list is present and empty on a failure too, so a playbook can read it without first
    // testing for it.
    EXPECT_EQ(result["settings_changed"], json::array());
    EXPECT_TRUE(Contains(result["msg"].get<std::string>(), c.named)) << result["msg"];
    EXPECT_TRUE(Sim().PrinterNames().empty()) << "the store was loaded";
  }
  // One comparison after the loop covers all the cases, as a write by any of them would still show
  // in the file.
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
}

TEST_F(AnsibleModuleTest, AcceptsAnsiblesOwnArgumentsAndNulls) {
  // A null counts as an argument not given: were `src` taken as present, the run would fail for
  // having both `settings` and `src`. The sample already holds a width of 576, so there is nothing
  // to change.
  const json result = Run(json::parse(R"({
      "settings": {"printer.width": 576}, "printer": null, "src": null,
      "_ansible_check_mode": false, "_ansible_diff": false, "_ansible_verbosity": 0,
      "_ansible_module_name": "korvane.printer.korvane_settings", "_ansible_tmpdir": null})"));
  EXPECT_FALSE(result.contains("failed")) << result.dump();
  EXPECT_EQ(result["changed"], false);
  EXPECT_EQ(result["printer"], "Receipt Printer");

  // The printer as it calls itself, whatever the case it was named in.
  const json named = Run(json::parse(R"({"settings": {}, "printer": "RECEIPT printer"})"));
  // An empty `settings` still counts as given, unlike a missing one, so the run goes on to choose
  // and report the printer.
  EXPECT_EQ(named["printer"], "Receipt Printer") << named.dump();
}

// Values as Ansible's own modules convert them: an extra variable (-e KEY=640) arrives as a
// string, YAML's yes as a boolean, and a number given for text is its text.
TEST_F(AnsibleModuleTest, TakesValuesAsAnsibleTypesThem) {
  const auto value = [](std::initializer_list<int32_t> integers) {
    Value v;
    v.type = kArrayInteger;
    v.integers = integers;
    return v;
  };
  // Sets no type, so the comparison rests on the type a default Value has.
  const auto integer = [](int32_t n) {
    Value v;
    v.integer = n;
    return v;
  };
  const auto text = [](std::u16string t) {
    Value v;
    v.type = kValueString;
    v.text = std::move(t);
    return v;
  };
  // Numbers in a text array keep their JSON spelling: 1 becomes "1" and 2.5 becomes "2.5", with
  // "a" left as it is.
  Value texts;
  texts.type = kArrayString;
  texts.texts = {u"1", u"2.5", u"a"};
  // A leading plus or minus is accepted in text, and a boolean becomes 1 or 0 inside an array too,
  // so ["1", 2, true] gives 1, 2, 1.
  const struct {
    std::string settings;
    Value expected;
  } cases[] = {
      {R"({"printer.width": "640"})", integer(640)},
      {R"({"printer.width": "+600"})", integer(600)},
      {R"({"printer.width": "-3"})", integer(-3)},
      {R"({"font.TTFSEnabled": true})", integer(1)},
      {R"({"font.TTFSEnabled": false})", integer(0)},
      {R"({"udp.Options": ["1", 2, true]})", value({1, 2, 1})},
      {R"({"note.text": {"type": "string", "value": 5}})", text(u"5")},
      {R"({"note.list": {"type": "kArrayString", "value": [1, 2.5, "a"]}})", texts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // Parsing alone is tested, without a store or a printer. That -3 is accepted here says nothing
    // about whether a printer would take it as a width.
    ModuleArguments arguments;
    std::string error;
    ASSERT_TRUE(
        ParseModuleArguments(R"({"printer": 5, "settings": )" + c.settings + "}", arguments, error))
        << error;
    // Must stop the case on a mismatch, since front() on an empty vector is undefined.
    ASSERT_EQ(arguments.settings.size(), 1u);
    EXPECT_EQ(arguments.settings.front().value, c.expected);
    // A number is accepted as the printer's name and becomes its text, whereas the boolean `true`
    // is refused for the same argument in the table of bad arguments.
    EXPECT_EQ(arguments.printer, u"5");
  }
}

// `settings` as text: KEY=VALUE fields (commas or spaces between them, quotes and backslashes
// as Ansible's dict type reads them) or a JSON object, as ansible-lint and Ansible accept them.
TEST_F(AnsibleModuleTest, TakesSettingsGivenAsText) {
  // Quoted and bare pieces that touch join into one value, so "6"'4'0 is 640. A backslash yields
  // the character after it, so \6\40 is 640 as well.
  const struct {
    std::string text;
    std::vector<std::pair<std::u16string, std::string>> expected;  // key, value as shown
  } cases[] = {
      {"printer.width=640", {{u"printer.width", "640"}}},
      {"printer.width=640, layout.ScalingMode=2",
       {{u"printer.width", "640"}, {u"layout.ScalingMode", "2"}}},
      {" layout.ScalingMode=2 printer.width=\"6\"'4'0 ",
       {{u"layout.ScalingMode", "2"}, {u"printer.width", "640"}}},
      {"font.TTFSEnabled=1,printer.width=\\6\\40",
       {{u"font.TTFSEnabled", "1"}, {u"printer.width", "640"}}},
      {R"( {"font.TTFSubstitutes": [["Arial", "Font B"]], "printer.width": "576"})",
       {{u"font.TTFSubstitutes", R"([["Arial","Font B"]])"}, {u"printer.width", "576"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Assigning the text to a JSON member lets dump() escape its quotes and backslashes, so the
    // parser receives a JSON string. In the last case that string itself holds an object, which
    // has to be parsed in a second step.
    json document;
    document["settings"] = c.text;
    ModuleArguments arguments;
    std::string error;
    ASSERT_TRUE(ParseModuleArguments(document.dump(), arguments, error)) << error;
    // The loop below indexes both lists together, so their sizes must agree first. Comparing by
    // position also requires the settings to keep the order in which they were written.
    ASSERT_EQ(arguments.settings.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(arguments.settings[i].key, c.expected[i].first);
      // The dumped form shows the type as well as the value: the quoted "576" of the last case
      // must come out as the bare number 576.
      EXPECT_EQ(ShownValueJson(arguments.settings[i].value).dump(), c.expected[i].second);
    }
  }
}

// A run that changes nothing, and check mode, on a store the module may read but not write (a
// read-only mount, or a root's store under become_user): they succeed and create no file. Only
// a run with something to write needs write access, and it fails naming why, writing nothing.
TEST_F(AnsibleModuleTest, ReadsAStoreItCannotWriteAndCreatesNothing) {
  const fs::path file = m_folder / "args.json";
  // Starts the built binary through RunAsReader, in a process of its own, where Run would work
  // with the test's own rights.
  const auto run = [&](const json& arguments) {
    WriteText(file, arguments.dump());
    const ProgramRun done = RunAsReader("'" KORVANE_MODULE_BINARY "' '" + file.string() + "'");
    const json result = json::parse(done.out, nullptr, false);
    // Ties the exit status to the result in each run: 1 when `failed` is true, 0 when it is false
    // or absent.
    EXPECT_EQ(done.status, result.value("failed", false) ? 1 : 0) << done.out;
    return result;
  };
  const Bytes before = ReadBytes(m_sampleFile);
  json arguments;
  arguments["store"] = m_store.string();
  // Both values are what the sample already holds, so the plan is empty and no write access is
  // needed.
  arguments["settings"]["printer.width"] = 576;
  arguments["settings"]["barcode.HRIHeight.FontA"] = 24;
  json result = run(arguments);
  EXPECT_EQ(result["changed"], false) << result.dump();
  EXPECT_FALSE(result.contains("failed"));

  arguments["settings"]["printer.width"] = 640;
  // A change is now planned, but check mode stops before the printer is taken for it, so `changed`
  // is true and the run still succeeds.
  arguments["_ansible_check_mode"] = true;
  result = run(arguments);
  EXPECT_EQ(result["changed"], true) << result.dump();
  EXPECT_FALSE(result.contains("failed"));
  EXPECT_EQ(StoreNames(), std::vector<std::string>{"receipt-printer.reg"});

  // With the lock file an earlier write left, the reader takes a shared lock on it.
  WriteText(m_store / ".receipt-printer.reg.lock", "");
  // `arguments` is one object edited from step to step. Check mode goes off and the width returns
  // to the sample's 576 together, which makes this a real run with nothing to write.
  arguments["_ansible_check_mode"] = false;
  arguments["settings"]["printer.width"] = 576;
  result = run(arguments);
  EXPECT_EQ(result["changed"], false) << result.dump();
  EXPECT_FALSE(result.contains("failed"));

  // The first run in this test that has something to write outside check mode, and so the one that
  // must fail.
  arguments["settings"]["printer.width"] = 640;
  result = run(arguments);
  EXPECT_EQ(result["failed"], true) << result.dump();
  EXPECT_EQ(result["changed"], false);
  // Refused at the change journal, which it cannot write either, before anything was written.
  EXPECT_TRUE(Contains(result["msg"].get<std::string>(),
                       "printer \"Receipt Printer\", key \"printer.width\": refused: the change "
                       "journal could not be written"))
      << result["msg"];
  EXPECT_EQ(ReadBytes(m_sampleFile), before);

  if (::geteuid() == 0) {  // a file only its owner may read: nobody may not
    const fs::path secret = m_folder / "secret.json";
    WriteText(secret, "{}");
    // Replaces the whole mode with read and write for the owner, so no group or other read bit is
    // left from the file's creation.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    result = run(json::parse(R"({"src": ")" + secret.string() + "\"}"));
    EXPECT_EQ(result["msg"], "src: " + secret.string() + ": Permission denied") << result.dump();
  }
}

TEST_F(AnsibleModuleTest, ChangesWhatDiffersThenNothing) {
  const json arguments = json::parse(R"({"printer": "Receipt Printer", "settings": {
      "printer.width": 640, "layout.ScalingMode": 2, "barcode.HRIHeight.FontA": 24,
      "note.text": {"type": "string", "value": "front counter"}}})");
  json result = Run(arguments);
  EXPECT_FALSE(result.contains("failed")) << result.dump();
  EXPECT_EQ(result["changed"], true);
  // The names come in the order of the arguments. barcode.HRIHeight.FontA is missing because it
  // already holds 24, and it is the one setting the message counts as unchanged.
  EXPECT_EQ(result["settings_changed"],
            json::parse(R"(["printer.width", "layout.ScalingMode", "note.text"])"));
  EXPECT_EQ(result["msg"], "3 settings changed, 1 unchanged");
  EXPECT_FALSE(result.contains("diff"));

  // The same arguments again, now read against what the first run saved: the three changed
  // settings join the unchanged one, giving 0 and 4.
  result = Run(arguments);
  EXPECT_EQ(result["changed"], false) << result.dump();
  EXPECT_EQ(result["settings_changed"], json::array());
  EXPECT_EQ(result["msg"], "0 settings changed, 4 unchanged");
}

// The DEVMODE's fields take their "devmode:" keys as the tool's do; an unknown one fails the task.
TEST_F(AnsibleModuleTest, TakesTheDevModeFieldsKeys) {
  json result = Run(json::parse(R"({"settings": {"devmode:cutter.DocEnd.Mode": 3}})"));
  EXPECT_FALSE(result.contains("failed")) << result.dump();
  EXPECT_EQ(result["settings_changed"], json::parse(R"(["devmode:cutter.DocEnd.Mode"])"));
  // The key in capitals must reach the field written just above. It already holds 3, so a result
  // of unchanged shows that both spellings name one setting.
  result = Run(json::parse(R"({"settings": {"DEVMODE:CUTTER.DOCEND.MODE": 3}})"));
  EXPECT_EQ(result["changed"], false) << result.dump();
  result = Run(json::parse(R"({"settings": {"devmode:cutter.DocEnd.Mod": 3}})"));
  EXPECT_EQ(result["failed"], true);
  EXPECT_NE(result["msg"].get<std::string>().find("did you mean \"devmode:cutter.DocEnd.Mode\"?"),
            std::string::npos)
      << result.dump();
}

TEST_F(AnsibleModuleTest, ChecksAndDiffsWithoutWriting) {
  const Bytes before = ReadBytes(m_sampleFile);
  const json arguments = json::parse(R"({"settings": {"printer.width": 640,
      "barcode.HRIHeight.FontA": 24, "note.text": {"type": "kValueString", "value": "x"}},
      "_ansible_check_mode": true, "_ansible_diff": true})");
  const json result = Run(arguments);
  EXPECT_EQ(result["changed"], true) << result.dump();
  EXPECT_EQ(result["settings_changed"], json::parse(R"(["printer.width", "note.text"])"));
  EXPECT_EQ(result["msg"], "2 settings would change, 1 unchanged (check mode: nothing written)");
  // A setting the printer does not hold yet is shown as null before the change, and an unchanged
  // one appears on neither side. Objects of ordered_json compare equal only with their members in
  // the same order, so this checks the order too.
  EXPECT_EQ(result["diff"]["before"], json::parse(R"({"printer.width": 576, "note.text": null})"));
  EXPECT_EQ(result["diff"]["after"], json::parse(R"({"printer.width": 640, "note.text": "x"})"));
  EXPECT_EQ(result["diff"]["before_header"], "Receipt Printer");
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  EXPECT_EQ(StoreNames(), std::vector<std::string>{"receipt-printer.reg"}) << "a file was made";
  // Catches a write that would leave the file's bytes the same, which the comparison above cannot
  // see. The counts are unsigned, so a sum of zero means that neither function was called.
  EXPECT_EQ(Sim().CountCalls("SetPrinterDataExW") + Sim().CountCalls("SetPrinterW"), 0u);

  // Only check mode differs between the two runs, so the real one must report the very changes and
  // diff that the check foretold.
  json applied = arguments;
  applied["_ansible_check_mode"] = false;
  const json written = Run(applied);
  EXPECT_EQ(written["settings_changed"], result["settings_changed"]);
  EXPECT_EQ(written["diff"], result["diff"]);
}

// A run that writes returns the id the journal recorded it under, with Ansible's play and task;
// undo takes it back, and again changes nothing; one changed again since fails, writing nothing.
TEST_F(AnsibleModuleTest, RecordsItsChangesAndUndoesOne) {
  const json first = Run(json::parse(R"({"settings": {"printer.width": 640,
      "barcode.HRIHeight.FontA": 30}, "journal_message": "wider", "_korvane_play": "Shops",
      "_korvane_task": "Receipt printers"})"));
  // The rest of the test needs this id, and operator[] on a const json requires the member to
  // exist.
  ASSERT_TRUE(first.contains("change_id")) << first.dump();
  const std::string id = first["change_id"];
  const std::string journal = ReadBytesAsText(m_store / ".receipt-printer.reg.journal");
  // Searches for the members side by side, so their order and the compact spelling are checked as
  // well. The command-line tool records "korvane" as the program where the module records
  // "ansible".
  EXPECT_TRUE(Contains(
      journal, R"("program":"ansible","play":"Shops","task":"Receipt printers","message":"wider")"))
      << journal;
  // The width is already 640, so nothing is written, nothing is recorded and there is no id to
  // return.
  EXPECT_FALSE(Run(json::parse(R"({"settings": {"printer.width": 640}})")).contains("change_id"));

  // The first eight characters of the id are enough to find the change. Undoing it takes the width
  // from 640 to 576 and the barcode height from 30 to 24.
  json undo = Run(json{{"undo", id.substr(0, 8)}, {"_ansible_diff", true}});
  EXPECT_EQ(undo["changed"], true) << undo.dump();
  EXPECT_EQ(undo["diff"]["after"], json::parse(R"({"printer.width": 576,
      "barcode.HRIHeight.FontA": 24})"));
  // The undo is recorded as a change of its own and names the full id, although only a prefix was
  // given.
  EXPECT_TRUE(Contains(ReadBytesAsText(m_store / ".receipt-printer.reg.journal"),
                       R"("undo":")" + id + "\""));
  // Both settings already hold their earlier values, so a second undo has nothing to do and
  // succeeds.
  undo = Run(json{{"undo", id}});
  EXPECT_EQ(undo["changed"], false) << undo.dump();

  // 600 is neither the 576 from before the change nor the 640 it wrote, so the undo below cannot
  // put the width back without losing this later change.
  Run(json::parse(R"({"settings": {"printer.width": 600}})"));
  // Taken after the run that writes 600; taken earlier, the comparison at the end would fail on
  // that run's own write.
  const Bytes before = ReadBytes(m_sampleFile);
  undo = Run(json{{"undo", id}});
  EXPECT_EQ(undo["failed"], true) << undo.dump();
  EXPECT_TRUE(Contains(undo["msg"].get<std::string>(),
                       "key \"printer.width\" changed again since (now 600)"))
      << undo["msg"];
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
  EXPECT_TRUE(Contains(Run(json{{"undo", "abcdef123456"}})["msg"].get<std::string>(),
                       "no change abcdef123456"));
}

TEST_F(AnsibleModuleTest, AppliesAnExportFile) {
  const fs::path file = m_folder / "wanted.json";
  // Each entry carries its own type, in the export format, where `settings` in the arguments can
  // leave the type of a known key out.
  WriteText(file, R"({"format": "korvane-settings", "version": 1, "settings": [
      {"key": "printer.width", "type": "kValueInteger", "value": 600}]})");
  json arguments;
  arguments["src"] = file.string();
  const json result = Run(arguments);
  EXPECT_EQ(result["changed"], true) << result.dump();
  EXPECT_EQ(result["settings_changed"], json::parse(R"(["printer.width"])"));
}

TEST_F(AnsibleModuleTest, ARefusedWriteFailsAndIsRolledBack) {
  const Bytes before = ReadBytes(m_sampleFile);
  std::string error;
  // Armed in this process, where Run works; the binary takes its fault from KORVANE_SIM_FAULT
  // instead. The key after the colon limits the refusal to one setting, so the width can be
  // written first and also put back.
  ASSERT_TRUE(ArmSimulatedFaults("SetPrinterDataExW:barcode.HRIHeight.FontA", error)) << error;
  const json result = Run(json::parse(R"({"settings": {"printer.width": 640,
      "barcode.HRIHeight.FontA": 30, "layout.ScalingMode": 2}, "_ansible_diff": true})"));
  EXPECT_EQ(result["failed"], true) << result.dump();
  // The diff shows what was planned, including the setting that was never tried, and not what the
  // printer holds after the failure.
  EXPECT_EQ(result["diff"]["after"],
            json::parse(R"({"printer.width": 640, "barcode.HRIHeight.FontA": 30,
                            "layout.ScalingMode": 2})"));
  // False because the only setting written was put back. In the order of the arguments, the width
  // is written, the barcode height is refused and the scaling mode is not reached, hence "1
  // setting put back, 1 not tried".
  EXPECT_EQ(result["changed"], false);
  EXPECT_EQ(result["msg"],
            "printer \"Receipt Printer\", key \"barcode.HRIHeight.FontA\": the library refused the "
            "write; 1 setting put back, 1 not tried");
  EXPECT_EQ(result["rolled_back"], json::parse(R"(["printer.width"])"));
  // Present even when empty, so an empty list says that everything written was put back.
  EXPECT_EQ(result["not_rolled_back"], json::array());
  EXPECT_EQ(result["settings_changed"], json::array());
  EXPECT_EQ(ReadBytes(m_sampleFile), before);
}

TEST_F(AnsibleModuleTest, ChoosesThePrinterAsTheToolDoes) {
  json result = Run(json::parse(R"({"settings": {}, "printer": "Kitchen"})"));
  EXPECT_EQ(result["failed"], true);
  EXPECT_TRUE(Contains(result["msg"].get<std::string>(), "printer \"Kitchen\": ")) << result["msg"];
  // The message names the printers there are.
  EXPECT_TRUE(Contains(result["msg"].get<std::string>(), "; the printers are \"Receipt Printer\""))
      << result["msg"];

  fs::copy_file(kSample, m_store / "second.reg");  // the same printer twice: left out, warned of
  result = Run(json::parse(R"({"settings": {}})"));
  // No printer is named here, so the second file must not make the choice ambiguous; it only adds
  // the warning counted below.
  EXPECT_EQ(result["printer"], "Receipt Printer") << result.dump();
  ASSERT_EQ(result["warnings"].size(), 1u);
}

TEST_F(AnsibleModuleTest, ArmsOnlyAWellFormedFault) {
  std::string error;
  // No value and an empty one both mean that no fault is wanted, and both succeed.
  EXPECT_TRUE(ArmSimulatedFaults(std::nullopt, error));
  EXPECT_TRUE(ArmSimulatedFaults("", error));
  // Each text has a colon with one side empty. A function name with no colon at all is a valid
  // fault, as RunsAsABinaryModule uses it.
  for (const char* bad : {":printer.width", "SetPrinterDataExW:"}) {
    EXPECT_FALSE(ArmSimulatedFaults(std::string(bad), error)) << bad;
    EXPECT_TRUE(Contains(error, "KORVANE_SIM_FAULT")) << error;
  }
}

// The program as Ansible runs it: the arguments file as its only argument, one JSON result on
// standard output, exit status 1 on a failure.
TEST_F(AnsibleModuleTest, RunsAsABinaryModule) {
  const fs::path file = m_folder / "args.json";
  json arguments;
  arguments["store"] = m_store.string();
  arguments["settings"]["printer.width"] = 640;
  WriteText(file, arguments.dump());
  // The order matters, since the cases share one store. The run with the fault must come while the
  // width still differs, or it would have nothing to write and would succeed. The third case then
  // writes 640, and the fourth finds it there.
  const struct {
    std::string command;
    int status;
    bool changed;
  } cases[] = {
      {"'" KORVANE_MODULE_BINARY "'", 1, false},
      {"KORVANE_SIM_FAULT=SetPrinterDataExW '" KORVANE_MODULE_BINARY "' '" + file.string() + "'", 1,
       false},
      {"'" KORVANE_MODULE_BINARY "' '" + file.string() + "'", 0, true},
      {"'" KORVANE_MODULE_BINARY "' '" + file.string() + "'", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The shell takes KORVANE_SIM_FAULT=... before the command as a variable for that command
    // alone, and the single quotes keep paths with spaces whole. Standard error is dropped, so
    // only standard output is read as the result.
    FILE* pipe = ::popen((c.command + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until the program closes its output. Closing the pipe earlier could end the program in
    // the middle of a write and change the status under test.
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
      out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // pclose gives a wait status, and WEXITSTATUS means something only for a program that exited
    // by itself and was not killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    // Throws unless the whole output is one JSON document, so a stray line before or after the
    // result fails the test.
    const json result = json::parse(out);
    EXPECT_EQ(result["changed"], c.changed) << out;
    // A successful result leaves `failed` out, so the default of false stands in for it.
    EXPECT_EQ(result.value("failed", false), c.status != 0) << out;
  }
}

}  // namespace
}  // namespace korvane::tool

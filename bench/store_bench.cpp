// The printer store under the tool's own commands: the time and peak memory of `korvane` runs
// over a store that holds a small printer beside a large one (about 60 MB, a big binary value in
// its printer data) and one that holds a 5 MB value, which is read, written and imported whole.
// Each command is its own process, measured from outside: wall time, and the peak resident size
// the kernel reports for it. A command reads only the file of the printer it works on, so the
// small printer's figures do not depend on the large file; those of the large ones show the
// memory a loaded file takes, as a multiple of its size. The first line names the tool measured
// and its build type (from the CMake cache of its build folder).
//
//   korvane_store_bench KORVANE [--smoke]     (--smoke: small values, each command once)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sim/reg_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using korvane::sim::RegFile;
using korvane::sim::RegFileError;
using korvane::sim::RegFileValue;

struct Run {
  double seconds = 0;
  double peakBytes = 0;
  bool ok = false;
};

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(stream)),
                              std::istreambuf_iterator<char>());
}

// The sample printer renamed to `name`, with a binary value `valueName` of `size` bytes added.
bool WriteLargePrinter(const fs::path& sample, const fs::path& file, const std::u16string& name,
                       const std::u16string& valueName, size_t size) {
  RegFile parsed;
  RegFileError error;
  if (!RegFile::Parse(ReadBytes(sample), parsed, error)) {
    std::fprintf(stderr, "%s:%zu: %s\n", sample.c_str(), error.line, error.message.c_str());
    return false;
  }
  const std::u16string from = u"\\Receipt Printer";
  for (korvane::sim::RegFileKey& key : parsed.Keys()) {
    const size_t at = key.path.find(from);
    if (at != std::u16string::npos &&
        (at + from.size() == key.path.size() || key.path[at + from.size()] == u'\\')) {
      key.path.replace(at, from.size(), u"\\" + name);
    }
    if (key.path.ends_with(u"\\PrinterDriverData")) {
      std::vector<uint8_t> data(size);
      for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i * 131 + 7);
      }
      key.values.push_back(RegFileValue{valueName, 3, std::move(data)});
    }
  }
  // The default printer stays the sample's, named in its own file.
  std::erase_if(parsed.Keys(), [](const korvane::sim::RegFileKey& key) {
    return key.path.find(u"CurrentVersion\\Windows") != std::u16string::npos;
  });
  std::vector<uint8_t> bytes;
  std::string message;
  if (!parsed.Serialize(bytes, message)) {
    std::fprintf(stderr, "cannot write the large printer: %s\n", message.c_str());
    return false;
  }
  std::ofstream stream(file, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(stream);
}

Run RunTool(const std::string& tool, const fs::path& store, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {tool, "--store", store.string()});
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  // posix_spawn starts the child without a copy of this process's memory, so its peak is its own.
  const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return run;
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) {
    return run;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The build type the tool was built with, from the CMake cache beside it.
std::string BuildType(const fs::path& tool) {
  std::ifstream cache(tool.parent_path() / "CMakeCache.txt");
  const std::string prefix = "CMAKE_BUILD_TYPE:";
  for (std::string line; std::getline(cache, line);) {
    if (line.starts_with(prefix)) {
      const size_t value = line.find('=');
      if (value != std::string::npos) {
        return line.substr(value + 1).empty() ? "no build type" : line.substr(value + 1);
      }
    }
  }
  return "build type unknown";
}

// A value of `size` bytes as the tool takes it on its command line (hexadecimal digits), and an
// export file that holds it: `variant` makes each one differ from the other variants.
bool WriteValueFiles(const fs::path& hexFile, const fs::path& exportFile, size_t size,
                     int variant) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<uint8_t>(i * 29 + static_cast<size_t>(variant));
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  std::ofstream(hexFile, std::ios::binary) << hex << '\n';
  std::ofstream(exportFile, std::ios::binary)
      << R"({"format": "korvane-settings", "version": 1, "settings": [{"key": "bench.value", )"
      << R"("type": "kArrayByte", "value": ")" << hex << "\"}]}\n";
  return fs::file_size(hexFile) == hex.size() + 1;
}

std::string Time(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), seconds < 1 ? "%.0f ms" : "%.2f s",
                seconds < 1 ? seconds * 1000 : seconds);
  return text;
}

std::string Mebibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f MiB", bytes / 1048576);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: korvane_store_bench KORVANE [--smoke]\n");
    return 2;
  }
  const std::string tool = argv[1];
  const bool smoke = argc > 2 && std::string(argv[2]) == "--smoke";
  const int rounds = smoke ? 1 : 5;
  // About 6.4 bytes of text per byte of binary data in a version 5 export.
  const size_t blob = smoke ? 160 * 1024 : 9'400'000;
  const size_t value = smoke ? 64 * 1024 : 5'000'000;

  char pattern[] = "/tmp/korvane-store-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  const fs::path store = work / "store";
  fs::create_directory(store);
  const fs::path sample = KORVANE_SOURCE_DIR "/examples/printers/receipt-printer.reg";
  fs::copy_file(sample, store / "receipt-printer.reg");
  const fs::path large = store / "large.reg";
  const fs::path valued = store / "value.reg";
  // The two forms of the value that the set and import runs take in turn, so that each writes.
  const fs::path hex[2] = {work / "value-1.hex", work / "value-2.hex"};
  const fs::path exports[2] = {work / "value-1.json", work / "value-2.json"};
  // Written by a child process: the kernel counts a parent's peak into the peak of the programs
  // it starts, so this one never holds the large files itself.
  const pid_t writer = ::fork();
  if (writer == 0) {
    const bool ok = WriteLargePrinter(sample, large, u"Large", u"bench.blob", blob) &&
                    WriteLargePrinter(sample, valued, u"Value", u"bench.value", value) &&
                    WriteValueFiles(hex[0], exports[0], value, 1) &&
                    WriteValueFiles(hex[1], exports[1], value, 2);
    ::_exit(ok ? 0 : 1);
  }
  int written = -1;
  if (writer < 0 || ::waitpid(writer, &written, 0) != writer || !WIFEXITED(written) ||
      WEXITSTATUS(written) != 0) {
    fs::remove_all(work);
    return 1;
  }
  const double smallSize = static_cast<double>(fs::file_size(store / "receipt-printer.reg"));
  const double largeSize = static_cast<double>(fs::file_size(large));
  const double valuedSize = static_cast<double>(fs::file_size(valued));

  struct Command {
    const char* what;
    std::vector<std::string> arguments;
    double fileSize;  // of the printer's file; 0: not shown
  };
  const std::vector<std::string> onValue = {"-p", "Value"};
  const std::vector<std::string> theValue = {"bench.value", "--type", "byte-array"};
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Command commands[] = {
      {"printers", {"printers"}, 0},
      {"get on the small printer", {"-p", "Receipt Printer", "get", "printer.width"}, 0},
      {"get on the default printer", {"get", "printer.width"}, 0},
      {"get on the large printer", {"-p", "Large", "get", "printer.width"}, largeSize},
      {"set on the large printer", {"-p", "Large", "set", "printer.width", "WIDTH"}, largeSize},
      {"get printer.width", join(onValue, {"get", "printer.width"}), valuedSize},
      {"get of the value", join(join(onValue, {"get"}), theValue), valuedSize},
      {"set of the value", join(join(join(onValue, {"set"}), theValue), {"--value-file", "HEX"}),
       valuedSize},
      {"import of the value", join(onValue, {"import", "EXPORT"}), valuedSize},
  };
  std::printf("printer store: the tool's commands (%s, %s)\n", tool.c_str(),
              BuildType(tool).c_str());
  std::printf(
      "over a store of a %.0f KiB printer beside a %.1f MB one and one of %.1f MB that holds a "
      "%.1f MB value (bench.value)\n",
      smallSize / 1024, largeSize / 1e6, valuedSize / 1e6, static_cast<double>(value) / 1e6);
  std::printf("(each command its own process: median wall time of %d runs, peak resident size)\n",
              rounds);
  if (smoke) {
    std::printf("(smoke run: the figures mean nothing)\n");
  }
  std::printf("\n%-28s %10s %12s %12s\n", "command", "time", "peak", "peak/file");
  int status = 0;
  int width = 600;
  int turn = 0;
  for (const Command& command : commands) {
    if (command.arguments == commands[5].arguments) {
      std::printf("on the printer with the %.1f MB value:\n", static_cast<double>(value) / 1e6);
    }
    std::vector<double> times;
    double peak = 0;
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::string> arguments = command.arguments;
      // Each set and import writes a value other than the one before, so that each one saves
      // the file.
      for (std::string& argument : arguments) {
        if (argument == "WIDTH") {
          argument = std::to_string(width++);
        } else if (argument == "HEX" || argument == "EXPORT") {
          argument = (argument == "HEX" ? hex : exports)[turn++ % 2].string();
        }
      }
      const Run run = RunTool(tool, store, arguments);
      if (!run.ok) {
        std::fprintf(stderr, "korvane_store_bench: \"%s\" failed\n", command.what);
        status = 1;
      }
      times.push_back(run.seconds);
      peak = std::max(peak, run.peakBytes);
    }
    std::sort(times.begin(), times.end());
    const std::string ratio =
        command.fileSize > 0 ? std::to_string(peak / command.fileSize).substr(0, 4) + " x" : "-";
    std::printf("%-28s %10s %12s %12s\n", command.what, Time(times[times.size() / 2]).c_str(),
                Mebibytes(peak).c_str(), ratio.c_str());
  }
  fs::remove_all(work);
  return status;
}

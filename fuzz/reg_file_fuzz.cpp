// The .reg reader: arbitrary bytes parsed as a registry export. A file that parses and can be
// written must read back as the same keys, values and comments, and writing that again must give
// the same bytes. A parsed file that describes a printer must install into the simulated spooler.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sim/printer_store.h"
#include "platform/sim/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::sim;
  const std::vector<uint8_t> bytes(data, data + size);
  RegFile file;
  RegFileError error;
  if (!RegFile::Parse(bytes, file, error)) {
    FUZZ_CHECK(file == RegFile());  // left as it was
    return 0;
  }
  std::vector<uint8_t> written;
  std::string problem;
  if (file.Serialize(written, problem)) {
    RegFile again;
    FUZZ_CHECK(RegFile::Parse(written, again, error));
    FUZZ_CHECK(again.Keys() == file.Keys());
    FUZZ_CHECK(again.Comments() == file.Comments());
    std::vector<uint8_t> rewritten;
    FUZZ_CHECK(again.Serialize(rewritten, problem));
    FUZZ_CHECK(rewritten == written);
  }

  PrinterImage printer;
  StoreProblem storeProblem;
  if (ReadPrinter(file, printer, storeProblem)) {
    Spooler& spooler = Spooler::Get();
    spooler.Reset();
    printer.Install(spooler);
    FUZZ_CHECK(PrinterImage::Capture(spooler, printer.name) == printer);
    spooler.Reset();
  }
  return 0;
}

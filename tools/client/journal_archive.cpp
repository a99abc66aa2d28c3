/*
 * Keeps a journal's older records in numbered files beside the live one, and reads them back.
 * ArchiveLiveFile renames the live file to the next free number, then FinishArchiving turns each
 * plain numbered file into a gzip one through a temporary file. No state is held in memory: the
 * names on disk alone tell how far a move got, so a run that was stopped is completed by calling
 * FinishArchiving again. ReadArchive accepts both forms, so records stay readable between the two
 * steps.
 */
#include "tools/client/journal_archive.h"

#include <zlib.h>

#include <cstdint>

namespace korvane::tool {
namespace {

// What an archive may uncompress to: far more than the live file's limit lets it hold.
constexpr size_t kArchiveMaximum = size_t{1} << 30;

bool Exists(const std::string& path) {
  uint64_t size = 0;
  bool exists = false;
  std::string error;
  JournalFileSize(path, size, exists, error);
  return exists;
}

std::string Numbered(const JournalPlace& place, size_t number) {
  return place.file + "." + std::to_string(number);
}

}  // namespace

// Numbers must run without a gap, because the scan ends at the first number that has neither form.
// When both forms exist the compressed one is listed alone, so its records are not read twice.
std::vector<std::string> ArchiveFiles(const JournalPlace& place) {
  std::vector<std::string> files;
  for (size_t number = 1;; ++number) {
    const std::string plain = Numbered(place, number);
    if (Exists(plain + ".gz")) {
      files.push_back(plain + ".gz");
    } else if (Exists(plain)) {
      files.push_back(plain);
    } else {
      return files;
    }
  }
}

bool Compress(const std::string& text, std::string& compressed, std::string& error) {
  z_stream stream{};
  // 15 bits of window, +16: a gzip header and trailer.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    error = "cannot compress: zlib would not start";
    return false;
  }
  // Room for the worst case lets the single deflate call below finish the stream; the buffer is
  // then cut to the bytes really written.
  compressed.resize(deflateBound(&stream, static_cast<uLong>(text.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    error = "cannot compress the journal";
    return false;
  }
  return true;
}

bool Uncompress(const std::string& compressed, std::string& text, size_t limit,
                std::string& error) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    error = "cannot uncompress: zlib would not start";
    return false;
  }
  text.clear();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  char part[64 * 1024];
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(part);
    stream.avail_out = sizeof part;
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(part, sizeof part - stream.avail_out);
    // Checked after each part, so `text` passes the limit by at most one part (64 KiB) before the
    // loop is ended.
    if (text.size() > limit) {
      result = Z_MEM_ERROR;
    }
    // With input used up and room left in `part`, inflate has nothing more to give. A full `part`
    // may mean output is still waiting, so the loop then goes on.
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      result = Z_BUF_ERROR;  // ended before its end
    }
  }
  // Bytes left after the gzip trailer also make the file count as not whole.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    error = "not a whole gzip file (cut short, or damaged)";
    return false;
  }
  return true;
}

bool ReadArchive(const std::string& file, std::string& text, std::string& error) {
  uint64_t size = 0;
  bool exists = false;
  if (!JournalFileSize(file, size, exists, error)) {
    // JournalFileSize returns false without an error when the file is missing, so the message is
    // made here.
    if (error.empty()) {
      error = file + ": it is gone";
    }
    return false;
  }
  if (size > kArchiveMaximum) {
    error = file + ": larger than any archive of the journal";
    return false;
  }
  std::string bytes;
  if (!ReadFilePart(file, 0, static_cast<size_t>(size), bytes, error)) {
    return false;
  }
  if (!file.ends_with(".gz")) {
    text = std::move(bytes);
    return true;
  }
  if (!Uncompress(bytes, text, kArchiveMaximum, error)) {
    error = file + ": " + error;
    return false;
  }
  return true;
}

bool FinishArchiving(const JournalPlace& place, std::string& error) {
  for (size_t number = 1;; ++number) {
    const std::string plain = Numbered(place, number);
    const bool compressed = Exists(plain + ".gz");
    const bool moved = Exists(plain);
    if (!compressed && !moved) {
      return true;
    }
    if (!moved) {
      continue;
    }
    if (compressed) {
      // Compressed whole (its temporary file is renamed only when complete): the plain copy
      // was left by a stop just before its removal.
      RemoveJournalFile(plain);
      continue;
    }
    std::string text;
    std::string bytes;
    const std::string temporary = plain + ".gz.tmp";
    // A temporary file left by an earlier stop would make WriteNewDurably fail, since its path
    // must not exist.
    RemoveJournalFile(temporary);
    if (!ReadArchive(plain, text, error) || !Compress(text, bytes, error) ||
        !WriteNewDurably(temporary, place.model, bytes, error)) {
      RemoveJournalFile(temporary);
      return false;
    }
    // The .gz name appears only after the bytes are on disk, and the plain copy goes only after
    // that, so a stop at any step leaves one complete copy.
    if (!RenameNew(temporary, plain + ".gz", error)) {
      RemoveJournalFile(temporary);
      return false;
    }
    RemoveJournalFile(plain);
  }
}

bool ArchiveLiveFile(const JournalPlace& place, std::string& error) {
  // With "FILE.1.gz" and "FILE.2" present the live file becomes "FILE.3", and both plain files are
  // then compressed. If compressing fails, the records stay readable under the plain name.
  const size_t number = ArchiveFiles(place).size() + 1;
  return RenameNew(place.file, Numbered(place, number), error) && FinishArchiving(place, error);
}

}  // namespace korvane::tool

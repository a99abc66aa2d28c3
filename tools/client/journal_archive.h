// The journal's older records, moved out of the live file past its size limit into compressed
// files beside it ("FILE.1.gz" the oldest), gzip as zlib writes it, so that the chain of records
// goes on across files.
#ifndef KORVANE_TOOLS_CLIENT_JOURNAL_ARCHIVE_H
#define KORVANE_TOOLS_CLIENT_JOURNAL_ARCHIVE_H

#include <string>
#include <vector>

#include "tools/client/journal_file.h"

namespace korvane::tool {

// The archives of `place`, oldest first: "FILE.N.gz", or "FILE.N" for one moved and not yet
// compressed (the program was stopped in between).
std::vector<std::string> ArchiveFiles(const JournalPlace& place);

// The records of an archive, uncompressed. False with `error` set when it cannot be read or is
// not a whole gzip file.
bool ReadArchive(const std::string& file, std::string& text, std::string& error);

// Moves the live file to the next archive and compresses it. False with `error` set; the records
// are then in the live file or in an archive, never lost.
bool ArchiveLiveFile(const JournalPlace& place, std::string& error);

// Compresses an archive that was moved and not compressed (the program was stopped in between).
bool FinishArchiving(const JournalPlace& place, std::string& error);

// gzip of `text`, and back (false for bytes that are not a whole gzip stream, or that would
// uncompress past `limit` bytes).
bool Compress(const std::string& text, std::string& compressed, std::string& error);
bool Uncompress(const std::string& compressed, std::string& text, size_t limit, std::string& error);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_JOURNAL_ARCHIVE_H

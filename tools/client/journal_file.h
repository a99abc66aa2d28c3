// The files of the change journal, as each platform keeps them: where a printer's journal lives,
// and the few file operations the journal needs (a durable append, reads of a part, renames),
// with the platform's owner, mode or access control list. The platform halves are in linux/ and
// windows/; the journal itself (journal.h) is the same everywhere.
#ifndef KORVANE_TOOLS_CLIENT_JOURNAL_FILE_H
#define KORVANE_TOOLS_CLIENT_JOURNAL_FILE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::tool {

// Where one printer's journal is kept. Paths are UTF-8.
struct JournalPlace {
  std::string file;   // the live journal; its older records in `file` + ".N.gz" (N = 1, 2, ...)
  std::string model;  // Linux: the printer's file, whose owner, group and mode the journal's files
                      // take; empty on Windows (the folder's access control list is inherited)
};

// A printer's name as a file name that every platform accepts: letters, digits and ". _ -" are
// kept (a leading dot is not), every other byte of its UTF-8 form becomes %XX; never empty.
std::string JournalFileName(std::u16string_view printer);

// Makes the folder of `place` ready for a journal to be created in it (on Windows the history
// folder with its access control list). False with `error` set.
bool PrepareJournalFolder(const JournalPlace& place, std::string& error);

// Appends `bytes` to `path`, creating it when missing (with the owner, group and mode of
// `model` when given, and never through a symbolic link), and with `flush` flushes it to disk
// before returning. False with `error` set; a part of `bytes` may then have reached the file.
bool AppendDurably(const std::string& path, const std::string& model, std::string_view bytes,
                   std::string& error, bool flush = true);

// Creates `path`, which must not exist, holding `bytes`, flushed to disk (owner, group and mode
// as AppendDurably). False with `error` set; nothing is then left at `path`.
bool WriteNewDurably(const std::string& path, const std::string& model, std::string_view bytes,
                     std::string& error);

// The size of `path`: false with `exists` false when there is no file; false with `error` set
// when it cannot be asked.
bool JournalFileSize(const std::string& path, uint64_t& size, bool& exists, std::string& error);

// Up to `size` bytes of `path` from `offset` (fewer at the end of the file). False with `error`.
bool ReadFilePart(const std::string& path, uint64_t offset, size_t size, std::string& bytes,
                  std::string& error);

// Renames `from` to `to`, which must not exist. False with `error` set.
bool RenameNew(const std::string& from, const std::string& to, std::string& error);

// Removes `path`; true when it is gone.
bool RemoveJournalFile(const std::string& path);

// The account and the host the process runs as, for the journal's records.
std::string CurrentAccount();
std::string CurrentHost();

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_JOURNAL_FILE_H

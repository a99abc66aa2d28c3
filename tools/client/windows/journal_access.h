// Windows: the access control list of the journals' folder, %ProgramData%\Korvane\history\.
// Shared by the tool and its tests.
#ifndef KORVANE_TOOLS_CLIENT_WINDOWS_JOURNAL_ACCESS_H
#define KORVANE_TOOLS_CLIENT_WINDOWS_JOURNAL_ACCESS_H

namespace korvane::tool {

// As SDDL, protected from what %ProgramData% would pass on:
// - the system (SY) and administrators (BA): full control of the folder and its files, which
//   a journal's move into its compressed files needs (a rename and a removal);
// - authenticated users (AU), every account that signs in, services included: in the folder,
//   its list, making files, its attributes and its access list (0x1200ab); in its files,
//   reading, appending, their attributes and access list (0x12008d), never writing over what a
//   file holds, truncating, renaming, removing or changing an access list;
// - the owner (OWNER RIGHTS, S-1-3-4) as authenticated users: the account that made a file or
//   the folder gets no right to change its list, which an owner otherwise has.
inline constexpr wchar_t kHistoryFolderAccess[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
    L"(A;;0x1200ab;;;AU)(A;OIIO;0x12008d;;;AU)"
    L"(A;;0x1200ab;;;S-1-3-4)(A;OIIO;0x12008d;;;S-1-3-4)";

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_WINDOWS_JOURNAL_ACCESS_H

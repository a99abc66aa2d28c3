// The exit statuses of the tool's programs: the command line, `korvane serve` and the module.
#ifndef KORVANE_TOOLS_CLIENT_EXIT_STATUS_H
#define KORVANE_TOOLS_CLIENT_EXIT_STATUS_H

namespace korvane::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a request failed
inline constexpr int kExitUsage = 2;    // the command line is wrong

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_EXIT_STATUS_H

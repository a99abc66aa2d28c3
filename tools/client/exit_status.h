// The exit statuses of the tool's programs: the command line, `korvane serve` and the module.
#ifndef KORVANE_TOOLS_CLIENT_EXIT_STATUS_H
#define KORVANE_TOOLS_CLIENT_EXIT_STATUS_H

namespace korvane::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a request failed
inline constexpr int kExitUsage = 2;    // the command line is wrong
// diff --exit-code, as diff(1) answers.
inline constexpr int kExitDiffers = 1;      // a setting differs
inline constexpr int kExitDiffTrouble = 2;  // the comparison could not be made

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_EXIT_STATUS_H

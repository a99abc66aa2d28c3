/*
 * Turns a finished Report into text on a stream, as a padded table or as tab-separated lines. Both
 * forms walk the routes first and the scaling rows after them, in the order the report holds them.
 * The table goes through small helpers that pick a unit, round and pad, and it marks figures above
 * the limits; the tab-separated form writes plain numbers and marks nothing.
 */
#include "bench/report.h"

#include <cstdio>

namespace korvane::bench {
namespace {

// The format has to take exactly one double. Text beyond 63 characters is cut, because snprintf
// keeps the last byte of the buffer for the NUL.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// The unit changes at 10,000 of the smaller one: 9,000 ns stays "9000 ns", 12,340 ns becomes
// "12.34 us" and 25,000,000 ns becomes "25.00 ms".
std::string Time(double ns) {
  if (ns < 1e4) {
    return Format("%.0f ns", ns);
  }
  if (ns < 1e7) {
    return Format("%.2f us", ns / 1e3);
  }
  return Format("%.2f ms", ns / 1e6);
}

// The shift drops the remainder before formatting, so 1,536 bytes show as "1 KiB".
std::string Size(size_t bytes) {
  return bytes >= (size_t{1} << 20) ? Format("%.0f MiB", static_cast<double>(bytes >> 20))
                                    : Format("%.0f KiB", static_cast<double>(bytes >> 10));
}

// The result ends in one space even when the text overflows its column, so neighbouring cells stay
// apart. "n/a" in a right-aligned width of 8 gives five spaces, the text and the closing space.
std::string Pad(std::string text, size_t width, bool right = false) {
  if (text.size() >= width) {
    return text + " ";
  }
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text + " " : text + fill + " ";
}

// "library / baseline", or "n/a" when the figure was not taken.
std::string Pair(int library, int baseline) {
  // The library's figure alone decides, so either both sides are counted or neither is.
  return library < 0 ? "n/a" : std::to_string(library) + " / " + std::to_string(baseline);
}

void PrintRoutes(std::ostream& out, const Report& report) {
  out << Pad("route", 22) << Pad("calls", 8, true) << Pad("library", 11, true)
      << Pad("baseline", 11, true) << Pad("ratio", 7, true) << Pad("allocations", 12, true) << "\n";
  // The mark compares the unrounded ratio: 1.0504 prints as 1.050 and is still marked as above
  // 1.05.
  for (const RouteTiming& route : report.routes) {
    out << Pad(route.route, 22) << Pad(Pair(route.libraryCalls, route.baselineCalls), 8, true)
        << Pad(Time(route.libraryNs), 11, true) << Pad(Time(route.baselineNs), 11, true)
        << Pad(Format("%.3f", route.ratio), 7, true)
        << Pad(Pair(route.libraryAllocations, route.baselineAllocations), 12, true)
        << (route.ratio <= kRatioTarget ? "" : "  above " + Format("%.2f", kRatioTarget)) << "\n";
  }
}

void PrintScaling(std::ostream& out, const Report& report) {
  out << Pad("scaling", 20) << Pad("size", 8, true) << Pad("library", 11, true)
      << Pad("baseline", 11, true) << Pad("ratio", 6, true) << Pad("growth", 7, true)
      << Pad("(base)", 7, true) << Pad("peak/size", 12, true) << "\n";
  for (const ScaleTiming& row : report.scaling) {
    const double growth = row.growth;
    const double baseGrowth = row.baselineGrowth;
    // Divides by storedBytes, so the test for 0 below has to come before the calls. A peak of
    // 3,072 bytes for 1,024 stored gives "3.00".
    const auto share = [&](double bytes) {
      return Format("%.2f", bytes / static_cast<double>(row.storedBytes));
    };
    // Library, then baseline: the simulated spooler's own copies are in both.
    const std::string peak = row.peakBytes < 0 || row.storedBytes == 0
                                 ? "n/a"
                                 : share(row.peakBytes) + " / " + share(row.baselinePeakBytes);
    // A growth of 0 means there is no smaller size to compare with, and its cell stays blank. The
    // mark looks at the library's growth, not the baseline's.
    out << Pad(row.scaleCase, 20) << Pad(Size(row.valueBytes), 8, true)
        << Pad(Time(row.ns), 11, true) << Pad(Time(row.baselineNs), 11, true)
        << Pad(Format("%.2f", row.ratio), 6, true)
        << Pad(growth > 0 ? Format("%.2f", growth) : "", 7, true)
        << Pad(baseGrowth > 0 ? Format("%.2f", baseGrowth) : "", 7, true) << Pad(peak, 12, true)
        << (growth > kGrowthLimit ? "  above " + Format("%.1f", kGrowthLimit) : "") << "\n";
  }
}

}  // namespace

void PrintTable(std::ostream& out, const Report& report) {
  out << "Korvane benchmarks over " << report.spooler << "\n"
      << "machine: " << report.machine << "\n"
      << "method:  " << report.method << "\n\n";
  PrintRoutes(out, report);
  out << "\n";
  PrintScaling(out, report);
}

void PrintTsv(std::ostream& out, const Report& report) {
  out << "spooler\t" << report.spooler << "\n"
      << "machine\t" << report.machine << "\n"
      << "method\t" << report.method << "\n";
  // No line names the columns, so the field order is the format. Counts that were not taken stay
  // negative numbers here.
  for (const RouteTiming& route : report.routes) {
    out << "route\t" << route.route << "\t" << Format("%.1f", route.libraryNs) << "\t"
        << Format("%.1f", route.baselineNs) << "\t" << Format("%.4f", route.ratio) << "\t"
        << route.libraryAllocations << "\t" << route.baselineAllocations << "\t"
        << route.libraryCalls << "\t" << route.baselineCalls << "\n";
  }
  for (const ScaleTiming& row : report.scaling) {
    out << "scale\t" << row.scaleCase << "\t" << row.valueBytes << "\t" << row.storedBytes << "\t"
        << Format("%.1f", row.ns) << "\t" << Format("%.1f", row.baselineNs) << "\t"
        << Format("%.4f", row.ratio) << "\t" << Format("%.4f", row.growth) << "\t"
        << Format("%.4f", row.baselineGrowth) << "\t" << Format("%.0f", row.peakBytes) << "\t"
        << Format("%.0f", row.baselinePeakBytes) << "\n";
  }
}

}  // namespace korvane::bench

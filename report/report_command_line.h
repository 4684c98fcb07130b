// The command line of rtpsim-report:
//   [--json] [--svg FILE] [--playout-delays LIST] trace
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtpsim::report {

struct ReportSettings {
  bool help = false;
  bool json = false;
  std::string svg;                           // empty: no plot
  std::vector<std::uint32_t> playoutDelays;  // 0, 20, ..., 400 unless given
  std::string trace;
};

// The usage text, several lines.
std::string reportUsage();

// A comma-separated list of non-negative decimal numbers, each at most
// 2^32 - 1. Returns false on an empty list, an empty item or anything else.
bool parsePlayoutDelays(std::string_view text, std::vector<std::uint32_t>& delays);

// Fills `settings` from argv. Options may also be written --svg=FILE and
// --playout-delays=LIST; "--" ends the options. On a bad command line
// returns false with a one-line reason (no newline) in `message`. With -h or
// --help sets `help` and stops looking.
bool parseReportCommandLine(int argc, const char* const* argv, ReportSettings& settings,
                            std::string& message);

}  // namespace rtpsim::report

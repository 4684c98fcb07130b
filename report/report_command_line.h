// The command line of rtpsim-report:
//   [--json] [--svg FILE] [--playout-delays LIST] trace
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"

namespace rtpsim::report {

struct ReportSettings {
  bool json = false;
  std::string svg;                           // empty: no plot
  std::vector<std::uint32_t> playoutDelays;  // 0, 20, ..., 400 unless given
  std::string trace;
};

// A comma-separated list of whole numbers (by the shared number rule), each
// at most 2^32 - 1. Returns false on an empty list, an empty item or
// anything else.
bool parsePlayoutDelays(std::string_view text, std::vector<std::uint32_t>& delays);

// Fills `settings` from argv by the shared convention (base/command_line.h).
// run: report; done: the help or version was printed; error: one line in
// `message` (no newline, no program name).
CommandLineOutcome parseReportCommandLine(int argc, const char* const* argv,
                                          ReportSettings& settings, std::string& message);

}  // namespace rtpsim::report

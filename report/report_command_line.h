// The command line of rtpsim-report:
//   [--json] [--svg FILE] [--csv FILE] [--playout-delays LIST]
//   [--late-loss-targets LIST] [--frames-per-packet F] [--interval S]
//   [--playout-delay D] trace
//   --table [--json] [--csv FILE] [--playout-delays LIST] [--late-loss-targets LIST]
//   [--frames-per-packet F] trace...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "report/receiver_report.h"

namespace rtpsim::report {

struct ReportSettings {
  bool json = false;
  std::string svg;         // empty: no plot
  std::string csv;         // empty: no rows per packet
  bool intervals = false;  // --interval given: the text report has the table
  ReportOptions report;    // playout delays 0, 20, ..., 400 unless given
  std::string trace;
  bool table = false;               // --table: one row per trace
  std::vector<std::string> traces;  // with --table: the traces after the first
};

// A comma-separated list of whole numbers (by the shared number rule), each
// at most 2^32 - 1. Returns false on an empty list, an empty item or
// anything else.
bool parsePlayoutDelays(std::string_view text, std::vector<std::uint32_t>& delays);

// A length of time in seconds (a real number by the shared rule) in whole
// milliseconds, from 1 ms to 2^32 - 1 ms. Returns false on anything else.
bool parseIntervalLength(std::string_view text, std::uint32_t& milliseconds);

// Fills `settings` from argv by the shared convention (base/command_line.h).
// run: report; done: the help or version was printed; error: one line in
// `message` (no newline, no program name).
CommandLineOutcome parseReportCommandLine(int argc, const char* const* argv,
                                          ReportSettings& settings, std::string& message);

}  // namespace rtpsim::report

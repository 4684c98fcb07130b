// The run of rtpsim-report: read the trace, write the plot if asked, print
// the report.
#pragma once

#include <cstdio>
#include <string>

#include "report/report_command_line.h"

namespace rtpsim::report {

// Runs with parsed settings, printing the report on `out`. On failure
// returns false with a one-line reason (no newline) in `message`; nothing
// is printed then.
bool runReport(const ReportSettings& settings, std::FILE* out, std::string& message);

// The whole program: returns the exit status (0, or 1 after printing one
// line on standard error).
int reportMain(int argc, const char* const* argv);

}  // namespace rtpsim::report

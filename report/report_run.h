// The run of rtpsim-report: read the trace, write the rows per packet and
// the plot if asked, print the report.
#pragma once

#include <string>

#include "report/report_command_line.h"

namespace rtpsim::report {

// Runs with parsed settings, writing the report to `out` ("-": standard
// output) through the shared output rule; when the plot or the rows per
// packet go to standard output, they take the place of the report there. On
// failure returns false with a one-line reason (no newline, no program name)
// in `message`; nothing is printed then.
bool runReport(const ReportSettings& settings, const std::string& out, std::string& message);

// The whole program: returns the exit status (0, or 1 after printing one
// line on standard error).
int reportMain(int argc, const char* const* argv);

}  // namespace rtpsim::report

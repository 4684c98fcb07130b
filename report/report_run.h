// The run of rtpsim-report: read the trace, write the rows per packet and
// the plot if asked, print the report.
#pragma once

#include <string>

#include "report/report_command_line.h"

namespace rtpsim::report {

// Runs with parsed settings, printing the report on standard output; when
// the plot or the rows per packet go to standard output, they take the
// place of the report there. Standard output that leads to the trace, and
// a plot or rows that would replace the trace, each other or the file
// standard output leads to are refused. On
// failure returns false with a one-line reason (no newline, no program name)
// in `message`; nothing is printed then.
bool runReport(const ReportSettings& settings, std::string& message);

// The whole program: returns the exit status (0, or 1 after printing one
// line on standard error).
int reportMain(int argc, const char* const* argv);

}  // namespace rtpsim::report

// The receiver report as text for a reader, or as one JSON object.
#pragma once

#include <string>

#include "report/receiver_report.h"

namespace rtpsim::report {

// Several lines, each ending in a newline.
std::string formatTextReport(const ReceiverReport& report);

// One JSON object and a newline. Fractional numbers are written in the
// shortest form that reads back as the same double.
std::string formatJsonReport(const ReceiverReport& report);

}  // namespace rtpsim::report

// The table of many traces: one row per trace with the figures that tell
// runs apart (frames sent, loss, mean and p99 delay, jitter, the playout
// delay of each late-loss target), as text, CSV or one JSON object, so that
// a run over many conditions or every offset of a profile is one table.
#pragma once

#include <string>
#include <vector>

#include "report/late_loss_target.h"
#include "report/receiver_report.h"

namespace rtpsim::report {

struct TableRow {
  std::string trace;  // the name the table shows
  ReceiverReport report;
};

// Columns aligned under a header line; a figure that does not exist is
// "-". Lines end in LF.
std::string formatTextTable(const std::vector<TableRow>& rows,
                            const std::vector<LateLossTarget>& targets);

// The header row
//   trace,framesSent,lossRate,meanDelay,p99Delay,jitter,playoutDelayFor1%,...
// then one row per trace; a figure that does not exist is empty, a name with
// a comma, a quote or a line end is quoted. Lines end in LF.
std::string formatCsvTable(const std::vector<TableRow>& rows,
                           const std::vector<LateLossTarget>& targets);

// {"lateLossTargets": [1, 0.1], "traces": [{"trace", "framesSent",
// "lossRate", "meanDelay", "p99Delay", "jitter", "playoutDelays": [...]},
// ...]} and a newline; a figure that does not exist is null.
std::string formatJsonTable(const std::vector<TableRow>& rows,
                            const std::vector<LateLossTarget>& targets);

}  // namespace rtpsim::report

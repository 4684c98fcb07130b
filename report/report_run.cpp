#include "report/report_run.h"

#include <vector>

#include "base/input_file.h"
#include "base/output_file.h"
#include "base/program.h"
#include "report/delay_plot.h"
#include "report/receiver_report.h"
#include "report/report_format.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

bool runReport(const ReportSettings& settings, const std::string& out, std::string& message) {
  if (!settings.svg.empty() &&
      !checkNotInput(settings.trace, "trace file", settings.svg, "plot", message)) {
    return false;
  }
  std::vector<TraceFrame> frames;
  if (!loadTrace(settings.trace, frames, message)) {
    return false;
  }
  const ReceiverReport report = makeReceiverReport(frames, settings.playoutDelays);
  if (!settings.svg.empty() &&
      !writeOutputFile(settings.svg, "plot", renderDelayPlot(frames, report), message)) {
    return false;
  }
  const std::string text = settings.json ? formatJsonReport(report) : formatTextReport(report);
  return writeOutputFile(out, "report", text, message);
}

int reportMain(int argc, const char* const* argv) {
  return runProgram("rtpsim-report", [&](std::string& message) {
    ReportSettings settings;
    switch (parseReportCommandLine(argc, argv, settings, message)) {
      case CommandLineOutcome::done:
        return true;
      case CommandLineOutcome::run:
        return runReport(settings, "-", message);
      case CommandLineOutcome::error:
        break;
    }
    return false;
  });
}

}  // namespace rtpsim::report

#include "report/report_run.h"

#include <vector>

#include "base/command_line.h"
#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "report/delay_plot.h"
#include "report/packet_csv.h"
#include "report/receiver_report.h"
#include "report/report_format.h"
#include "report/trace_packets.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

namespace {

// The files written besides the report, as the messages name them.
struct Extra {
  const std::string& path;
  const char* what;
};

}  // namespace

bool runReport(const ReportSettings& settings, std::string& message) {
  const Extra extras[] = {{settings.csv, "CSV file"}, {settings.svg, "plot"}};
  for (const Extra& extra : extras) {
    if (extra.path.empty()) {
      continue;
    }
    if (!checkNotInput(settings.trace, "trace file", extra.path, extra.what, message)) {
      return false;
    }
    // Standard output always takes the report or the other of the two;
    // replacing the file it leads to would leave what goes there in a file
    // that no longer has a name.
    if (extra.path != "-" && sameFile(extra.path, "-")) {
      message =
          fileFault("cannot write " + std::string(extra.what), extra.path, "it is standard output");
      return false;
    }
  }
  if (!settings.svg.empty() && !settings.csv.empty() && settings.svg != "-" &&
      settings.csv != "-" &&
      (settings.svg == settings.csv || sameFile(settings.svg, settings.csv))) {
    message = fileFault("cannot write CSV file", settings.csv, "it is the plot " + settings.svg);
    return false;
  }
  std::vector<TraceFrame> frames;
  if (!loadTrace(settings.trace, frames, message)) {
    return false;
  }
  ReportOptions options = settings.report;
  if (options.framesPerPacket == 0) {
    options.framesPerPacket = detectFramesPerPacket(frames);
  }
  const std::vector<TracePacket> packets = tracePackets(frames, options.framesPerPacket);
  const ReceiverReport report = makeReceiverReport(frames, packets, options);
  if (!settings.csv.empty() &&
      !writeOutputFile(settings.csv, "CSV file", formatPacketCsv(packets), message)) {
    return false;
  }
  if (!settings.svg.empty() &&
      !writeOutputFile(settings.svg, "plot", renderDelayPlot(frames, packets, report), message)) {
    return false;
  }
  // Standard output carries the report unless the plot or the rows took it.
  if (settings.svg == "-" || settings.csv == "-") {
    return true;
  }
  const std::string text =
      settings.json ? formatJsonReport(report) : formatTextReport(report, settings.intervals);
  return writeOutputFile("-", "report", text, message);
}

int reportMain(int argc, const char* const* argv) {
  return runCommandLine<ReportSettings>("rtpsim-report", argc, argv, parseReportCommandLine,
                                        runReport);
}

}  // namespace rtpsim::report

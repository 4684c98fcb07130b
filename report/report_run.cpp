#include "report/report_run.h"

#include <functional>
#include <memory>
#include <vector>

#include "base/command_line.h"
#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "report/delay_plot.h"
#include "report/packet_csv.h"
#include "report/receiver_report.h"
#include "report/report_format.h"
#include "report/report_table.h"
#include "report/trace_packets.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

namespace {

// The files written besides the report, as the messages name them.
struct Extra {
  const std::string& path;
  const char* what;
};

// The trace lines read and taken at a time.
constexpr std::size_t kLinesAtATime = 1024;

// One pass over the trace at `path` into `builder`, which is made afresh
// for each start. The frames per packet are found in the same pass: it
// starts with one, and starts again with two at the first sign of two. The
// order of arrival is found holding only the packets in flight, unless a
// packet arrives before one already handed on; the pass then starts again
// holding every packet. Each happens at most once; `restarted` is called
// each time, for what was written from the packets handed on.
bool passOver(const std::string& path, ReportOptions options, const PacketListener& listener,
              const std::function<void()>& restarted, std::unique_ptr<ReportBuilder>& builder,
              ReceiverReport& report, std::string& message) {
  TraceFile trace;
  if (!trace.open(path, message)) {
    return false;
  }
  const bool guessing = options.framesPerPacket == 0;
  if (guessing) {
    options.framesPerPacket = 1;
  }
  FramesPerPacketBasis basis =
      guessing ? FramesPerPacketBasis::noSign : FramesPerPacketBasis::given;
  bool holdAll = false;
  trace.keepForRestart(true);
  while (true) {
    builder = std::make_unique<ReportBuilder>(options, holdAll, listener);
    bool again = false;
    // The lines are read a block at a time, and the signs that call for a
    // new start looked at after each block: starting again a little later
    // gives the same result.
    std::vector<TraceFrame> frames(kLinesAtATime);
    std::size_t count = 0;
    TraceReader::Step step = TraceReader::Step::frame;
    while ((step = trace.next(frames, count, message)) == TraceReader::Step::frame) {
      if (!builder->add(std::span(frames).first(count), message)) {
        return false;
      }
      if (guessing && options.framesPerPacket == 1 &&
          builder->twoFrameSign() != FramesPerPacketBasis::noSign) {
        basis = builder->twoFrameSign();
        options.framesPerPacket = 2;
        again = true;
        break;
      }
      if (!holdAll && builder->orderBroken()) {
        holdAll = true;
        again = true;
        break;
      }
    }
    if (step == TraceReader::Step::fault) {
      return false;
    }
    if (!again && guessing && options.framesPerPacket == 1 &&
        builder->twoFrameSign() != FramesPerPacketBasis::noSign) {
      basis = builder->twoFrameSign();
      options.framesPerPacket = 2;
      again = true;
    }
    if (!again && !holdAll && builder->orderBroken()) {
      holdAll = true;
      again = true;
    }
    if (!again) {
      break;
    }
    if (!trace.restart(message)) {
      return false;
    }
    if (holdAll && !(guessing && options.framesPerPacket == 1)) {
      trace.keepForRestart(false);
    }
    restarted();
  }
  if (!builder->finish(report, message)) {
    return false;
  }
  report.framesPerPacketBasis = basis;
  return true;
}

// The table of several traces: their rows on standard output, as text or
// JSON, and as CSV into --csv.
bool runTable(const ReportSettings& settings, std::string& message) {
  std::vector<std::string> traces = {settings.trace};
  traces.insert(traces.end(), settings.traces.begin(), settings.traces.end());
  const char* toStandardOutput = settings.csv == "-" ? "CSV file" : "table";
  for (const std::string& trace : traces) {
    if (!checkNotInput(trace, "trace file", "-", toStandardOutput, message) ||
        (!settings.csv.empty() &&
         !checkNotInput(trace, "trace file", settings.csv, "CSV file", message))) {
      return false;
    }
  }
  if (!settings.csv.empty() && settings.csv != "-" && sameFile(settings.csv, "-")) {
    message = fileFault("cannot write CSV file", settings.csv, "it is standard output");
    return false;
  }
  ReportOptions options = settings.report;
  options.intervals = false;
  options.playoutDelays.clear();
  std::vector<TableRow> rows;
  for (const std::string& trace : traces) {
    std::unique_ptr<ReportBuilder> builder;
    TableRow row;
    row.trace = displayPath(trace, true);
    if (!passOver(
            trace, options, {}, [] {}, builder, row.report, message)) {
      return false;
    }
    rows.push_back(std::move(row));
  }
  if (!settings.csv.empty() &&
      !writeOutputFile(settings.csv, "CSV file", formatCsvTable(rows, options.lateLossTargets),
                       message)) {
    return false;
  }
  if (settings.csv == "-") {
    return true;
  }
  return writeOutputFile("-", "table",
                         settings.json ? formatJsonTable(rows, options.lateLossTargets)
                                       : formatTextTable(rows, options.lateLossTargets),
                         message);
}

}  // namespace

bool runReport(const ReportSettings& settings, std::string& message) {
  if (settings.table) {
    return runTable(settings, message);
  }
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
  // Whatever standard output carries must not land in the trace itself
  // (rtpsim-report t.txt >> t.txt).
  const char* toStandardOutput = settings.svg == "-"   ? "plot"
                                 : settings.csv == "-" ? "CSV file"
                                                       : "report";
  if (!checkNotInput(settings.trace, "trace file", "-", toStandardOutput, message)) {
    return false;
  }
  PacketCsvWriter csv;
  if (!settings.csv.empty()) {
    csv.open(settings.csv);
  }
  DelayPlotData plot;
  PacketListener listener;
  if (!settings.csv.empty() || !settings.svg.empty()) {
    listener = [&](std::span<const TracePacket> packets) {
      if (!settings.csv.empty()) {
        csv.add(packets);
      }
      if (!settings.svg.empty()) {
        plot.add(packets);
      }
    };
  }
  ReportOptions options = settings.report;
  // The text report has no use for them without --interval.
  options.intervals = settings.json || settings.intervals;
  ReceiverReport report;
  std::unique_ptr<ReportBuilder> builder;
  const auto restarted = [&] {
    csv.restart();
    plot.clear();
  };
  if (!passOver(settings.trace, options, listener, restarted, builder, report, message)) {
    return false;
  }
  if (!settings.csv.empty() && !csv.commit(message)) {
    return false;
  }
  if (!settings.svg.empty() &&
      !writeOutputFile(
          settings.svg, "plot",
          renderDelayPlot(plot, builder->frameDelays(), report, displayPath(settings.trace, true)),
          message)) {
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

/*
 * Turns the arguments of rtpsim-report into ReportSettings. The defaults are put in first and the
 * options then write over them, so an option left out keeps its default. The two parsers here
 * write their result only once the whole text has proved good. Rules that tie options to each
 * other are checked after the parse, when it is known which were given.
 */
#include "report/report_command_line.h"

#include <cmath>

#include "base/error_message.h"
#include "base/number_text.h"

namespace rtpsim::report {

bool parsePlayoutDelays(std::string_view text, std::vector<std::uint32_t>& delays) {
  std::vector<std::uint32_t> parsed;
  while (true) {
    // Without a comma, substr(0, npos) takes the whole rest, so the last item passes the same
    // check. After "5," the empty rest is still parsed as an item, which is how a trailing comma
    // is refused.
    const std::size_t comma = text.find(',');
    std::uint64_t value = 0;
    // Compared in 64 bits before the cast, which would turn 4294967296 into 0.
    if (!parseWholeNumber(text.substr(0, comma), value) || value > 0xFFFFFFFFu) {
      return false;
    }
    parsed.push_back(static_cast<std::uint32_t>(value));
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  delays = std::move(parsed);
  return true;
}

bool parseIntervalLength(std::string_view text, std::uint32_t& milliseconds) {
  double seconds = 0;
  if (!parseRealNumber(text, seconds)) {
    return false;
  }
  // A decimal number of milliseconds need not be one in binary: 0.1 s is
  // 100.00000000000001 ms. Within a millionth of a whole number counts.
  const double ms = seconds * 1000;
  const double whole = std::round(ms);
  // Written as !(whole >= 1) so that NaN fails too. The range is checked before the cast, which is
  // undefined for a double that does not fit. 0.0014 s gives 1.4 ms, 0.4 away from 1, and is
  // refused.
  if (!(whole >= 1) || whole > 4294967295.0 || std::fabs(ms - whole) > 1e-6 * whole) {
    return false;
  }
  milliseconds = static_cast<std::uint32_t>(whole);
  return true;
}

CommandLineOutcome parseReportCommandLine(int argc, const char* const* argv,
                                          ReportSettings& settings, std::string& message) {
  settings = ReportSettings{};
  for (std::uint32_t d = 0; d <= 400; d += 20) {
    settings.report.playoutDelays.push_back(d);
  }
  ReportOptions& report = settings.report;
  CommandLine line("rtpsim-report",
                   "Prints the receiver report of a trace: losses, delay, jitter, reordering,\n"
                   "the late loss of a playout buffer and the delay a late-loss target needs;\n"
                   "with --table, one row for each of several traces.",
                   "trace [trace...]");
  line.operand("trace", settings.trace, "trace file written by rtpsim (-: standard input)");
  line.operands("traces", settings.traces, "more traces, with --table");
  line.flag("--json", settings.json, "print the report as one JSON object");
  line.text("--svg", settings.svg, "FILE", "also write a plot of delays and late loss");
  line.text("--csv", settings.csv, "FILE", "also write one CSV row per packet sent");
  line.value("--playout-delays", "LIST", "late-loss playout delays in ms (default: 0,20,...,400)",
             "comma-separated numbers from 0 to 4294967295",
             [&report](std::string_view v) { return parsePlayoutDelays(v, report.playoutDelays); });
  line.value(
      "--late-loss-targets", "LIST", "percentages of late frames to meet (default: 1,0.1)",
      "comma-separated percentages from 0 to 100, to at most 15 decimals",
      [&report](std::string_view v) { return parseLateLossTargets(v, report.lateLossTargets); });
  // The range starts at 1, so a 0 left in the field still means that the option was not given.
  line.number<std::uint32_t>("--frames-per-packet", report.framesPerPacket, 1, 2,
                             "1 or 2 (default: 2 if the trace shows two)", "F");
  line.value(
      "--interval", "S", "add a table of S-second intervals (JSON: always, 1 s)",
      "a number of seconds from 0.001 to 4294967.295 in whole milliseconds",
      [&report](std::string_view v) { return parseIntervalLength(v, report.intervalLength); });
  line.number<std::uint32_t>("--playout-delay", report.playoutDelay, 0, 0xFFFFFFFFu,
                             "playout delay in ms of the intervals (default: the 1 % target's)",
                             "D");
  line.flag("--table", settings.table, "a row per trace: loss, delay, jitter, target delays");
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  if (outcome != CommandLineOutcome::run) {
    return outcome;
  }
  // The length cannot tell this: "--interval 1" stores 1000, the same as the default.
  settings.intervals = line.given("--interval");
  // The operands are collected with or without --table, so a second trace can be refused only
  // here, once the flag is known.
  if (!settings.table && !settings.traces.empty()) {
    message = usageFault("unexpected argument '" + settings.traces.front() + "'");
    return CommandLineOutcome::error;
  }
  // Asks whether the option was given, not what it holds, so a value equal to the default is
  // refused too. If several were given, the message names the first in this order.
  for (const char* option : {"--svg", "--interval", "--playout-delay"}) {
    if (settings.table && line.given(option)) {
      message = usageFault(std::string(option) + " cannot be used with --table");
      return CommandLineOutcome::error;
    }
  }
  if (settings.svg == "-" && settings.csv == "-") {
    message = usageFault("--svg and --csv cannot both write to standard output");
    return CommandLineOutcome::error;
  }
  return CommandLineOutcome::run;
}

}  // namespace rtpsim::report

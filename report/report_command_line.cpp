#include "report/report_command_line.h"

#include "base/number_text.h"

namespace rtpsim::report {

bool parsePlayoutDelays(std::string_view text, std::vector<std::uint32_t>& delays) {
  std::vector<std::uint32_t> parsed;
  while (true) {
    const std::size_t comma = text.find(',');
    std::uint64_t value = 0;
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

CommandLineOutcome parseReportCommandLine(int argc, const char* const* argv,
                                          ReportSettings& settings, std::string& message) {
  settings = ReportSettings{};
  for (std::uint32_t d = 0; d <= 400; d += 20) {
    settings.playoutDelays.push_back(d);
  }
  CommandLine line("rtpsim-report",
                   "Prints the receiver report of a trace: losses, delay, jitter, reordering\n"
                   "and the late loss of a playout buffer.",
                   "trace");
  line.operand("trace", settings.trace, "trace file written by rtpsim (-: standard input)");
  line.flag("--json", settings.json, "print the report as one JSON object");
  line.text("--svg", settings.svg, "FILE", "also write a plot of delays and late loss");
  line.value("--playout-delays", "LIST", "late-loss playout delays (default: 0,20,...,400)",
             "comma-separated numbers from 0 to 4294967295", [&settings](std::string_view v) {
               return parsePlayoutDelays(v, settings.playoutDelays);
             });
  return line.parse(argc, argv, message);
}

}  // namespace rtpsim::report

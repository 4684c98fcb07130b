#include "report/report_command_line.h"

#include <charconv>

namespace rtpsim::report {

std::string reportUsage() {
  return "Usage: rtpsim-report [--json] [--svg FILE] [--playout-delays LIST] trace\n"
         "  trace:                 trace file written by rtpsim\n"
         "  --json:                print the report as one JSON object\n"
         "  --svg FILE:            also write a plot of delays and late loss to FILE\n"
         "  --playout-delays LIST: comma-separated playout delays for the late-loss\n"
         "                         figures (default: 0,20,40,...,400)\n"
         "  -h, --help:            print this text\n";
}

bool parsePlayoutDelays(std::string_view text, std::vector<std::uint32_t>& delays) {
  std::vector<std::uint32_t> parsed;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::uint32_t value = 0;
    if (item.empty() || item.front() < '0' || item.front() > '9') {
      return false;
    }
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (ec != std::errc() || end != item.data() + item.size()) {
      return false;
    }
    parsed.push_back(value);
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  delays = std::move(parsed);
  return true;
}

bool parseReportCommandLine(int argc, const char* const* argv, ReportSettings& settings,
                            std::string& message) {
  settings = ReportSettings{};
  for (std::uint32_t d = 0; d <= 400; d += 20) {
    settings.playoutDelays.push_back(d);
  }
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
      operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      settings.help = true;
      return true;
    }
    if (arg == "--json") {
      settings.json = true;
      continue;
    }
    // The two options with a value, as "--name value" or "--name=value".
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (name != "--svg" && name != "--playout-delays") {
      message = "unknown option '" + std::string(arg) + "' (see --help)";
      return false;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      message = "option '" + std::string(name) + "' needs a value";
      return false;
    }
    if (name == "--svg") {
      if (value.empty()) {
        message = "option '--svg' needs a file name";
        return false;
      }
      settings.svg = value;
    } else if (!parsePlayoutDelays(value, settings.playoutDelays)) {
      message = "bad playout delay list '" + std::string(value) +
                "': expected comma-separated numbers from 0 to 4294967295";
      return false;
    }
  }
  if (operands.size() != 1) {
    message = operands.empty() ? "missing trace file (see --help)"
                               : "expected one trace file, got " + std::to_string(operands.size()) +
                                     " (see --help)";
    return false;
  }
  settings.trace = operands.front();
  return true;
}

}  // namespace rtpsim::report

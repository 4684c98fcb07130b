#include "report/report_command_line.h"

#include <gtest/gtest.h>

namespace rtpsim::report {
namespace {

std::vector<std::uint32_t> defaultDelays() {
  std::vector<std::uint32_t> delays;
  for (std::uint32_t d = 0; d <= 400; d += 20) {
    delays.push_back(d);
  }
  return delays;
}

bool parse(std::vector<const char*> args, ReportSettings& settings, std::string& message) {
  args.insert(args.begin(), "rtpsim-report");
  return parseReportCommandLine(static_cast<int>(args.size()), args.data(), settings, message);
}

TEST(ReportCommandLine, AcceptsTheOptionsInAnyOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool json;
    std::string svg;
    std::vector<std::uint32_t> delays;
    std::string trace;
  } cases[] = {
      {"trace alone", {"t.txt"}, false, "", defaultDelays(), "t.txt"},
      {"all options before",
       {"--json", "--svg", "p.svg", "--playout-delays", "0,5", "t.txt"},
       true,
       "p.svg",
       {0, 5},
       "t.txt"},
      {"options after the trace",
       {"t.txt", "--playout-delays=60", "--svg=p.svg"},
       false,
       "p.svg",
       {60},
       "t.txt"},
      {"the last of a repeated option",
       {"--playout-delays", "1", "--playout-delays", "2", "t.txt"},
       false,
       "",
       {2},
       "t.txt"},
      {"a trace named like an option after --",
       {"--", "--json"},
       false,
       "",
       defaultDelays(),
       "--json"},
      {"a lone dash is a file name", {"-"}, false, "", defaultDelays(), "-"},
  };
  for (const auto& c : cases) {
    ReportSettings settings;
    std::string message;
    ASSERT_TRUE(parse(c.args, settings, message)) << c.name << ": " << message;
    EXPECT_FALSE(settings.help) << c.name;
    EXPECT_EQ(settings.json, c.json) << c.name;
    EXPECT_EQ(settings.svg, c.svg) << c.name;
    EXPECT_EQ(settings.playoutDelays, c.delays) << c.name;
    EXPECT_EQ(settings.trace, c.trace) << c.name;
  }
}

TEST(ReportCommandLine, HelpStopsTheScan) {
  for (const char* help : {"-h", "--help"}) {
    ReportSettings settings;
    std::string message;
    ASSERT_TRUE(parse({"--json", help, "a.txt", "b.txt"}, settings, message)) << help;
    EXPECT_TRUE(settings.help) << help;
  }
  // As the value of an option it is a file name.
  ReportSettings settings;
  std::string message;
  ASSERT_TRUE(parse({"--svg", "-h", "t.txt"}, settings, message)) << message;
  EXPECT_FALSE(settings.help);
  EXPECT_EQ(settings.svg, "-h");
}

TEST(ReportCommandLine, RefusesABadCommandLine) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string message;
  } cases[] = {
      {"no trace", {"--json"}, "missing trace file (see --help)"},
      {"two traces", {"a.txt", "b.txt"}, "expected one trace file, got 2 (see --help)"},
      {"unknown option", {"--jsn", "t.txt"}, "unknown option '--jsn' (see --help)"},
      {"value on a flag", {"--json=1", "t.txt"}, "unknown option '--json=1' (see --help)"},
      {"missing value", {"t.txt", "--svg"}, "option '--svg' needs a value"},
      {"empty svg name", {"--svg=", "t.txt"}, "option '--svg' needs a file name"},
      {"negative delay",
       {"--playout-delays", "-20", "t.txt"},
       "bad playout delay list '-20': expected comma-separated numbers from 0 to 4294967295"},
  };
  for (const auto& c : cases) {
    ReportSettings settings;
    std::string message;
    EXPECT_FALSE(parse(c.args, settings, message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST(ParsePlayoutDelays, TakesOnlyPlainNumbersBetweenCommas) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::uint32_t> delays;
  } cases[] = {
      {"0", true, {0}},
      {"100,0,100", true, {100, 0, 100}},
      {"4294967295", true, {4294967295u}},
      {"4294967296", false, {}},
      {"", false, {}},
      {"0,", false, {}},
      {",0", false, {}},
      {"0,,1", false, {}},
      {"0, 1", false, {}},
      {"+1", false, {}},
      {"1.5", false, {}},
      {"20ms", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> delays = {7};
    EXPECT_EQ(parsePlayoutDelays(c.text, delays), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(delays, c.ok ? c.delays : std::vector<std::uint32_t>{7}) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace rtpsim::report

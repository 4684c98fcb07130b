/*
 * Checks how command-line arguments turn into a ReportSettings, and which exact message a refused
 * line leaves behind. The parse helper puts a program name in front of the arguments and hands
 * them to parseReportCommandLine; the tests then compare the outcome together with the settings or
 * the message. The last two tests call the value parsers directly, where a refused text must also
 * leave the caller's variable as it was.
 */
#include "report/report_command_line.h"

#include <gtest/gtest.h>

namespace rtpsim::report {
namespace {

// Gives the 21 values 0, 20, ..., 400 expected when --playout-delays is absent; the upper bound is
// included.
std::vector<std::uint32_t> defaultDelays() {
  std::vector<std::uint32_t> delays;
  for (std::uint32_t d = 0; d <= 400; d += 20) {
    delays.push_back(d);
  }
  return delays;
}

// args is a copy, so putting the program name in front leaves the caller's case table as it was.
// The count passed on includes that name, and no null pointer follows the last argument, so the
// count is the parser's only mark of the end.
CommandLineOutcome parse(std::vector<const char*> args, ReportSettings& settings,
                         std::string& message) {
  args.insert(args.begin(), "rtpsim-report");
  return parseReportCommandLine(static_cast<int>(args.size()), args.data(), settings, message);
}

// An option's value may be the next argument or follow an equals sign. After --, even --json is a
// file name, so that case expects json to stay false.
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
      {"leading zeros", {"--playout-delays", "007,0", "t.txt"}, false, "", {7, 0}, "t.txt"},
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
    // ASSERT ends the whole test at the first refused line, as there would be no settings worth
    // comparing; c.name tells which case it was.
    ASSERT_EQ(parse(c.args, settings, message), CommandLineOutcome::run)
        << c.name << ": " << message;
    EXPECT_EQ(settings.json, c.json) << c.name;
    EXPECT_EQ(settings.svg, c.svg) << c.name;
    EXPECT_EQ(settings.report.playoutDelays, c.delays) << c.name;
    EXPECT_EQ(settings.trace, c.trace) << c.name;
  }
}

// With --table, any number of traces, before, between and after the
// options; the options of a single report only are refused.
TEST(ReportCommandLine, TableOfSeveralTraces) {
  ReportSettings settings;
  std::string message;
  ASSERT_EQ(
      parse({"a.txt", "--table", "b.txt", "--json", "--", "-c.txt", "a.txt"}, settings, message),
      CommandLineOutcome::run)
      << message;
  EXPECT_TRUE(settings.table);
  // The first trace goes to trace and the others to traces, in the order given. The second a.txt
  // stays, so repeated names are not dropped, and -c.txt counts as a trace because it follows --.
  EXPECT_EQ(settings.trace, "a.txt");
  EXPECT_EQ(settings.traces, (std::vector<std::string>{"b.txt", "-c.txt", "a.txt"}));
  // These settings still hold three entries in traces from the parse above, so the empty list
  // afterwards shows that a parse clears what an earlier one left.
  ASSERT_EQ(parse({"--table", "a.txt"}, settings, message), CommandLineOutcome::run) << message;
  EXPECT_TRUE(settings.traces.empty());
  // The 1 would do as a value for each of these options, so the clash with --table is what the
  // message must report.
  for (const char* option : {"--svg", "--interval", "--playout-delay"}) {
    EXPECT_EQ(parse({"--table", option, "1", "a.txt", "b.txt"}, settings, message),
              CommandLineOutcome::error)
        << option;
    EXPECT_EQ(message, std::string(option) + " cannot be used with --table (see --help)");
  }
  EXPECT_EQ(parse({"--table"}, settings, message), CommandLineOutcome::error);
  EXPECT_EQ(message, "missing trace (see --help)");
}

// A value is taken as it stands, even when it looks like an option.
TEST(ReportCommandLine, ValuesThatLookLikeOptions) {
  ReportSettings settings;
  std::string message;
  // The outcome is run only if t.txt is still found as the trace, so --svg must use up exactly one
  // argument.
  ASSERT_EQ(parse({"--svg", "-h", "t.txt"}, settings, message), CommandLineOutcome::run) << message;
  EXPECT_EQ(settings.svg, "-h");
}

// Both spellings count as the same option: --svg a.svg followed by --svg=b.svg is given twice. The
// text -20 is first taken as the value of --playout-delays and then refused as a number, so the
// message quotes it as a value instead of calling it an unknown option.
TEST(ReportCommandLine, RefusesABadCommandLine) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string message;
  } cases[] = {
      {"no trace", {"--json"}, "missing trace (see --help)"},
      {"two traces", {"a.txt", "b.txt"}, "unexpected argument 'b.txt' (see --help)"},
      {"unknown option", {"--jsn", "t.txt"}, "unknown option --jsn (see --help)"},
      {"missing value", {"t.txt", "--svg"}, "missing value for --svg (see --help)"},
      {"empty svg name",
       {"--svg=", "t.txt"},
       "invalid value for --svg: '': expected a name (see --help)"},
      {"option twice",
       {"--svg", "a.svg", "t.txt", "--svg=b.svg"},
       "--svg given twice (see --help)"},
      {"flag twice", {"--json", "t.txt", "--json"}, "--json given twice (see --help)"},
      {"negative delay",
       {"--playout-delays", "-20", "t.txt"},
       "invalid value for --playout-delays: '-20': expected comma-separated numbers from 0 to "
       "4294967295 (see --help)"},
  };
  for (const auto& c : cases) {
    ReportSettings settings;
    std::string message;
    // EXPECT lets the remaining cases run after a failure, so one run shows every message that
    // differs.
    EXPECT_EQ(parse(c.args, settings, message), CommandLineOutcome::error) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST(ReportCommandLine, FiguresOptions) {
  ReportSettings settings;
  std::string message;
  ASSERT_EQ(parse({"t.txt"}, settings, message), CommandLineOutcome::run) << message;
  EXPECT_EQ(settings.csv, "");
  EXPECT_FALSE(settings.intervals);
  // 0 is not a count here: it asks for the frames per packet to be found from the trace.
  EXPECT_EQ(settings.report.framesPerPacket, 0u);
  ASSERT_EQ(settings.report.lateLossTargets.size(), 2u);
  EXPECT_EQ(formatPercent(settings.report.lateLossTargets[1]), "0.1");
  EXPECT_EQ(settings.report.intervalLength, 1000u);
  EXPECT_FALSE(settings.report.playoutDelay.has_value());

  // The interval is given in seconds and kept in milliseconds, so 0.1 becomes 100; naming
  // --interval also turns intervals on.
  ASSERT_EQ(parse({"--csv", "p.csv", "--late-loss-targets=5,0.5,0", "--frames-per-packet", "2",
                   "--interval", "0.1", "--playout-delay", "0", "t.txt"},
                  settings, message),
            CommandLineOutcome::run)
      << message;
  EXPECT_EQ(settings.csv, "p.csv");
  EXPECT_TRUE(settings.intervals);
  EXPECT_EQ(settings.report.framesPerPacket, 2u);
  ASSERT_EQ(settings.report.lateLossTargets.size(), 3u);
  EXPECT_EQ(formatPercent(settings.report.lateLossTargets[1]), "0.5");
  EXPECT_EQ(settings.report.intervalLength, 100u);
  // An empty optional does not equal 0u, so this tells a playout delay given as 0 from none given.
  EXPECT_EQ(settings.report.playoutDelay, 0u);

  // A lone - is accepted for --svg here; together with --csv - it is refused, as
  // RefusesBadFiguresOptions shows.
  ASSERT_EQ(parse({"--interval=60", "--svg", "-", "t.txt"}, settings, message),
            CommandLineOutcome::run)
      << message;
  EXPECT_EQ(settings.report.intervalLength, 60000u);
}

// One bad item refuses a whole list, and the message quotes the list as typed: 1,101 fails for its
// 101 alone. An interval of 0.0005 s is half a millisecond, below the smallest step that can be
// kept.
TEST(ReportCommandLine, RefusesBadFiguresOptions) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    std::string message;
  } cases[] = {
      {"three frames per packet",
       {"--frames-per-packet", "3", "t.txt"},
       "invalid value for --frames-per-packet: '3': expected a whole number from 1 to 2 (see "
       "--help)"},
      {"target above 100 %",
       {"--late-loss-targets", "1,101", "t.txt"},
       "invalid value for --late-loss-targets: '1,101': expected comma-separated percentages from "
       "0 to 100, to at most 15 decimals (see --help)"},
      {"interval finer than a millisecond",
       {"--interval", "0.0005", "t.txt"},
       "invalid value for --interval: '0.0005': expected a number of seconds from 0.001 to "
       "4294967.295 in whole milliseconds (see --help)"},
      {"interval of 0",
       {"--interval", "0", "t.txt"},
       "invalid value for --interval: '0': expected a number of seconds from 0.001 to "
       "4294967.295 in whole milliseconds (see --help)"},
      {"negative playout delay",
       {"--playout-delay", "-1", "t.txt"},
       "invalid value for --playout-delay: '-1': expected a whole number from 0 to 4294967295 "
       "(see --help)"},
      {"plot and rows both on standard output",
       {"--svg", "-", "--csv", "-", "t.txt"},
       "--svg and --csv cannot both write to standard output (see --help)"},
      {"csv twice", {"--csv", "a", "--csv", "b", "t.txt"}, "--csv given twice (see --help)"},
  };
  for (const auto& c : cases) {
    ReportSettings settings;
    std::string message;
    EXPECT_EQ(parse(c.args, settings, message), CommandLineOutcome::error) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

// The largest length, 4294967.295 s, is 4294967295 ms, the top of a 32-bit unsigned number; one
// millisecond more is refused, not wrapped to 0. 0.0015 is refused because 1.5 ms is not whole,
// not rounded.
TEST(ParseIntervalLength, SecondsInWholeMilliseconds) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t ms;
  } cases[] = {
      {"1", true, 1000},         {"0.001", true, 1},   {"0.1", true, 100},
      {"2.5", true, 2500},       {"1e1", true, 10000}, {"4294967.295", true, 4294967295u},
      {"4294967.296", false, 0}, {"0.0015", false, 0}, {"0", false, 0},
      {"-1", false, 0},          {"", false, 0},       {"1s", false, 0},
  };
  for (const auto& c : cases) {
    // The 7 is a marker: it must still be there after a refused text.
    std::uint32_t ms = 7;
    EXPECT_EQ(parseIntervalLength(c.text, ms), c.ok) << c.text;
    EXPECT_EQ(ms, c.ok ? c.ms : 7u) << c.text;
  }
}

// Order and repeats are kept, so 100,0,100 gives three values. An empty item anywhere refuses the
// whole text, as do spaces, signs, fractions and units.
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
    // Starting with one element also shows that an accepted text replaces the list and does not
    // append to it.
    std::vector<std::uint32_t> delays = {7};
    EXPECT_EQ(parsePlayoutDelays(c.text, delays), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(delays, c.ok ? c.delays : std::vector<std::uint32_t>{7}) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace rtpsim::report

// The command line of rtpsim-playout: what it takes, and the combinations
// it refuses.
#include "playout/playout_command_line.h"

#include <gtest/gtest.h>

namespace rtpsim::playout {
namespace {

// Runs the parser on arguments as main would get them, with the program's name in front as
// argv[0]. args is a copy that lives through the call, and the pointers are taken only after the
// insert, which may move the strings.
CommandLineOutcome parse(std::vector<std::string> args, PlayoutSettings& settings,
                         std::string& message) {
  args.insert(args.begin(), "rtpsim-playout");
  std::vector<const char*> argv;
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  return parsePlayoutCommandLine(static_cast<int>(argv.size()), argv.data(), settings, message);
}

TEST(PlayoutCommandLine, ReadsTheSettings) {
  PlayoutSettings s;
  std::string message;
  ASSERT_EQ(parse({"t.txt"}, s, message), CommandLineOutcome::run) << message;
  // Without options segmentFrames is 0, a value that --segment itself refuses, so a 0 here says
  // that the option was not given.
  EXPECT_EQ(algorithmName(s.algorithm), "spike");
  EXPECT_EQ(s.playoutDelays.size(), 21u);
  EXPECT_EQ(s.segmentFrames, 0u);
  // Parses into the same settings again, so each value checked below must replace the one from the
  // first run. Both ways of giving a value are used, --algorithm=X and --segment X.
  ASSERT_EQ(parse({"--algorithm=percentile:95,50", "--segment", "25", "--spike-threshold", "60",
                   "--spike-end", "4.5", "-o", "s.g192", "--erasure-words", "same", "--log",
                   "l.csv", "t.txt", "p.rtpg192"},
                  s, message),
            CommandLineOutcome::run)
      << message;
  EXPECT_EQ(algorithmName(s.algorithm), "percentile:95,50");
  EXPECT_EQ(s.algorithm.spikeThreshold, 60);
  // 4.5 has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(s.algorithm.spikeEnd, 4.5);
  EXPECT_EQ(s.segmentFrames, 25u);
  EXPECT_EQ(s.erasureWords, ErasureWords::same);
  EXPECT_EQ(s.packetFile, "p.rtpg192");
}

// --compare: the fixed buffers in the order given, each once, then the
// adaptive ones, then --algorithm's unless it is among them.
TEST(PlayoutCommandLine, ListsTheComparedAlgorithms) {
  // Joins the names in the order of the list, so that one string checks order, repeats and
  // omissions at once.
  const auto names = [](const std::vector<std::string>& args) {
    PlayoutSettings s;
    std::string message;
    EXPECT_EQ(parse(args, s, message), CommandLineOutcome::run) << message;
    std::string out;
    for (const AlgorithmChoice& a : comparedAlgorithms(s)) {
      out += (out.empty() ? "" : " ") + algorithmName(a);
    }
    return out;
  };
  // spike, the default of --algorithm, is already in this list, so the first case below gains
  // nothing at its end.
  const std::string adaptive = "ewma ewma-fast min spike percentile:99,1000";
  EXPECT_EQ(names({"--compare", "--playout-delays", "60,0", "t.txt"}),
            "fixed:60 fixed:0 " + adaptive);
  // A delay given again adds no second buffer of the same name.
  EXPECT_EQ(names({"--compare", "--playout-delays", "60,0,060,0", "--algorithm", "fixed:60", "t"}),
            "fixed:60 fixed:0 " + adaptive);
  // Another Q or W makes another name: percentile:90,10 is not percentile:99,1000 and is added,
  // while min in the next case is not.
  EXPECT_EQ(names({"--compare", "--playout-delays", "0", "--algorithm", "percentile:90,10", "t"}),
            "fixed:0 " + adaptive + " percentile:90,10");
  EXPECT_EQ(names({"--compare", "--playout-delays", "0", "--algorithm", "min", "t"}),
            "fixed:0 " + adaptive);
}

TEST(PlayoutCommandLine, RefusesWhatCannotRun) {
  struct Row {
    std::vector<std::string> args;
    const char* message;
  };
  // The whole message is compared, so each row breaks one rule and meets the others: the bad
  // --erasure-words value, for one, comes with -o and a packet file, whose absence would be a
  // second fault.
  const Row rows[] = {
      {{"--algorithm", "fast", "t"},
       "invalid value for --algorithm: 'fast': expected fixed:D, ewma, ewma-fast, min, spike or "
       "percentile[:Q[,W]] (D a whole number, Q from 0 to 100, W from 1 to 10000000) (see --help)"},
      {{"--segment", "0", "t"},
       "invalid value for --segment: '0': expected a whole number from 1 to 4294967295 (see "
       "--help)"},
      {{"--erasure-words", "zero", "-o", "s", "t", "p"},
       "invalid value for --erasure-words: 'zero': expected none or same (see --help)"},
      {{"--svg", "p.svg", "t"}, "--svg needs --compare (see --help)"},
      {{"--playout-delays", "0", "t"}, "--playout-delays needs --compare (see --help)"},
      {{"--compare", "--log", "l", "t"},
       "-o and --log play one algorithm out, not with --compare (see --help)"},
      {{"-o", "s", "t"}, "-o needs the packet file PACKETFILE (see --help)"},
      {{"t", "p"}, "the packet file PACKETFILE is read only for -o (see --help)"},
      {{"--erasure-words", "same", "t"}, "--erasure-words needs -o (see --help)"},
      {{"-o", "s", "-", "-"},
       "the trace and the packet file cannot both be standard input (see --help)"},
      {{"-o", "-", "--log", "-", "t", "p"},
       "only one of --svg, --log and -o can write to standard output (see --help)"},
  };
  for (const Row& row : rows) {
    PlayoutSettings s;
    std::string message;
    EXPECT_EQ(parse(row.args, s, message), CommandLineOutcome::error) << row.message;
    EXPECT_EQ(message, row.message);
  }
}

}  // namespace
}  // namespace rtpsim::playout

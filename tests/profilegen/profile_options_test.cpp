#include "profilegen/profile_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace rtpsim {
namespace {

struct Parsed {
  ParseOutcome outcome;
  ProfileOptions options;
  std::string message;
};

Parsed parse(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  Parsed p{ParseOutcome::kError, {}, {}};
  p.outcome = parseProfileOptions(views, p.options, p.message);
  return p;
}

TEST(ParseProfileOptions, DefaultsWithCountAlone) {
  const Parsed p = parse({"--count", "5"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.message;
  EXPECT_EQ(p.options.count, 5u);
  EXPECT_EQ(p.options.seed, 1u);
  EXPECT_EQ(p.options.lossRate, 0);
  EXPECT_FALSE(p.options.burstLength.has_value());
  EXPECT_EQ(p.options.delay, 0);
  EXPECT_EQ(p.options.jitter, 0);
  EXPECT_EQ(p.options.distribution, JitterDistribution::kUniform);
  EXPECT_EQ(p.options.correlation, 0);
  EXPECT_EQ(p.options.spikeRate, 0);
  EXPECT_EQ(p.options.spikeHeight, 0);
  EXPECT_FALSE(p.options.noReorder);
  EXPECT_EQ(p.options.framesPerPacket, 1u);
  EXPECT_EQ(p.options.outputPath, "");
}

TEST(ParseProfileOptions, ReadsEveryOption) {
  const Parsed p = parse({"--no-reorder",
                          "--seed",
                          "18446744073709551615",
                          "--loss-rate",
                          "0.25",
                          "--burst-length",
                          "2.5",
                          "--delay",
                          "1e2",
                          "--jitter",
                          "12.5",
                          "--distribution",
                          "paretonormal",
                          "--correlation",
                          "1",
                          "--spike-rate",
                          "0.01",
                          "--spike-height",
                          "300",
                          "--frames-per-packet",
                          "2",
                          "-o",
                          "out.txt",
                          "--count",
                          "2147483647"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun) << p.message;
  EXPECT_EQ(p.options.count, 2147483647u);
  EXPECT_EQ(p.options.seed, 18446744073709551615u);
  EXPECT_EQ(p.options.lossRate, 0.25);
  EXPECT_EQ(p.options.burstLength, 2.5);
  EXPECT_EQ(p.options.delay, 100);
  EXPECT_EQ(p.options.jitter, 12.5);
  EXPECT_EQ(p.options.distribution, JitterDistribution::kParetoNormal);
  EXPECT_EQ(p.options.correlation, 1);
  EXPECT_EQ(p.options.spikeRate, 0.01);
  EXPECT_EQ(p.options.spikeHeight, 300);
  EXPECT_TRUE(p.options.noReorder);
  EXPECT_EQ(p.options.framesPerPacket, 2u);
  EXPECT_EQ(p.options.outputPath, "out.txt");
}

TEST(ParseProfileOptions, AcceptsTheEdgesOfEachRange) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"seed 0", {"--seed", "0"}},
      {"certain loss", {"--loss-rate", "1"}},
      {"burst length 1 at the largest rate it allows",
       {"--loss-rate", "0.5", "--burst-length", "1"}},
      {"no loss with bursts", {"--loss-rate", "0", "--burst-length", "7"}},
      {"largest delay", {"--delay", "2147483647"}},
      {"negative zero delay", {"--delay", "-0"}},
      {"spikes of rate 0", {"--spike-rate", "0", "--spike-height", "0"}},
      {"leading zeros", {"--seed", "007", "--frames-per-packet", "1"}},
      {"uniform", {"--distribution", "uniform", "--jitter", "3"}},
      {"normal", {"--distribution", "normal"}},
      {"pareto", {"--distribution", "pareto"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--count", "1"});
    const Parsed p = parse(args);
    EXPECT_EQ(p.outcome, ParseOutcome::kRun) << c.name << ": " << p.message;
  }
  EXPECT_EQ(parse({"--delay", "-0", "--count", "1"}).options.delay, 0);
  EXPECT_FALSE(std::signbit(parse({"--delay", "-0", "--count", "1"}).options.delay));
}

TEST(ParseProfileOptions, HelpWinsUnlessAnErrorComesFirst) {
  EXPECT_EQ(parse({"-h"}).outcome, ParseOutcome::kHelp);
  EXPECT_EQ(parse({"--count", "5", "--help", "--bogus"}).outcome, ParseOutcome::kHelp);
  EXPECT_EQ(parse({"--bogus", "--help"}).outcome, ParseOutcome::kError);
  // A value is taken as it stands, even when it looks like an option.
  const Parsed p = parse({"--count", "1", "-o", "--help"});
  EXPECT_EQ(p.outcome, ParseOutcome::kRun);
  EXPECT_EQ(p.options.outputPath, "--help");
}

TEST(ParseProfileOptions, RejectsBadCommandLinesWithOneLineNamingTheOption) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // after "rtpsim-profile: ", before the newline
  };
  const std::string rate = "needs a number from 0 to 1, got ";
  const std::string time = "needs a number from 0 to 2147483647, got ";
  const std::string count = "--count needs a whole number from 1 to 2147483647, got ";
  const std::string seed = "--seed needs a whole number from 0 to 18446744073709551615, got ";
  const Case cases[] = {
      {"nothing", {}, "--count is required"},
      {"no count", {"--delay", "5"}, "--count is required"},
      {"count 0", {"--count", "0"}, count + "'0'"},
      {"count too large", {"--count", "2147483648"}, count + "'2147483648'"},
      {"count negative", {"--count", "-3"}, count + "'-3'"},
      {"count with plus", {"--count", "+3"}, count + "'+3'"},
      {"count with trailing text", {"--count", "12abc"}, count + "'12abc'"},
      {"count with space", {"--count", " 12"}, count + "' 12'"},
      {"count decimal", {"--count", "1.0"}, count + "'1.0'"},
      {"count empty", {"--count", ""}, count + "''"},
      {"count missing value", {"--count"}, "--count needs a value"},
      {"seed above 64 bits",
       {"--count", "1", "--seed", "18446744073709551616"},
       seed + "'18446744073709551616'"},
      {"seed negative", {"--count", "1", "--seed", "-1"}, seed + "'-1'"},
      {"loss rate above 1",
       {"--count", "1", "--loss-rate", "1.5"},
       "--loss-rate " + rate + "'1.5'"},
      {"loss rate negative",
       {"--count", "1", "--loss-rate", "-0.1"},
       "--loss-rate " + rate + "'-0.1'"},
      {"loss rate percent", {"--count", "1", "--loss-rate", "5%"}, "--loss-rate " + rate + "'5%'"},
      {"loss rate nan", {"--count", "1", "--loss-rate", "nan"}, "--loss-rate " + rate + "'nan'"},
      {"loss rate hex",
       {"--count", "1", "--loss-rate", "0x0.8"},
       "--loss-rate " + rate + "'0x0.8'"},
      {"burst length below 1",
       {"--count", "1", "--loss-rate", "0.1", "--burst-length", "0.5"},
       "--burst-length needs a number of 1 or more, got '0.5'"},
      {"burst length infinite",
       {"--count", "1", "--loss-rate", "0.1", "--burst-length", "inf"},
       "--burst-length needs a number of 1 or more, got 'inf'"},
      {"burst length without loss rate",
       {"--count", "1", "--burst-length", "3"},
       "--burst-length needs --loss-rate"},
      {"bursts too short for the rate",
       {"--count", "1", "--loss-rate", "0.6", "--burst-length", "1"},
       "--burst-length 1 is too short for --loss-rate 0.6 (bursts must average at least P / (1 - "
       "P) packets)"},
      {"bursts with certain loss",
       {"--count", "1", "--loss-rate", "1", "--burst-length", "1e9"},
       "--burst-length 1e9 is too short for --loss-rate 1 (bursts must average at least P / (1 - "
       "P) packets)"},
      {"negative delay", {"--count", "1", "--delay", "-1"}, "--delay " + time + "'-1'"},
      {"delay beyond a profile entry",
       {"--count", "1", "--delay", "2147483648"},
       "--delay " + time + "'2147483648'"},
      {"delay out of double range",
       {"--count", "1", "--delay", "1e999"},
       "--delay " + time + "'1e999'"},
      {"negative jitter", {"--count", "1", "--jitter", "-5"}, "--jitter " + time + "'-5'"},
      {"jitter with unit", {"--count", "1", "--jitter", "5ms"}, "--jitter " + time + "'5ms'"},
      {"unknown distribution",
       {"--count", "1", "--distribution", "gauss"},
       "--distribution needs uniform, normal, pareto or paretonormal, got 'gauss'"},
      {"distribution in capitals",
       {"--count", "1", "--distribution", "Normal"},
       "--distribution needs uniform, normal, pareto or paretonormal, got 'Normal'"},
      {"correlation above 1",
       {"--count", "1", "--correlation", "1.01"},
       "--correlation " + rate + "'1.01'"},
      {"spike rate alone",
       {"--count", "1", "--spike-rate", "0.1"},
       "--spike-rate needs --spike-height"},
      {"spike height alone",
       {"--count", "1", "--spike-height", "100"},
       "--spike-height needs --spike-rate"},
      {"spike rate above 1",
       {"--count", "1", "--spike-rate", "2", "--spike-height", "100"},
       "--spike-rate " + rate + "'2'"},
      {"negative spike height",
       {"--count", "1", "--spike-rate", "0.1", "--spike-height", "-100"},
       "--spike-height " + time + "'-100'"},
      {"three frames per packet",
       {"--count", "1", "--frames-per-packet", "3"},
       "--frames-per-packet needs 1 or 2, got '3'"},
      {"frames per packet 01",
       {"--count", "1", "--frames-per-packet", "01"},
       "--frames-per-packet needs 1 or 2, got '01'"},
      {"empty output name", {"--count", "1", "-o", ""}, "-o needs a file name"},
      {"output without name", {"--count", "1", "-o"}, "-o needs a value"},
      {"unknown option", {"--count", "1", "--lossrate", "0.1"}, "unknown option '--lossrate'"},
      {"option with equals sign", {"--count=1"}, "unknown option '--count=1'"},
      {"stray argument", {"--count", "1", "profile.txt"}, "unexpected argument 'profile.txt'"},
      {"option twice", {"--count", "1", "--delay", "5", "--delay", "6"}, "--delay given twice"},
      {"flag twice", {"--count", "1", "--no-reorder", "--no-reorder"}, "--no-reorder given twice"},
      {"first error decides", {"--count", "x", "--delay", "-1"}, count + "'x'"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, ParseOutcome::kError) << c.name;
    EXPECT_EQ(p.message, "rtpsim-profile: " + c.message + "\n") << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

/*
 * Checks how an argument list for the profile tool becomes either a filled set of options or a
 * one-line error. A small helper turns a list of strings into argc and argv, runs the parser and
 * hands back its outcome, options and message together. The tests then compare those results,
 * either one by one or through tables of named command lines. Successful parses are judged by the
 * stored values, failed ones by the exact error text, so rewording a message means changing the
 * tables here as well. Runs that generate from a model and runs that read a capture are tested
 * apart, because their options exclude each other.
 */
#include "profilegen/profile_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace rtpsim {
namespace {

// Bundles the parser's return value with its two output arguments, so that a test can hold the
// whole result of one command line in a single const object.
struct Parsed {
  CommandLineOutcome outcome;
  ProfileOptions options;
  std::string message;
};

// Runs the parser on the given arguments as if they had been typed after the program name. The
// pointers in argv borrow from args, which outlives the call. The array has no terminating null
// pointer, so the parser must stop at argc.
Parsed parse(const std::vector<std::string>& args) {
  // Fills argv[0], the place of the program name, so the first real argument lands at index 1 as
  // it does in main.
  std::vector<const char*> argv = {"rtpsim-profile"};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  // The options start from their own default initialisers, so whatever the parser leaves untouched
  // shows up in the tests as a default.
  Parsed p{CommandLineOutcome::error, {}, {}};
  p.outcome = parseProfileOptions(static_cast<int>(argv.size()), argv.data(), p.options, p.message);
  return p;
}

// A count is enough for a valid run, which makes this the reference for the value of each model
// option that is not given. Changing a default must change the matching line here.
TEST(ParseProfileOptions, DefaultsWithCountAlone) {
  const Parsed p = parse({"--count", "5"});
  // ASSERT ends the test here when parsing fails, since comparing options after an error would
  // only add noise; the streamed message tells why it failed.
  ASSERT_EQ(p.outcome, CommandLineOutcome::run) << p.message;
  EXPECT_EQ(p.options.count, 5u);
  EXPECT_EQ(p.options.seed, 1u);
  EXPECT_EQ(p.options.lossRate, 0);
  // Burst length has a real "not given" state instead of a default number.
  EXPECT_FALSE(p.options.burstLength.has_value());
  EXPECT_EQ(p.options.delay, 0);
  EXPECT_EQ(p.options.jitter, 0);
  EXPECT_EQ(p.options.distribution, JitterDistribution::uniform);
  EXPECT_EQ(p.options.correlation, 0);
  EXPECT_EQ(p.options.spikeRate, 0);
  EXPECT_EQ(p.options.spikeHeight, 0);
  EXPECT_FALSE(p.options.noReorder);
  EXPECT_EQ(p.options.framesPerPacket, 1u);
  EXPECT_EQ(p.options.outputPath, "");
}

// Sets the model options to values other than their defaults, so an option that is read but not
// stored would be noticed. A flag comes first and the count last, which shows that order does not
// matter.
TEST(ParseProfileOptions, ReadsEveryOption) {
  // The seed is 2^64 - 1, which would be lost on the way through a double or a signed integer.
  // Loss rate 0.25 needs bursts of at least 0.25 / 0.75, about 0.33, so 2.5 is allowed. The delay
  // 1e2 checks that exponents are understood and must give 100.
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
  ASSERT_EQ(p.outcome, CommandLineOutcome::run) << p.message;
  EXPECT_EQ(p.options.count, 2147483647u);
  EXPECT_EQ(p.options.seed, 18446744073709551615u);
  EXPECT_EQ(p.options.lossRate, 0.25);
  // An empty optional never equals a number, so this one comparison checks both that the value is
  // present and that it is right.
  EXPECT_EQ(p.options.burstLength, 2.5);
  EXPECT_EQ(p.options.delay, 100);
  EXPECT_EQ(p.options.jitter, 12.5);
  EXPECT_EQ(p.options.distribution, JitterDistribution::paretoNormal);
  EXPECT_EQ(p.options.correlation, 1);
  EXPECT_EQ(p.options.spikeRate, 0.01);
  EXPECT_EQ(p.options.spikeHeight, 300);
  EXPECT_TRUE(p.options.noReorder);
  EXPECT_EQ(p.options.framesPerPacket, 2u);
  EXPECT_EQ(p.options.outputPath, "out.txt");
}

// Holds values that lie on a limit, or are written in an unusual but valid way, and must still be
// accepted. Only the outcome is checked for the rows; the stored value matters just for negative
// zero, below the loop.
TEST(ParseProfileOptions, AcceptsTheEdgesOfEachRange) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Loss rate 0.5 needs an average burst of 0.5 / (1 - 0.5) = 1, so burst length 1 sits exactly on
  // its limit. At rate 0 the limit is 0 and 7 passes. Spike rate and height are given as a pair
  // even when both are 0, because one without the other is an error.
  const Case cases[] = {
      {"seed 0", {"--seed", "0"}},
      {"certain loss", {"--loss-rate", "1"}},
      {"certain loss in per cent", {"--loss-rate", "100%"}},
      {"spikes in per cent", {"--spike-rate", "0.5%", "--spike-height", "1"}},
      {"burst length 1 at the largest rate it allows",
       {"--loss-rate", "0.5", "--burst-length", "1"}},
      {"no loss with bursts", {"--loss-rate", "0", "--burst-length", "7"}},
      {"largest delay", {"--delay", "2147483647"}},
      {"negative zero delay", {"--delay", "-0"}},
      {"spikes of rate 0", {"--spike-rate", "0", "--spike-height", "0"}},
      {"leading zeros", {"--seed", "007", "--frames-per-packet", "01"}},
      {"a value after an equals sign", {"--delay=5"}},
      {"uniform", {"--distribution", "uniform", "--jitter", "3"}},
      {"normal", {"--distribution", "normal"}},
      {"pareto", {"--distribution", "pareto"}},
  };
  for (const Case& c : cases) {
    // The rows are const and leave out the required count, so each is copied and completed here.
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--count", "1"});
    const Parsed p = parse(args);
    // EXPECT lets the loop go on after a failure, so one run reports each bad row by its name.
    EXPECT_EQ(p.outcome, CommandLineOutcome::run) << c.name << ": " << p.message;
  }
  EXPECT_EQ(parse({"--delay", "-0", "--count", "1"}).options.delay, 0);
  // Negative zero compares equal to 0, so the line above cannot tell them apart. The sign bit can,
  // and it must be clear: the parser has to store a plain zero.
  EXPECT_FALSE(std::signbit(parse({"--delay", "-0", "--count", "1"}).options.delay));
}

// The argument after an option that needs a value belongs to that option, even if it looks like an
// option itself. Here --help becomes the output name and does not ask for help. Negative numbers
// such as "-1" rely on the same rule to be reported as bad values rather than unknown options.
TEST(ParseProfileOptions, AValueIsTakenAsItStands) {
  const Parsed p = parse({"--count", "1", "-o", "--help"});
  EXPECT_EQ(p.outcome, CommandLineOutcome::run) << p.message;
  EXPECT_EQ(p.options.outputPath, "--help");
}

// Covers the count derived from a duration, the four-parameter loss model and the summary flag.
TEST(ParseProfileOptions, DurationModelAndSummary) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t count;
  };
  // An entry covers 20 ms per frame, so 1 s gives 50 entries, or 25 with two frames per packet.
  // The frame option may come before or after the duration, so the division has to wait until both
  // are known. 0.03 s is 1.5 entries and rounds down to 1. 0.58 s must give 29, although 0.58 is
  // stored slightly low in binary and plain truncation could end at 28.
  const Case cases[] = {
      {{"--duration", "1"}, 50},
      {{"--duration", "1", "--frames-per-packet", "2"}, 25},
      {{"--frames-per-packet", "2", "--duration=3600"}, 90000},
      {{"--duration", "0.58"}, 29},
      {{"--duration", "0.03"}, 1},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_EQ(p.outcome, CommandLineOutcome::run) << c.args[1] << ": " << p.message;
    // The derived number lands in the same field that --count fills, so later code need not know
    // which option was used.
    EXPECT_EQ(p.options.count, c.count) << c.args[1];
    EXPECT_FALSE(p.options.gilbertElliott.has_value());
    EXPECT_FALSE(p.options.stats);
  }
  // Percentages and fractions may be mixed within one list; the values are stored in the order p,
  // r, lossBad, lossGood.
  const Parsed p = parse({"--count", "9", "--gilbert-elliott", "1%,0.3,70%,0", "--stats"});
  ASSERT_EQ(p.outcome, CommandLineOutcome::run) << p.message;
  // Must stop the test when the model is absent, because dereferencing an empty optional below
  // would be undefined behaviour.
  ASSERT_TRUE(p.options.gilbertElliott.has_value());
  // A percentage passes through a division by 100, whose result may differ from the literal in the
  // last bits, hence the comparison with a small tolerance.
  EXPECT_DOUBLE_EQ(p.options.gilbertElliott->p, 0.01);
  EXPECT_DOUBLE_EQ(p.options.gilbertElliott->r, 0.3);
  EXPECT_DOUBLE_EQ(p.options.gilbertElliott->lossBad, 0.7);
  EXPECT_EQ(p.options.gilbertElliott->lossGood, 0);
  EXPECT_TRUE(p.options.stats);
}

// Each row must fail with exactly the message given. Comparing the whole string also proves that a
// single error is reported and that it quotes the value as typed, for instance 1e8 and not
// 100000000.
TEST(ParseProfileOptions, RejectsBadCommandLinesWithOneLineNamingTheOption) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // before " (see --help)"
  };
  // Loss and spike rates accept a percent sign, while the correlation uses the next text, which
  // offers no percentages.
  const std::string rate = "expected a number from 0 to 1, or from 0% to 100%";
  const std::string fraction = "expected a number from 0 to 1";
  // Shared by delay, jitter and spike height; the upper limit is 2^31 - 1.
  const std::string time = "expected a number from 0 to 2147483647";
  // The prefix and the range text enclose the quoted value: count + "'0'" + countRange reads
  // "invalid value for --count: '0': expected a whole number from 1 to 2147483647".
  const std::string count = "invalid value for --count: ";
  const std::string countRange = ": expected a whole number from 1 to 2147483647";
  const std::string seed = "invalid value for --seed: ";
  const std::string seedRange = ": expected a whole number from 0 to 18446744073709551615";
  const std::string shapes = "expected uniform, normal, pareto or paretonormal";
  // With two frames an entry lasts 40 ms, so 0.039 s holds none; 1e8 s at 20 ms would need
  // 5,000,000,000 entries, above the limit. Loss rate 0.6 needs bursts of 0.6 / 0.4 = 1.5, so 1 is
  // too short, and at rate 1 the divisor is 0, so no finite length is enough. The equals form
  // counts as a repeat of the spaced form. In the last row both values are bad, and the earlier
  // one is reported.
  const Case cases[] = {
      {"nothing", {}, "--count or --duration is required"},
      {"no count", {"--delay", "5"}, "--count or --duration is required"},
      {"count and duration",
       {"--count", "5", "--duration", "1"},
       "--count and --duration cannot go together"},
      {"duration of 0",
       {"--duration", "0"},
       "invalid value for --duration: '0': expected a number of seconds above 0"},
      {"duration negative",
       {"--duration", "-1"},
       "invalid value for --duration: '-1': expected a number of seconds above 0"},
      {"duration below one packet",
       {"--duration", "0.039", "--frames-per-packet", "2"},
       "--duration 0.039 gives no entry (one per 40 ms, at most 2147483647)"},
      {"duration of too many packets",
       {"--duration", "1e8"},
       "--duration 1e8 gives too many entries (one per 20 ms, at most 2147483647)"},
      {"four-parameter model and loss rate",
       {"--count", "1", "--gilbert-elliott", "0.1,0.2,1,0", "--loss-rate", "0.1"},
       "--gilbert-elliott cannot go with --loss-rate or --burst-length"},
      {"four-parameter model and burst length",
       {"--count", "1", "--burst-length", "2", "--gilbert-elliott", "0.1,0.2,1,0"},
       "--gilbert-elliott cannot go with --loss-rate or --burst-length"},
      {"four-parameter model of three",
       {"--count", "1", "--gilbert-elliott", "0.1,0.2,1"},
       "invalid value for --gilbert-elliott: '0.1,0.2,1': expected four comma-separated "
       "chances, each from 0 to 1 or 0% to 100%"},
      {"four-parameter model above 100 %",
       {"--count", "1", "--gilbert-elliott", "0.1,0.2,1,150%"},
       "invalid value for --gilbert-elliott: '0.1,0.2,1,150%': expected four comma-separated "
       "chances, each from 0 to 1 or 0% to 100%"},
      {"stats twice", {"--count", "1", "--stats", "--stats"}, "--stats given twice"},
      {"count 0", {"--count", "0"}, count + "'0'" + countRange},
      {"count too large", {"--count", "2147483648"}, count + "'2147483648'" + countRange},
      {"count negative", {"--count", "-3"}, count + "'-3'" + countRange},
      {"count with plus", {"--count", "+3"}, count + "'+3'" + countRange},
      {"count with trailing text", {"--count", "12abc"}, count + "'12abc'" + countRange},
      {"count with space", {"--count", " 12"}, count + "' 12'" + countRange},
      {"count decimal", {"--count", "1.0"}, count + "'1.0'" + countRange},
      {"count empty", {"--count", ""}, count + "''" + countRange},
      {"count empty after an equals sign", {"--count="}, count + "''" + countRange},
      {"count missing value", {"--count"}, "missing value for --count"},
      {"seed above 64 bits",
       {"--count", "1", "--seed", "18446744073709551616"},
       seed + "'18446744073709551616'" + seedRange},
      {"seed negative", {"--count", "1", "--seed", "-1"}, seed + "'-1'" + seedRange},
      {"loss rate above 1",
       {"--count", "1", "--loss-rate", "1.5"},
       "invalid value for --loss-rate: '1.5': " + rate},
      {"loss rate negative",
       {"--count", "1", "--loss-rate", "-0.1"},
       "invalid value for --loss-rate: '-0.1': " + rate},
      {"loss rate percent above 100",
       {"--count", "1", "--loss-rate", "101%"},
       "invalid value for --loss-rate: '101%': " + rate},
      {"loss rate nan",
       {"--count", "1", "--loss-rate", "nan"},
       "invalid value for --loss-rate: 'nan': " + rate},
      {"loss rate hex",
       {"--count", "1", "--loss-rate", "0x0.8"},
       "invalid value for --loss-rate: '0x0.8': " + rate},
      {"loss rate with plus",
       {"--count", "1", "--loss-rate", "+0.5"},
       "invalid value for --loss-rate: '+0.5': " + rate},
      {"burst length below 1",
       {"--count", "1", "--loss-rate", "0.1", "--burst-length", "0.5"},
       "invalid value for --burst-length: '0.5': expected a number of 1 or more"},
      {"burst length infinite",
       {"--count", "1", "--loss-rate", "0.1", "--burst-length", "inf"},
       "invalid value for --burst-length: 'inf': expected a number of 1 or more"},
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
      {"negative delay",
       {"--count", "1", "--delay", "-1"},
       "invalid value for --delay: '-1': " + time},
      {"delay beyond a profile entry",
       {"--count", "1", "--delay", "2147483648"},
       "invalid value for --delay: '2147483648': " + time},
      {"delay out of double range",
       {"--count", "1", "--delay", "1e999"},
       "invalid value for --delay: '1e999': " + time},
      {"negative jitter",
       {"--count", "1", "--jitter", "-5"},
       "invalid value for --jitter: '-5': " + time},
      {"jitter with unit",
       {"--count", "1", "--jitter", "5ms"},
       "invalid value for --jitter: '5ms': " + time},
      {"unknown distribution",
       {"--count", "1", "--distribution", "gauss"},
       "invalid value for --distribution: 'gauss': " + shapes},
      {"distribution in capitals",
       {"--count", "1", "--distribution", "Normal"},
       "invalid value for --distribution: 'Normal': " + shapes},
      {"correlation above 1",
       {"--count", "1", "--correlation", "1.01"},
       "invalid value for --correlation: '1.01': " + fraction},
      {"spike rate alone",
       {"--count", "1", "--spike-rate", "0.1"},
       "--spike-rate needs --spike-height"},
      {"spike height alone",
       {"--count", "1", "--spike-height", "100"},
       "--spike-height needs --spike-rate"},
      {"spike rate above 1",
       {"--count", "1", "--spike-rate", "2", "--spike-height", "100"},
       "invalid value for --spike-rate: '2': " + rate},
      {"negative spike height",
       {"--count", "1", "--spike-rate", "0.1", "--spike-height", "-100"},
       "invalid value for --spike-height: '-100': " + time},
      {"three frames per packet",
       {"--count", "1", "--frames-per-packet", "3"},
       "invalid value for --frames-per-packet: '3': expected a whole number from 1 to 2"},
      {"empty output name",
       {"--count", "1", "-o", ""},
       "invalid value for -o: '': expected a name"},
      {"output without name", {"--count", "1", "-o"}, "missing value for -o"},
      {"unknown option", {"--count", "1", "--lossrate", "0.1"}, "unknown option --lossrate"},
      {"stray argument", {"--count", "1", "profile.txt"}, "unexpected argument 'profile.txt'"},
      {"option twice", {"--count", "1", "--delay", "5", "--delay=6"}, "--delay given twice"},
      {"flag twice", {"--count", "1", "--no-reorder", "--no-reorder"}, "--no-reorder given twice"},
      {"first error decides", {"--count", "x", "--delay", "-1"}, count + "'x'" + countRange},
  };
  for (const Case& c : cases) {
    // Rows are passed on unchanged, without a count being added, because a missing count is one of
    // the errors under test.
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, CommandLineOutcome::error) << c.name;
    // The hint is the same for each error, so it is added here and left out of the table.
    EXPECT_EQ(p.message, c.message + " (see --help)") << c.name;
  }
}

// With a capture as the source neither a count nor a duration is needed. The first command line
// uses the largest port, clock rate and base delay that are allowed.
TEST(ParseProfileOptions, ReadsTheCaptureOptions) {
  // The hex digits of the SSRC mix upper and lower case on purpose; both must be read alike.
  const Parsed p = parse({"--from-capture", "call.pcapng", "--ssrc", "0x5eED0001", "--port",
                          "65535", "--clock-rate", "4294967295", "--base-delay", "2147483647",
                          "--packet-duration", "2.5", "--remove-drift", "-o", "p.txt"});
  ASSERT_EQ(p.outcome, CommandLineOutcome::run) << p.message;
  const CaptureToolOptions& c = p.options.capture;
  EXPECT_EQ(c.capturePath, "call.pcapng");
  EXPECT_FALSE(c.listStreams);
  EXPECT_EQ(c.ssrc, 0x5EED0001u);
  EXPECT_EQ(c.port, 65535);
  EXPECT_EQ(c.profile.clockRate, 4294967295u);
  EXPECT_EQ(c.profile.baseDelay, 2147483647);
  EXPECT_EQ(c.profile.packetDurationMs, 2.5);
  EXPECT_TRUE(c.profile.removeDrift);
  EXPECT_EQ(p.options.outputPath, "p.txt");

  // A lone dash is accepted as the capture name and stored unchanged. The lines below pin what the
  // other capture settings hold when they are not given.
  const Parsed defaults = parse({"--from-capture=-"});
  ASSERT_EQ(defaults.outcome, CommandLineOutcome::run) << defaults.message;
  EXPECT_EQ(defaults.options.capture.capturePath, "-");
  EXPECT_FALSE(defaults.options.capture.ssrc);
  EXPECT_FALSE(defaults.options.capture.port);
  EXPECT_FALSE(defaults.options.capture.profile.clockRate);
  EXPECT_EQ(defaults.options.capture.profile.baseDelay, 0);
  EXPECT_FALSE(defaults.options.capture.profile.packetDurationMs);
  EXPECT_FALSE(defaults.options.capture.profile.removeDrift);

  // The SSRC may also be written in decimal, up to 2^32 - 1.
  const Parsed decimal = parse({"--from-capture", "c", "--ssrc", "4294967295"});
  EXPECT_EQ(decimal.options.capture.ssrc, 4294967295u);
  // Listing streams still allows an output name, unlike the SSRC choice and drift removal, which
  // the next test expects to be refused.
  const Parsed list = parse({"--from-capture", "c", "--list-streams", "-o", "l.txt"});
  ASSERT_EQ(list.outcome, CommandLineOutcome::run) << list.message;
  EXPECT_TRUE(list.options.capture.listStreams);
}

// Covers bad values of the capture options and the combinations that are not allowed: capture
// options without a capture, model options with one, and stream choices together with a listing.
TEST(ParseProfileOptions, RejectsBadCaptureOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // before " (see --help)"
  };
  const std::vector<std::string> from = {"--from-capture", "c.pcap"};
  // Puts the valid capture arguments in front of a row's own, so the error must come from what
  // follows. The parameter is taken by value because it is extended and returned. In the "capture
  // twice" row this prefix supplies the first of the two.
  auto with = [&from](std::vector<std::string> more) {
    more.insert(more.begin(), from.begin(), from.end());
    return more;
  };
  const std::string ssrc =
      ": expected a whole number from 0 to 4294967295, or 0x and one to eight hex digits";
  // 4294967296 and 0x100000000 are both 2^32, one more than an SSRC can hold. A conflict names the
  // option that does not fit, followed by the one it clashes with. For --list-streams alone, the
  // missing capture is reported rather than the missing count.
  const Case cases[] = {
      {"SSRC of 33 bits", with({"--ssrc", "4294967296"}),
       "invalid value for --ssrc: '4294967296'" + ssrc},
      {"SSRC of nine hex digits", with({"--ssrc", "0x100000000"}),
       "invalid value for --ssrc: '0x100000000'" + ssrc},
      {"SSRC not hex", with({"--ssrc", "0x12g4"}), "invalid value for --ssrc: '0x12g4'" + ssrc},
      {"SSRC prefix alone", with({"--ssrc", "0x"}), "invalid value for --ssrc: '0x'" + ssrc},
      {"SSRC negative", with({"--ssrc", "-1"}), "invalid value for --ssrc: '-1'" + ssrc},
      {"port above 65535", with({"--port", "65536"}),
       "invalid value for --port: '65536': expected a whole number from 0 to 65535"},
      {"clock rate 0", with({"--clock-rate", "0"}),
       "invalid value for --clock-rate: '0': expected a whole number from 1 to 4294967295"},
      {"clock rate in kHz", with({"--clock-rate", "8k"}),
       "invalid value for --clock-rate: '8k': expected a whole number from 1 to 4294967295"},
      {"negative base delay", with({"--base-delay", "-1"}),
       "invalid value for --base-delay: '-1': expected a whole number from 0 to 2147483647"},
      {"packet duration 0", with({"--packet-duration", "0"}),
       "invalid value for --packet-duration: '0': expected a number above 0"},
      {"packet duration negative", with({"--packet-duration", "-20"}),
       "invalid value for --packet-duration: '-20': expected a number above 0"},
      {"empty capture name",
       {"--from-capture", ""},
       "invalid value for --from-capture: '': expected a name"},
      {"capture twice", with({"--from-capture", "d.pcap"}), "--from-capture given twice"},
      {"capture option without a capture",
       {"--count", "3", "--clock-rate", "8000"},
       "--clock-rate needs --from-capture"},
      {"list without a capture", {"--list-streams"}, "--list-streams needs --from-capture"},
      {"model option with a capture", with({"--seed", "3"}),
       "--seed does not go with --from-capture"},
      {"flag of a model with a capture", with({"--no-reorder"}),
       "--no-reorder does not go with --from-capture"},
      {"count with a capture", with({"--count", "3"}), "--count does not go with --from-capture"},
      {"choice with a list", with({"--list-streams", "--ssrc", "1"}),
       "--ssrc does not go with --list-streams"},
      {"drift with a list", with({"--list-streams", "--remove-drift"}),
       "--remove-drift does not go with --list-streams"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, CommandLineOutcome::error) << c.name;
    // As in the model table, the common hint is appended here and the complete text has to match.
    EXPECT_EQ(p.message, c.message + " (see --help)") << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

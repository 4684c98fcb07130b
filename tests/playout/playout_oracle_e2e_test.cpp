// The built rtpsim-playout against the plain playout of
// tests/playout/playout_oracle.h, on many small random runs of rtpsim:
// random streams with empty frames (talkspurts, short and long silences),
// random profiles (steady, jittery, spiky, reordering, with losses and
// bursts of them), one and two frames per packet, profile offsets and
// --segment N. For each run, --compare's figures for every algorithm, the
// optimum's vertices and the excess, and for one algorithm the figures,
// the log and the decoder stream byte for byte. A failure names the seed.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <regex>

#include "tests/playout/playout_oracle.h"
#include "tests/support/test_support.h"

namespace rtpsim::playout {
namespace {

const std::string kExe = RTPSIM_PLAYOUT_EXE;
const std::string kRtpsim = RTPSIM_EXE;

// The numbers passed on as options stay as text, so the program gets the very characters drawn and
// the oracle parses the same ones with std::stod. A segmentFrames of 0 means whole talkspurts, and
// checkSeed then leaves --segment out.
struct RandomRun {
  std::string stream;
  std::string profile;
  int framesPerPacket = 1;
  int offset = 0;
  std::uint64_t segmentFrames = 0;
  std::string playoutDelays;
  std::string extra;  // a percentile with its own Q and W
  std::string spikeThreshold;
  std::string spikeEnd;
  std::string single;  // the algorithm played out alone
  bool erasureSame = false;
};

// The draws come from one generator in sequence, so adding, removing or moving a pick changes what
// the later picks give for the same seed. A seed from an old failure then no longer makes the run
// that failed.
RandomRun randomRun(std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto pick = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  RandomRun run;
  // Now and then a long run that steps once and then stays on the grid:
  // spike's estimate creeps down to a multiple of 20 from above, within
  // rounding of it.
  const bool step = pick(8) == 0;
  const std::uint32_t frames = step ? 250 : 6 + pick(90);
  // Percent chance, before each speech frame, of a silence of one or, one time in eight, 5 to 29
  // empty frames. A step run has none, so its 250 frames are one talkspurt.
  const std::uint32_t emptyPercent = step ? 0 : std::vector<std::uint32_t>{0, 3, 12}[pick(3)];
  for (std::uint32_t k = 0; k < frames; ++k) {
    if (pick(100) < emptyPercent) {
      // A silence, now and then a long one.
      for (std::uint32_t e = pick(8) == 0 ? 5 + pick(25) : 1; e > 0; --e) {
        run.stream += test::g192Frame({});
      }
    }
    // The size drawn is 1 to 60, not 0, so these frames stay distinct from the empty ones that
    // make the silences.
    run.stream += test::g192FrameOfSize(1 + pick(60), static_cast<std::uint32_t>(random()));
  }

  const std::uint32_t entries = step ? 300 : 1 + pick(60);
  const std::uint32_t shape = step ? 4 : pick(4);  // steady, jittery, spiky, anything, a step
  // Half of the ordinary runs start from a multiple of 20 (0 to 140), where an error in rounding
  // up to whole frames shows; the others start anywhere from 0 to 149. A step run needs the
  // multiple of 20 to settle on.
  const std::int64_t base = step || pick(2) == 0 ? 20 * pick(8) : pick(150);
  const std::uint32_t lossPercent = step || pick(3) == 0 ? 0 : pick(25);
  std::int64_t spike = 0;
  for (std::uint32_t k = 0; k < entries; ++k) {
    std::int64_t entry = base;
    if (shape == 1) {
      entry += pick(120);
    } else if (shape == 2) {
      // A new spike of 150 to 499 starts one time in twelve; otherwise the last one falls by 10 to
      // 59 and stops at 0. From 300, a pick of 40 gives 300 - 10 - 40 = 250.
      spike = pick(12) == 0 ? 150 + pick(350) : std::max<std::int64_t>(0, spike - 10 - pick(50));
      entry += spike + pick(10);
    } else if (shape == 3) {
      entry = pick(600);
    } else if (shape == 4 && k == 0) {
      entry += 20 + pick(60);
    }
    if (pick(100) < lossPercent) {
      // A loss replaces the delay with -1, -2 or -3. The spike was already moved on above, so it
      // goes on falling through losses.
      entry = -1 - static_cast<std::int64_t>(pick(3));
    }
    run.profile += std::to_string(entry) + (pick(5) == 0 ? "\n" : " ");
  }
  run.framesPerPacket = step ? 1 : 1 + static_cast<int>(pick(2));
  // From -20 to 20. A profile can have as little as one entry, so the offset may reach past its
  // length in either direction.
  run.offset = static_cast<int>(pick(41)) - 20;
  run.segmentFrames = !step && pick(3) == 0 ? 0 : 1 + pick(8);

  const char* delays[] = {"0", "20", "37", "60", "100", "141", "200", "400", "1000"};
  for (const char* d : delays) {
    // Each delay is taken one time in three and at most once, so the names made from the list are
    // distinct, as the counts in checkSeed need. 37 and 141 are there because they are not
    // multiples of 20.
    if (pick(3) == 0) {
      run.playoutDelays += (run.playoutDelays.empty() ? "" : ",") + std::string(d);
    }
  }
  if (run.playoutDelays.empty()) {
    // The list must have an entry: checkSeed would otherwise split it into a bare "fixed:" with no
    // number to parse.
    run.playoutDelays = "80";
  }
  const char* percents[] = {"0.5", "37.25", "50", "90", "95", "99.9", "100"};
  const char* windows[] = {"1", "2", "5", "30", "1000"};
  run.extra = std::string("percentile:") + percents[pick(7)] + "," + windows[pick(5)];
  run.spikeThreshold = std::vector<std::string>{"100", "40", "7.5"}[pick(3)];
  run.spikeEnd = std::vector<std::string>{"8", "1", "30"}[pick(3)];
  // The whole array is built for every seed, so the delay of "fixed:" is drawn even when another
  // algorithm is taken.
  const std::string singles[] = {
      "fixed:" + std::to_string(pick(300)), "ewma", "ewma-fast", "min", "spike", run.extra};
  // Taken in turn, not drawn, so that even few seeds cover all six: 150 seeds give each algorithm
  // 25 runs, and 40 give each at least six. Seed 6 plays "fixed:", seed 5 the percentile.
  run.single = singles[seed % 6];
  run.erasureSame = pick(2) == 0;
  return run;
}

// The fields of each JSON object of `text` that names an algorithm, by name.
std::map<std::string, std::map<std::string, std::string>> algorithmObjects(
    const std::string& text) {
  std::map<std::string, std::map<std::string, std::string>> objects;
  // The body ends at the first closing brace, so this works only while the objects are flat and
  // have "algorithm" as their first field. Values are kept as raw text, null included.
  const std::regex object("\\{\"algorithm\": \"([^\"]+)\", ([^}]*)\\}");
  const std::regex field("\"(\\w+)\": ([^,]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), object);
       it != std::sregex_iterator(); ++it) {
    // A named copy, since the inner iterator points into the string and needs it to outlive the
    // loop.
    const std::string body = (*it)[2];
    auto& fields = objects[(*it)[1]];
    for (auto f = std::sregex_iterator(body.begin(), body.end(), field);
         f != std::sregex_iterator(); ++f) {
      fields[(*f)[1]] = (*f)[2];
    }
  }
  return objects;
}

// An absent value must be printed as null, and null matches nothing else. The tolerance is
// relative above 1 and absolute below it: for 250 it is 2.5e-7, for 0.01 it is 1e-9.
bool sameNumber(const std::string& text, const std::optional<double>& want) {
  if (!want) {
    return text == "null";
  }
  if (text == "null") {
    return false;
  }
  const double got = std::stod(text);
  return std::fabs(got - *want) <= 1e-9 * std::max(1.0, std::fabs(*want));
}

std::optional<double> share(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? std::nullopt
                    : std::optional<double>(static_cast<double>(part) / static_cast<double>(whole));
}

void expectFigures(const std::map<std::string, std::string>& got, const oracle::Figures& want,
                   const std::string& where) {
  // A key that is not there reads as "(missing)", which equals no count, so the failure shows what
  // is wrong.
  const auto at = [&got](const char* key) {
    const auto it = got.find(key);
    return it == got.end() ? std::string("(missing)") : it->second;
  };
  EXPECT_EQ(at("framesSent"), std::to_string(want.framesSent)) << where;
  EXPECT_EQ(at("lost"), std::to_string(want.lost)) << where;
  EXPECT_EQ(at("late"), std::to_string(want.late)) << where;
  EXPECT_EQ(at("dropped"), std::to_string(want.dropped)) << where;
  EXPECT_EQ(at("inserted"), std::to_string(want.inserted)) << where;
  EXPECT_EQ(at("segments"), std::to_string(want.segments)) << where;
  EXPECT_EQ(at("maxPlayoutDelay"),
            want.maxPlayoutDelay ? std::to_string(*want.maxPlayoutDelay) : "null")
      << where;
  EXPECT_TRUE(sameNumber(at("meanPlayoutDelay"), want.meanPlayoutDelay))
      << where << ": meanPlayoutDelay " << at("meanPlayoutDelay");
  // The oracle gives counts only, so the rates are worked out here; with no frames sent they must
  // be null. With 100 sent, 5 lost, 3 late and 2 dropped, lateRate is 0.03 and unplayableRate 0.1.
  EXPECT_TRUE(sameNumber(at("lateRate"), share(want.late, want.framesSent)))
      << where << ": lateRate " << at("lateRate");
  EXPECT_TRUE(sameNumber(at("unplayableRate"),
                         share(want.lost + want.late + want.dropped, want.framesSent)))
      << where << ": unplayableRate " << at("unplayableRate");
}

oracle::Algorithm oracleAlgorithm(const std::string& name, const RandomRun& run) {
  return {name, std::stod(run.spikeThreshold), std::stod(run.spikeEnd)};
}

// A failed ASSERT leaves only this function, so the loop in the test goes on with the next seed.
// That is why each message carries the seed.
void checkSeed(std::uint32_t seed) {
  const std::string where = "seed " + std::to_string(seed);
  const RandomRun run = randomRun(seed);
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", run.profile);
  test::writeFile(dir / "in.g192", run.stream);
  const test::ProcessResult made = test::runProcess(
      {kRtpsim, dir / "profile.txt", dir / "in.g192", dir / "run.rtpg192", dir / "trace.txt",
       std::to_string(run.framesPerPacket), std::to_string(run.offset)});
  ASSERT_EQ(made.exitStatus, 0) << where << ": " << made.err;
  // The oracle takes the frames' contents from the stream given to rtpsim, while the program reads
  // them from the run.rtpg192 that rtpsim wrote. Contents mixed up on the way therefore show in
  // the decoder stream.
  const std::vector<oracle::Frame> frames =
      oracle::readTrace(test::readFile(dir / "trace.txt"), run.stream);
  std::vector<std::string> common = {"--spike-threshold", run.spikeThreshold, "--spike-end",
                                     run.spikeEnd};
  if (run.segmentFrames != 0) {
    common.insert(common.end(), {"--segment", std::to_string(run.segmentFrames)});
  }

  // --compare: every algorithm, the optimum and the excess.
  std::vector<std::string> argv = {
      kExe, "--compare", "--json", "--playout-delays", run.playoutDelays, "--algorithm", run.extra};
  argv.insert(argv.end(), common.begin(), common.end());
  argv.push_back(dir / "trace.txt");
  const test::ProcessResult compare = test::runProcess(argv);
  ASSERT_EQ(compare.exitStatus, 0) << where << ": " << compare.err;
  const auto objects = algorithmObjects(compare.out);
  std::vector<std::string> names;
  // The end of the text serves as a last comma, and stepping past it ends the loop. "20,100" gives
  // "20" at 0, "100" at 3, then at is 7, beyond the size of 6.
  for (std::size_t at = 0; at <= run.playoutDelays.size();) {
    const std::size_t comma = std::min(run.playoutDelays.find(',', at), run.playoutDelays.size());
    names.push_back("fixed:" + run.playoutDelays.substr(at, comma - at));
    at = comma + 1;
  }
  // These five are not asked for on the command line; --compare must add them itself.
  for (const char* name : {"ewma", "ewma-fast", "min", "spike", "percentile:99,1000"}) {
    names.push_back(name);
  }
  if (run.extra != "percentile:99,1000") {
    names.push_back(run.extra);
  }
  // The loop over names below finds a missing algorithm, but one too many shows only in this
  // count. For that the names must be distinct.
  EXPECT_EQ(objects.size(), names.size()) << where << "\n" << compare.out;
  const oracle::Optimum best = oracle::optimum(frames, run.segmentFrames);
  // Both sides are written as one text, such as "3:73.500000 ", so a single comparison covers the
  // number of vertices, their order and their values to six decimals.
  std::string optimum;
  for (const auto& [late, mean] : best.vertices) {
    optimum += std::to_string(late) + ":" + std::to_string(mean) + " ";
  }
  std::string shown;
  const std::regex vertex(
      "\\{\"late\": (\\d+), \"lateRate\": [^,]+, \"meanPlayoutDelay\": ([^}]+)\\}");
  for (auto it = std::sregex_iterator(compare.out.begin(), compare.out.end(), vertex);
       it != std::sregex_iterator(); ++it) {
    shown += std::string((*it)[1]) + ":" + std::to_string(std::stod((*it)[2])) + " ";
  }
  EXPECT_EQ(shown, optimum) << where << ": the optimum's vertices";
  std::map<std::string, std::string> excesses;
  const std::size_t excessAt = compare.out.find("\"excess\": {");
  // 11 is the length of the text searched for, so the scan starts inside the object. It runs to
  // the end of the output, so a field printed after the excesses would be counted as one and fail
  // the size check.
  const std::string excessText =
      excessAt == std::string::npos ? "" : compare.out.substr(excessAt + 11);
  const std::regex excessField("\"([^\"]+)\": ([^,}]+)");
  for (auto it = std::sregex_iterator(excessText.begin(), excessText.end(), excessField);
       it != std::sregex_iterator(); ++it) {
    excesses[(*it)[1]] = (*it)[2];
  }
  EXPECT_EQ(excesses.size(), names.size()) << where;
  for (const std::string& name : names) {
    const oracle::Playout want =
        oracle::play(frames, oracleAlgorithm(name, run), run.segmentFrames, false);
    const auto it = objects.find(name);
    if (it == objects.end()) {
      ADD_FAILURE() << where << ": no " << name << " in\n" << compare.out;
      continue;
    }
    expectFigures(it->second, want.figures, where + ", --compare, " + name);
    const std::optional<double> mean = want.figures.meanPlayoutDelay;
    // Dropped frames count as late on the optimum's axis. With 3 late, 1 dropped and a mean of 84,
    // an optimum of 70 at 4 late frames makes the excess 14. It is null when either mean is
    // absent.
    const std::optional<double> at =
        best.meanAt(static_cast<double>(want.figures.late + want.figures.dropped));
    const auto excess = excesses.find(name);
    if (excess == excesses.end()) {
      ADD_FAILURE() << where << ": no excess for " << name;
      continue;
    }
    EXPECT_TRUE(
        sameNumber(excess->second, mean && at ? std::optional<double>(*mean - *at) : std::nullopt))
        << where << ": excess of " << name << " " << excess->second;
    // No algorithm lies below the optimum; a fixed buffer between two
    // multiples of 20 may.
    const bool offGrid = name.rfind("fixed:", 0) == 0 && std::stoll(name.substr(6)) % 20 != 0;
    if (mean && at && !offGrid) {
      EXPECT_GE(*mean - *at, -1e-9) << where << ": " << name << " below the optimum";
    }
  }

  // One algorithm alone: its figures, the log and the decoder stream.
  argv = {kExe,
          "--json",
          "--algorithm",
          run.single,
          "--log",
          dir / "l.csv",
          "-o",
          dir / "s.g192",
          "--erasure-words",
          run.erasureSame ? "same" : "none"};
  argv.insert(argv.end(), common.begin(), common.end());
  // This run also gets the packets, since it writes the decoder stream; the comparison above is
  // given the trace alone.
  argv.insert(argv.end(), {dir / "trace.txt", dir / "run.rtpg192"});
  const test::ProcessResult single = test::runProcess(argv);
  ASSERT_EQ(single.exitStatus, 0) << where << ": " << single.err;
  EXPECT_EQ(single.err, "") << where;
  const oracle::Playout want =
      oracle::play(frames, oracleAlgorithm(run.single, run), run.segmentFrames, run.erasureSame);
  const auto alone = algorithmObjects(single.out);
  // Must stop here on failure, as alone.at below throws for a name that is not there.
  ASSERT_EQ(alone.count(run.single), 1u) << where << ": " << single.out;
  expectFigures(alone.at(run.single), want.figures, where + ", " + run.single);
  EXPECT_EQ(test::readFile(dir / "l.csv"), want.log) << where << ", " << run.single;
  // Compared as a bool so that a mismatch does not print two whole binary streams.
  EXPECT_TRUE(test::readFile(dir / "s.g192") == want.stream)
      << where << ", " << run.single << ": the decoder stream";
}

TEST(PlayoutOracle, ProgramPlaysAsThePlainRuleOnRandomRuns) {
  // Under the sanitizers each run of a program costs ten times as much;
  // their point is the memory of every path, which fewer runs still take.
  const std::uint32_t seeds = test::underAddressSanitizer() ? 40 : 150;
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    checkSeed(seed);
  }
}

}  // namespace
}  // namespace rtpsim::playout

#include "profilegen/profile_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace rtpsim {
namespace {

std::vector<std::int32_t> generate(const ProfileOptions& options) {
  std::vector<std::int32_t> entries;
  entries.reserve(options.count);
  EXPECT_TRUE(generateProfile(options, [&entries](std::int32_t e) {
    entries.push_back(e);
    return true;
  }));
  return entries;
}

ProfileOptions withCount(std::uint32_t count, std::uint64_t seed = 1) {
  ProfileOptions options;
  options.count = count;
  options.seed = seed;
  return options;
}

TEST(GenerateProfile, EntriesWithoutRandomness) {
  struct Case {
    const char* name;
    ProfileOptions options;
    std::vector<std::int32_t> entries;
  };
  auto opts = [](double delay, double spikeRate, double spikeHeight, std::uint32_t fpp = 1) {
    ProfileOptions o = withCount(5);
    o.delay = delay;
    o.spikeRate = spikeRate;
    o.spikeHeight = spikeHeight;
    o.framesPerPacket = fpp;
    return o;
  };
  ProfileOptions allLost = withCount(4);
  allLost.lossRate = 1;
  ProfileOptions alternating = withCount(6);
  alternating.lossRate = 0.5;
  alternating.burstLength = 1;  // p = r = 1: the state flips every packet
  alternating.delay = 7;
  const Case cases[] = {
      {"defaults: no delay", withCount(3), {0, 0, 0}},
      {"base delay only", opts(120, 0, 0), {120, 120, 120, 120, 120}},
      {"delay rounds half away from zero", opts(12.5, 0, 0), {13, 13, 13, 13, 13}},
      {"largest delay",
       opts(2147483647, 0, 0),
       {2147483647, 2147483647, 2147483647, 2147483647, 2147483647}},
      {"spike of one spacing each packet", opts(50, 1, 20), {70, 70, 70, 70, 70}},
      {"spikes pile up beyond the spacing", opts(50, 1, 50), {100, 130, 160, 190, 220}},
      {"spacing of two frames", opts(50, 1, 50, 2), {100, 110, 120, 130, 140}},
      {"spike rate 0", opts(50, 0, 500), {50, 50, 50, 50, 50}},
      {"spikes of height 0", opts(50, 1, 0), {50, 50, 50, 50, 50}},
      {"spikes clamp at the largest entry",
       opts(2147483647, 1, 2147483647),
       {2147483647, 2147483647, 2147483647, 2147483647, 2147483647}},
      {"certain loss", allLost, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generate(c.options), c.entries) << c.name;
  }
  const std::vector<std::int32_t> flips = generate(alternating);
  for (std::size_t k = 1; k < flips.size(); ++k) {
    EXPECT_NE(flips[k] < 0, flips[k - 1] < 0) << "at " << k;
    EXPECT_TRUE(flips[k] == -1 || flips[k] == 7) << "at " << k;
  }
}

TEST(GenerateProfile, StopsWhenTheConsumerFails) {
  int calls = 0;
  EXPECT_FALSE(generateProfile(withCount(100), [&calls](std::int32_t) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
}

TEST(GenerateProfile, SameSeedSameEntriesOtherSeedOthers) {
  ProfileOptions options = withCount(1000, 5);
  options.lossRate = 0.1;
  options.burstLength = 2;
  options.delay = 100;
  options.jitter = 30;
  options.distribution = JitterDistribution::paretoNormal;
  options.spikeRate = 0.01;
  options.spikeHeight = 200;
  const std::vector<std::int32_t> first = generate(options);
  EXPECT_EQ(generate(options), first);
  options.seed = 6;
  EXPECT_NE(generate(options), first);
}

// Every model draws from its own stream: adding losses loses packets but
// leaves the delays of the others as they were, and spikes keep falling
// through lost packets.
TEST(GenerateProfile, LossesLeaveTheOtherPacketsDelays) {
  ProfileOptions options = withCount(20000, 9);
  options.delay = 100;
  options.jitter = 30;
  options.distribution = JitterDistribution::normal;
  options.correlation = 0.5;
  options.spikeRate = 0.02;
  options.spikeHeight = 250;
  const std::vector<std::int32_t> clean = generate(options);
  options.lossRate = 0.3;
  options.burstLength = 4;
  const std::vector<std::int32_t> lossy = generate(options);
  ASSERT_EQ(lossy.size(), clean.size());
  std::size_t lost = 0;
  for (std::size_t k = 0; k < clean.size(); ++k) {
    if (lossy[k] == -1) {
      ++lost;
    } else {
      ASSERT_EQ(lossy[k], clean[k]) << "at " << k;
    }
  }
  EXPECT_GT(lost, clean.size() / 5);
}

struct LossStats {
  double rate;
  double meanBurst;
};

LossStats lossStats(const std::vector<std::int32_t>& entries) {
  std::size_t lost = 0;
  std::size_t bursts = 0;
  bool previous = false;
  for (std::int32_t e : entries) {
    const bool isLost = e == -1;
    lost += isLost ? 1 : 0;
    bursts += isLost && !previous ? 1 : 0;
    previous = isLost;
  }
  return {static_cast<double>(lost) / static_cast<double>(entries.size()),
          bursts == 0 ? 0 : static_cast<double>(lost) / static_cast<double>(bursts)};
}

// A million packets put the loss rate within about 0.001 of P (one standard
// deviation, for the most correlated case below) and the mean burst within
// about 0.5 % of B.
struct LossCase {
  const char* name;
  double rate;
  std::optional<double> burst;
  double expectedBurst;  // independent losses come in bursts of 1 / (1 - P)
  std::uint64_t seed;
};

// Names the row when a case fails.
void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

class LossStatistics : public testing::TestWithParam<LossCase> {};

TEST_P(LossStatistics, LossRateAndBurstLength) {
  const LossCase& c = GetParam();
  ProfileOptions options = withCount(1000000, c.seed);
  options.lossRate = c.rate;
  options.burstLength = c.burst;
  const LossStats s = lossStats(generate(options));
  EXPECT_NEAR(s.rate, c.rate, 0.005) << c.name;
  EXPECT_NEAR(s.meanBurst, c.expectedBurst, 0.05 * c.expectedBurst) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    GenerateProfile, LossStatistics,
    testing::Values(LossCase{"independentRare", 0.02, std::nullopt, 1 / 0.98, 101},
                    LossCase{"independentFrequent", 0.3, std::nullopt, 1 / 0.7, 102},
                    LossCase{"burstsOf1", 0.1, 1, 1, 103}, LossCase{"burstsOf2", 0.05, 2, 2, 104},
                    LossCase{"burstsOf3point5", 0.1, 3.5, 3.5, 105},
                    LossCase{"burstsOf5AtAHighRate", 0.2, 5, 5, 106},
                    // The shortest bursts that reach 75 %: p = 1.
                    LossCase{"longBurstsAtTheirShortest", 0.75, 3, 3, 107}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

struct DelayStats {
  double mean;
  double deviation;
  double lag1;  // correlation of neighbours
  std::int32_t min;
  std::int32_t max;
};

DelayStats delayStats(const std::vector<std::int32_t>& entries) {
  const double n = static_cast<double>(entries.size());
  double sum = 0;
  for (std::int32_t e : entries) {
    sum += e;
  }
  const double mean = sum / n;
  double squares = 0;
  double products = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const double d = entries[k] - mean;
    squares += d * d;
    if (k > 0) {
      products += d * (entries[k - 1] - mean);
    }
  }
  const auto [min, max] = std::minmax_element(entries.begin(), entries.end());
  return {mean, std::sqrt(squares / n), products / squares, *min, *max};
}

// Delays around 1000 with J = 40 never reach 0, so only rounding (which adds
// 1/12 to the variance) stands between the entries and the jitter term.
struct DelayCase {
  const char* name;
  JitterDistribution distribution;
  double correlation;
  double deviation;  // of the jitter term, in units of J
  // Relative tolerance of the spread: the Pareto tail makes the sample
  // deviation converge slowly (its fourth moment is infinite).
  double spreadTolerance;
  std::uint64_t seed;
};

void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << c.name;
}

class DelayStatistics : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayStatistics, MeanSpreadAndCorrelation) {
  constexpr double kDelay = 1000;
  constexpr double kJitter = 40;
  const DelayCase& c = GetParam();
  ProfileOptions options = withCount(1000000, c.seed);
  options.delay = kDelay;
  options.jitter = kJitter;
  options.distribution = c.distribution;
  options.correlation = c.correlation;
  const DelayStats s = delayStats(generate(options));
  const double deviation = std::sqrt(c.deviation * c.deviation * kJitter * kJitter + 1.0 / 12);
  EXPECT_NEAR(s.mean, kDelay, 0.02 * kJitter);
  EXPECT_NEAR(s.deviation, deviation, c.spreadTolerance * deviation);
  EXPECT_NEAR(s.lag1, c.correlation, 0.01);
  if (c.distribution == JitterDistribution::uniform && c.correlation == 0) {
    EXPECT_EQ(s.min, kDelay - kJitter);
    EXPECT_EQ(s.max, kDelay + kJitter);
  }
  if (c.distribution == JitterDistribution::pareto && c.correlation == 0) {
    // The shifted Pareto term is never below -(1/2) / (sqrt(3)/2) J, and
    // its tail reaches many J late.
    EXPECT_GE(s.min, std::round(kDelay - kJitter / std::sqrt(3.0)));
    EXPECT_LE(s.min, std::round(kDelay - kJitter / std::sqrt(3.0)) + 1);
    EXPECT_GT(s.max, kDelay + 20 * kJitter);
  }
}

// A quarter of one term plus three quarters of another, independent, each
// of deviation J.
const double kParetoNormalDeviation = std::sqrt(0.25 * 0.25 + 0.75 * 0.75);

INSTANTIATE_TEST_SUITE_P(
    GenerateProfile, DelayStatistics,
    testing::Values(
        DelayCase{"uniform", JitterDistribution::uniform, 0, 1 / std::sqrt(3.0), 0.02, 201},
        DelayCase{"uniformCorrelated", JitterDistribution::uniform, 0.9, 1 / std::sqrt(3.0), 0.02,
                  202},
        DelayCase{"normal", JitterDistribution::normal, 0, 1, 0.02, 203},
        DelayCase{"normalCorrelated", JitterDistribution::normal, 0.5, 1, 0.02, 204},
        DelayCase{"normalStronglyCorrelated", JitterDistribution::normal, 0.9, 1, 0.02, 205},
        DelayCase{"pareto", JitterDistribution::pareto, 0, 1, 0.1, 206},
        DelayCase{"paretoCorrelated", JitterDistribution::pareto, 0.9, 1, 0.1, 207},
        DelayCase{"paretonormal", JitterDistribution::paretoNormal, 0, kParetoNormalDeviation, 0.1,
                  208},
        DelayCase{"paretonormalCorrelated", JitterDistribution::paretoNormal, 0.5,
                  kParetoNormalDeviation, 0.1, 209}),
    [](const testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

TEST(GenerateProfile, FullCorrelationKeepsTheFirstTerm) {
  ProfileOptions options = withCount(50, 3);
  options.delay = 500;
  options.jitter = 100;
  options.distribution = JitterDistribution::normal;
  options.correlation = 1;
  const std::vector<std::int32_t> entries = generate(options);
  EXPECT_NE(entries.front(), 500);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), entries.front()), 50);
}

// Profiles as this generator wrote them before the Gilbert-Elliott model,
// the clipping count and --duration came in: the FNV-1a hash (64 bits) of
// the output, one entry per line, for each of these option sets. Any change
// to what a seed gives shows here.
TEST(GenerateProfile, OutputOfEarlierOptionsStaysTheSame) {
  struct Case {
    const char* name;
    ProfileOptions options;
    std::uint64_t hash;
  };
  auto with = [](std::uint64_t seed, double delay, double jitter, JitterDistribution distribution) {
    ProfileOptions o = withCount(50000, seed);
    o.delay = delay;
    o.jitter = jitter;
    o.distribution = distribution;
    return o;
  };
  using D = JitterDistribution;
  ProfileOptions bursts = with(13, 60, 0, D::uniform);
  bursts.lossRate = 0.05;
  bursts.burstLength = 3;
  ProfileOptions independent = with(14, 80, 30, D::pareto);
  independent.lossRate = 0.2;
  independent.correlation = 0.7;
  ProfileOptions spikes = with(15, 100, 40, D::paretoNormal);
  spikes.spikeRate = 0.002;
  spikes.spikeHeight = 400;
  spikes.framesPerPacket = 2;
  spikes.noReorder = true;
  ProfileOptions heavy = with(16, 20, 25, D::normal);
  heavy.lossRate = 0.75;
  heavy.burstLength = 3;
  heavy.noReorder = true;
  const Case cases[] = {
      {"defaults", withCount(50000), 0x312bd828b7971ca5u},
      {"uniform jitter", with(11, 100, 40, D::uniform), 0x3567188bfb12c6a3u},
      {"normal jitter clipped at 0", with(12, 0, 60, D::normal), 0x903f7f2a846ee935u},
      {"loss bursts", bursts, 0x28997faffc4e0a6du},
      {"independent loss, correlated pareto", independent, 0xc220f0a8aeeab6deu},
      {"spikes, two frames, in order", spikes, 0x4a79cfabe4e1b8f1u},
      {"long bursts, in order", heavy, 0x4036696a88de381du},
  };
  for (const Case& c : cases) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    auto add = [&hash](char byte) {
      hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3u;
    };
    for (std::int32_t e : generate(c.options)) {
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, e).ptr;
      std::for_each(digits, end, add);
      add('\n');
    }
    EXPECT_EQ(hash, c.hash) << c.name;
  }
}

// A delay below half a unit rounds to 0 instead of going negative (a
// negative entry would be a loss): with D = 0 about half the entries are 0.
TEST(GenerateProfile, DelaysNeverGoBelowZero) {
  ProfileOptions options = withCount(200000, 4);
  options.jitter = 100;
  options.distribution = JitterDistribution::normal;
  const std::vector<std::int32_t> entries = generate(options);
  EXPECT_EQ(*std::min_element(entries.begin(), entries.end()), 0);
  const auto zeros = std::count(entries.begin(), entries.end(), 0);
  EXPECT_NEAR(static_cast<double>(zeros) / 200000.0, 0.502, 0.005);
}

// Clipped are the delays that round below 0: with D = 0 and normal jitter
// of deviation 100, those of a term below -0.005 J, 49.8 % of them. Lost
// packets are never counted; without jitter nothing is clipped.
TEST(GenerateProfile, CountsTheDelaysClippedAtZero) {
  ProfileOptions options = withCount(200000, 4);
  options.jitter = 100;
  options.distribution = JitterDistribution::normal;
  GeneratorCounts counts;
  std::uint64_t zeros = 0;
  std::vector<std::int32_t> entries;
  ASSERT_TRUE(generateProfile(
      options,
      [&](std::int32_t e) {
        entries.push_back(e);
        zeros += e == 0 ? 1 : 0;
        return true;
      },
      &counts));
  EXPECT_EQ(entries, generate(options));
  EXPECT_NEAR(static_cast<double>(counts.clipped) / 200000.0, 0.498, 0.005);
  // Every clipped delay is a 0, and the zeros that are not clipped are the
  // few terms that round to 0 from either side (|term| < 0.005 J).
  EXPECT_LE(counts.clipped, zeros);
  EXPECT_NEAR(static_cast<double>(zeros - counts.clipped) / 200000.0, 0.004, 0.001);

  options.lossRate = 1;
  GeneratorCounts allLost;
  EXPECT_TRUE(generateProfile(
      options, [](std::int32_t) { return true; }, &allLost));
  EXPECT_EQ(allLost.clipped, 0u);

  ProfileOptions steady = withCount(1000, 4);
  steady.delay = 0.2;
  GeneratorCounts none;
  EXPECT_TRUE(generateProfile(
      steady, [](std::int32_t) { return true; }, &none));
  EXPECT_EQ(none.clipped, 0u);
}

// The two-state shortcut is the same model as its four-parameter form:
// given as such (p = P / (B (1 - P)), r = 1 / B, every packet lost in the
// bad state and none in the good one), it gives the same profile.
TEST(GenerateProfile, ShortcutIsTheFourParameterModel) {
  ProfileOptions options = withCount(20000, 8);
  options.lossRate = 0.1;
  options.burstLength = 2.5;
  options.delay = 90;
  options.jitter = 20;
  const std::vector<std::int32_t> shortcut = generate(options);
  options.lossRate = 0;
  options.burstLength.reset();
  options.gilbertElliott = gilbertElliottModel(0.1 / (2.5 * 0.9), 1 / 2.5, 1, 0);
  EXPECT_EQ(generate(options), shortcut);
}

struct GilbertElliottCase {
  const char* name;
  double p, r, lossBad, lossGood;
  std::uint64_t seed;
};

void PrintTo(const GilbertElliottCase& c, std::ostream* os) {
  *os << c.name;
}

class GilbertElliottStatistics : public testing::TestWithParam<GilbertElliottCase> {};

// Over a million packets the loss rate and the chance that a loss follows a
// loss come within a few thousandths of what the chain gives: with the
// bad state's share b = p / (p + r) and l the loss chances,
//   P(lost) = b l_bad + (1 - b) l_good,
//   P(lost, next lost) = sum over states s of pi_s l_s sum over s' T(s, s') l_s'.
TEST_P(GilbertElliottStatistics, LossRateAndLossAfterLoss) {
  const GilbertElliottCase& c = GetParam();
  const GilbertElliott model = gilbertElliottModel(c.p, c.r, c.lossBad, c.lossGood);
  ProfileOptions options = withCount(1000000, c.seed);
  options.gilbertElliott = model;
  const std::vector<std::int32_t> entries = generate(options);
  std::size_t lost = 0;
  std::size_t lostPairs = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    lost += entries[k] < 0 ? 1 : 0;
    lostPairs += k > 0 && entries[k] < 0 && entries[k - 1] < 0 ? 1 : 0;
  }
  const double bad = c.p / (c.p + c.r);
  const double good = 1 - bad;
  const double rate = bad * c.lossBad + good * c.lossGood;
  const double pairs = bad * c.lossBad * ((1 - c.r) * c.lossBad + c.r * c.lossGood) +
                       good * c.lossGood * (c.p * c.lossBad + (1 - c.p) * c.lossGood);
  const double n = static_cast<double>(entries.size());
  EXPECT_NEAR(static_cast<double>(lost) / n, rate, 0.004 + 0.02 * rate);
  EXPECT_NEAR(static_cast<double>(lostPairs) / static_cast<double>(lost), pairs / rate, 0.01);
  EXPECT_NEAR(longRunLossRate(model), rate, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    GenerateProfile, GilbertElliottStatistics,
    testing::Values(GilbertElliottCase{"badLosesAll", 0.02, 0.25, 1, 0, 301},
                    GilbertElliottCase{"badLosesSome", 0.05, 0.2, 0.7, 0, 302},
                    GilbertElliottCase{"goodLosesToo", 0.01, 0.3, 0.9, 0.01, 303},
                    GilbertElliottCase{"fastSwitching", 0.4, 0.6, 0.5, 0.05, 304},
                    GilbertElliottCase{"rareLongBadSpells", 0.001, 0.02, 0.6, 0.002, 305}),
    [](const testing::TestParamInfo<GilbertElliottCase>& info) {
      return std::string(info.param.name);
    });

TEST(GenerateProfile, EntriesForADuration) {
  struct Case {
    double seconds;
    std::uint32_t framesPerPacket;
    std::optional<std::uint32_t> entries;
  };
  const Case cases[] = {
      {1, 1, 50},
      {1, 2, 25},
      {0.58, 1, 29},  // 0.58 x 1000 / 20 is a hair below 29 in binary
      {4.35, 1, 217},
      {0.05, 2, 1},
      {0.02, 1, 1},
      {0.019, 1, std::nullopt},
      {0, 1, std::nullopt},
      {3600, 1, 180000},
      {42949672.94, 1, 2147483647},
      {42949672.96, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entriesForDuration(c.seconds, c.framesPerPacket), c.entries)
        << c.seconds << " s, F " << c.framesPerPacket;
  }
}

// Without jitter every entry is D plus what is left of the spikes; each step
// from one packet to the next either falls by the spacing (down to nothing)
// or, when a spike starts, rises by H on top of that.
TEST(GenerateProfile, SpikesStartAtTheirRateAndFallByTheSpacing) {
  for (std::uint32_t framesPerPacket : {1u, 2u}) {
    ProfileOptions options = withCount(200000, 21);
    options.delay = 100;
    options.spikeRate = 0.01;
    options.spikeHeight = 300;
    options.framesPerPacket = framesPerPacket;
    const std::int32_t spacing = 20 * static_cast<std::int32_t>(framesPerPacket);
    const std::vector<std::int32_t> entries = generate(options);
    std::int32_t previous = 0;
    std::size_t starts = 0;
    bool sawFullDecay = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::int32_t extra = entries[k] - 100;
      const std::int32_t fallen = std::max(0, previous - spacing);
      ASSERT_TRUE(extra == fallen || extra == fallen + 300)
          << "F " << framesPerPacket << " at " << k << ": " << previous << " then " << extra;
      starts += extra == fallen + 300 ? 1 : 0;
      sawFullDecay = sawFullDecay || (previous == spacing && extra == 0);
      previous = extra;
    }
    EXPECT_NEAR(static_cast<double>(starts) / 200000.0, 0.01, 0.001) << "F " << framesPerPacket;
    EXPECT_TRUE(sawFullDecay) << "F " << framesPerPacket;
  }
}

// With --no-reorder each delay is the one it would have been, raised just
// enough that its packet arrives no earlier than the latest earlier arrival.
TEST(GenerateProfile, NoReorderRaisesDelaysJustEnough) {
  for (std::uint32_t framesPerPacket : {1u, 2u}) {
    ProfileOptions options = withCount(200000, 31);
    options.delay = 100;
    options.jitter = 60;
    options.distribution = JitterDistribution::pareto;
    options.lossRate = 0.1;
    options.burstLength = 2;
    options.spikeRate = 0.005;
    options.spikeHeight = 400;
    options.framesPerPacket = framesPerPacket;
    const std::vector<std::int32_t> free = generate(options);
    options.noReorder = true;
    const std::vector<std::int32_t> ordered = generate(options);
    ASSERT_EQ(ordered.size(), free.size());
    const std::int64_t spacing = 20 * std::int64_t{framesPerPacket};
    std::int64_t latest = -1;
    std::size_t raised = 0;
    for (std::size_t k = 0; k < free.size(); ++k) {
      if (free[k] == -1) {
        ASSERT_EQ(ordered[k], -1) << "at " << k;
        continue;
      }
      const std::int64_t sent = static_cast<std::int64_t>(k) * spacing;
      const std::int64_t expected = std::max<std::int64_t>(free[k], latest - sent);
      ASSERT_EQ(ordered[k], expected) << "F " << framesPerPacket << " at " << k;
      ASSERT_GE(sent + ordered[k], latest) << "F " << framesPerPacket << " at " << k;
      raised += ordered[k] != free[k] ? 1 : 0;
      latest = sent + ordered[k];
    }
    // The jitter is large against the spacing: many packets needed raising.
    EXPECT_GT(raised, free.size() / 10) << "F " << framesPerPacket;
  }
}

}  // namespace
}  // namespace rtpsim

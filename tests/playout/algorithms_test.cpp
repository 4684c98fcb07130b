// The algorithms' names as the command line takes them, and their
// estimates on short sequences of delays worked out by hand.
#include "playout/algorithms.h"

#include <gtest/gtest.h>

#include <random>

namespace rtpsim::playout {
namespace {

TEST(Algorithms, ReadsTheNames) {
  struct Row {
    const char* text;
    const char* name;  // as printed; null: refused
  };
  const Row rows[] = {
      {"spike", "spike"},
      {"ewma", "ewma"},
      {"ewma-fast", "ewma-fast"},
      {"min", "min"},
      {"fixed:0", "fixed:0"},
      {"fixed:007", "fixed:7"},
      {"fixed:4294967295", "fixed:4294967295"},
      {"percentile", "percentile:99,1000"},
      {"percentile:95", "percentile:95,1000"},
      {"percentile:99.5,20", "percentile:99.5,20"},
      {"percentile:0,1", "percentile:0,1"},
      {"percentile:100,10000000", "percentile:100,10000000"},
      {"fixed", nullptr},
      {"fixed:", nullptr},
      {"fixed:-1", nullptr},
      {"fixed:4294967296", nullptr},
      {"fixed:1.5", nullptr},
      {"percentile:", nullptr},
      {"percentile:101", nullptr},
      {"percentile:99,0", nullptr},
      {"percentile:99,10000001", nullptr},
      {"percentile:99,", nullptr},
      {"percentile:99,1000,5", nullptr},
      {"ewma:1", nullptr},
      {"Spike", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    AlgorithmChoice choice;
    choice.spikeThreshold = 50;
    const bool read = parseAlgorithm(row.text, choice);
    EXPECT_EQ(read, row.name != nullptr) << row.text;
    if (read) {
      EXPECT_EQ(algorithmName(choice), row.name) << row.text;
    } else {
      EXPECT_EQ(choice.kind, AlgorithmKind::spike) << row.text;
    }
    EXPECT_EQ(choice.spikeThreshold, 50) << row.text;
  }
}

// The estimates after each arrival. ewma after 100, 120: d = 100 + 0.001998
// * 20 = 100.03996, v = 0.001998 * 19.96004, d + 4v = 100.19948063968.
// ewma-fast takes 0.75 while the delay rises: d = 105, v = 0.001998 * 15.
// spike: 120 is no spike (|20| <= 100): d = 102.5, v = 2.1875; 400 starts
// one (|280| > 104.375) and d follows it, d = 382.5; the variation of the
// slope (10, 17.5, 8.75, then 4.375) ends it at the seventh arrival, which
// leaves d and v as they are.
TEST(Algorithms, EstimatesAsWorkedOutByHand) {
  struct Row {
    const char* algorithm;
    std::vector<std::int32_t> delays;
    std::vector<double> estimates;
  };
  const Row rows[] = {
      {"ewma", {100, 120, 80}, {100, 100.19948063968, 100.31896143928}},
      {"ewma-fast", {100, 120, 80}, {100, 105.11988000000001, 105.26909127936}},
      {"spike",
       {100, 120, 400, 300, 300, 300, 300, 300},
       {100, 111.25, 398.90625, 305.60546875, 311.46728515625, 316.59637451171875,
        316.59637451171875, 322.1780776977539}},
      {"percentile:50,3", {30, 10, 20, 40, 50}, {30, 10, 20, 20, 40}},
      {"percentile:99,100", {5, 7, 6}, {5, 7, 7}},
  };
  for (const Row& row : rows) {
    AlgorithmChoice choice;
    ASSERT_TRUE(parseAlgorithm(row.algorithm, choice));
    Estimators estimator({choice});
    for (std::size_t k = 0; k < row.delays.size(); ++k) {
      estimator.arrive(row.delays[k]);
      EXPECT_NEAR(estimator.estimate(0), row.estimates[k], 1e-9) << row.algorithm << " " << k;
    }
  }
  AlgorithmChoice fixed;
  ASSERT_TRUE(parseAlgorithm("fixed:40", fixed));
  Estimators none({fixed});
  none.arrive(100);
  EXPECT_EQ(none.estimate(0), 0);
}

// Algorithms of every kind, some twice, estimate side by side exactly as
// each does alone, through decisions too.
TEST(Algorithms, EstimateSideBySideAsAlone) {
  std::vector<AlgorithmChoice> choices;
  for (const char* name : {"min", "ewma", "fixed:20", "spike", "ewma-fast", "percentile:95,50",
                           "min", "spike", "ewma", "percentile:50,7", "ewma-fast"}) {
    ASSERT_TRUE(parseAlgorithm(name, choices.emplace_back())) << name;
  }
  choices[7].spikeThreshold = 30;
  Estimators together(choices);
  std::vector<Estimators> alone;
  for (const AlgorithmChoice& choice : choices) {
    alone.emplace_back(std::vector{choice});
  }
  std::mt19937 random(7);
  std::vector<double> all(choices.size());
  for (int n = 0; n < 3000; ++n) {
    const auto delay = static_cast<std::int32_t>(random() % 500) - 20;
    together.arrive(delay);
    together.estimates(all);
    const bool decide = random() % 3 == 0;
    for (std::size_t k = 0; k < choices.size(); ++k) {
      alone[k].arrive(delay);
      ASSERT_EQ(together.estimate(k), alone[k].estimate(0)) << k << " at " << n;
      ASSERT_EQ(all[k], alone[k].estimate(0)) << k << " at " << n;
      if (decide) {
        alone[k].decided();
      }
    }
    if (decide) {
      together.decided();
    }
  }
}

// min: the smallest delay since the arrival that made the last decisions,
// that one excluded; ewma's variation comes on top.
TEST(Algorithms, MinRestartsAfterDecisions) {
  AlgorithmChoice choice;
  ASSERT_TRUE(parseAlgorithm("min", choice));
  Estimators min({choice});
  min.arrive(20);
  EXPECT_EQ(min.estimate(0), 20);
  min.arrive(60);
  EXPECT_NEAR(min.estimate(0), 20 + 4 * 0.0797603198400022, 1e-12);
  min.decided();
  min.arrive(60);
  min.arrive(40);
  min.arrive(50);
  EXPECT_GT(min.estimate(0), 40);
  EXPECT_LT(min.estimate(0), 42);  // 4v is about 1.03 by now
}

// The spike thresholds are options: a lower one sees a spike in a jump of
// 60, which the default takes as ordinary jitter.
TEST(Algorithms, TakesTheSpikeThresholds) {
  for (double threshold : {100.0, 50.0}) {
    AlgorithmChoice choice;
    choice.spikeThreshold = threshold;
    Estimators spike({choice});
    spike.arrive(100);
    spike.arrive(160);
    // In a spike d follows the delay; otherwise it moves an eighth of the way.
    EXPECT_NEAR(spike.estimate(0), threshold == 50 ? 160 : 107.5 + 4 * 6.5625, 1e-9) << threshold;
  }
}

}  // namespace
}  // namespace rtpsim::playout

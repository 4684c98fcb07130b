#include "capture/clock_drift.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rtpsim {
namespace {

// Points every 20 ms over `seconds`, the floor rising `ppm` with queueing
// `queue(k)` above it.
template <typename Queue>
DriftEstimate estimate(double seconds, double ppm, Queue queue) {
  LowerHull halves[2];
  const auto n = static_cast<std::size_t>(seconds * 50);
  for (std::size_t k = 0; k < n; ++k) {
    const double x = static_cast<double>(k) * 0.02;
    addHullPoint(halves[2 * k < n ? 0 : 1], DelayPoint{x, x * ppm / 1000 + queue(k)});
  }
  return estimateDrift(halves[0], halves[1]);
}

TEST(ClockDrift, EstimateAndSignificance) {
  const auto pattern = [](std::size_t k) { return static_cast<double>(k * 7 % 13); };
  const DriftEstimate steady = estimate(600, 100, pattern);
  EXPECT_NEAR(steady.ppm, 100, 1e-6);
  ASSERT_TRUE(steady.uncertaintyPpm);
  EXPECT_NEAR(*steady.uncertaintyPpm, 0, 1e-6);
  EXPECT_TRUE(driftIsSignificant(steady, 600));
  // 100 ppm over 5 s moves the delays by half a ms: not worth removing.
  EXPECT_FALSE(driftIsSignificant(steady, 5));

  // The floor dips once in the second half: the halves disagree.
  const DriftEstimate dip = estimate(30, 0, [](std::size_t k) { return k == 1200 ? -2.0 : 1.0; });
  ASSERT_TRUE(dip.uncertaintyPpm);
  EXPECT_GE(*dip.uncertaintyPpm, std::fabs(dip.ppm) / 2);
  EXPECT_FALSE(driftIsSignificant(dip, 30));

  // One point a half: no uncertainty to tell, so never significant.
  LowerHull first, second;
  addHullPoint(first, {0, 0});
  addHullPoint(second, {1, 1});
  const DriftEstimate two = estimateDrift(first, second);
  EXPECT_DOUBLE_EQ(two.ppm, 1000);
  EXPECT_FALSE(two.uncertaintyPpm);
  EXPECT_FALSE(driftIsSignificant(two, 1));
}

// Points out of order of x are taken in at the end.
TEST(ClockDrift, PointsOutOfOrder) {
  LowerHull hull;
  for (DelayPoint p : {DelayPoint{0, 5}, DelayPoint{4, 9}, DelayPoint{2, 1}, DelayPoint{1, 8}}) {
    addHullPoint(hull, p);
  }
  // Hull (0,5) (2,1) (4,9); mean x 1.75: the edge from (0,5) to (2,1).
  EXPECT_DOUBLE_EQ(*lowerBoundSlope(hull), -2);
}

}  // namespace
}  // namespace rtpsim

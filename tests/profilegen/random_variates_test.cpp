/*
 * Checks random variates by statistics: a distribution test draws one long sample from a fixed
 * seed, then compares its mean and its empirical distribution function with the exact values.
 * Fixed seeds make the outcome repeatable, so the tolerances need to fit just these samples.
 * Stream creation is tested apart, by comparing the first outputs of differently seeded engines.
 */
#include "profilegen/random_variates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace rtpsim {
namespace {

constexpr int kDraws = 200000;

// The variate function takes the engine by reference and advances it, so one engine supplies the
// whole sample.
std::vector<double> draw(std::uint64_t seed, const std::function<double(std::mt19937_64&)>& f) {
  std::mt19937_64 engine = makeRandomStream(seed, 0);
  std::vector<double> values(kDraws);
  for (double& v : values) {
    v = f(engine);
  }
  return values;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) {
    sum += v;
  }
  return sum / static_cast<double>(values.size());
}

// The share of `values` at or below x.
double empiricalCdf(const std::vector<double>& values, double x) {
  const auto n = std::count_if(values.begin(), values.end(), [x](double v) { return v <= x; });
  return static_cast<double>(n) / static_cast<double>(values.size());
}

// With 200,000 draws the empirical distribution function lies within about
// 0.0011 (one standard deviation, at the median) of the true one.
constexpr double kCdfTolerance = 0.005;

TEST(RandomVariates, StreamsDependOnSeedAndStreamNumber) {
  std::mt19937_64 a = makeRandomStream(1, 0);
  std::mt19937_64 b = makeRandomStream(1, 0);
  std::mt19937_64 otherSeed = makeRandomStream(2, 0);
  std::mt19937_64 otherStream = makeRandomStream(1, 1);
  // The upper half of the seed counts too.
  std::mt19937_64 highSeed = makeRandomStream(1 + (std::uint64_t{1} << 32), 0);
  // Kept in a variable because a second call to a() would advance the engine and return its next
  // output.
  const auto first = a();
  EXPECT_EQ(first, b());
  EXPECT_NE(first, otherSeed());
  EXPECT_NE(first, otherStream());
  EXPECT_NE(first, highSeed());
}

TEST(RandomVariates, UniformFillsTheHalfOpenUnitInterval) {
  const std::vector<double> u = draw(11, uniform01);
  EXPECT_GE(*std::min_element(u.begin(), u.end()), 0);
  EXPECT_LT(*std::max_element(u.begin(), u.end()), 1);
  // The standard error of this mean is 0.289 / sqrt(200000), about 0.00065, so 0.003 leaves more
  // than four of them.
  EXPECT_NEAR(mean(u), 0.5, 0.003);
  for (double x : {0.01, 0.25, 0.5, 0.75, 0.99}) {
    EXPECT_NEAR(empiricalCdf(u, x), x, kCdfTolerance) << "at " << x;
  }
}

TEST(RandomVariates, NormalHasTheStandardNormalDistribution) {
  const std::vector<double> z = draw(12, standardNormal);
  EXPECT_NEAR(mean(z), 0, 0.01);
  for (double x : {-3.0, -2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 3.0}) {
    // The exact distribution function written with erfc: x = 0 gives 0.5 x erfc(0) = 0.5.
    const double phi = 0.5 * std::erfc(-x / std::sqrt(2.0));
    EXPECT_NEAR(empiricalCdf(z, x), phi, kCdfTolerance) << "at " << x;
  }
}

TEST(RandomVariates, ParetoHasShapeThreeAndScaleOne) {
  const std::vector<double> x = draw(13, pareto3);
  EXPECT_GE(*std::min_element(x.begin(), x.end()), 1);
  EXPECT_NEAR(mean(x), 1.5, 0.01);
  // The tail reaches far: of 200,000 draws the largest is near 60.
  EXPECT_GT(*std::max_element(x.begin(), x.end()), 20);
  for (double at : {1.05, 1.2, 1.5, 2.0, 3.0, 5.0, 10.0}) {
    // Shape 3 and scale 1 put 1 - 1/x^3 of the draws at or below x: 0.875 at x = 2.
    EXPECT_NEAR(empiricalCdf(x, at), 1 - 1 / (at * at * at), kCdfTolerance) << "at " << at;
  }
}

}  // namespace
}  // namespace rtpsim

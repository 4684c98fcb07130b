/*
 * Checks how a two-state loss model is read from text and how its figures are worked out.
 * parseGilbertElliott fills the model passed to it and returns an empty string, or returns a
 * reason and leaves the model's p alone. burstLossModel and gilbertElliottModel build a model from
 * numbers, and longRunLossRate turns either into the share of packets lost.
 */
#include "profilegen/gilbert_elliott.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rtpsim {
namespace {

TEST(GilbertElliott, ReadsFourChances) {
  struct Case {
    const char* text;
    double p, r, lossBad, lossGood;
  };
  const Case cases[] = {
      {"0.01,0.3,0.7,0.001", 0.01, 0.3, 0.7, 0.001},
      {"1%,30%,70%,0.1%", 0.01, 0.3, 0.7, 0.001},
      {"0,1,100%,0", 0, 1, 1, 0},
      {"1e-2,0.3,1,0", 0.01, 0.3, 1, 0},
      {"-0,0,0,0", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    GilbertElliott model;
    EXPECT_EQ(parseGilbertElliott(c.text, model), "") << c.text;
    EXPECT_DOUBLE_EQ(model.p, c.p) << c.text;
    EXPECT_DOUBLE_EQ(model.r, c.r) << c.text;
    EXPECT_DOUBLE_EQ(model.lossBad, c.lossBad) << c.text;
    EXPECT_DOUBLE_EQ(model.lossGood, c.lossGood) << c.text;
    // "-0" must come out as plain 0. EXPECT_DOUBLE_EQ cannot tell the two apart, so the sign bit
    // is checked.
    EXPECT_FALSE(std::signbit(model.p)) << c.text;
  }
}

TEST(GilbertElliott, RefusesWhatIsNotFourChances) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // An empty text counts as one bad value, not as none, and a trailing comma opens a fifth value.
  const Case cases[] = {
      {"0.1,0.2,0.3", "expected four values p,r,1-h,1-k, found 3"},
      {"0.1", "expected four values p,r,1-h,1-k, found 1"},
      {"0.1,0.2,0.3,0.4,0.5", "more than four values"},
      {"", "value 1 is not a number from 0 to 1 or 0% to 100%"},
      {"0.1,,0.3,0.4", "value 2 is not a number from 0 to 1 or 0% to 100%"},
      {"0.1,0.2,1.5,0", "value 3 is not a number from 0 to 1 or 0% to 100%"},
      {"0.1,0.2,0.3,101%", "value 4 is not a number from 0 to 1 or 0% to 100%"},
      {"-0.1,0.2,0.3,0.4", "value 1 is not a number from 0 to 1 or 0% to 100%"},
      {"0.1,%,0.3,0.4", "value 2 is not a number from 0 to 1 or 0% to 100%"},
      {"0.1,0.2,0.3,0.4%%", "value 4 is not a number from 0 to 1 or 0% to 100%"},
      {"0.1, 0.2,0.3,0.4", "value 2 is not a number from 0 to 1 or 0% to 100%"},
      {"nan,0.2,0.3,0.4", "value 1 is not a number from 0 to 1 or 0% to 100%"},
      {"0.1,0.2,0.3,0.4,", "more than four values"},
  };
  for (const Case& c : cases) {
    GilbertElliott model;
    // A mark that no row's text contains, so any write to p before the refusal shows.
    model.p = 0.5;
    EXPECT_EQ(parseGilbertElliott(c.text, model), c.reason) << c.text;
    EXPECT_EQ(model.p, 0.5) << c.text << ": changed on failure";
  }
}

// The shortcut is the model with a bad state that loses everything and a
// good state that loses nothing, started where the loss rate says.
TEST(GilbertElliott, ShortcutAndLongRunRate) {
  // p = 0.05 / 2.85, about 0.0175, and r = 1/3 give a bad share p / (p + r) of 0.05, and bad
  // spells of 1 / r = 3 packets on average.
  const GilbertElliott shortcut = burstLossModel(0.05, 3);
  EXPECT_DOUBLE_EQ(shortcut.p, 0.05 / (3 * 0.95));
  EXPECT_DOUBLE_EQ(shortcut.r, 1.0 / 3);
  EXPECT_EQ(shortcut.lossBad, 1);
  EXPECT_EQ(shortcut.lossGood, 0);
  EXPECT_EQ(shortcut.startBad, 0.05);
  EXPECT_NEAR(longRunLossRate(shortcut), 0.05, 1e-15);

  // Bad a quarter of the time: 0.25 x 0.8 + 0.75 x 0.02.
  const GilbertElliott four = gilbertElliottModel(0.1, 0.3, 0.8, 0.02);
  // 0.1 / (0.1 + 0.3) = 0.25.
  EXPECT_DOUBLE_EQ(four.startBad, 0.25);
  EXPECT_DOUBLE_EQ(longRunLossRate(four), 0.215);
  // A chain that never moves stays in the good state.
  EXPECT_EQ(gilbertElliottModel(0, 0, 1, 0.3).startBad, 0);
  // With p and r both 0 the share p / (p + r) would be 0 / 0; staying in the good state leaves its
  // loss chance, 0.3.
  EXPECT_DOUBLE_EQ(longRunLossRate(gilbertElliottModel(0, 0, 1, 0.3)), 0.3);
}

}  // namespace
}  // namespace rtpsim

/*
 * Holds the timing functions to the real monotonic clock and to fixed numbers. The sleep and the
 * pollable timer get only a lower bound, since a thread may be woken late but neither may end
 * early; the conversions take all their inputs as arguments and are compared exactly.
 */
#include "live/pacing.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace rtpsim {
namespace {

TEST(Pacing, SleepUntilReturnsNotEarlierThanTheDeadline) {
  tightenTimerSlack();
  const std::int64_t start = monotonicNowNs();
  for (int i = 1; i <= 20; ++i) {
    const std::int64_t deadline = start + i * 500000;  // every 0.5 ms, 10 ms in all
    ASSERT_TRUE(sleepUntil(deadline));
    EXPECT_GE(monotonicNowNs(), deadline) << i;
  }
  // A deadline passed returns at once.
  EXPECT_TRUE(sleepUntil(start));
}

TEST(Pacing, DeadlineTimerFiresNotEarlier) {
  DeadlineTimer timer;
  ASSERT_TRUE(openDeadlineTimer(timer));
  const std::int64_t deadline = monotonicNowNs() + 2000000;
  setDeadline(timer, true, deadline);
  pollfd p{timer.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  EXPECT_GE(monotonicNowNs(), deadline);

  // Passed deadlines, 0 among them, fire at once; disarming stops it.
  for (const std::int64_t past : {std::int64_t{0}, deadline}) {
    setDeadline(timer, true, past);
    ASSERT_EQ(::poll(&p, 1, 1000), 1) << past;
  }
  // The last firing was not read from the descriptor, so disarming must also clear its readable
  // state for this poll to time out.
  setDeadline(timer, false, 0);
  EXPECT_EQ(::poll(&p, 1, 20), 0);
}

TEST(Pacing, ScaledDurations) {
  struct Case {
    std::uint64_t ms;
    double speed;
    std::int64_t ns;
  };
  // Rounded to the nearest nanosecond: 2 ms at speed 3 is 666,666.67, given as 666,667. The last
  // case, about 4.3e24 ns, does not fit 64 bits and is capped at 2^62.
  const Case cases[] = {
      {0, 1, 0},
      {20, 1, 20000000},
      {20, 2, 10000000},
      {20, 0.5, 40000000},
      {1, 3, 333333},
      {2, 3, 666667},
      {4294967295u, 1, 4294967295000000},
      {4294967295u, 1e-9, std::int64_t{1} << 62},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaledDurationNs(c.ms, c.speed), c.ns) << c.ms << " at " << c.speed;
  }
}

TEST(Pacing, KernelTimesMoveOntoTheMonotonicClockByTheirAge) {
  // The stamp is 1500 - 1000 = 500 ns old, so it lands 500 ns before 50000.
  EXPECT_EQ(monotonicFromRealtime(1000, 50000, 1500), 49500);
  EXPECT_EQ(monotonicFromRealtime(1500, 50000, 1500), 50000);
  EXPECT_EQ(monotonicFromRealtime(2000, 50000, 1500), 50000);  // a stamp ahead of the clock
}

}  // namespace
}  // namespace rtpsim

// Time for sending on schedule: absolute deadlines on the monotonic clock,
// so that the error of one wait never carries into the next, and the
// conversion of the kernel's receive times onto that clock.
#pragma once

#include <cstdint>
#include <string>

namespace rtpsim {

inline constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// The monotonic clock and the real-time clock, in nanoseconds.
std::int64_t monotonicNowNs();
std::int64_t realtimeNowNs();

// Asks the kernel to wake this thread as close to its deadlines as it can,
// instead of grouping wake-ups within its default slack of 50 µs.
void tightenTimerSlack();

// Sleeps until the monotonic clock reaches `deadlineNs`. Returns true once
// it has, false when a signal handler ran first (the caller looks at what
// the handler set and calls again to go on waiting).
bool sleepUntil(std::int64_t deadlineNs);

// A receive time that the kernel took on the real-time clock, moved onto
// the monotonic clock by its age at `monotonicNow` / `realtimeNow` (read
// together just after the datagram was taken). A step of the real-time
// clock between the two readings is the only one that can disturb it.
std::int64_t monotonicFromRealtime(std::int64_t stampRealtimeNs, std::int64_t monotonicNow,
                                   std::int64_t realtimeNow);

// `milliseconds` of stream time at `speed` (stream time per real time, > 0)
// as nanoseconds of real time, rounded to the nearest and capped far beyond
// any run's length.
std::int64_t scaledDurationNs(std::uint64_t milliseconds, double speed);

// Nanoseconds as milliseconds with three decimals: "0.081".
std::string formatMilliseconds(std::int64_t ns);

// A timer on the monotonic clock whose descriptor becomes readable at an
// absolute deadline, for waiting on a deadline and a socket at once.
struct DeadlineTimer {
  int fd = -1;

  DeadlineTimer() = default;
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;
  ~DeadlineTimer();
};

// Creates the timer. Returns false with errno set on failure.
bool openDeadlineTimer(DeadlineTimer& timer);

// Arms the timer for `deadlineNs` (a deadline already passed fires at once),
// or disarms it when `armed` is false.
void setDeadline(const DeadlineTimer& timer, bool armed, std::int64_t deadlineNs);

}  // namespace rtpsim

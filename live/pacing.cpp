#include "live/pacing.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace rtpsim {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// About 146 years: later than any deadline a run can reach, and far from
// overflowing when added to a clock reading.
constexpr std::int64_t kLongestDurationNs = std::int64_t{1} << 62;

std::int64_t nowNs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

timespec toTimespec(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / kNanosecondsPerSecond);
  t.tv_nsec = static_cast<long>(ns % kNanosecondsPerSecond);
  return t;
}

}  // namespace

std::int64_t monotonicNowNs() {
  return nowNs(CLOCK_MONOTONIC);
}

std::int64_t realtimeNowNs() {
  return nowNs(CLOCK_REALTIME);
}

void tightenTimerSlack() {
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

bool sleepUntil(std::int64_t deadlineNs) {
  const timespec deadline = toTimespec(deadlineNs < 0 ? 0 : deadlineNs);
  return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != EINTR;
}

std::int64_t monotonicFromRealtime(std::int64_t stampRealtimeNs, std::int64_t monotonicNow,
                                   std::int64_t realtimeNow) {
  // A stamp "from the future" can only come from a clock step; its age is
  // then taken as none.
  const std::int64_t age = realtimeNow > stampRealtimeNs ? realtimeNow - stampRealtimeNs : 0;
  return monotonicNow - age;
}

std::int64_t monotonicReceiveTime(std::int64_t stampRealtimeNs, ClockReading realtimeNow,
                                  ClockReading monotonicNow) {
  const std::int64_t realtime = realtimeNow();
  return monotonicFromRealtime(stampRealtimeNs, monotonicNow(), realtime);
}

std::int64_t scaledDurationNs(std::uint64_t milliseconds, double speed) {
  const long double ns = static_cast<long double>(milliseconds) *
                         static_cast<long double>(kNanosecondsPerMillisecond) /
                         static_cast<long double>(speed);
  if (!(ns < static_cast<long double>(kLongestDurationNs))) {
    return kLongestDurationNs;
  }
  return static_cast<std::int64_t>(std::llround(ns));
}

std::string formatMilliseconds(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e6);
  return text;
}

DeadlineTimer::~DeadlineTimer() {
  if (fd >= 0) {
    ::close(fd);
  }
}

bool openDeadlineTimer(DeadlineTimer& timer) {
  timer.fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  return timer.fd >= 0;
}

void setDeadline(const DeadlineTimer& timer, bool armed, std::int64_t deadlineNs) {
  itimerspec setting{};
  if (armed) {
    // A zero value would disarm the timer instead of firing it.
    setting.it_value = toTimespec(deadlineNs > 0 ? deadlineNs : 1);
  }
  ::timerfd_settime(timer.fd, TFD_TIMER_ABSTIME, &setting, nullptr);
}

bool waitForDeadline(const DeadlineTimer& timer, std::int64_t deadlineNs,
                     const sigset_t& waitMask) {
  setDeadline(timer, true, deadlineNs);
  pollfd p{timer.fd, POLLIN, 0};
  if (::ppoll(&p, 1, nullptr, &waitMask) < 0) {
    // Any other failure is of the arguments, which a second call would
    // repeat; the deadline is then taken as reached.
    return errno != EINTR;
  }
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t got = ::read(timer.fd, &expirations, sizeof expirations);
  return true;
}

}  // namespace rtpsim

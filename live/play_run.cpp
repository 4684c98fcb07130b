#include "live/play_run.h"

#include <cstring>

#include "live/pacing.h"

namespace rtpsim {

namespace {

// The progress line is redrawn this often at the most.
constexpr std::int64_t kProgressIntervalNs = 250000000;

void showProgress(PlayProgress& progress, std::int64_t now, std::int64_t start, std::int64_t total,
                  std::uint64_t sent) {
  if (progress.terminal == nullptr || now < progress.nextNs) {
    return;
  }
  progress.nextNs = now + kProgressIntervalNs;
  // Carriage return, the line, then erase what a longer line left.
  std::fprintf(progress.terminal, "\rrtpsim-play: %.1f of %.1f s, %llu sent\033[K",
               static_cast<double>(now - start) / 1e9, static_cast<double>(total) / 1e9,
               static_cast<unsigned long long>(sent));
  std::fflush(progress.terminal);
}

void clearProgress(const PlayProgress& progress) {
  if (progress.terminal != nullptr) {
    std::fputs("\r\033[K", progress.terminal);
    std::fflush(progress.terminal);
  }
}

}  // namespace

bool playSchedule(const PlaySchedule& schedule, const UdpSocket& socket, const SocketAddress& to,
                  double speed, const volatile std::sig_atomic_t& stop, PlayProgress& progress,
                  PlayCounts& counts, std::string& message) {
  std::uint32_t last = 0;
  for (const PlayDatagram& d : schedule.datagrams) {
    last = d.rcvTime > last ? d.rcvTime : last;
  }
  const std::int64_t total = scaledDurationNs(last, speed);
  const std::int64_t start = monotonicNowNs();
  for (const PlayDatagram& datagram : schedule.datagrams) {
    const std::int64_t due = start + scaledDurationNs(datagram.rcvTime, speed);
    // Sleeping resumes toward the same absolute deadline after a signal
    // that does not stop the run.
    while (stop == 0 && !sleepUntil(due)) {
    }
    if (stop != 0) {
      break;
    }
    const std::int64_t lateness = monotonicNowNs() - due;
    int error = 0;
    if (!sendDatagram(socket, datagramBytes(schedule, datagram), to, error)) {
      clearProgress(progress);
      message = "cannot send: " + formatAddress(to) + ": " + std::strerror(error);
      return false;
    }
    ++counts.sent;
    counts.late += lateness >= kLateNs ? 1 : 0;
    counts.largestLatenessNs = lateness > counts.largestLatenessNs ? lateness : counts.largestLatenessNs;
    showProgress(progress, monotonicNowNs(), start, total, counts.sent);
  }
  clearProgress(progress);
  return true;
}

std::string playSummary(const PlayCounts& counts, std::size_t total) {
  return "sent " + std::to_string(counts.sent) + " of " + std::to_string(total) +
         " datagrams, " + std::to_string(counts.late) + " late, largest lateness " +
         formatMilliseconds(counts.largestLatenessNs) + " ms";
}

}  // namespace rtpsim

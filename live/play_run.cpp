/*
 * Plays a packet file as UDP datagrams. The settings parsed for playMain go to playFile, which
 * prepares the source, the socket and the destination and then runs the loop of playSource. Each
 * turn of that loop reads ahead and either sends what is due as one batch or waits in ppoll for
 * the next deadline and for more of the file. Deadlines are all counted from one reading of the
 * monotonic clock, so a delay does not shift later ones. A stop signal ends the loop as a success
 * and reaches the exit status through stoppedBy.
 */
#include "live/play_run.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "base/program.h"
#include "live/pacing.h"
#include "live/play_command_line.h"
#include "live/sdp.h"
#include "live/stop_signals.h"

namespace rtpsim {

namespace {

constexpr char kProgram[] = "rtpsim-play";

// Everything before the first datagram: the packet file opened (and a
// regular one checked), the destination resolved, the socket bound, the
// description written.
bool preparePlay(const PlaySettings& settings, PlaySource& source, UdpSocket& socket,
                 SocketAddress& to, std::string& message) {
  // Comes before anything is opened or written, since a description written over the packet file
  // would destroy the input.
  if (!settings.sdpFile.empty() &&
      !checkNotInput(settings.packetFile, "packet file", settings.sdpFile, "session description",
                     message)) {
    return false;
  }
  if (!openPlaySource(settings.packetFile, settings.rtp, source, message)) {
    return false;
  }
  std::string reason;
  if (!parseSocketAddress(settings.destination, false, to, reason)) {
    message = fileFault("cannot resolve address", settings.destination, reason);
    return false;
  }
  if (!openUdpSocket(addressFamily(to), socket, message)) {
    return false;
  }
  if (!settings.source.empty()) {
    // Within this block, source is the address to bind and hides the PlaySource parameter.
    SocketAddress source;
    if (!parseSocketAddress(settings.source, true, source, reason)) {
      message = fileFault("cannot resolve address", settings.source, reason);
      return false;
    }
    // The kernel would only say that the family is not supported.
    if (addressFamily(source) != addressFamily(to)) {
      message = fileFault("cannot bind", formatAddress(source),
                          "the bind address and the destination " + formatAddress(to) +
                              " are of different address families");
      return false;
    }
    if (!bindUdpSocket(socket, source, message)) {
      return false;
    }
  }
  // Written last, so that a packet file, address or socket that fails leaves the description file
  // untouched.
  return settings.sdpFile.empty() ||
         writeOutputFile(settings.sdpFile, "session description",
                         sdpText(to, settings.rtp.payloadType, settings.rtp.timestampScale),
                         message);
}

bool playFile(const PlaySettings& settings, int& stoppedBy, std::string& message) {
  PlaySource source;
  UdpSocket socket;
  SocketAddress to;
  if (!preparePlay(settings, source, socket, to, message)) {
    return false;
  }
  const sigset_t waitMask = catchStopSignals();
  tightenTimerSlack();
  ProgressLine progress = progressOnTerminal();
  PlayCounts counts;
  const bool sent = playSource(source, socket, to, settings.speed, stopSignal, waitMask, progress,
                               counts, message);
  // A run stopped by a signal also returns true and gets its summary, which may then count fewer
  // datagrams sent than the source has.
  if (sent) {
    printError(kProgram, playSummary(counts, source.packets));
  }
  stoppedBy = stopSignal;
  return sent;
}

}  // namespace

bool playSource(PlaySource& source, const UdpSocket& socket, const SocketAddress& to, double speed,
                const volatile std::sig_atomic_t& stop, const sigset_t& waitMask,
                ProgressLine& progress, PlayCounts& counts, std::string& message) {
  DeadlineTimer timer;
  if (!openDeadlineTimer(timer)) {
    message = std::string("cannot create a timer: ") + std::strerror(errno);
    return false;
  }
  // -1 stands for a length not known beforehand. Otherwise a last rcvTime of 2000 at speed 4 gives
  // 500 ms, in nanoseconds.
  const std::int64_t total = source.known ? scaledDurationNs(source.lastRcvTime, speed) : -1;
  const std::int64_t start = monotonicNowNs();
  // The index counts from the first datagram not yet sent, not from the start of the file. An
  // rcvTime of 100 at speed 2 is due at start + 50000000 ns.
  const auto dueAt = [&](std::size_t i) {
    return start + scaledDurationNs(aheadDatagram(source, i).rcvTime, speed);
  };
  std::span<const std::uint8_t> batch[kDatagramBatch];
  // These two mirror the timer's setting, so that it is set again only when the deadline changes.
  bool armed = false;
  std::int64_t armedAt = 0;
  while (stop == 0) {
    if (!readAhead(source, message)) {
      clearProgress(progress);
      return false;
    }
    if (source.count == 0 && source.ended) {
      break;
    }
    // The datagrams due by now, in file order, go at once.
    const std::int64_t now = monotonicNowNs();
    std::size_t n = 0;
    // Stops at the first datagram not yet due, even if a later one were. What exceeds
    // kDatagramBatch goes out in the next turn, which comes without a wait.
    while (n < source.count && n < kDatagramBatch && dueAt(n) <= now) {
      settleMarker(source, aheadDatagram(source, n));
      batch[n] = aheadDatagram(source, n).bytes;
      ++n;
    }
    if (n != 0) {
      // One reading before the send serves the whole batch, so the time spent sending is not
      // counted as lateness. It is no earlier than now, so lateness is never negative: a datagram
      // due 1.2 ms before it counts as late, one due 0.9 ms before it does not.
      const std::int64_t sendNs = monotonicNowNs();
      std::size_t sent = 0;
      int error = 0;
      if (!sendDatagrams(socket, std::span(batch, n), to, sent, error)) {
        clearProgress(progress);
        message = "cannot send: " + formatAddress(to) + ": " + std::strerror(error);
        return false;
      }
      for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t lateness = sendNs - dueAt(i);
        ++counts.sent;
        counts.late += lateness >= kLateNs ? 1 : 0;
        counts.largestLatenessNs = std::max(counts.largestLatenessNs, lateness);
      }
      // Has to follow the send and the lateness loop, since batch and dueAt both refer to the
      // datagrams given up here.
      dropSent(source, n);
      if (progressDue(progress, sendNs)) {
        showProgress(progress, playProgressText(sendNs - start, total, counts.sent));
      }
      // Sending took time, so more may be due already: the stop flag, the file and the clock are
      // looked at again before any wait.
      continue;
    }
    // Wait for the next datagram's time, and for more of the file while the
    // window has room for it. Waiting resumes toward the same absolute
    // deadline after a signal that does not stop the run.
    const bool timed = source.count != 0;
    const std::int64_t deadline = timed ? dueAt(0) : 0;
    if (timed != armed || (timed && deadline != armedAt)) {
      setDeadline(timer, timed, deadline);
      armed = timed;
      armedAt = deadline;
    }
    // ppoll skips an entry with a negative descriptor and leaves its revents zero, so with nothing
    // to send the timer plays no part in the wait.
    pollfd fds[2] = {{timed ? timer.fd : -1, POLLIN, 0}, {descriptorToRead(source), POLLIN, 0}};
    if (::ppoll(fds, 2, nullptr, &waitMask) < 0 && errno != EINTR) {
      clearProgress(progress);
      message = std::string("cannot wait: ") + std::strerror(errno);
      return false;
    }
    // A timer descriptor stays readable until its count is read, and ppoll would return at once.
    // The timer fires once per setting, hence armed is cleared too. After EINTR revents is zero
    // and this is passed over.
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t got = ::read(timer.fd, &expirations, sizeof expirations);
      armed = false;
    }
  }
  clearProgress(progress);
  return true;
}

int playMain(int argc, const char* const* argv) {
  int stoppedBy = 0;
  // The callback's bool tells only success or failure, so the signal number comes out through the
  // captured stoppedBy. SIGINT, number 2, turns status 0 into 130; a failed run keeps its own
  // status.
  const int status = runCommandLine<PlaySettings>(
      kProgram, argc, argv, parsePlayCommandLine,
      [&stoppedBy](const PlaySettings& settings, std::string& message) {
        return playFile(settings, stoppedBy, message);
      });
  // As a shell reports a program a signal ended, after the summary.
  return status == 0 && stoppedBy != 0 ? 128 + stoppedBy : status;
}

std::string playSummary(const PlayCounts& counts, std::uint64_t total) {
  return "sent " + std::to_string(counts.sent) + " of " + std::to_string(total) + " datagrams, " +
         std::to_string(counts.late) + " late, largest lateness " +
         formatMilliseconds(counts.largestLatenessNs) + " ms";
}

}  // namespace rtpsim

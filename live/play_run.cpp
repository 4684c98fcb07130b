#include "live/play_run.h"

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

constexpr char kProgram[] = "rtpsim-play";

// Everything before the first datagram: the packet file read and checked,
// the destination resolved, the socket bound, the description written.
bool preparePlay(const PlaySettings& settings, PlaySchedule& schedule, UdpSocket& socket,
                 SocketAddress& to, std::string& message) {
  if (!settings.sdpFile.empty() &&
      !checkNotInput(settings.packetFile, "packet file", settings.sdpFile, "session description",
                     message)) {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!readPacketFile(settings.packetFile, bytes, message) ||
      !planPlay(std::move(bytes), settings.rtp, settings.packetFile, schedule, message)) {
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
  return settings.sdpFile.empty() ||
         writeOutputFile(settings.sdpFile, "session description",
                         sdpText(to, settings.rtp.payloadType, settings.rtp.timestampScale),
                         message);
}

bool playFile(const PlaySettings& settings, int& stoppedBy, std::string& message) {
  PlaySchedule schedule;
  UdpSocket socket;
  SocketAddress to;
  if (!preparePlay(settings, schedule, socket, to, message)) {
    return false;
  }
  const sigset_t waitMask = catchStopSignals();
  tightenTimerSlack();
  PlayProgress progress;
  progress.terminal = ::isatty(STDERR_FILENO) == 1 ? stderr : nullptr;
  PlayCounts counts;
  const bool sent = playSchedule(schedule, socket, to, settings.speed, stopSignal, waitMask,
                                 progress, counts, message);
  if (sent) {
    printError(kProgram, playSummary(counts, schedule.packets.size()));
  }
  stoppedBy = stopSignal;
  return sent;
}

}  // namespace

bool playSchedule(const PlaySchedule& schedule, const UdpSocket& socket, const SocketAddress& to,
                  double speed, const volatile std::sig_atomic_t& stop, const sigset_t& waitMask,
                  PlayProgress& progress, PlayCounts& counts, std::string& message) {
  DeadlineTimer timer;
  if (!openDeadlineTimer(timer)) {
    message = std::string("cannot create a timer: ") + std::strerror(errno);
    return false;
  }
  std::uint32_t last = 0;
  for (const RtpPacketPlan& p : schedule.packets) {
    last = p.rcvTime > last ? p.rcvTime : last;
  }
  const std::int64_t total = scaledDurationNs(last, speed);
  std::vector<std::uint8_t> datagram;
  const std::int64_t start = monotonicNowNs();
  for (std::size_t k = 0; k < schedule.packets.size(); ++k) {
    // Built ahead of its time, so that building costs no lateness.
    buildDatagram(schedule, k, datagram);
    const std::int64_t due = start + scaledDurationNs(schedule.packets[k].rcvTime, speed);
    // Waiting resumes toward the same absolute deadline after a signal
    // that does not stop the run.
    while (stop == 0 && !waitForDeadline(timer, due, waitMask)) {
    }
    if (stop != 0) {
      break;
    }
    const std::int64_t lateness = monotonicNowNs() - due;
    int error = 0;
    if (!sendDatagram(socket, datagram, to, error)) {
      clearProgress(progress);
      message = "cannot send: " + formatAddress(to) + ": " + std::strerror(error);
      return false;
    }
    ++counts.sent;
    counts.late += lateness >= kLateNs ? 1 : 0;
    counts.largestLatenessNs = std::max(counts.largestLatenessNs, lateness);
    showProgress(progress, monotonicNowNs(), start, total, counts.sent);
  }
  clearProgress(progress);
  return true;
}

int playMain(int argc, const char* const* argv) {
  int stoppedBy = 0;
  const int status = runCommandLine<PlaySettings>(
      kProgram, argc, argv, parsePlayCommandLine,
      [&stoppedBy](const PlaySettings& settings, std::string& message) {
        return playFile(settings, stoppedBy, message);
      });
  // As a shell reports a program a signal ended, after the summary.
  return status == 0 && stoppedBy != 0 ? 128 + stoppedBy : status;
}

std::string playSummary(const PlayCounts& counts, std::size_t total) {
  return "sent " + std::to_string(counts.sent) + " of " + std::to_string(total) + " datagrams, " +
         std::to_string(counts.late) + " late, largest lateness " +
         formatMilliseconds(counts.largestLatenessNs) + " ms";
}

}  // namespace rtpsim

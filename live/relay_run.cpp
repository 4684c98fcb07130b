#include "live/relay_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "base/program.h"
#include "live/capture_relay.h"
#include "live/pacing.h"
#include "live/relay_command_line.h"
#include "live/relay_profile.h"
#include "live/stop_signals.h"

namespace rtpsim {

namespace {

// Trace text is written in pieces of about this size.
constexpr std::size_t kTraceBlock = std::size_t{1} << 16;

// The most trace text held for a reader that does not take it.
constexpr std::size_t kTraceHeld = std::size_t{8} << 20;

// How long the end of a run waits for the trace's reader.
constexpr std::int64_t kTraceGraceNs = 500 * kNanosecondsPerMillisecond;

// The trace lines that may wait for the datagrams in flight before them:
// besides those datagrams, as many others (dropped ones, or ones that left
// first), and never fewer than a burst of this many.
constexpr std::size_t kLeastTraceRoom = 65536;

struct RelayState {
  const RelayPlan& plan;
  RelayRoom& room;
  bool traced;
  RelayCounts& counts;
  std::int64_t firstNs = 0;  // when the first datagram arrived
  bool receiving = true;
};

bool accepted(const RelayPlan& plan, const SocketAddress& sender) {
  return plan.from.empty() ||
         std::any_of(plan.from.begin(), plan.from.end(),
                     [&](const SocketAddress& a) { return sameHost(a, sender); });
}

// Forwards every datagram that is due, the ones due together in one batch.
// False when a send fails.
bool forwardDue(RelayState& s, const UdpSocket& out, std::string& message) {
  RelayQueue& queue = s.room.queue;
  QueuedDatagram due[kDatagramBatch];
  std::span<const std::uint8_t> bytes[kDatagramBatch];
  for (std::int64_t now = monotonicNowNs();; now = monotonicNowNs()) {
    std::size_t n = 0;
    for (const QueuedDatagram* next = nextDue(queue);
         n < kDatagramBatch && next != nullptr && next->dueNs <= now; next = nextDue(queue)) {
      due[n] = popDue(queue);
      bytes[n] = queuedBytes(queue, due[n]);
      ++n;
    }
    if (n == 0) {
      return true;
    }
    std::size_t sent = 0;
    int error = 0;
    now = monotonicNowNs();
    if (!sendDatagrams(out, std::span(bytes, n), s.plan.to, sent, error)) {
      message = "cannot send: " + formatAddress(s.plan.to) + ": " + std::strerror(error);
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      ++s.counts.forwarded;
      s.counts.largestLatenessNs = std::max(s.counts.largestLatenessNs, now - due[i].dueNs);
      if (s.traced) {
        settleRelayLine(s.room.trace, due[i].index, RelayFate::forwarded);
      }
      releaseDatagram(queue, due[i]);
    }
  }
}

// Decides the fate of one received datagram. A datagram that finds the
// queue full waits for those already due to leave (a batch received at
// once must not crowd out its own first ones). False when a send fails.
bool takeDatagram(RelayState& s, const UdpSocket& out, std::span<const std::uint8_t> bytes,
                  std::int64_t receivedNs, std::string& message) {
  const std::uint64_t index = s.counts.received++;
  if (index == 0) {
    s.firstNs = receivedNs;
  }
  const std::int64_t sinceFirst = std::max<std::int64_t>(receivedNs - s.firstNs, 0);
  const auto receivedMs = static_cast<std::uint64_t>(sinceFirst / kNanosecondsPerMillisecond);
  bool repeats = false;
  RelayTraceLine line;
  line.seq = rtpSequenceNumber(bytes);
  line.receivedMs = firstCopyMs(s.room.duplicates, bytes, receivedMs, repeats);
  line.size = static_cast<std::uint32_t>(bytes.size());
  line.fate = RelayFate::dropped;
  s.counts.duplicates += repeats ? 1 : 0;
  const std::int32_t entry = relayEntry(s.plan.profile, index, s.plan.offset);
  const std::int64_t dueNs = receivedNs + std::int64_t{entry} * kNanosecondsPerMillisecond;
  if (entry < 0) {
    ++s.counts.droppedByProfile;
  } else if (pushDue(s.room.queue, dueNs, index, bytes) ||
             (forwardDue(s, out, message) && pushDue(s.room.queue, dueNs, index, bytes))) {
    line.fate = RelayFate::inFlight;
    line.forwardMs = receivedMs + static_cast<std::uint64_t>(entry);
  } else if (!message.empty()) {
    return false;
  } else {
    ++s.counts.droppedByQueue;
  }
  if (s.traced) {
    addRelayLine(s.room.trace, line);
  }
  if (s.plan.count != 0 && s.counts.received >= s.plan.count) {
    s.receiving = false;
  }
  return true;
}

// Takes what the socket holds, one batch. False when it fails.
bool receiveBatch(RelayState& s, const UdpSocket& in, const UdpSocket& out, std::string& message) {
  ReceiveBatch& batch = s.room.batch;
  int error = 0;
  ReceiveStatus status = receiveDatagrams(in, batch, error);
  // An ICMP error from an earlier exchange on this port is not this
  // batch's fault; the kernel reports it once.
  for (int again = 0; status == ReceiveStatus::failed && error == ECONNREFUSED && again < 8;
       ++again) {
    status = receiveDatagrams(in, batch, error);
  }
  if (status == ReceiveStatus::failed) {
    message = "cannot receive: " + formatAddress(boundAddress(in)) + ": " + std::strerror(error);
    return false;
  }
  if (status != ReceiveStatus::datagram) {
    return true;
  }
  // One reading of the clocks for the batch: the real-time clock first, so
  // that a pause between the two readings makes a datagram's age shorter
  // and its time later, never earlier (a delay counted from it is never
  // cut short).
  const std::int64_t realtime = realtimeNowNs();
  const std::int64_t monotonic = monotonicNowNs();
  for (std::size_t i = 0; i < batch.count && s.receiving; ++i) {
    const ReceivedDatagram& datagram = batch.datagrams[i];
    if (!accepted(s.plan, datagram.from)) {
      ++s.counts.ignored;
      continue;
    }
    // RTCP on the RTP port (rtcp-mux) is the endpoints' own report of the
    // stream: passed on as it came, unless it is to be impaired too.
    if (!s.plan.impairRtcp && isRtcp(batchBytes(batch, i))) {
      int error = 0;
      if (!sendDatagram(out, batchBytes(batch, i), s.plan.to, error)) {
        message = "cannot send: " + formatAddress(s.plan.to) + ": " + std::strerror(error);
        return false;
      }
      ++s.counts.rtcpPassed;
      continue;
    }
    const std::int64_t receivedNs =
        datagram.kernelTimeNs != 0
            ? monotonicFromRealtime(datagram.kernelTimeNs, monotonic, realtime)
            : monotonic;
    if (!takeDatagram(s, out, batchBytes(batch, i), receivedNs, message)) {
      return false;
    }
  }
  return true;
}

// Hands the finished trace lines to `output`, and writes what it takes now
// once a block is held. False when the trace cannot be written.
bool passTrace(RelayTrace& trace, NonBlockingOutput& output, std::size_t block,
               std::string& message) {
  for (;;) {
    releaseRelayLines(trace);
    if (trace.text.empty()) {
      break;
    }
    offerText(output, trace.text);
  }
  return flushOutput(output, block, message);
}

constexpr char kProgram[] = "rtpsim-relay";

// The plan and the sockets of a run, from its settings.
bool prepareRelay(const RelaySettings& settings, RelayPlan& plan, UdpSocket& in, UdpSocket& out,
                  std::string& message) {
  if (!settings.traceFile.empty() &&
      !checkNotInput(settings.profileFile, "profile", settings.traceFile, "trace", message)) {
    return false;
  }
  if (!loadRelayProfile(settings.profileFile, plan.profile, message)) {
    return false;
  }
  plan.offset = settings.offset;
  plan.queueBytes = static_cast<std::size_t>(settings.queueBytes);
  plan.queueLimit = settings.queueLimit != 0 ? static_cast<std::size_t>(settings.queueLimit)
                                             : defaultQueueLimit(plan.profile, settings.queueBytes);
  plan.impairRtcp = settings.impairRtcp;
  plan.count = settings.count;
  plan.durationNs =
      settings.duration < 0 ? -1 : static_cast<std::int64_t>(settings.duration * 1e9 + 0.5);
  std::string reason;
  SocketAddress listen;
  if (!parseListenAddress(settings.listen, listen, reason)) {
    message = fileFault("cannot resolve address", settings.listen, reason);
    return false;
  }
  if (!parseListenAddress(settings.to, plan.to, reason)) {
    message = fileFault("cannot resolve address", settings.to, reason);
    return false;
  }
  // Forwarding to the relay's own port would send every datagram round
  // again.
  if (reachesSocket(plan.to, listen)) {
    message = usageFault("invalid TO: '" + settings.to + "': it is where the relay listens");
    return false;
  }
  if (!settings.from.empty() && !resolveHost(settings.from, 0, plan.from, reason)) {
    message = fileFault("cannot resolve address", settings.from, reason);
    return false;
  }
  return openReceivingSocket(listen, in, message) &&
         openUdpSocket(addressFamily(plan.to), out, message);
}

bool relay(const RelaySettings& settings, std::string& message) {
  if (!settings.capturePath.empty()) {
    CaptureRelayCounts counts;
    std::string stream;
    if (!relayCapture(settings, counts, stream, message)) {
      return false;
    }
    printError(kProgram, captureRelaySummary(stream, counts));
    return true;
  }
  RelayPlan plan;
  UdpSocket in;
  UdpSocket out;
  if (!prepareRelay(settings, plan, in, out, message)) {
    return false;
  }
  const bool traced = !settings.traceFile.empty();
  RelayRoom room;
  if (!prepareRelayRoom(plan, traced, room, message)) {
    return false;
  }
  NonBlockingOutput trace;
  if (traced && !openNonBlockingOutput(trace, settings.traceFile, "trace", kTraceHeld, message)) {
    return false;
  }
  const sigset_t waitMask = catchStopSignals();
  tightenTimerSlack();
  ProgressLine progress = progressOnTerminal();
  RelayCounts counts;
  if (!relayDatagrams(plan, room, in, out, stopSignal, waitMask, traced ? &trace : nullptr,
                      progress, counts, message)) {
    return false;
  }
  printError(kProgram, relaySummary(counts));
  return true;
}

}  // namespace

bool prepareRelayRoom(const RelayPlan& plan, bool traced, RelayRoom& room, std::string& message) {
  try {
    if (prepareRelayQueue(room.queue, plan.queueLimit, plan.queueBytes)) {
      room.trace = startRelayTrace(
          traced ? plan.queueLimit + std::max(plan.queueLimit, kLeastTraceRoom) : 1);
      prepareReceiveBatch(room.batch, kDatagramBatch);
      return true;
    }
  } catch (const std::bad_alloc&) {
  }
  message = fileFault(
      "cannot hold the queue",
      std::to_string(plan.queueLimit) + " datagrams, " + std::to_string(plan.queueBytes) + " bytes",
      ENOMEM);
  return false;
}

namespace {

bool relayUntilTheEnd(const RelayPlan& plan, RelayRoom& room, const UdpSocket& in,
                      const UdpSocket& out, const volatile std::sig_atomic_t& stop,
                      const sigset_t& waitMask, NonBlockingOutput* trace, ProgressLine& progress,
                      RelayCounts& counts, std::string& message) {
  RelayState s{plan, room, trace != nullptr, counts};
  counts.queueLimit = plan.queueLimit;
  counts.queueBytes = plan.queueBytes;
  DeadlineTimer timer;
  if (!openDeadlineTimer(timer)) {
    message = std::string("cannot create a timer: ") + std::strerror(errno);
    return false;
  }
  const std::int64_t startNs = monotonicNowNs();
  const std::int64_t endNs = plan.durationNs >= 0 ? startNs + plan.durationNs : 0;
  bool armed = false;
  std::int64_t armedAt = 0;
  for (;;) {
    if (stop != 0) {
      break;
    }
    if (s.receiving && plan.durationNs >= 0 && monotonicNowNs() >= endNs) {
      s.receiving = false;
    }
    if ((s.receiving && !receiveBatch(s, in, out, message)) || !forwardDue(s, out, message) ||
        (trace != nullptr && !passTrace(room.trace, *trace, kTraceBlock, message))) {
      return false;
    }
    if (const std::int64_t now = monotonicNowNs(); progressDue(progress, now)) {
      showProgress(progress, relayProgressText(now - startNs, counts.received, counts.forwarded));
    }
    const QueuedDatagram* next = nextDue(room.queue);
    if (!s.receiving && next == nullptr) {
      break;
    }
    // Wait for the socket, the next due time or the end of receiving,
    // whichever comes first, and for the trace's reader when it holds up
    // a block.
    const bool timed = next != nullptr || (s.receiving && plan.durationNs >= 0);
    std::int64_t deadline = next != nullptr ? next->dueNs : endNs;
    if (s.receiving && plan.durationNs >= 0) {
      deadline = std::min(deadline, endNs);
    }
    // Arming the timer costs a system call; it is armed again only when the
    // deadline moves (once it has fired, it is disarmed by itself).
    if (timed != armed || (timed && deadline != armedAt)) {
      setDeadline(timer, timed, deadline);
      armed = timed;
      armedAt = deadline;
    }
    pollfd fds[3] = {{timer.fd, POLLIN, 0},
                     {s.receiving ? in.fd : -1, POLLIN, 0},
                     {trace != nullptr ? descriptorToPoll(*trace, kTraceBlock) : -1, POLLOUT, 0}};
    // A trace FIFO without its reader yet is opened again after a while.
    const timespec retry{0, kReaderRetryNs};
    const bool retrying = trace != nullptr && trace->awaitingReader;
    if (::ppoll(fds, 3, retrying ? &retry : nullptr, &waitMask) < 0 && errno != EINTR) {
      message = std::string("cannot wait for datagrams: ") + std::strerror(errno);
      return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t got = ::read(timer.fd, &expirations, sizeof expirations);
      armed = false;
    }
  }
  counts.cutOff = queuedCount(room.queue);
  if (trace != nullptr) {
    dropInFlight(room.trace);
    const bool finished = passTrace(room.trace, *trace, 1, message) &&
                          finishOutput(*trace, monotonicNowNs() + kTraceGraceNs, waitMask, message);
    counts.traceLinesNotWritten = room.trace.refused + linesNotWritten(*trace);
    return finished;
  }
  return true;
}

}  // namespace

bool relayDatagrams(const RelayPlan& plan, RelayRoom& room, const UdpSocket& in,
                    const UdpSocket& out, const volatile std::sig_atomic_t& stop,
                    const sigset_t& waitMask, NonBlockingOutput* trace, ProgressLine& progress,
                    RelayCounts& counts, std::string& message) {
  const bool done =
      relayUntilTheEnd(plan, room, in, out, stop, waitMask, trace, progress, counts, message);
  clearProgress(progress);
  return done;
}

int relayMain(int argc, const char* const* argv) {
  return runCommandLine<RelaySettings>(kProgram, argc, argv, parseRelayCommandLine, relay);
}

std::string relaySummary(const RelayCounts& counts) {
  std::string text = "received " + std::to_string(counts.received) + ", forwarded " +
                     std::to_string(counts.forwarded) + ", dropped by the profile " +
                     std::to_string(counts.droppedByProfile) + ", dropped by the queue limit " +
                     std::to_string(counts.droppedByQueue) + " (" +
                     std::to_string(counts.queueLimit) + " datagrams, " +
                     std::to_string(counts.queueBytes) + " bytes)";
  const std::pair<const char*, std::uint64_t> extras[] = {
      {", cut off by the stop ", counts.cutOff},
      {", ignored from other senders ", counts.ignored},
      {", duplicates ", counts.duplicates},
      {", RTCP passed on ", counts.rtcpPassed},
      {", trace lines not written ", counts.traceLinesNotWritten},
  };
  for (const auto& [what, n] : extras) {
    if (n != 0) {
      text += what + std::to_string(n);
    }
  }
  return text + ", largest lateness " + formatMilliseconds(counts.largestLatenessNs) + " ms";
}

}  // namespace rtpsim

#include "live/relay_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "base/program.h"
#include "live/due_queue.h"
#include "live/pacing.h"
#include "live/relay_command_line.h"
#include "live/relay_profile.h"
#include "live/stop_signals.h"

namespace rtpsim {

namespace {

// Datagrams taken from the socket in one go before the queue is looked at
// again, so that a flood cannot hold up what is due.
constexpr int kReceiveBatch = 64;

// Trace text is handed on in pieces of about this size.
constexpr std::size_t kTraceBlock = std::size_t{1} << 16;

struct RelayState {
  const RelayPlan& plan;
  RelayTrace* trace;
  RelayCounts& counts;
  DueQueue queue;
  std::int64_t firstNs = 0;  // when the first datagram arrived
  bool receiving = true;
};

bool accepted(const RelayPlan& plan, const SocketAddress& sender) {
  return plan.from.empty() ||
         std::any_of(plan.from.begin(), plan.from.end(),
                     [&](const SocketAddress& a) { return sameHost(a, sender); });
}

// Decides the fate of one received datagram.
void takeDatagram(RelayState& s, std::span<const std::uint8_t> bytes, std::int64_t receivedNs) {
  const std::uint64_t index = s.counts.received++;
  if (index == 0) {
    s.firstNs = receivedNs;
  }
  const std::int64_t sinceFirst = std::max<std::int64_t>(receivedNs - s.firstNs, 0);
  RelayTraceLine line;
  line.seq = rtpSequenceNumber(bytes);
  line.receivedMs = static_cast<std::uint64_t>(sinceFirst / kNanosecondsPerMillisecond);
  line.size = static_cast<std::uint32_t>(bytes.size());
  line.fate = RelayFate::dropped;
  const std::int32_t entry = relayEntry(s.plan.profile, index, s.plan.offset);
  if (entry < 0) {
    ++s.counts.droppedByProfile;
  } else {
    QueuedDatagram datagram;
    datagram.dueNs = receivedNs + std::int64_t{entry} * kNanosecondsPerMillisecond;
    datagram.index = index;
    datagram.bytes.assign(bytes.begin(), bytes.end());
    if (pushDue(s.queue, std::move(datagram))) {
      line.fate = RelayFate::inFlight;
      line.forwardMs = line.receivedMs + static_cast<std::uint64_t>(entry);
    } else {
      ++s.counts.droppedByQueue;
    }
  }
  if (s.trace != nullptr) {
    addRelayLine(*s.trace, line);
  }
  if (s.plan.count != 0 && s.counts.received >= s.plan.count) {
    s.receiving = false;
  }
}

// Takes what the socket holds, up to one batch. False when it fails.
bool receiveBatch(RelayState& s, const UdpSocket& in, std::vector<std::uint8_t>& buffer,
                  std::string& message) {
  for (int i = 0; i < kReceiveBatch && s.receiving; ++i) {
    ReceivedDatagram datagram;
    int error = 0;
    switch (receiveDatagram(in, buffer, datagram, error)) {
      case ReceiveStatus::datagram:
        break;
      case ReceiveStatus::nothing:
      case ReceiveStatus::interrupted:
        return true;
      case ReceiveStatus::failed:
        // An ICMP error from an earlier exchange on this port is not this
        // datagram's fault.
        if (error == ECONNREFUSED) {
          continue;
        }
        message =
            "cannot receive: " + formatAddress(boundAddress(in)) + ": " + std::strerror(error);
        return false;
    }
    const std::int64_t receivedNs =
        datagram.kernelTimeNs != 0 ? monotonicReceiveTime(datagram.kernelTimeNs) : monotonicNowNs();
    if (!accepted(s.plan, datagram.from)) {
      ++s.counts.ignored;
      continue;
    }
    takeDatagram(s, std::span(buffer).first(datagram.size), receivedNs);
  }
  return true;
}

// Forwards every datagram that is due. False when a send fails.
bool forwardDue(RelayState& s, const UdpSocket& out, std::string& message) {
  for (const QueuedDatagram* next = nextDue(s.queue);
       next != nullptr && next->dueNs <= monotonicNowNs(); next = nextDue(s.queue)) {
    const QueuedDatagram datagram = popDue(s.queue);
    const std::int64_t lateness = monotonicNowNs() - datagram.dueNs;
    int error = 0;
    if (!sendDatagram(out, datagram.bytes, s.plan.to, error)) {
      message = "cannot send: " + formatAddress(s.plan.to) + ": " + std::strerror(error);
      return false;
    }
    ++s.counts.forwarded;
    s.counts.largestLatenessNs = std::max(s.counts.largestLatenessNs, lateness);
    if (s.trace != nullptr) {
      settleRelayLine(*s.trace, datagram.index, RelayFate::forwarded);
    }
  }
  return true;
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
  plan.queueLimit = settings.queueLimit != 0 ? static_cast<std::size_t>(settings.queueLimit)
                                             : defaultQueueLimit(plan.profile);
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
  RelayPlan plan;
  UdpSocket in;
  UdpSocket out;
  if (!prepareRelay(settings, plan, in, out, message)) {
    return false;
  }
  OutputFile traceFile;
  if (!settings.traceFile.empty() && !traceFile.open(settings.traceFile, "trace", message)) {
    return false;
  }
  // The stop signals are taken only while waiting, so that one cannot slip
  // in between looking at the flag and starting to wait.
  catchStopSignals({SIGINT, SIGTERM});
  sigset_t stops;
  sigset_t waitMask;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &stops, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  tightenTimerSlack();

  RelayTrace trace = startRelayTrace();
  const TraceOutput output = [&traceFile](std::string& text, std::string& m) {
    const bool written = traceFile.write(text, m);
    text.clear();
    return written;
  };
  RelayCounts counts;
  const bool traced = !settings.traceFile.empty();
  if (!relayDatagrams(plan, in, out, stopSignal, waitMask, traced ? &trace : nullptr, output,
                      counts, message) ||
      (traced && !traceFile.commit(message))) {
    return false;
  }
  printError(kProgram, relaySummary(counts));
  return true;
}

}  // namespace

bool relayDatagrams(const RelayPlan& plan, const UdpSocket& in, const UdpSocket& out,
                    const volatile std::sig_atomic_t& stop, const sigset_t& waitMask,
                    RelayTrace* trace, const TraceOutput& traceOutput, RelayCounts& counts,
                    std::string& message) {
  RelayState s{plan, trace, counts, DueQueue{plan.queueLimit, {}}};
  DeadlineTimer timer;
  if (!openDeadlineTimer(timer)) {
    message = std::string("cannot create a timer: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> buffer(kMaxDatagramSize);
  const std::int64_t endNs = plan.durationNs >= 0 ? monotonicNowNs() + plan.durationNs : 0;
  bool armed = false;
  std::int64_t armedAt = 0;
  for (;;) {
    if (stop != 0) {
      break;
    }
    if (s.receiving && plan.durationNs >= 0 && monotonicNowNs() >= endNs) {
      s.receiving = false;
    }
    if (s.receiving && !receiveBatch(s, in, buffer, message)) {
      return false;
    }
    if (!forwardDue(s, out, message)) {
      return false;
    }
    if (trace != nullptr && trace->text.size() >= kTraceBlock &&
        !traceOutput(trace->text, message)) {
      return false;
    }
    const QueuedDatagram* next = nextDue(s.queue);
    if (!s.receiving && next == nullptr) {
      break;
    }
    // Wait for the socket, the next due time or the end of receiving,
    // whichever comes first.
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
    pollfd fds[2] = {{timer.fd, POLLIN, 0}, {s.receiving ? in.fd : -1, POLLIN, 0}};
    if (::ppoll(fds, 2, nullptr, &waitMask) < 0 && errno != EINTR) {
      message = std::string("cannot wait for datagrams: ") + std::strerror(errno);
      return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t got = ::read(timer.fd, &expirations, sizeof expirations);
      armed = false;
    }
  }
  counts.cutOff = s.queue.heap.size();
  if (trace != nullptr) {
    dropInFlight(*trace);
    if (!traceOutput(trace->text, message)) {
      return false;
    }
  }
  return true;
}

int relayMain(int argc, const char* const* argv) {
  return runCommandLine<RelaySettings>(kProgram, argc, argv, parseRelayCommandLine, relay);
}

std::string relaySummary(const RelayCounts& counts) {
  std::string text = "received " + std::to_string(counts.received) + ", forwarded " +
                     std::to_string(counts.forwarded) + ", dropped by the profile " +
                     std::to_string(counts.droppedByProfile) + ", dropped by the queue limit " +
                     std::to_string(counts.droppedByQueue);
  if (counts.cutOff != 0) {
    text += ", cut off by the stop " + std::to_string(counts.cutOff);
  }
  if (counts.ignored != 0) {
    text += ", ignored from other senders " + std::to_string(counts.ignored);
  }
  return text + ", largest lateness " + formatMilliseconds(counts.largestLatenessNs) + " ms";
}

}  // namespace rtpsim

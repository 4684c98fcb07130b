// The run of rtpsim-relay: datagrams received on one socket, forwarded
// from another through a delay and error profile, on one thread.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "live/duplicate_window.h"
#include "live/nonblocking_output.h"
#include "live/progress_line.h"
#include "live/relay_queue.h"
#include "live/relay_trace.h"
#include "live/udp_socket.h"

namespace rtpsim {

struct RelayPlan {
  DelayProfile profile;             // at least one entry
  std::int32_t offset = 0;          // the profile entry of datagram k is (k + offset) mod L
  SocketAddress to;                 // where datagrams are forwarded
  std::vector<SocketAddress> from;  // the only senders accepted (any port), or empty for all
  std::size_t queueLimit = 1;       // the most datagrams in flight
  std::size_t queueBytes = 1;       // the most bytes they take
  bool impairRtcp = false;          // RTCP goes through the profile too, not on at once
  std::uint64_t count = 0;          // receive this many, then finish (0: no limit)
  std::int64_t durationNs = -1;     // receive for this long, then finish (-1: no limit)
};

// The memory a run works in, all of it taken before the first datagram.
struct RelayRoom {
  RelayQueue queue;
  RelayTrace trace;
  ReceiveBatch batch;
  DuplicateWindow duplicates;
};

// Takes the room for `plan` (with room for trace lines when `traced`). On
// failure returns false with "cannot hold the queue: N datagrams, M bytes:
// REASON" in `message`.
bool prepareRelayRoom(const RelayPlan& plan, bool traced, RelayRoom& room, std::string& message);

struct RelayCounts {
  std::uint64_t received = 0;
  std::uint64_t forwarded = 0;
  std::uint64_t droppedByProfile = 0;
  std::uint64_t droppedByQueue = 0;
  std::uint64_t cutOff = 0;      // still in flight when a signal stopped the run
  std::uint64_t ignored = 0;     // from a sender other than the accepted ones
  std::uint64_t duplicates = 0;  // received that repeat an earlier one
  std::uint64_t rtcpPassed = 0;  // RTCP forwarded at once, outside the profile
  std::uint64_t traceLinesNotWritten = 0;
  std::int64_t largestLatenessNs = 0;
  std::size_t queueLimit = 0;  // the limits the run had, for the summary
  std::size_t queueBytes = 0;
};

// Receives on `in` and forwards from `out` until the count or the duration
// is reached and every datagram in flight has left (RTCP, unless
// plan.impairRtcp, leaves at once, untraced and uncounted), or until `stop` is set
// (a signal handler sets it; the run then ends at once, and the datagrams
// in flight are cut off). Waits with `waitMask` as the signal mask, so that
// signals blocked otherwise can end a wait. With `trace`, every datagram's
// line goes there, never waiting for its reader; at the end the trace is
// completed, waiting half a second at the most for a reader that does not
// take it. `progress` shows the datagrams received and forwarded as they
// come and go, and is cleared at the end. Returns false with one line in
// `message` when a socket or the trace fails.
bool relayDatagrams(const RelayPlan& plan, RelayRoom& room, const UdpSocket& in,
                    const UdpSocket& out, const volatile std::sig_atomic_t& stop,
                    const sigset_t& waitMask, NonBlockingOutput* trace, ProgressLine& progress,
                    RelayCounts& counts, std::string& message);

// The summary line, without the program name and newline: "received 100,
// forwarded 80, dropped by the profile 15, dropped by the queue limit 5
// (20050 datagrams, 67108864 bytes), largest lateness 0.120 ms", with the
// datagrams cut off, ignored, repeated and passed on (RTCP) and the trace
// lines not written added before the lateness where there are any.
std::string relaySummary(const RelayCounts& counts);

// The whole program: the command line, the profile, the sockets, the run,
// the trace and the summary, or the one message on the standard error
// stream. Returns the exit status, 0 or 1.
int relayMain(int argc, const char* const* argv);

}  // namespace rtpsim

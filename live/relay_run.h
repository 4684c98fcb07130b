// The run of rtpsim-relay: datagrams received on one socket, forwarded
// from another through a delay and error profile, on one thread.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "live/relay_trace.h"
#include "live/udp_socket.h"

namespace rtpsim {

struct RelayPlan {
  DelayProfile profile;             // at least one entry
  std::int32_t offset = 0;          // the profile entry of datagram k is (k + offset) mod L
  SocketAddress to;                 // where datagrams are forwarded
  std::vector<SocketAddress> from;  // the only senders accepted (any port), or empty for all
  std::size_t queueLimit = 1;       // the most datagrams in flight
  std::uint64_t count = 0;          // receive this many, then finish (0: no limit)
  std::int64_t durationNs = -1;     // receive for this long, then finish (-1: no limit)
};

struct RelayCounts {
  std::uint64_t received = 0;
  std::uint64_t forwarded = 0;
  std::uint64_t droppedByProfile = 0;
  std::uint64_t droppedByQueue = 0;
  std::uint64_t cutOff = 0;   // still in flight when a signal stopped the run
  std::uint64_t ignored = 0;  // from a sender other than the accepted ones
  std::int64_t largestLatenessNs = 0;
};

// Hands finished trace text on (and clears it); false with a message on a
// write failure.
using TraceOutput = std::function<bool(std::string& text, std::string& message)>;

// Receives on `in` and forwards from `out` until the count or the duration
// is reached and every datagram in flight has left, or until `stop` is set
// (a signal handler sets it; the run then ends at once, and the datagrams
// in flight are cut off). Waits with `waitMask` as the signal mask, so that
// signals blocked otherwise can end a wait. With `trace`, every datagram's
// line goes through `traceOutput`. Returns false with one line in `message`
// when a socket fails.
bool relayDatagrams(const RelayPlan& plan, const UdpSocket& in, const UdpSocket& out,
                    const volatile std::sig_atomic_t& stop, const sigset_t& waitMask,
                    RelayTrace* trace, const TraceOutput& traceOutput, RelayCounts& counts,
                    std::string& message);

// The summary line, without the program name and newline: "received 100,
// forwarded 80, dropped by the profile 15, dropped by the queue limit 5,
// largest lateness 0.120 ms", with the datagrams cut off and ignored added
// where there are any.
std::string relaySummary(const RelayCounts& counts);

// The whole program: the command line, the profile, the sockets, the run,
// the trace and the summary, or the one message on the standard error
// stream. Returns the exit status, 0 or 1.
int relayMain(int argc, const char* const* argv);

}  // namespace rtpsim

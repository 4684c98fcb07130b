// The run of rtpsim-play: a packet file's packets sent as UDP datagrams,
// each at its arrival time after the start.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "live/play_source.h"
#include "live/progress_line.h"
#include "live/udp_socket.h"

namespace rtpsim {

// A datagram sent this much after its time or more is counted late: the
// packet file's times have a resolution of one millisecond.
inline constexpr std::int64_t kLateNs = 1000000;

struct PlayCounts {
  std::uint64_t sent = 0;
  std::uint64_t late = 0;
  std::int64_t largestLatenessNs = 0;  // over every datagram sent
};

// Sends the datagrams of `source` in order from `socket` to `to`, the
// packet with arrival time t at start + t / speed, reading the file ahead
// as it goes. A datagram whose time has passed goes at once, without a
// wait; the datagrams due together go in one batch. Stops early, before
// the next datagram, once `stop` is set (a signal handler sets it). Waits
// with `waitMask` as the signal mask, so that a stop signal blocked
// otherwise ends a wait, even one it came just before. Returns false with
// one line in `message` when a send or the file fails.
bool playSource(PlaySource& source, const UdpSocket& socket, const SocketAddress& to, double speed,
                const volatile std::sig_atomic_t& stop, const sigset_t& waitMask,
                ProgressLine& progress, PlayCounts& counts, std::string& message);

// The summary line, without the program name and newline:
// "sent 190 of 190 datagrams, 0 late, largest lateness 0.081 ms".
std::string playSummary(const PlayCounts& counts, std::uint64_t total);

// The whole program: the command line, the packet file, the description,
// the play and the summary, or the one message on the standard error
// stream. Returns the exit status: 0, 1, or 128 + the signal when SIGHUP,
// SIGINT or SIGTERM stopped it.
int playMain(int argc, const char* const* argv);

}  // namespace rtpsim

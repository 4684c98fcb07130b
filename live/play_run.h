// The run of rtpsim-play: a packet file's packets sent as UDP datagrams,
// each at its arrival time after the start.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "live/play_schedule.h"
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

// Where the progress line goes (a terminal), or nullptr for none.
struct PlayProgress {
  std::FILE* terminal = nullptr;
  std::int64_t nextNs = 0;  // when the line is due again
};

// Sends the datagrams of `schedule` in order from `socket` to `to`, the
// packet with arrival time t at start + t / speed (a datagram whose time has
// passed goes at once). Stops early, before the next datagram, once `stop`
// is set (a signal handler sets it; the waits end when one runs). Returns
// false with one line in `message` when a send fails.
bool playSchedule(const PlaySchedule& schedule, const UdpSocket& socket, const SocketAddress& to,
                  double speed, const volatile std::sig_atomic_t& stop, PlayProgress& progress,
                  PlayCounts& counts, std::string& message);

// The summary line, without the program name and newline:
// "sent 190 of 190 datagrams, 0 late, largest lateness 0.081 ms".
std::string playSummary(const PlayCounts& counts, std::size_t total);

// The whole program: the command line, the packet file, the description,
// the play and the summary, or the one message on the standard error
// stream. Returns the exit status: 0, 1, or 130 when SIGINT stopped it.
int playMain(int argc, const char* const* argv);

}  // namespace rtpsim

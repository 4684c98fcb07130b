// Loopback sockets for the live tests: a receiver bound to a port the
// kernel chooses, and collecting what it gets within bounded time.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "live/pacing.h"
#include "live/udp_socket.h"
#include "tests/support/test_support.h"

namespace rtpsim::test {

inline SocketAddress addressOf(const std::string& text) {
  SocketAddress address;
  std::string message;
  if (!parseSocketAddress(text, true, address, message)) {
    address = SocketAddress();
  }
  return address;
}

// A socket with receive times, bound to `any` (port 0: the kernel's choice).
inline UdpSocket loopbackReceiver(const std::string& any = "127.0.0.1:0") {
  UdpSocket socket;
  std::string message;
  openReceivingSocket(addressOf(any), socket, message);
  return socket;
}

struct Received {
  std::vector<std::uint8_t> bytes;
  std::int64_t kernelTimeNs = 0;  // real-time clock
  SocketAddress from;
};

// Collects datagrams until `count` have come, or no datagram has come for
// `quietMs`, or `limitMs` have passed in all.
inline std::vector<Received> collect(const UdpSocket& socket, std::size_t count, int quietMs,
                                     int limitMs = 15000) {
  std::vector<Received> got;
  std::vector<std::uint8_t> buffer(kMaxDatagramSize);
  const std::int64_t end = monotonicNowNs() + std::int64_t{limitMs} * kNanosecondsPerMillisecond;
  while (got.size() < count && monotonicNowNs() < end) {
    pollfd p{socket.fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) != 1) {
      break;
    }
    ReceivedDatagram datagram;
    int error = 0;
    if (receiveDatagram(socket, buffer, datagram, error) == ReceiveStatus::datagram) {
      got.push_back(Received{std::vector<std::uint8_t>(
                                 buffer.begin(), buffer.begin() + static_cast<long>(datagram.size)),
                             datagram.kernelTimeNs, datagram.from});
    }
  }
  return got;
}

// Datagram i of a numbered stream: an RTP version 2 header with sequence
// number 500 + i, padded to 30 + i bytes, with i in its last byte.
std::vector<std::uint8_t> numberedDatagram(std::size_t i);

// Checks the relay trace of the first `count` numbered datagrams through
// `profile` at `offset`: the header, then one line per datagram in order,
// its index, sequence number and size, its forwarding time its receive time
// plus its entry (or -1), receive times that do not go back.
void expectRelayTrace(const std::string& trace, const DelayProfile& profile, std::int32_t offset,
                      std::size_t count);

// Checks that `got`, numbered datagrams through a relay, came in order of
// the due times in the relay's `trace`: none due a millisecond or more
// after the next one. The relay's own receive times decide, not the
// sender's: a sender held up under load would change the order of due
// times that lie close together.
void expectInOrderOfDueTime(const std::vector<Received>& got, const std::string& trace);

// A command line a program must refuse: its arguments and the message
// after "PROGRAM: ".
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

// Runs `exe` on each case in `dir`: exit status 1, nothing on standard
// output, "PROGRAM: MESSAGE" on standard error.
void expectRefusals(const std::string& exe, const std::string& program, const TempDir& dir,
                    const std::vector<RefusalCase>& cases);

// A free port on `host` ("127.0.0.1", "::1"): one a socket here could bind,
// below the kernel's range for port 0.
std::uint16_t freePort(const std::string& host = "127.0.0.1");

// True once some process holds `address`, seen without binding it.
// Waits at most `limitMs`.
bool waitUntilBound(const SocketAddress& address, int limitMs = 5000);

}  // namespace rtpsim::test

// Loopback sockets for the live tests: a receiver bound to a port the
// kernel chooses, and collecting what it gets within bounded time.
#pragma once

#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "live/pacing.h"
#include "live/udp_socket.h"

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
      got.push_back(Received{
          std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(datagram.size)),
          datagram.kernelTimeNs, datagram.from});
    }
  }
  return got;
}

}  // namespace rtpsim::test

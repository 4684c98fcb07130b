// UDP sockets for sending and receiving single datagrams, with the kernel's
// receive time of each datagram.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "live/socket_address.h"

namespace rtpsim {

// Owns one socket descriptor (or none, -1), closed with it.
struct UdpSocket {
  int fd = -1;

  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept : fd(other.fd) { other.fd = -1; }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket();
};

// The largest UDP payload any datagram can carry; a receive buffer of this
// size never truncates.
inline constexpr std::size_t kMaxDatagramSize = 65535;

// A datagram socket of `family` (AF_INET or AF_INET6). On failure returns
// false with "cannot open a UDP socket: REASON" in `message`.
bool openUdpSocket(int family, UdpSocket& socket, std::string& message);

// Binds to `address`. On failure returns false with
// "cannot bind: ADDRESS: REASON" in `message`.
bool bindUdpSocket(const UdpSocket& socket, const SocketAddress& address, std::string& message);

// A socket bound to `address`, for receiving: the receive buffer raised to
// hold bursts, and the kernel's receive time delivered with each datagram.
bool openReceivingSocket(const SocketAddress& address, UdpSocket& socket, std::string& message);

// The address the socket is bound to (its port once the kernel chose one).
SocketAddress boundAddress(const UdpSocket& socket);

// True when a socket of this machine that datagrams to `address` reach
// (see reachesSocket) is bound, as the kernel's tables show (Linux).
bool addressInUse(const SocketAddress& address);

// Asks for a receive buffer of `bytes` (beyond the system's limit where
// the process may pass it, otherwise capped at it, silently) and returns the
// size it holds now, as the kernel counts it.
int raiseReceiveBuffer(const UdpSocket& socket, int bytes);

// One received datagram: its size (the first `size` bytes of the buffer),
// its sender and the kernel's receive time on the real-time clock, in
// nanoseconds since the epoch (0 when the kernel gave none).
struct ReceivedDatagram {
  std::size_t size = 0;
  SocketAddress from;
  std::int64_t kernelTimeNs = 0;
};

enum class ReceiveStatus { datagram, nothing, interrupted, failed };

// Takes the next datagram without waiting: `nothing` when none is queued,
// `interrupted` when a signal came first, `failed` with the reason in
// `error` (an errno value).
ReceiveStatus receiveDatagram(const UdpSocket& socket, std::span<std::uint8_t> buffer,
                              ReceivedDatagram& datagram, int& error);

// Sends `bytes` as one datagram to `to`, retrying after a signal. On
// failure returns false with the errno value in `error`.
bool sendDatagram(const UdpSocket& socket, std::span<const std::uint8_t> bytes,
                  const SocketAddress& to, int& error);

}  // namespace rtpsim

// UDP sockets for sending and receiving datagrams, one at a time or in
// batches of one system call, with the kernel's receive time of each
// datagram.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

// The most datagrams one batch call takes or sends.
inline constexpr std::size_t kDatagramBatch = 64;

// Room for a batch of received datagrams, taken once: a buffer of
// kMaxDatagramSize for each (touched only as far as datagrams fill it), with
// the senders and the receive times.
struct ReceiveBatch {
  std::unique_ptr<std::uint8_t[]> buffers;
  std::vector<ReceivedDatagram> datagrams;  // one per buffer; the first `count` received last
  std::size_t count = 0;
  std::vector<mmsghdr> headers;
  std::vector<iovec> pieces;
  std::vector<std::uint8_t> control;
};

// A batch of room for `capacity` datagrams (1 to kDatagramBatch).
void prepareReceiveBatch(ReceiveBatch& batch, std::size_t capacity);

// The bytes of datagram `i` of the batch received last.
inline std::span<const std::uint8_t> batchBytes(const ReceiveBatch& batch, std::size_t i) {
  return {batch.buffers.get() + i * kMaxDatagramSize, batch.datagrams[i].size};
}

// Takes the datagrams queued on the socket, as many as the batch holds,
// without waiting (recvmmsg): `datagram` when it took one or more (the
// first batch.count of batch.datagrams), `nothing`, `interrupted` or `failed` as receiveDatagram.
ReceiveStatus receiveDatagrams(const UdpSocket& socket, ReceiveBatch& batch, int& error);

// Sends each of `datagrams` as one datagram to `to`, in order, up to
// kDatagramBatch in one system call (sendmmsg), retrying after a signal. On
// failure returns false with the errno value in `error` and the datagrams
// sent before it in `sent`.
bool sendDatagrams(const UdpSocket& socket,
                   std::span<const std::span<const std::uint8_t>> datagrams,
                   const SocketAddress& to, std::size_t& sent, int& error);

}  // namespace rtpsim

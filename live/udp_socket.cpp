/*
 * Opens, binds, reads and writes UDP sockets through Linux calls, reporting set-up failures as
 * text and transfer failures as errno values. Receiving depends on the set-up: openReceivingSocket
 * turns on the kernel's timestamps, which the receive functions then read from each datagram's
 * control messages. A batch needs its room from prepareReceiveBatch before receiveDatagrams can
 * fill it, and it is reused from call to call. Receive calls return at once when the queue is
 * empty, while the send functions pass no such flag and repeat after a signal.
 */
#include "live/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace rtpsim {

namespace {

// Room for bursts: about a second of a voice stream of large frames, or a
// tenth of a second at 10,000 datagrams per second. The kernel caps it at
// its own limit (net.core.rmem_max) without an error.
constexpr int kReceiveBufferBytes = 8 << 20;

}  // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test, moving a socket onto itself would close its descriptor and leave it holding
  // -1.
  if (this != &other) {
    if (fd >= 0) {
      ::close(fd);
    }
    fd = other.fd;
    // The source must give the number up, or its destructor would close it again, perhaps after
    // the kernel reused it for another file.
    other.fd = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd >= 0) {
    ::close(fd);
  }
}

bool openUdpSocket(int family, UdpSocket& socket, std::string& message) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    message = std::string("cannot open a UDP socket: ") + std::strerror(errno);
    return false;
  }
  // Assigning an empty socket closes whatever the caller's object held. When the open fails, that
  // older descriptor is left alone.
  socket = UdpSocket();
  socket.fd = fd;
  return true;
}

bool bindUdpSocket(const UdpSocket& socket, const SocketAddress& address, std::string& message) {
  if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    message = "cannot bind: " + formatAddress(address) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// One row of the kernel's table of UDP sockets (/proc/net/udp, udp6): the
// local address as the hexadecimal words of its bytes in memory, then the
// port, "0100007F:13BC". False for the heading and for rows not in form.
bool parseTableAddress(const std::string& row, int family, SocketAddress& address) {
  std::istringstream fields(row);
  std::string slot, local;
  // Rows begin with a slot number and a colon, such as "12:". The heading's first word has no
  // colon, so it stops here.
  if (!(fields >> slot >> local) || slot.empty() || slot.back() != ':') {
    return false;
  }
  const std::size_t colon = local.find(':');
  const std::size_t words = family == AF_INET ? 1 : 4;
  // An IPv4 address is 8 digits, so the colon is at 8 and the field has 13 characters; for IPv6
  // these are 32 and 37.
  if (colon != words * 8 || local.size() != colon + 5) {
    return false;
  }
  std::uint32_t host[4] = {};
  for (std::size_t i = 0; i < words; ++i) {
    // Each word was printed as a number in the machine's own byte order, so copying its value back
    // to memory restores network order. On a little-endian machine 0100007F becomes the bytes 7F
    // 00 00 01, which is 127.0.0.1. The port is printed as a plain value, 13BC for 5052, and
    // therefore does need htons.
    host[i] = static_cast<std::uint32_t>(std::stoul(local.substr(i * 8, 8), nullptr, 16));
  }
  const auto port = static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
  address = SocketAddress();
  if (family == AF_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, host, sizeof in.sin_addr);
    std::memcpy(&address.storage, &in, sizeof in);
    address.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, host, sizeof in6.sin6_addr);
    std::memcpy(&address.storage, &in6, sizeof in6);
    address.length = sizeof in6;
  }
  return true;
}

}  // namespace

bool addressInUse(const SocketAddress& address) {
  // Read from the kernel's tables, not by binding a probe: a probe holds
  // the port for a moment, and a program that binds it then fails.
  const std::pair<const char*, int> tables[] = {{"/proc/net/udp", AF_INET},
                                                {"/proc/net/udp6", AF_INET6}};
  // A table that cannot be opened gives no rows and so counts as no match.
  for (const auto& [path, family] : tables) {
    std::ifstream table(path);
    std::string row;
    while (std::getline(table, row)) {
      SocketAddress bound;
      if (parseTableAddress(row, family, bound) && reachesSocket(address, bound)) {
        return true;
      }
    }
  }
  return false;
}

int raiseReceiveBuffer(const UdpSocket& socket, int bytes) {
  // Beyond the system's limit only with the privilege to pass it; without,
  // up to the limit.
  if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // Linux doubles the requested size for its own bookkeeping and reports the doubled value, so the
  // result can exceed `bytes`. It stays 0 if the query fails.
  int size = 0;
  socklen_t length = sizeof size;
  ::getsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
  return size;
}

bool openReceivingSocket(const SocketAddress& address, UdpSocket& socket, std::string& message) {
  if (!openUdpSocket(addressFamily(address), socket, message)) {
    return false;
  }
  // Both options come before the bind, because datagrams can queue as soon as the socket has its
  // address, and the first ones need the timestamp and the larger buffer too.
  const int on = 1;
  if (::setsockopt(socket.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    message = std::string("cannot ask for receive times: ") + std::strerror(errno);
    return false;
  }
  // The resulting size is not checked: a smaller buffer than asked for does not stop the socket
  // from opening.
  raiseReceiveBuffer(socket, kReceiveBufferBytes);
  return bindUdpSocket(socket, address, message);
}

SocketAddress boundAddress(const UdpSocket& socket) {
  SocketAddress address;
  // The length goes in as the room available and comes back as the size of the address written.
  address.length = sizeof address.storage;
  if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) !=
      0) {
    address = SocketAddress();
  }
  return address;
}

namespace {

// Room for one timestamp message, with its header and padding.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(timespec));

// The kernel's receive time in the control messages of `message`, or 0.
std::int64_t kernelReceiveTime(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      // Copied out because the payload of a control message is not guaranteed to be aligned for a
      // timespec.
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      // Widened before multiplying, so the product is formed in 64 bits: 2 s and 5 ns give
      // 2000000005.
      return std::int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
    }
  }
  return 0;
}

// Must run straight after the failed call, before anything else can change errno. `error` is set
// for an empty queue and an interruption as well.
ReceiveStatus receiveFailure(int& error) {
  error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    return ReceiveStatus::nothing;
  }
  return error == EINTR ? ReceiveStatus::interrupted : ReceiveStatus::failed;
}

}  // namespace

ReceiveStatus receiveDatagram(const UdpSocket& socket, std::span<std::uint8_t> buffer,
                              ReceivedDatagram& datagram, int& error) {
  iovec io{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[kControlSize];
  msghdr message{};
  message.msg_name = &datagram.from.storage;
  message.msg_namelen = sizeof datagram.from.storage;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(socket.fd, &message, MSG_DONTWAIT);
  if (got < 0) {
    return receiveFailure(error);
  }
  // Zero is a valid size here: an empty datagram is still a datagram, not an end of stream.
  datagram.size = static_cast<std::size_t>(got);
  datagram.from.length = message.msg_namelen;
  datagram.kernelTimeNs = kernelReceiveTime(message);
  return ReceiveStatus::datagram;
}

void prepareReceiveBatch(ReceiveBatch& batch, std::size_t capacity) {
  // Left uninitialised: the kernel writes what a datagram needs, and the
  // rest is never touched, nor resident.
  batch.buffers.reset(new std::uint8_t[capacity * kMaxDatagramSize]);
  batch.datagrams.assign(capacity, ReceivedDatagram());
  // The length of this vector is the capacity that receiveDatagrams works with.
  batch.headers.assign(capacity, mmsghdr{});
  batch.pieces.assign(capacity, iovec{});
  // Control messages must be aligned as cmsghdr is; kControlSize is a
  // multiple of its alignment, and a vector's storage is aligned for any
  // fundamental type.
  batch.control.assign(capacity * kControlSize, 0);
}

ReceiveStatus receiveDatagrams(const UdpSocket& socket, ReceiveBatch& batch, int& error) {
  const std::size_t capacity = batch.headers.size();
  for (std::size_t i = 0; i < capacity; ++i) {
    batch.pieces[i] = {batch.buffers.get() + i * kMaxDatagramSize, kMaxDatagramSize};
    msghdr& m = batch.headers[i].msg_hdr;
    // Rebuilt for each call, since the kernel overwrites the name and control lengths with what it
    // used; left as they were, they would offer the next datagram less room.
    m = msghdr{};
    m.msg_name = &batch.datagrams[i].from.storage;
    m.msg_namelen = sizeof batch.datagrams[i].from.storage;
    m.msg_iov = &batch.pieces[i];
    m.msg_iovlen = 1;
    m.msg_control = batch.control.data() + i * kControlSize;
    m.msg_controllen = kControlSize;
  }
  const int got = ::recvmmsg(socket.fd, batch.headers.data(), static_cast<unsigned>(capacity),
                             MSG_DONTWAIT, nullptr);
  // Cleared before the failure test, so a failed call does not leave the previous batch looking
  // current.
  batch.count = 0;
  if (got < 0) {
    return receiveFailure(error);
  }
  batch.count = static_cast<std::size_t>(got);
  for (std::size_t i = 0; i < batch.count; ++i) {
    ReceivedDatagram& d = batch.datagrams[i];
    d.size = batch.headers[i].msg_len;
    d.from.length = batch.headers[i].msg_hdr.msg_namelen;
    d.kernelTimeNs = kernelReceiveTime(batch.headers[i].msg_hdr);
  }
  return got == 0 ? ReceiveStatus::nothing : ReceiveStatus::datagram;
}

bool sendDatagram(const UdpSocket& socket, std::span<const std::uint8_t> bytes,
                  const SocketAddress& to, int& error) {
  for (;;) {
    const ssize_t sent = ::sendto(socket.fd, bytes.data(), bytes.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to.storage), to.length);
    if (sent >= 0) {
      return true;
    }
    // A datagram is sent whole or not at all, so after a signal the same bytes can simply be sent
    // again.
    if (errno != EINTR) {
      error = errno;
      return false;
    }
  }
}

bool sendDatagrams(const UdpSocket& socket,
                   std::span<const std::span<const std::uint8_t>> datagrams,
                   const SocketAddress& to, std::size_t& sent, int& error) {
  sent = 0;
  iovec pieces[kDatagramBatch];
  mmsghdr headers[kDatagramBatch];
  while (sent < datagrams.size()) {
    // 150 datagrams go out as 64, 64 and 22.
    const std::size_t n = std::min(datagrams.size() - sent, kDatagramBatch);
    for (std::size_t i = 0; i < n; ++i) {
      const std::span<const std::uint8_t> bytes = datagrams[sent + i];
      // The iovec type has no const form; sending only reads the bytes.
      pieces[i] = {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&to.storage);
      headers[i].msg_hdr.msg_namelen = to.length;
      headers[i].msg_hdr.msg_iov = &pieces[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int done = ::sendmmsg(socket.fd, headers, static_cast<unsigned>(n), 0);
    if (done < 0) {
      if (errno == EINTR) {
        // Nothing of this group was sent, so `sent` is unchanged and the same group is built
        // again.
        continue;
      }
      error = errno;
      return false;
    }
    // The kernel may stop partway through a group and return the number it took. After 40 of 64,
    // the next round starts at the 41st, and if that one fails at once, its error is returned with
    // `sent` at 40.
    sent += static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace rtpsim

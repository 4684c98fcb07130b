/*
 * Exercises UDP sockets against the real kernel over loopback. Tests bind to port 0, let the
 * kernel choose a free port and read it back with boundAddress, so they need no fixed port number.
 * Sockets are released by going out of scope or by assigning an empty UdpSocket, and several
 * checks depend on when that happens. Where IPv6 loopback is unavailable, the affected cases are
 * skipped.
 */
#include "live/udp_socket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <iostream>

#include "live/pacing.h"
#include "tests/live/live_test_support.h"

namespace rtpsim {
namespace {

// Waits at most a second for the socket to become readable.
bool readable(const UdpSocket& socket) {
  // poll returns the number of ready descriptors, so a timeout (0) and an error (-1) both give
  // false.
  pollfd p{socket.fd, POLLIN, 0};
  return ::poll(&p, 1, 1000) == 1;
}

// Returns void because the ASSERT macros need it; a fatal failure leaves this helper only, not its
// caller.
void sendsAndReceivesWithKernelTimes(const char* any) {
  UdpSocket receiver;
  std::string message;
  ASSERT_TRUE(openReceivingSocket(test::addressOf(any), receiver, message)) << message;
  const SocketAddress to = boundAddress(receiver);
  ASSERT_NE(addressPort(to), 0);

  UdpSocket sender;
  ASSERT_TRUE(openUdpSocket(addressFamily(to), sender, message)) << message;
  // Binding the sender to a definite loopback address gives it a source that can be compared with
  // datagram.from below.
  ASSERT_TRUE(bindUdpSocket(sender, test::addressOf(any), message)) << message;
  const SocketAddress from = boundAddress(sender);

  std::vector<std::uint8_t> buffer(kMaxDatagramSize);
  ReceivedDatagram datagram;
  int error = 0;
  // Nothing has been sent yet, so the call must report that at once instead of blocking.
  EXPECT_EQ(receiveDatagram(receiver, buffer, datagram, error), ReceiveStatus::nothing);

  const std::int64_t before = realtimeNowNs();
  // Sizes are 0, 100 and 200 bytes, each filled with its index. The empty first datagram must
  // arrive as a datagram of size 0, distinct from the nothing status above.
  for (std::uint8_t i = 0; i < 3; ++i) {
    const std::vector<std::uint8_t> bytes(std::size_t{i} * 100, i);
    ASSERT_TRUE(sendDatagram(sender, bytes, to, error)) << error;
  }
  for (std::uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(readable(receiver));
    ASSERT_EQ(receiveDatagram(receiver, buffer, datagram, error), ReceiveStatus::datagram);
    EXPECT_EQ(datagram.size, std::size_t{i} * 100);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + i * 100),
              std::vector<std::uint8_t>(std::size_t{i} * 100, i));
    EXPECT_EQ(formatAddress(datagram.from), formatAddress(from));
    // The slack is 1,000,000 ns, or 1 ms. A missing stamp left at zero would fail here too.
    EXPECT_GE(datagram.kernelTimeNs, before - 1000000);  // stamped, and not before the send
    EXPECT_LE(datagram.kernelTimeNs, realtimeNowNs());
  }
}

TEST(UdpSocket, SendsAndReceivesOnIpv4LoopbackWithKernelTimes) {
  sendsAndReceivesWithKernelTimes("127.0.0.1:0");
}

TEST(UdpSocket, SendsAndReceivesOnIpv6LoopbackWithKernelTimes) {
  UdpSocket probe;
  std::string message;
  // The probe really binds, since a host can create IPv6 sockets and still have no ::1 address. It
  // may stay open during the test because port 0 gives the receiver another port.
  if (!openUdpSocket(AF_INET6, probe, message) ||
      !bindUdpSocket(probe, test::addressOf("[::1]:0"), message)) {
    GTEST_SKIP() << "no IPv6 loopback here: " << message;
  }
  sendsAndReceivesWithKernelTimes("[::1]:0");
}

TEST(UdpSocket, BindingABusyPortSaysWhichAndWhy) {
  UdpSocket first;
  std::string message;
  ASSERT_TRUE(openReceivingSocket(test::addressOf("127.0.0.1:0"), first, message)) << message;
  const SocketAddress taken = boundAddress(first);
  UdpSocket second;
  // The first socket must still be open here, as it is what keeps the port busy.
  EXPECT_FALSE(openReceivingSocket(taken, second, message));
  EXPECT_EQ(message, "cannot bind: " + formatAddress(taken) + ": Address already in use");
}

TEST(UdpSocket, AddressInUseSeesABoundSocketWithoutTakingItsPort) {
  struct Row {
    const char* name;
    const char* bind;
    const char* asked;  // "PORT" stands for the port the socket got
  };
  const Row rows[] = {
      {"the same address", "127.0.0.1:0", "127.0.0.1:PORT"},
      {"the IPv4 wildcard", "0.0.0.0:0", "127.0.0.1:PORT"},
      {"IPv6 loopback", "[::1]:0", "[::1]:PORT"},
  };
  for (const Row& row : rows) {
    UdpSocket socket;
    std::string message;
    const SocketAddress bind = test::addressOf(row.bind);
    if (!openUdpSocket(addressFamily(bind), socket, message) ||
        !bindUdpSocket(socket, bind, message)) {
      std::cout << row.name << ": skipped, " << message << "\n";
      continue;
    }
    std::string asked = row.asked;
    // Only the four letters of PORT are replaced: with port 40000, "[::1]:PORT" becomes
    // "[::1]:40000".
    asked.replace(asked.find("PORT"), 4, std::to_string(addressPort(boundAddress(socket))));
    const SocketAddress address = test::addressOf(asked);
    EXPECT_TRUE(addressInUse(address)) << row.name;
    // The check holds no port of its own: the address stays bindable by
    // the next socket once this one is gone.
    socket = UdpSocket();
    EXPECT_FALSE(addressInUse(address)) << row.name;
    UdpSocket next;
    EXPECT_TRUE(openUdpSocket(addressFamily(address), next, message) &&
                bindUdpSocket(next, address, message))
        << row.name << ": " << message;
  }
}

// An IPv4 socket on the wildcard address holds its port on IPv4 only: the
// same port on the IPv6 loopback is still free, and is not seen as taken.
TEST(UdpSocket, AddressInUseTellsTheFamiliesApart) {
  UdpSocket v4;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, v4, message) &&
              bindUdpSocket(v4, test::addressOf("0.0.0.0:0"), message))
      << message;
  const std::string port = std::to_string(addressPort(boundAddress(v4)));
  const SocketAddress v6 = test::addressOf("[::1]:" + port);
  UdpSocket probe;
  // A successful bind proves the IPv6 port is free while v4 holds the same number. Otherwise
  // another process could own it and spoil the last check.
  if (!openUdpSocket(AF_INET6, probe, message) || !bindUdpSocket(probe, v6, message)) {
    GTEST_SKIP() << "no IPv6 loopback here, or its port is taken: " << message;
  }
  // The probe has to let go first, or addressInUse(v6) would find the probe itself.
  probe = UdpSocket();
  EXPECT_TRUE(addressInUse(test::addressOf("127.0.0.1:" + port)));
  EXPECT_FALSE(addressInUse(v6));
}

TEST(UdpSocket, ReceiveBufferIsRaised) {
  UdpSocket socket;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, socket, message)) << message;
  const int before = raiseReceiveBuffer(socket, 0);  // asks for the minimum
  // 8 << 20 is 8 MiB. Only growth is checked, not the exact size, because the kernel may cap the
  // request.
  EXPECT_GT(raiseReceiveBuffer(socket, 8 << 20), before);
}

}  // namespace
}  // namespace rtpsim

/*
 * Builds numbered datagrams and checks what a relay or a command line did with them, and finds
 * ports for programs started by the tests. The number in a datagram's last byte is the link
 * between the two relay checks: it leads from a received datagram to its line in the trace.
 * freePort and waitUntilBound go around a program's start, one choosing its port and the other
 * waiting until it is taken.
 */
#include "tests/live/live_test_support.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "live/relay_profile.h"

namespace rtpsim::test {

// Datagram 12 has 42 bytes and sequence number 512, sent as 0x02, 0x00. The last byte holds only
// the low 8 bits of i, so it identifies datagrams only in streams of up to 256.
std::vector<std::uint8_t> numberedDatagram(std::size_t i) {
  std::vector<std::uint8_t> bytes(30 + i, 0xA5);
  bytes[0] = 0x80;
  bytes[1] = 96;
  bytes[2] = static_cast<std::uint8_t>((500 + i) >> 8);
  bytes[3] = static_cast<std::uint8_t>(500 + i);
  bytes.back() = static_cast<std::uint8_t>(i);
  return bytes;
}

void expectRelayTrace(const std::string& trace, const DelayProfile& profile, std::int32_t offset,
                      std::size_t count) {
  std::istringstream lines(trace);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "# frameId;rtpSeqNo;rtpTs;rcvTime;size");
  unsigned long long previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for datagram " << i;
    unsigned long long index = 0, seq = 0, received = 0, size = 0;
    long long forwarded = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%llu;%llu;%llu;%lld;%llu", &index, &seq, &received,
                          &forwarded, &size),
              5)
        << line;
    // A negative entry means lost, traced as -1; an entry of 35 on a datagram received at 12 must
    // give 47.
    const std::int32_t entry = relayEntry(profile, i, offset);
    EXPECT_EQ(index, i) << line;
    EXPECT_EQ(seq, 500 + i) << line;
    EXPECT_EQ(size, 30 + i) << line;
    EXPECT_EQ(forwarded, entry < 0 ? -1 : static_cast<long long>(received) + entry) << line;
    EXPECT_GE(received, previous) << line;
    previous = received;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Times are looked up by line position, not by the index in the line, so the trace must have one
// line per datagram in order, lost ones included.
void expectInOrderOfDueTime(const std::vector<Received>& got, const std::string& trace) {
  // The trace's forwarding times are whole milliseconds since the first
  // datagram, rounded down: of two a millisecond or more apart, the earlier
  // is surely due first.
  std::vector<long long> forwarded;
  std::istringstream lines(trace);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    unsigned long long index = 0, seq = 0, received = 0, size = 0;
    long long at = 0;
    ASSERT_EQ(
        std::sscanf(line.c_str(), "%llu;%llu;%llu;%lld;%llu", &index, &seq, &received, &at, &size),
        5)
        << line;
    forwarded.push_back(at);
  }
  for (std::size_t k = 1; k < got.size(); ++k) {
    const std::size_t before = got[k - 1].bytes.back();
    const std::size_t now = got[k].bytes.back();
    ASSERT_LT(before, forwarded.size());
    ASSERT_LT(now, forwarded.size());
    EXPECT_LE(forwarded[before], forwarded[now])
        << "datagram " << now << " came after " << before << "\n"
        << trace;
  }
}

void expectRefusals(const std::string& exe, const std::string& program, const TempDir& dir,
                    const std::vector<RefusalCase>& cases) {
  RunOptions here;
  here.workDir = dir.path.string();
  for (const RefusalCase& c : cases) {
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult result = runProcess(argv, here);
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    // Compared in full, so a case's message must include the line end the program prints.
    EXPECT_EQ(result.err, program + ": " + c.message) << c.name;
  }
}

std::uint16_t freePort(const std::string& host) {
  // Below the range the kernel hands out for port 0, so that no socket a
  // parallel test binds to port 0 takes it between here and the program's
  // own bind.
  unsigned low = 32768;
  // If the file cannot be opened, low keeps the 32768 set above.
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  const unsigned first = 10000;
  if (low <= first + 1000) {
    low = 65535;  // an unusual range: any port above the first
  }
  // Seeded once per process, so test programs running side by side try different ports.
  static std::mt19937 pick(std::random_device{}());
  const bool v6 = host.find(':') != std::string::npos;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(first + pick() % (low - first));
    const SocketAddress address =
        addressOf((v6 ? "[" + host + "]:" : host + ":") + std::to_string(port));
    UdpSocket socket;
    std::string message;
    if (openUdpSocket(addressFamily(address), socket, message) &&
        bindUdpSocket(socket, address, message)) {
      return port;
    }
  }
  throw std::runtime_error("no free port on " + host);
}

bool waitUntilBound(const SocketAddress& address, int limitMs) {
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, too much for 32 bits.
  const std::int64_t end = monotonicNowNs() + std::int64_t{limitMs} * kNanosecondsPerMillisecond;
  for (;;) {
    // Looked at before the clock, so even a limit of 0 checks once.
    if (addressInUse(address)) {
      return true;
    }
    if (monotonicNowNs() >= end) {
      return false;
    }
    ::usleep(2000);
  }
}

}  // namespace rtpsim::test

#include "tests/live/live_test_support.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "live/relay_profile.h"

namespace rtpsim::test {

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
    EXPECT_EQ(result.err, program + ": " + c.message) << c.name;
  }
}

std::uint16_t freePort(const std::string& host) {
  const bool v6 = host.find(':') != std::string::npos;
  const UdpSocket socket = loopbackReceiver(v6 ? "[" + host + "]:0" : host + ":0");
  return addressPort(boundAddress(socket));
}

bool waitUntilBound(const SocketAddress& address, int limitMs) {
  const std::int64_t end = monotonicNowNs() + std::int64_t{limitMs} * kNanosecondsPerMillisecond;
  for (;;) {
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

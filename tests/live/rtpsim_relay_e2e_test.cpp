// End to end: the built rtpsim-relay between two sockets of the test, on
// loopback: a sender at a fixed rate, and a receiver that checks what
// arrives, and when, against the profile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "live/relay_profile.h"
#include "tests/capture/capture_test_data.h"
#include "tests/live/live_test_support.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

const std::string kRelayExe = RTPSIM_RELAY_EXE;
const std::string kReportExe = RTPSIM_REPORT_EXE;
const std::string kProfileExe = RTPSIM_PROFILE_EXE;

// The relay in the background between a port of its own and `receiver`.
struct RelayRun {
  test::TempDir dir;
  UdpSocket receiver = test::loopbackReceiver();
  SocketAddress listen;
  test::Background process;

  RelayRun(const std::string& profile, std::vector<std::string> options,
           const std::string& listenText = "") {
    test::writeFile(dir / "profile.txt", profile);
    const std::uint16_t port = test::freePort();
    listen = test::addressOf("127.0.0.1:" + std::to_string(port));
    std::vector<std::string> argv = {kRelayExe, "--profile", "profile.txt"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(listenText.empty() ? std::to_string(port) : listenText);
    argv.push_back(formatAddress(boundAddress(receiver)));
    test::RunOptions here;
    here.workDir = dir.path.string();
    process = test::startProcess(argv, here);
    EXPECT_TRUE(test::waitUntilBound(listen)) << "the relay does not listen";
  }
};

const std::regex kSummary(
    "rtpsim-relay: received (\\d+), forwarded (\\d+), dropped by the profile (\\d+), dropped by "
    "the queue limit (\\d+) \\(\\d+ datagrams, \\d+ bytes\\)(, [A-Za-z ]+ \\d+)*, largest "
    "lateness \\d+\\.\\d{3} ms\n");

// The figure after `what` in the summary, or -1 when it has none.
long long summaryFigure(const std::string& err, const std::string& what) {
  const std::size_t at = err.find(", " + what + " ");
  return at == std::string::npos ? -1 : std::stoll(err.substr(at + what.size() + 3));
}

void expectSummary(const std::string& err, std::uint64_t received, std::uint64_t forwarded,
                   std::uint64_t byProfile, std::uint64_t byQueue) {
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, kSummary)) << err;
  EXPECT_EQ(m[1], std::to_string(received)) << err;
  EXPECT_EQ(m[2], std::to_string(forwarded)) << err;
  EXPECT_EQ(m[3], std::to_string(byProfile)) << err;
  EXPECT_EQ(m[4], std::to_string(byQueue)) << err;
}

TEST(RtpsimRelayE2e, ForwardsThroughTheProfileWithTheTraceThatTheReportReads) {
  // At 8 ms between datagrams the due times of the kept ones are at least
  // 5 ms apart, and three overtake earlier ones; the offset starts the
  // profile at its second entry.
  const DelayProfile profile{{6, 3, 45, 4, 42, -1, 8, -1}};
  constexpr std::size_t kCount = 14;
  RelayRun relay("6 3 45 4 42 -1 8 -1\n",
                 {"--offset", "1", "--count", std::to_string(kCount), "--trace", "trace.txt"});
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  std::vector<std::int64_t> due(kCount);
  std::vector<std::size_t> expected;
  const std::int64_t start = monotonicNowNs();
  for (std::size_t i = 0; i < kCount; ++i) {
    sleepUntil(start + static_cast<std::int64_t>(i) * 8 * kNanosecondsPerMillisecond);
    const std::int32_t entry = relayEntry(profile, i, 1);
    due[i] = realtimeNowNs() + std::int64_t{entry} * kNanosecondsPerMillisecond;
    if (entry >= 0) {
      expected.push_back(i);
    }
    int error = 0;
    ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(i), relay.listen, error)) << error;
  }
  const std::vector<test::Received> got = test::collect(relay.receiver, expected.size(), 1000);
  const test::ProcessResult result = test::waitProcess(relay.process, 5000);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  expectSummary(result.err, kCount, expected.size(), kCount - expected.size(), 0);

  std::vector<std::size_t> kept;
  for (const test::Received& r : got) {
    const std::size_t i = r.bytes.back();
    kept.push_back(i);
    EXPECT_EQ(r.bytes, test::numberedDatagram(i)) << "datagram " << i;
    EXPECT_GE(r.kernelTimeNs, due[i]) << "datagram " << i;
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, expected);

  const std::string trace = test::readFile(relay.dir / "trace.txt");
  test::expectRelayTrace(trace, profile, 1, kCount);
  test::expectInOrderOfDueTime(got, trace);

  const test::ProcessResult report =
      test::runProcess({kReportExe, "--json", (relay.dir / "trace.txt")});
  EXPECT_EQ(report.exitStatus, 0) << report.err;
  // Its figures are the profile's: the losses, and the delays of the kept
  // entries (3 to 45).
  const std::string packets = "\"packets\": {\"sent\": " + std::to_string(kCount) +
                              ", \"arrived\": " + std::to_string(expected.size()) +
                              ", \"lost\": " + std::to_string(kCount - expected.size());
  EXPECT_NE(report.out.find(packets), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\"min\": 3,"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\"max\": 45}"), std::string::npos) << report.out;
}

// An RTP packet of stream 0xCAFE: sequence number `seq`, timestamp 20 seq.
std::vector<std::uint8_t> rtpPacket(std::uint16_t seq) {
  std::vector<std::uint8_t> bytes(40, 0x11);
  const std::uint8_t head[] = {0x80,
                               96,
                               static_cast<std::uint8_t>(seq >> 8),
                               static_cast<std::uint8_t>(seq),
                               0,
                               0,
                               static_cast<std::uint8_t>((20 * seq) >> 8),
                               static_cast<std::uint8_t>(20 * seq),
                               0,
                               0,
                               0xCA,
                               0xFE};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  return bytes;
}

TEST(RtpsimRelayE2e, DuplicatesAreTracedAsTheirFirstCopyAndRtcpIsPassedOnUntraced) {
  // Two packets arrive twice each; two RTCP packets (rtcp-mux) come between.
  const std::vector<std::uint8_t> sr = {0x80, 200, 0x00, 0x06, 0,  0,  0xCA, 0xFE, 1,  2,
                                        3,    4,   5,    6,    7,  8,  9,    10,   11, 12,
                                        13,   14,  15,   16,   17, 18, 19,   20};
  const std::vector<std::uint8_t> rr = {0x81, 201, 0x00, 0x07, 0, 0, 0xBE, 0xEF, 0, 0, 0xCA,
                                        0xFE, 0,   0,    0,    0, 0, 0,    0,    1, 0, 0,
                                        0,    0,   0,    0,    0, 0, 0,    0,    0, 0};
  const std::vector<std::vector<std::uint8_t>> arrivals = {
      rtpPacket(1), sr, rtpPacket(1), rtpPacket(2), rtpPacket(3), rr, rtpPacket(3), rtpPacket(4)};
  for (const bool impair : {false, true}) {
    SCOPED_TRACE(impair ? "--impair-rtcp" : "RTCP passed on");
    std::vector<std::string> options = {"--count", impair ? "8" : "6", "--trace", "trace.txt"};
    if (impair) {
      options.push_back("--impair-rtcp");
    }
    RelayRun relay("200 210 220\n", options);
    UdpSocket sender;
    std::string message;
    ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
    for (const std::vector<std::uint8_t>& bytes : arrivals) {
      int error = 0;
      ASSERT_TRUE(sendDatagram(sender, bytes, relay.listen, error)) << error;
      ::usleep(3000);
    }
    const std::vector<test::Received> got = test::collect(relay.receiver, 8, 1000);
    const test::ProcessResult result = test::waitProcess(relay.process, 5000);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectSummary(result.err, impair ? 8 : 6, impair ? 8 : 6, 0, 0);
    EXPECT_EQ(summaryFigure(result.err, "duplicates"), 2) << result.err;
    EXPECT_EQ(summaryFigure(result.err, "RTCP passed on"), impair ? -1 : 2) << result.err;
    // Everything arrives unchanged; unimpaired, the RTCP packets first.
    ASSERT_EQ(got.size(), 8u);
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const test::Received& r : got) {
      bytes.push_back(r.bytes);
    }
    if (!impair) {
      EXPECT_EQ(bytes[0], sr);
      EXPECT_EQ(bytes[1], rr);
    }
    // Compared as texts, in order of their bytes.
    const auto sorted = [](const std::vector<std::vector<std::uint8_t>>& all) {
      std::vector<std::string> texts;
      for (const std::vector<std::uint8_t>& one : all) {
        texts.emplace_back(one.begin(), one.end());
      }
      std::sort(texts.begin(), texts.end());
      return texts;
    };
    EXPECT_EQ(sorted(bytes), sorted(arrivals));

    // One line per datagram through the profile, in order of receipt; a
    // copy has the rtpTs of its first, and its own forwarding time. RTCP,
    // when impaired, has sequence number 0.
    const std::string trace = test::readFile(relay.dir / "trace.txt");
    std::istringstream lines(trace);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "# frameId;rtpSeqNo;rtpTs;rcvTime;size");
    const std::vector<std::pair<int, int>> expected =
        impair ? std::vector<std::pair<int, int>>{{1, 40}, {0, 28}, {1, 40}, {2, 40},
                                                  {3, 40}, {0, 32}, {3, 40}, {4, 40}}
               : std::vector<std::pair<int, int>>{{1, 40}, {1, 40}, {2, 40},
                                                  {3, 40}, {3, 40}, {4, 40}};
    const int delays[] = {200, 210, 220};
    std::vector<long long> ts;
    std::vector<long long> forwarded;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      ASSERT_TRUE(std::getline(lines, line)) << trace;
      long long index = 0, seq = 0, at = 0, due = 0, size = 0;
      ASSERT_EQ(
          std::sscanf(line.c_str(), "%lld;%lld;%lld;%lld;%lld", &index, &seq, &at, &due, &size), 5)
          << line;
      EXPECT_EQ(index, static_cast<long long>(k)) << line;
      EXPECT_EQ(seq, expected[k].first) << line;
      EXPECT_EQ(size, expected[k].second) << line;
      ts.push_back(at);
      forwarded.push_back(due - delays[k % 3]);  // its own receive time
    }
    EXPECT_FALSE(std::getline(lines, line)) << trace;
    const std::size_t first = 0;
    const std::size_t copy = impair ? 2 : 1;
    const std::size_t third = impair ? 4 : 3;
    const std::size_t thirdCopy = impair ? 6 : 4;
    EXPECT_EQ(ts[copy], ts[first]) << trace;
    EXPECT_EQ(ts[thirdCopy], ts[third]) << trace;
    for (std::size_t k = 0; k < ts.size(); ++k) {
      EXPECT_GE(forwarded[k], ts[k]) << trace;
      if (k != copy && k != thirdCopy) {
        EXPECT_EQ(forwarded[k], ts[k]) << trace;
      }
    }
    EXPECT_GT(forwarded[copy], ts[copy]) << trace;
  }
}

TEST(RtpsimRelayE2e, AcceptsOnlyTheNamedSender) {
  RelayRun relay("0\n", {"--from", "127.0.0.2", "--count", "3"});
  std::string message;
  UdpSocket friendly;
  UdpSocket stranger;
  ASSERT_TRUE(openUdpSocket(AF_INET, friendly, message));
  ASSERT_TRUE(bindUdpSocket(friendly, test::addressOf("127.0.0.2:0"), message)) << message;
  ASSERT_TRUE(openUdpSocket(AF_INET, stranger, message));
  ASSERT_TRUE(bindUdpSocket(stranger, test::addressOf("127.0.0.3:0"), message)) << message;
  for (std::size_t i = 0; i < 6; ++i) {
    int error = 0;
    ASSERT_TRUE(sendDatagram(i % 2 == 0 ? stranger : friendly, test::numberedDatagram(i),
                             relay.listen, error));
  }
  const std::vector<test::Received> got = test::collect(relay.receiver, 3, 1000);
  const test::ProcessResult result = test::waitProcess(relay.process, 5000);
  EXPECT_EQ(result.exitStatus, 0);
  expectSummary(result.err, 3, 3, 0, 0);
  EXPECT_NE(result.err.find(", ignored from other senders 3, "), std::string::npos) << result.err;
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(got[k].bytes, test::numberedDatagram(2 * k + 1)) << k;
  }
}

TEST(RtpsimRelayE2e, TheQueueLimitDropsTheNewestAndCountsThem) {
  RelayRun relay("300\n", {"--queue-limit", "2", "--count", "5", "--trace", "trace.txt"});
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  for (std::size_t i = 0; i < 5; ++i) {
    int error = 0;
    ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(i), relay.listen, error)) << error;
  }
  const std::vector<test::Received> got = test::collect(relay.receiver, 5, 700);
  const test::ProcessResult result = test::waitProcess(relay.process, 5000);
  EXPECT_EQ(result.exitStatus, 0);
  expectSummary(result.err, 5, 2, 0, 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, test::numberedDatagram(0));
  EXPECT_EQ(got[1].bytes, test::numberedDatagram(1));
  // The second may come a millisecond or more after the first, under load.
  const std::string trace = test::readFile(relay.dir / "trace.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(trace, m,
                               std::regex("# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
                                          "0;500;0;300;30\n"
                                          "1;501;(\\d+);(\\d+);31\n"
                                          "2;502;\\d+;-1;32\n"
                                          "3;503;\\d+;-1;33\n"
                                          "4;504;\\d+;-1;34\n")))
      << trace;
  EXPECT_EQ(std::stoll(m[2]), std::stoll(m[1]) + 300) << trace;
}

TEST(RtpsimRelayE2e, SigtermEndsTheRunWithTheTraceAndTheSummary) {
  // A port alone listens on 127.0.0.1 only.
  RelayRun relay("0 5000 0\n", {"--trace", "trace.txt"});
  EXPECT_FALSE(test::waitUntilBound(
      test::addressOf("127.0.0.2:" + std::to_string(addressPort(relay.listen))), 0));
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  int error = 0;
  ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(0), relay.listen, error));
  ASSERT_EQ(test::collect(relay.receiver, 1, 2000).size(), 1u);
  // The second is held for 5 s; the signal cuts it off. The third goes at
  // once: once it is here, the relay surely holds the second.
  ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(1), relay.listen, error));
  ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(2), relay.listen, error));
  const std::vector<test::Received> third = test::collect(relay.receiver, 1, 2000);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].bytes, test::numberedDatagram(2));
  ::kill(relay.process.pid, SIGTERM);
  const test::ProcessResult result = test::waitProcess(relay.process, 3000);
  EXPECT_EQ(result.exitStatus, 0);
  expectSummary(result.err, 3, 2, 0, 0);
  EXPECT_NE(result.err.find(", cut off by the stop 1, "), std::string::npos) << result.err;
  const std::string trace = test::readFile(relay.dir / "trace.txt");
  EXPECT_TRUE(std::regex_match(trace, std::regex("# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
                                                 "0;500;0;0;30\n"
                                                 "1;501;\\d+;-1;31\n"
                                                 "2;502;(\\d+);\\1;32\n")))
      << trace;
}

// TO as a port alone forwards to 127.0.0.1, as LISTEN listens there.
TEST(RtpsimRelayE2e, APortAloneIsTheLoopbackAddressForTOAsForLISTEN) {
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "0\n");
  UdpSocket receiver = test::loopbackReceiver();
  const std::uint16_t port = test::freePort();
  test::RunOptions here;
  here.workDir = dir.path.string();
  test::Background relay = test::startProcess(
      {kRelayExe, "--profile", "profile.txt", "--count", "1", std::to_string(port),
       std::to_string(addressPort(boundAddress(receiver)))},
      here);
  const SocketAddress listen = test::addressOf("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(test::waitUntilBound(listen));
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  int error = 0;
  ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(0), listen, error));
  const std::vector<test::Received> got = test::collect(receiver, 1, 2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, test::numberedDatagram(0));
  const test::ProcessResult result = test::waitProcess(relay, 3000);
  EXPECT_EQ(result.exitStatus, 0);
  expectSummary(result.err, 1, 1, 0, 0);
}

TEST(RtpsimRelayE2e, ListensOnIpv6AndForwardsToIpv4) {
  UdpSocket sender;
  std::string message;
  if (!openUdpSocket(AF_INET6, sender, message) ||
      !bindUdpSocket(sender, test::addressOf("[::1]:0"), message)) {
    GTEST_SKIP() << "no IPv6 loopback here: " << message;
  }
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "0 3\n");
  const UdpSocket receiver = test::loopbackReceiver();
  const SocketAddress listen = test::addressOf("[::1]:" + std::to_string(test::freePort("::1")));
  test::RunOptions here;
  here.workDir = dir.path.string();
  test::Background relay =
      test::startProcess({kRelayExe, "--profile", "profile.txt", "--count", "2",
                          formatAddress(listen), formatAddress(boundAddress(receiver))},
                         here);
  ASSERT_TRUE(test::waitUntilBound(listen)) << "the relay does not listen";
  for (std::size_t i = 0; i < 2; ++i) {
    int error = 0;
    ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(i), listen, error)) << error;
  }
  const std::vector<test::Received> got = test::collect(receiver, 2, 1000);
  const test::ProcessResult result = test::waitProcess(relay, 5000);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  expectSummary(result.err, 2, 2, 0, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, test::numberedDatagram(0));
  EXPECT_EQ(got[1].bytes, test::numberedDatagram(1));
}

TEST(RtpsimRelayE2e, TheDurationEndsAQuietRun) {
  RelayRun relay("0\n", {"--duration", "0.2", "--trace", "-"});
  const test::ProcessResult result = test::waitProcess(relay.process, 5000);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n");
  expectSummary(result.err, 0, 0, 0, 0);
}

// Datagram i of a long stream: a numbered datagram with i as its sequence
// number, so that none repeats another.
std::vector<std::uint8_t> uniqueDatagram(std::size_t i) {
  std::vector<std::uint8_t> bytes = test::numberedDatagram(i % 200);
  bytes[2] = static_cast<std::uint8_t>(i >> 8);
  bytes[3] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Sends `count` numbered datagrams to `to` (padded to `size` bytes), in
// bursts of `burst` with a pause between them for the relay to take them.
void sendBurst(const SocketAddress& to, std::size_t count, std::size_t size = 0,
               std::size_t burst = 200) {
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message)) << message;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> bytes = uniqueDatagram(i);
    bytes.resize(std::max(bytes.size(), size), 0x5A);
    int error = 0;
    ASSERT_TRUE(sendDatagram(sender, bytes, to, error)) << error;
    if (i % burst == burst - 1) {
      ::usleep(burst >= 100 ? 1000 : 300);
    }
  }
}

// Checks that `trace` is a beginning of a relay trace in whole lines: the
// header, then lines numbered from 0. Returns the lines.
std::size_t expectTraceBeginning(const std::string& trace) {
  const std::string header = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
  EXPECT_EQ(trace.compare(0, header.size(), header), 0) << trace.substr(0, 100);
  std::size_t lines = 0;
  std::size_t at = header.size();
  for (std::size_t end = trace.find('\n', at); end != std::string::npos;
       at = end + 1, end = trace.find('\n', at)) {
    const std::string line = trace.substr(at, end - at);
    EXPECT_EQ(line.substr(0, line.find(';')), std::to_string(lines)) << line;
    ++lines;
  }
  return lines;
}

TEST(RtpsimRelayE2e, AReaderThatDoesNotReadTheTraceNeverHoldsUpTheRelayNorItsEnd) {
  // The trace goes into a pipe or a FIFO that the test holds open and does
  // not read (as `| sleep 20` would), until the run has ended by a signal
  // or its duration. Forwarding goes on; the run ends at once with its
  // summary, which counts the lines the reader did not take. The cases run
  // side by side.
  struct Case {
    Case(const char* n, bool f, int s) : name(n), fifo(f), signal(s) {}
    const char* name;
    bool fifo;
    int signal;  // 0: the duration ends the run
    test::TempDir dir;
    UdpSocket receiver;
    SocketAddress listen;
    int readEnd = -1;
    test::Background relay;
  };
  Case cases[] = {
      {"pipe, SIGTERM", false, SIGTERM}, {"pipe, SIGINT", false, SIGINT},
      {"pipe, SIGHUP", false, SIGHUP},   {"pipe, duration", false, 0},
      {"FIFO, SIGTERM", true, SIGTERM},  {"FIFO, SIGINT", true, SIGINT},
      {"FIFO, SIGHUP", true, SIGHUP},    {"FIFO, duration", true, 0},
  };
  for (Case& c : cases) {
    test::writeFile(c.dir / "profile.txt", "0\n");
    c.receiver = test::loopbackReceiver();
    const std::uint16_t port = test::freePort();
    c.listen = test::addressOf("127.0.0.1:" + std::to_string(port));
    int writeEnd = -1;
    std::vector<std::string> argv = {kRelayExe, "--profile", "profile.txt", "--trace"};
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((c.dir / "trace").c_str(), 0600), 0);
      c.readEnd = ::open((c.dir / "trace").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writeEnd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      argv.push_back("trace");
    } else {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      c.readEnd = fds[0];
      writeEnd = fds[1];
      argv.push_back("-");
    }
    ASSERT_GE(c.readEnd, 0);
    if (c.signal == 0) {
      argv.insert(argv.end(), {"--duration", "2"});
    }
    argv.insert(argv.end(), {std::to_string(port), formatAddress(boundAddress(c.receiver))});
    test::RunOptions here;
    here.workDir = c.dir.path.string();
    here.stdoutFd = writeEnd;
    c.relay = test::startProcess(argv, here);
    ::close(writeEnd);
  }
  // Lines well beyond the 64 KiB a pipe holds, to each relay in turn (the
  // kernel may drop some where the relay's receive buffer is small).
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message)) << message;
  for (Case& c : cases) {
    ASSERT_TRUE(test::waitUntilBound(c.listen)) << c.name;
  }
  for (std::size_t i = 0; i < 12000; ++i) {
    for (Case& c : cases) {
      int error = 0;
      ASSERT_TRUE(sendDatagram(sender, uniqueDatagram(i), c.listen, error)) << error;
    }
    if (i % 50 == 49) {
      ::usleep(1000);
    }
  }
  ::usleep(100000);
  for (Case& c : cases) {
    if (c.signal != 0) {
      ::kill(c.relay.pid, c.signal);
    }
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Half a second for the reader, and time to spare under load: a relay
    // held up by its trace would be killed here.
    const test::ProcessResult result = test::waitProcess(c.relay, 3000);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(result.err, m, kSummary)) << result.err;
    const long long received = std::stoll(m[1]);
    EXPECT_EQ(std::stoll(m[2]), received) << result.err;
    const long long notWritten = summaryFigure(result.err, "trace lines not written");
    EXPECT_GT(notWritten, 0) << result.err;

    ::fcntl(c.readEnd, F_SETFL, O_NONBLOCK);
    std::string trace;
    char block[65536];
    for (ssize_t n = 0; (n = ::read(c.readEnd, block, sizeof block)) > 0;) {
      trace.append(block, static_cast<std::size_t>(n));
    }
    ::close(c.readEnd);
    EXPECT_EQ(static_cast<long long>(expectTraceBeginning(trace)) + notWritten, received);
  }
}

// A trace FIFO that nobody has opened holds up neither the start of the
// run nor a signal that ends it: the relay forwards at once, its reader
// gets the whole trace once it comes, and without a reader the run ends
// on SIGTERM with its summary.
TEST(RtpsimRelayE2e, ATraceFifoWithoutItsReaderHoldsUpNeitherTheRunNorItsStop) {
  for (const bool readerComes : {true, false}) {
    SCOPED_TRACE(readerComes ? "the reader comes" : "no reader");
    test::TempDir fifoDir;
    const std::string fifo = fifoDir / "trace";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RelayRun relay("0\n", {"--trace", fifo});
    UdpSocket sender;
    std::string message;
    ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
    for (std::size_t i = 0; i < 3; ++i) {
      int error = 0;
      ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(i), relay.listen, error));
    }
    EXPECT_EQ(test::collect(relay.receiver, 3, 2000).size(), 3u);
    int reader = -1;
    if (readerComes) {
      reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
    ::kill(relay.process.pid, SIGTERM);
    const test::ProcessResult result = test::waitProcess(relay.process, 3000);
    EXPECT_EQ(result.exitStatus, 0);
    expectSummary(result.err, 3, 3, 0, 0);
    if (!readerComes) {
      // The header and the three lines.
      EXPECT_EQ(summaryFigure(result.err, "trace lines not written"), 4) << result.err;
      continue;
    }
    EXPECT_EQ(summaryFigure(result.err, "trace lines not written"), -1) << result.err;
    std::string trace;
    char block[4096];
    for (ssize_t n = 0; (n = ::read(reader, block, sizeof block)) > 0;) {
      trace.append(block, static_cast<std::size_t>(n));
    }
    ::close(reader);
    test::expectRelayTrace(trace, DelayProfile{{0}}, 0, 3);
  }
}

TEST(RtpsimRelayE2e, LargeDatagramsInALimitedAddressSpaceFillTheQueueAndTheTraceIsComplete) {
  if (test::underAddressSanitizer()) {
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
  }
  // 3,000 datagrams of 64 KiB held for a second: 196 MB, in an address
  // space of 160 MB. The queue's 64 MiB take 1,024; the others are dropped
  // and counted, and every one has its line. (The kernel may drop some
  // before the relay sees them, where its receive buffer is small.)
  constexpr std::size_t kCount = 3000;
  constexpr std::size_t kSize = 65507;
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "1000\n");
  const UdpSocket receiver = test::loopbackReceiver();
  const std::uint16_t port = test::freePort();
  const SocketAddress listen = test::addressOf("127.0.0.1:" + std::to_string(port));
  test::RunOptions limited;
  limited.workDir = dir.path.string();
  limited.addressSpace = std::uint64_t{160} << 20;
  test::Background relay = test::startProcess(
      {kRelayExe, "--profile", "profile.txt", "--trace", "trace.txt", "--duration", "2",
       std::to_string(port), formatAddress(boundAddress(receiver))},
      limited);
  ASSERT_TRUE(test::waitUntilBound(listen));
  sendBurst(listen, kCount, kSize, 1);
  const test::ProcessResult result = test::waitProcess(relay, 10000);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(result.err, m, kSummary)) << result.err;
  const long long received = std::stoll(m[1]);
  const long long forwarded = std::stoll(m[2]);
  EXPECT_GT(received, 1100) << result.err;
  EXPECT_GT(std::stoll(m[4]), 0) << result.err;
  EXPECT_EQ(std::stoll(m[4]), received - forwarded) << result.err;
  EXPECT_NE(result.err.find(" (50050 datagrams, 67108864 bytes)"), std::string::npos) << result.err;
  // Every datagram has its line; those in flight at once, as the trace
  // shows them (from the millisecond of receipt to that of the due time),
  // never took more than the queue's bytes: 1,024 of them, and those that
  // the kernel had received before others left but that the relay took
  // only after (a batch, and what its receive buffer holds).
  const std::string trace = test::readFile(dir / "trace.txt");
  EXPECT_EQ(static_cast<long long>(expectTraceBeginning(trace)), received);
  std::vector<std::pair<long long, int>> changes;  // time, +1 or -1
  std::istringstream lines(trace.substr(trace.find('\n') + 1));
  for (std::string line; std::getline(lines, line);) {
    long long index = 0, seq = 0, at = 0, due = 0, size = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld;%lld;%lld;%lld;%lld", &index, &seq, &at, &due, &size),
              5);
    EXPECT_EQ(size, static_cast<long long>(kSize));
    if (due >= 0) {
      EXPECT_EQ(due, at + 1000) << line;
      changes.emplace_back(at, 1);
      changes.emplace_back(due, -1);
    }
  }
  EXPECT_EQ(static_cast<long long>(changes.size()), 2 * forwarded);
  std::sort(changes.begin(), changes.end());
  long long inFlight = 0;
  long long most = 0;
  for (const auto& [at, change] : changes) {
    inFlight += change;
    most = std::max(most, inFlight);
  }
  EXPECT_LE(most, 1024 + 128) << result.err;

  // An address space too small for the queue itself: refused at the start.
  limited.addressSpace = std::uint64_t{48} << 20;
  const test::ProcessResult small =
      test::runProcess({kRelayExe, "--profile", "profile.txt", "--trace", "trace2.txt",
                        "--duration", "1", std::to_string(port), "127.0.0.1:9"},
                       limited);
  EXPECT_EQ(small.exitStatus, 1);
  EXPECT_EQ(small.err,
            "rtpsim-relay: cannot hold the queue: 50050 datagrams, 67108864 bytes: Cannot allocate "
            "memory\n");
  EXPECT_FALSE(test::fileExists(dir / "trace2.txt"));
}

TEST(RtpsimRelayE2e, ShowsItsProgressOnATerminal) {
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "0\n");
  const UdpSocket receiver = test::loopbackReceiver();
  const std::uint16_t port = test::freePort();
  const SocketAddress listen = test::addressOf("127.0.0.1:" + std::to_string(port));
  const std::string profile = dir / "profile.txt";
  const std::string portText = std::to_string(port);
  const std::string to = formatAddress(boundAddress(receiver));
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(kRelayExe.c_str(), kRelayExe.c_str(), "--profile", profile.c_str(), "--count", "3",
            portText.c_str(), to.c_str(), nullptr);
    ::_exit(127);
  }
  // Everything the terminal shows, until the program has gone (at most 10
  // s), while three datagrams go through, 300 ms apart.
  std::string shown;
  const auto read = [&](int ms) {
    const std::int64_t end = monotonicNowNs() + ms * kNanosecondsPerMillisecond;
    while (monotonicNowNs() < end) {
      pollfd p{terminal, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) {
        char block[512];
        const ssize_t got = ::read(terminal, block, sizeof block);
        if (got <= 0) {
          return false;
        }
        shown.append(block, static_cast<std::size_t>(got));
      }
    }
    return true;
  };
  EXPECT_TRUE(test::waitUntilBound(listen));
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  for (std::size_t i = 0; i < 3; ++i) {
    read(300);
    int error = 0;
    ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(i), listen, error)) << error;
  }
  while (read(10000)) {
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A line redrawn in place as datagrams come and go (at most four times a
  // second), cleared before the summary.
  const std::string line = "\\rrtpsim-relay: \\d+\\.\\d s, \\d received, \\d forwarded\x1b\\[K";
  EXPECT_TRUE(std::regex_match(
      shown, std::regex("\\rrtpsim-relay: 0\\.\\d s, 0 received, 0 forwarded\x1b\\[K(" + line +
                        ")*\\r\x1b\\[Krtpsim-relay: received 3, forwarded 3, [^\r\n]*\\r\\n")))
      << shown;
  for (const char* counts : {"1 received, 1 forwarded", "3 received, 3 forwarded"}) {
    EXPECT_NE(shown.find(counts), std::string::npos) << shown;
  }
  EXPECT_EQ(test::collect(receiver, 3, 500).size(), 3u);
}

TEST(RtpsimRelayE2e, RefusesBadCommandLinesAndInputsWithOneMessage) {
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "10 20\n");
  test::writeFile(dir / "words.txt", "ten twenty\n");
  std::filesystem::create_directory(dir / "folder");
  const std::string usage = " (see --help)\n";
  const std::string to = "127.0.0.1:9";
  const std::vector<test::RefusalCase> cases = {
      {"no operands", {"--profile", "profile.txt"}, "missing LISTEN" + usage},
      {"no profile", {"5004", to}, "missing option --profile" + usage},
      {"no TO", {"--profile", "profile.txt", "5004"}, "missing TO" + usage},
      {"listen port 0",
       {"--profile", "profile.txt", "0", to},
       "invalid LISTEN: '0': the port must be a number from 1 to 65535" + usage},
      {"TO without port",
       {"--profile", "profile.txt", "5004", "127.0.0.1"},
       "invalid TO: '127.0.0.1': expected HOST:PORT" + usage},
      {"forwarding to itself",
       {"--profile", "profile.txt", "5004", "127.0.0.1:5004"},
       "invalid TO: '127.0.0.1:5004': it is where the relay listens" + usage},
      {"forwarding to itself through the wildcard address",
       {"--profile", "profile.txt", "--duration", "0.1", "0.0.0.0:5004", "127.0.0.1:5004"},
       "invalid TO: '127.0.0.1:5004': it is where the relay listens" + usage},
      {"offset twice",
       {"--profile", "profile.txt", "--offset", "-5", "--offset=3", "5004", to},
       "--offset given twice" + usage},
      {"queue limit 0",
       {"--profile", "profile.txt", "--queue-limit", "0", "5004", to},
       "invalid value for --queue-limit: '0': expected a whole number from 1 to 4294967295" +
           usage},
      {"count 0",
       {"--profile", "profile.txt", "--count", "0", "5004", to},
       "invalid value for --count: '0': expected a whole number from 1 to 18446744073709551615" +
           usage},
      {"duration 0",
       {"--profile", "profile.txt", "--duration", "0", "5004", to},
       "invalid value for --duration: '0': expected a number from 0.001 to 1000000000" + usage},
      {"no profile file",
       {"--profile", "missing.txt", "5004", to},
       "cannot open profile: missing.txt: No such file or directory\n"},
      {"a folder as profile",
       {"--profile", "folder", "5004", to},
       "cannot open profile: folder: Is a directory\n"},
      {"a profile without numbers",
       {"--profile", "words.txt", "5004", to},
       "profile holds no entry: words.txt: stops at line 1, column 1: 'ten twenty'\n"},
      {"trace over the profile",
       {"--profile", "profile.txt", "--trace", "profile.txt", "5004", to},
       "cannot write trace: profile.txt: it is the profile profile.txt\n"},
      {"trace into a folder",
       {"--profile", "profile.txt", "--trace", "folder", "5004", to},
       "cannot create trace: folder: Is a directory\n"},
      {"an address of no interface here",
       {"--profile", "profile.txt", "192.0.2.1:5004", to},
       "cannot bind: 192.0.2.1:5004: Cannot assign requested address\n"},
  };
  test::expectRefusals(kRelayExe, "rtpsim-relay", dir, cases);
  EXPECT_EQ(test::readFile(dir / "profile.txt"), "10 20\n");

  const test::ProcessResult version = test::runProcess({kRelayExe, "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "rtpsim-relay 1.0.0\n");
}

// A profile that rtpsim would read only in part (a fraction, a comment, a
// CSV export) or not at all is refused in the words of rtpsim-profile
// --check, live before anything is bound and offline before anything is
// written; one read to its end runs.
TEST(RtpsimRelayE2e, RefusesAProfileReadOnlyInPartAsTheCheckWordsIt) {
  const std::pair<const char*, std::string> profiles[] = {
      {"fractions", "80.0\n95.0\n-1\n120.0\n"}, {"a comment first", "# delays in ms\n80\n"},
      {"a CSV export", "1,80\r\n2,95\r\n"},     {"only white space", " \n\t\n"},
      {"read to its end", "80\n95\n-1\n120\n"},
  };
  const test::Bytes capture = test::pcapFile(
      1,
      {{0, test::ethernet(test::ipv4(test::udp(5004, 5006, test::rtpPacket(1, 0, 7))))},
       {20000000, test::ethernet(test::ipv4(test::udp(5004, 5006, test::rtpPacket(2, 160, 7))))}});
  for (const auto& [name, text] : profiles) {
    test::TempDir dir;
    test::writeFile(dir / "p.txt", text);
    test::writeFile(dir / "in.pcap", std::string(capture.begin(), capture.end()));
    test::RunOptions here;
    here.workDir = dir.path.string();
    const test::ProcessResult check = test::runProcess({kProfileExe, "--check", "p.txt"}, here);
    const test::ProcessResult live =
        test::runProcess({kRelayExe, "--profile", "p.txt", "--duration", "0.01",
                          std::to_string(test::freePort()), "127.0.0.1:9"},
                         here);
    const test::ProcessResult offline = test::runProcess(
        {kRelayExe, "--profile", "p.txt", "--from-capture", "in.pcap", "-o", "out.pcap"}, here);
    for (const test::ProcessResult* relay : {&live, &offline}) {
      SCOPED_TRACE(relay == &live ? "live" : "offline");
      EXPECT_EQ(relay->exitStatus, check.exitStatus) << name;
      EXPECT_EQ(relay->out, "") << name;
      if (check.exitStatus == 0) {
        EXPECT_NE(relay->err.find(relay == &live ? "rtpsim-relay: received 0,"
                                                 : "rtpsim-relay: stream 192.0.2.1:5004"),
                  std::string::npos)
            << name << ": " << relay->err;
        continue;
      }
      const std::string program = "rtpsim-profile: ";
      ASSERT_EQ(check.err.substr(0, program.size()), program) << name;
      EXPECT_EQ(relay->err, "rtpsim-relay: " + check.err.substr(program.size())) << name;
    }
    EXPECT_EQ(test::fileExists(dir / "out.pcap"), check.exitStatus == 0) << name;
  }
}

}  // namespace
}  // namespace rtpsim

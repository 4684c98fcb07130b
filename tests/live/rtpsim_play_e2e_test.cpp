// End to end: the built rtpsim-play sends a packet file that the built
// rtpsim wrote to a socket of the test, on loopback, and its datagrams are
// compared with the RTP packets of the pcap that the built rtpsim-export
// writes for the same options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/export/export_test_data.h"
#include "tests/live/live_test_support.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::g192FrameOfSize;

const std::string kPlayExe = RTPSIM_PLAY_EXE;
const std::string kExportExe = RTPSIM_EXPORT_EXE;
const std::string kRtpsimExe = RTPSIM_EXE;

// Runs a program inside the test's own directory, so that the plain file names in its arguments
// refer to files there.
test::RunOptions in(const test::TempDir& dir) {
  test::RunOptions options;
  options.workDir = dir.path.string();
  return options;
}

// Two frames to a packet, with a loss, a reordering, two packets arriving
// in the same millisecond, a talk spurt after a pause (frames 6 and 7 are
// empty) and a last packet of one frame.
void simulate(const test::TempDir& dir) {
  // Eleven frames at two to a packet make six packets. One is lost and one would hold just the two
  // empty frames, which leaves the four that playAndCompare expects.
  const std::vector<std::string> frames = {
      g192FrameOfSize(4, 1), g192FrameOfSize(6, 2), g192FrameOfSize(7, 3), g192FrameOfSize(7, 4),
      g192FrameOfSize(2, 5), g192FrameOfSize(8, 6), test::g192Frame({}),   test::g192Frame({}),
      g192FrameOfSize(5, 7), g192FrameOfSize(5, 8), g192FrameOfSize(3, 9)};
  std::string stream;
  for (const std::string& f : frames) {
    stream += f;
  }
  test::writeFile(dir / "stream.g192", stream);
  test::writeFile(dir / "profile.txt", "150 -1 10 30 30 70\n");
  const test::ProcessResult sim = test::runProcess(
      {kRtpsimExe, "profile.txt", "stream.g192", "stream.rtpg192", "trace.txt", "2"}, in(dir));
  ASSERT_EQ(sim.exitStatus, 0) << sim.err;
}

struct CapturedPacket {
  std::uint32_t ms = 0;  // capture time, in ms after the epoch
  std::vector<std::uint8_t> rtp;
};

// The packets of a pcap file as rtpsim-export writes it: a 24-byte file
// header, then per packet a 16-byte record header and an Ethernet, IPv4 (no
// options) and UDP frame whose payload is the RTP packet.
std::vector<CapturedPacket> pcapPackets(const std::string& bytes) {
  // Reads four bytes, lowest first, by starting at the highest: 10 27 00 00 gives 0, 0, 0x27 and
  // then 0x2710, which is 10000. The cast to unsigned char keeps a byte of 0x80 or more from being
  // sign-extended over the bits above it.
  const auto le32 = [&bytes](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
      v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return v;
  };
  // Ethernet, IPv4 and UDP headers, 42 bytes in all, which stand between the record header and the
  // RTP packet.
  constexpr std::size_t kFrameHead = 14 + 20 + 8;
  std::vector<CapturedPacket> packets;
  // Needs room for a whole record header before reading one. The step to the next record is made
  // at the end of the body, since it depends on the length.
  for (std::size_t at = 24; at + 16 <= bytes.size();) {
    // The captured length, which counts the frame's 42 bytes of headers too. With a length of 86
    // at offset 24, the RTP packet is the 44 bytes from 82 on, and the next record starts at 126.
    const std::uint32_t length = le32(at + 8);
    CapturedPacket p;
    // Whole seconds and microseconds joined to milliseconds: 1 s and 250000 us give 1250.
    p.ms = le32(at) * 1000 + le32(at + 4) / 1000;
    p.rtp.assign(bytes.begin() + static_cast<long>(at + 16 + kFrameHead),
                 bytes.begin() + static_cast<long>(at + 16 + length));
    packets.push_back(p);
    at += 16 + length;
  }
  return packets;
}

// Captures the datagrams sent and the total. Lateness depends on the machine, so just its form is
// checked. Used with regex_match, the pattern must cover the whole of stderr, so an additional
// message there fails the test.
const std::regex kSummary(
    "rtpsim-play: sent (\\d+) of (\\d+) datagrams, \\d+ late, largest lateness \\d+\\.\\d{3} ms\n");

void expectSummary(const std::string& err, int sent, int total) {
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, kSummary)) << err;
  EXPECT_EQ(m[1], std::to_string(sent)) << err;
  EXPECT_EQ(m[2], std::to_string(total)) << err;
}

// Plays stream.rtpg192 with `options` to a receiver on `host` ("127.0.0.1"
// or "::1") and checks that its datagrams are the pcap's packets for the
// same options, in order, each no earlier than its time after the start
// (divided by `speed`). Returns what was received.
std::vector<test::Received> playAndCompare(const test::TempDir& dir,
                                           const std::vector<std::string>& options,
                                           const std::string& host, double speed,
                                           std::vector<std::string> playOnly = {}) {
  // Both programs get the same options, so that they build the same packets; playOnly goes to the
  // player alone, for options such as --speed that concern the sending.
  std::vector<std::string> exportArgs = {kExportExe};
  exportArgs.insert(exportArgs.end(), options.begin(), options.end());
  exportArgs.insert(exportArgs.end(), {"stream.rtpg192", "stream.pcap"});
  const test::ProcessResult exported = test::runProcess(exportArgs, in(dir));
  // The checks in this function are EXPECT_, because ASSERT_ cannot be used in a function that
  // returns a value.
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  const std::vector<CapturedPacket> packets = pcapPackets(test::readFile(dir / "stream.pcap"));
  EXPECT_EQ(packets.size(), 4u);

  // A colon appears in IPv6 addresses but not in IPv4 ones or in a host without its port.
  const bool v6 = host.find(':') != std::string::npos;
  // Bound before the player starts, so that its port is known and the first datagram finds a
  // socket.
  const UdpSocket receiver = test::loopbackReceiver(v6 ? "[::1]:0" : "127.0.0.1:0");
  const std::string to = formatAddress(boundAddress(receiver));
  std::vector<std::string> playArgs = {kPlayExe};
  playArgs.insert(playArgs.end(), options.begin(), options.end());
  playArgs.insert(playArgs.end(), playOnly.begin(), playOnly.end());
  playArgs.insert(playArgs.end(), {"stream.rtpg192", to});
  // Taken before the process exists, so it lies before the player's own start and the lower bounds
  // below hold however long the launch takes. Realtime, like the kernel's receive times.
  const std::int64_t start = realtimeNowNs();
  const test::ProcessResult played = test::runProcess(playArgs, in(dir));
  EXPECT_EQ(played.exitStatus, 0);
  EXPECT_EQ(played.out, "");
  expectSummary(played.err, static_cast<int>(packets.size()), static_cast<int>(packets.size()));

  // The player has exited by now; its datagrams waited in the socket's buffer. Their kernel times
  // still tell when they arrived, not when they are read here.
  const std::vector<test::Received> got = test::collect(receiver, packets.size(), 200);
  EXPECT_EQ(got.size(), packets.size());
  // Stops at the shorter list, so that a missing datagram is reported by the size check above and
  // not by reading past the end.
  for (std::size_t i = 0; i < std::min(got.size(), packets.size()); ++i) {
    EXPECT_EQ(test::hex(got[i].bytes), test::hex(packets[i].rtp)) << "datagram " << i;
    // At speed 2, a packet captured at 150 ms may arrive from 75 ms after the start on.
    EXPECT_GE(got[i].kernelTimeNs, start + scaledDurationNs(packets[i].ms, speed))
        << "datagram " << i;
  }
  return got;
}

TEST(RtpsimPlayE2e, SendsThePacketsExportCapturesInOrderNotEarlierThanTheirTimes) {
  // The second set starts just below the ends of the ranges. From 65533 the fourth sequence number
  // is 0 again, and the timestamp is 296 below its wrap, which at 8 units per millisecond comes
  // after 37 ms.
  const std::vector<std::vector<std::string>> variants = {
      {},
      {"--payload-type", "0", "--ssrc=305419896", "--timestamp-scale", "8", "--seq-start", "65533",
       "--ts-start", "4294967000"},
  };
  for (const auto& options : variants) {
    SCOPED_TRACE(options.empty() ? "defaults" : "every RTP option");
    test::TempDir dir;
    simulate(dir);
    playAndCompare(dir, options, "127.0.0.1", 1);
  }
}

TEST(RtpsimPlayE2e, Ipv6WithASourceAddressASpeedAndTheSessionDescription) {
  {
    // Lives in a block of its own, so that the socket is gone before the test proper begins.
    UdpSocket probe;
    std::string message;
    if (!openUdpSocket(AF_INET6, probe, message) ||
        !bindUdpSocket(probe, test::addressOf("[::1]:0"), message)) {
      GTEST_SKIP() << "no IPv6 loopback here: " << message;
    }
  }
  test::TempDir dir;
  simulate(dir);
  // The port is chosen here and not left to the player, so that the sender's address can be
  // compared below.
  const std::string source = "[::1]:" + std::to_string(test::freePort("::1"));
  const std::vector<test::Received> got =
      playAndCompare(dir, {"--payload-type", "97", "--timestamp-scale", "16"}, "::1", 2,
                     {"--speed", "2", "--bind", source, "--sdp", "stream.sdp"});
  for (const test::Received& r : got) {
    EXPECT_EQ(formatAddress(r.from), source);
  }
  const std::string sdp = test::readFile(dir / "stream.sdp");
  // playAndCompare does not return the receiver's port, so it is taken from the description
  // itself: the text from behind the 8 characters of the match up to the next space. The rest is
  // then compared whole, with the clock rate 16000 that follows from 16 units per millisecond.
  const std::size_t port = sdp.find("m=audio ");
  ASSERT_NE(port, std::string::npos) << sdp;
  const std::string portText = sdp.substr(port + 8, sdp.find(' ', port + 8) - port - 8);
  EXPECT_EQ(sdp,
            "v=0\r\n"
            "o=- 0 0 IN IP6 ::1\r\n"
            "s=rtpsim-play\r\n"
            "c=IN IP6 ::1\r\n"
            "t=0 0\r\n"
            "m=audio " +
                portText +
                " RTP/AVP 97\r\n"
                "a=rtpmap:97 X-G192/16000\r\n");
}

TEST(RtpsimPlayE2e, AStopSignalStopsAfterTheDatagramInHandWithTheSummary) {
  test::TempDir dir;
  // One packet at once, the next a minute later.
  test::writeFile(dir / "long.rtpg192", test::packetRecord(0, 0, 0, g192FrameOfSize(4)) +
                                            test::packetRecord(60000, 1, 20, g192FrameOfSize(4)));
  // The exit status is 128 plus the signal's number: 2 for SIGINT gives 130, 15 for SIGTERM 143
  // and 1 for SIGHUP 129.
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [sig, status] : cases) {
    SCOPED_TRACE(strsignal(sig));
    const UdpSocket receiver = test::loopbackReceiver();
    test::Background play = test::startProcess(
        {kPlayExe, "long.rtpg192", formatAddress(boundAddress(receiver))}, in(dir));
    // Waiting for the first datagram makes sure that the player is already sending when the signal
    // comes. Without it the signal could arrive while the program is still starting.
    ASSERT_EQ(test::collect(receiver, 1, 5000).size(), 1u);
    ::kill(play.pid, sig);
    // Five seconds are far less than the minute until the second packet, so an exit within them
    // comes from the signal.
    const test::ProcessResult result = test::waitProcess(play, 5000);
    EXPECT_EQ(result.exitStatus, status);
    EXPECT_EQ(result.out, "");
    expectSummary(result.err, 1, 2);
    // The player has gone, so a second datagram would already be waiting here.
    EXPECT_TRUE(test::collect(receiver, 1, 50).empty());
  }
}

TEST(RtpsimPlayE2e, AnEndlessStandardInputIsPlayedAsItIsReadAndReadOnlyAWindowAhead) {
  // A writer that never ends: packet k arrives at 20 k ms, one frame of 80
  // words (a record of 184 bytes), played at 10 times the speed.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  // Close-on-exec keeps the write end out of the player; what it needs is the read end, handed
  // over as its standard input.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Counted by the writer thread and read by the test, hence atomic, as is the flag below.
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t k = 0; !done; ++k) {
      const std::string record =
          test::packetRecord(20 * k, static_cast<std::uint16_t>(k), 20 * k, g192FrameOfSize(80, k));
      // Blocks while the pipe is full, which is how the player's reading sets the pace. Once no
      // reader is left the write fails, since SIGPIPE is ignored, and the loop ends.
      if (::write(fds[1], record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        break;
      }
      written += record.size();
    }
  });
  const UdpSocket receiver = test::loopbackReceiver();
  test::TempDir dir;
  test::RunOptions streams = in(dir);
  streams.stdinFd = fds[0];
  test::Background play = test::startProcess(
      {kPlayExe, "--speed", "10", "-", formatAddress(boundAddress(receiver))}, streams);
  ::close(fds[0]);
  // Packets 20 ms apart at 10 times the speed leave every 2 ms, so 100 of them take about 200 ms.
  const std::vector<test::Received> got = test::collect(receiver, 100, 2000);
  ::kill(play.pid, SIGTERM);
  const test::ProcessResult result = test::waitProcess(play, 5000);
  // The test closed its own copy of the read end after starting the player. With the player gone
  // too, a writer blocked on a full pipe gets an error instead of waiting on, and join() can
  // return.
  done = true;
  ::close(fds[1]);
  writer.join();
  EXPECT_EQ(result.exitStatus, 143);
  ASSERT_EQ(got.size(), 100u);
  for (std::size_t k = 0; k < got.size(); ++k) {
    // Version 2, the marker on the first only, payload type 96, the
    // sequence number and the timestamp, then the frame.
    const std::string frame = g192FrameOfSize(80, static_cast<std::uint32_t>(k));
    // One byte is enough for sequence numbers up to 99 and two for timestamps up to 20 * 99 =
    // 1980, or 0x07BC. 0xE0 is the marker bit 0x80 on top of payload type 96, which is 0x60. The
    // last four zeros are the SSRC.
    std::string expected = {'\x80',
                            static_cast<char>(k == 0 ? 0xE0 : 0x60),
                            '\0',
                            static_cast<char>(k),
                            '\0',
                            '\0',
                            static_cast<char>((20 * k) >> 8),
                            static_cast<char>(20 * k),
                            '\0',
                            '\0',
                            '\0',
                            '\0'};
    expected += frame;
    ASSERT_EQ(test::hex(got[k].bytes), test::hex(expected)) << "datagram " << k;
  }
  // What was read, of what the writer could put into the pipe: the
  // datagrams sent, 256 built ahead, a block of 64 KiB read ahead of them,
  // and the pipe's own 64 KiB.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(result.err, m, kSummary)) << result.err;
  const std::uint64_t sent = std::stoull(m[1]);
  // The input has no end, so the total in the summary is the number of packets read by the time of
  // the signal.
  const std::uint64_t read = std::stoull(m[2]);
  EXPECT_GE(sent, 100u);
  EXPECT_LE(read, sent + 256) << result.err;
  // 3 << 16 is three times 64 KiB: the block, the pipe and one more to spare. If 356 packets were
  // read, the writer may have got rid of at most 356 * 184 + 196608 = 262112 bytes.
  EXPECT_LE(written.load(), read * 184 + (std::uint64_t{3} << 16)) << result.err;
}

TEST(RtpsimPlayE2e, ShowsItsProgressOnATerminal) {
  test::TempDir dir;
  // Half a second between packets is more than the quarter second between two redraws, so each
  // datagram gets its own line.
  test::writeFile(dir / "three.rtpg192", test::packetRecord(0, 0, 0, g192FrameOfSize(4)) +
                                             test::packetRecord(500, 1, 20, g192FrameOfSize(4)) +
                                             test::packetRecord(1000, 2, 40, g192FrameOfSize(4)));
  const UdpSocket receiver = test::loopbackReceiver();
  const std::string to = formatAddress(boundAddress(receiver));
  // Built before the fork, so that the child has nothing left to do but exec.
  const std::string packetFile = dir / "three.rtpg192";
  int terminal = -1;
  // Gives the child a new terminal as its standard input, output and error; what it writes there
  // is read from the descriptor in terminal.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(kPlayExe.c_str(), kPlayExe.c_str(), packetFile.c_str(), to.c_str(), nullptr);
    ::_exit(127);
  }
  // Everything the terminal shows, until the program has gone (at most 10 s).
  std::string shown;
  const std::int64_t end = monotonicNowNs() + 10000 * kNanosecondsPerMillisecond;
  while (monotonicNowNs() < end) {
    pollfd p{terminal, POLLIN, 0};
    // Waits at most 100 ms at a time, so that the deadline is looked at again even if nothing is
    // shown.
    if (::poll(&p, 1, 100) == 1) {
      char block[512];
      const ssize_t got = ::read(terminal, block, sizeof block);
      // On Linux, reading fails once the child has closed its side of the terminal, so an error
      // here is the normal end.
      if (got <= 0) {
        break;
      }
      // The terminal turns a newline into \r\n, which is why the pattern below ends with both.
      shown.append(block, static_cast<std::size_t>(got));
    }
  }
  ::close(terminal);
  // If the deadline has passed, closing the terminal has sent the player a SIGHUP. It then exits
  // with a status other than 0, and the check below fails instead of waitpid waiting on.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A line redrawn in place after each datagram (at most four times a
  // second), cleared before the summary.
  EXPECT_TRUE(std::regex_match(
      shown, std::regex("\\rrtpsim-play: \\d\\.\\d of 1\\.0 s, 1 sent\x1b\\[K"
                        "\\rrtpsim-play: \\d\\.\\d of 1\\.0 s, 2 sent\x1b\\[K"
                        "\\rrtpsim-play: \\d\\.\\d of 1\\.0 s, 3 sent\x1b\\[K"
                        "\\r\x1b\\[K"
                        "rtpsim-play: sent 3 of 3 datagrams, \\d+ late, largest lateness "
                        "\\d+\\.\\d{3} ms\\r\\n")))
      << shown;
  EXPECT_EQ(test::collect(receiver, 3, 500).size(), 3u);
}

TEST(RtpsimPlayE2e, RefusesBadCommandLinesAndInputsWithOneMessage) {
  test::TempDir dir;
  simulate(dir);
  test::writeFile(dir / "short.rtpg192", "x");
  std::filesystem::create_directory(dir / "folder");
  // Errors in the command line end with this hint; errors about files and addresses that cannot be
  // used do not.
  const std::string usage = " (see --help)\n";
  // A case is its name, the arguments and the message expected.
  const std::vector<test::RefusalCase> cases = {
      {"no operands", {}, "missing packetfile" + usage},
      {"no destination", {"stream.rtpg192"}, "missing HOST:PORT" + usage},
      {"speed out of range",
       {"--speed", "0", "stream.rtpg192", "127.0.0.1:9"},
       "invalid value for --speed: '0': expected a number from 0.001 to 1000" + usage},
      {"speed twice",
       {"--speed", "1", "--speed=2", "stream.rtpg192", "127.0.0.1:9"},
       "--speed given twice" + usage},
      {"payload type out of range",
       {"--payload-type", "128", "stream.rtpg192", "127.0.0.1:9"},
       "invalid value for --payload-type: '128': expected a whole number from 0 to 127" + usage},
      {"destination without port",
       {"stream.rtpg192", "127.0.0.1"},
       "invalid HOST:PORT: '127.0.0.1': expected HOST:PORT" + usage},
      {"IPv6 destination without brackets",
       {"stream.rtpg192", "::1:5004"},
       "invalid HOST:PORT: '::1:5004': an IPv6 address takes brackets: [ADDRESS]:PORT" + usage},
      {"destination port 0",
       {"stream.rtpg192", "127.0.0.1:0"},
       "invalid HOST:PORT: '127.0.0.1:0': the port must be a number from 1 to 65535" + usage},
      {"source without port",
       {"--bind", "127.0.0.1", "stream.rtpg192", "127.0.0.1:9"},
       "invalid value for --bind: '127.0.0.1': expected HOST:PORT" + usage},
      {"no packet file",
       {"missing.rtpg192", "127.0.0.1:9"},
       "cannot open packet file: missing.rtpg192: No such file or directory\n"},
      {"a folder as packet file",
       {"folder", "127.0.0.1:9"},
       "cannot open packet file: folder: Is a directory\n"},
      {"malformed packet file",
       {"short.rtpg192", "127.0.0.1:9"},
       "malformed packet file: short.rtpg192: record 1 at byte offset 0: cut short: 1 of the 24 "
       "bytes of its head\n"},
      {"source of the other family",
       {"--bind", "[::1]:0", "stream.rtpg192", "127.0.0.1:9"},
       "cannot bind: [::1]:0: the bind address and the destination 127.0.0.1:9 are of different "
       "address families\n"},
      {"description into a folder",
       {"--sdp", "folder", "stream.rtpg192", "127.0.0.1:9"},
       "cannot create session description: folder: Is a directory\n"},
      {"description over the packet file",
       {"--sdp", "stream.rtpg192", "stream.rtpg192", "127.0.0.1:9"},
       "cannot write session description: stream.rtpg192: it is the packet file "
       "stream.rtpg192\n"},
  };
  // Kept from before the refusals: one case names the packet file as the place for the
  // description, and its contents must come through unchanged.
  const std::string packetFile = test::readFile(dir / "stream.rtpg192");
  test::expectRefusals(kPlayExe, "rtpsim-play", dir, cases);
  // Naming a folder for --sdp must not put a description inside it either.
  EXPECT_FALSE(test::fileExists(dir / "folder/stream.sdp"));
  EXPECT_EQ(test::readFile(dir / "stream.rtpg192"), packetFile);

  // Unlike a refusal, the version goes to standard output with status 0, and standard error stays
  // empty.
  const test::ProcessResult version = test::runProcess({kPlayExe, "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "rtpsim-play 1.0.0\n");
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace rtpsim

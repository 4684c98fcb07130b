// A real receiver: GStreamer's RTP jitter buffer gets a stream that the
// built rtpsim-play sends through the built rtpsim-relay, on loopback, with
// the caps that rtpsim-play's session description gives, and passes on
// every packet the relay's profile kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/live/live_test_support.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

const std::string kPlayExe = RTPSIM_PLAY_EXE;
const std::string kRelayExe = RTPSIM_RELAY_EXE;
const std::string kRtpsimExe = RTPSIM_EXE;

// The caps of the stream an SDP text describes: media, clock rate, encoding
// name and payload type from its m= and a=rtpmap lines.
std::string capsOf(const std::string& sdp) {
  std::istringstream lines(sdp);
  std::string media, type, encoding, rate;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.rfind("m=", 0) == 0) {
      std::istringstream fields(line.substr(2));
      std::string port, protocol;
      fields >> media >> port >> protocol >> type;
    } else if (line.rfind("a=rtpmap:", 0) == 0) {
      const std::size_t space = line.find(' ');
      const std::size_t slash = line.find('/', space);
      encoding = line.substr(space + 1, slash - space - 1);
      rate = line.substr(slash + 1);
    }
  }
  return "application/x-rtp,media=" + media + ",clock-rate=" + rate + ",encoding-name=" + encoding +
         ",payload=" + type;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(GStreamerReceiver, JitterBufferGetsEveryPacketTheRelayKeeps) {
  const std::string gst = test::findOnPath("gst-launch-1.0");
  if (gst.empty()) {
    GTEST_SKIP() << "gst-launch-1.0 is not on PATH (Debian: gstreamer1.0-tools, "
                    "gstreamer1.0-plugins-good)";
  }
  test::TempDir dir;
  // 100 frames, one to a packet, all arriving 20 after being sent: a
  // stream of 2 s, one packet every 20 ms.
  std::string stream;
  for (int i = 0; i < 100; ++i) {
    stream += test::g192FrameOfSize(33, static_cast<std::uint32_t>(i));
  }
  test::writeFile(dir / "stream.g192", stream);
  test::writeFile(dir / "flat.txt", "20\n");
  test::RunOptions here;
  here.workDir = dir.path.string();
  const test::ProcessResult sim = test::runProcess(
      {kRtpsimExe, "flat.txt", "stream.g192", "stream.rtpg192", "trace.txt", "1"}, here);
  ASSERT_EQ(sim.exitStatus, 0) << sim.err;

  // The relay loses 2 in 10 and delays the others by 5 to 60 ms, which
  // reorders some; all within the jitter buffer's 200 ms.
  const std::string relayProfile = "10 -1 35 60 5 25 -1 40 15 30\n";
  test::writeFile(dir / "relay.txt", relayProfile);
  constexpr std::size_t kKept = 80;

  // Three different free ports, outside the range from which the kernel
  // gives sockets bound to port 0 theirs: GStreamer takes a while to start,
  // and any such socket of a test running alongside could take a port of
  // that range first.
  std::uint16_t ports[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    do {
      ports[i] = test::freePort();
    } while (std::find(ports, ports + i, ports[i]) != ports + i);
  }
  const std::uint16_t gstPort = ports[0];
  const std::uint16_t relayPort = ports[1];
  const std::uint16_t sdpPort = ports[2];
  // The description first, for the caps (playing to a port nobody reads).
  const test::ProcessResult described =
      test::runProcess({kPlayExe, "--speed", "1000", "--sdp", "stream.sdp", "stream.rtpg192",
                        "127.0.0.1:" + std::to_string(sdpPort)},
                       here);
  ASSERT_EQ(described.exitStatus, 0) << described.err;
  const std::string caps = capsOf(test::readFile(dir / "stream.sdp"));
  EXPECT_EQ(caps, "application/x-rtp,media=audio,clock-rate=1000,encoding-name=X-G192,payload=96");

  test::Background receiver = test::startProcess(
      {gst, "-v", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(gstPort),
       "num-buffers=" + std::to_string(kKept), "caps=" + caps, "!", "rtpjitterbuffer",
       "latency=200", "!", "fakesink", "silent=false"},
      here);
  ASSERT_TRUE(test::waitUntilBound(test::addressOf("127.0.0.1:" + std::to_string(gstPort)), 10000))
      << "GStreamer does not listen";
  test::Background relay = test::startProcess(
      {kRelayExe, "--profile", "relay.txt", "--count", "100", "--trace", "relay-trace.txt",
       std::to_string(relayPort), "127.0.0.1:" + std::to_string(gstPort)},
      here);
  ASSERT_TRUE(test::waitUntilBound(test::addressOf("127.0.0.1:" + std::to_string(relayPort))))
      << "the relay does not listen";
  const test::ProcessResult played = test::runProcess(
      {kPlayExe, "stream.rtpg192", "127.0.0.1:" + std::to_string(relayPort)}, here);
  EXPECT_EQ(played.exitStatus, 0) << played.err;

  const test::ProcessResult relayed = test::waitProcess(relay, 5000);
  EXPECT_EQ(relayed.exitStatus, 0) << relayed.err;
  EXPECT_EQ(
      relayed.err.rfind("rtpsim-relay: received 100, forwarded 80, dropped by the profile 20,", 0),
      0u)
      << relayed.err;
  // udpsrc ends the stream after the 80th packet; the jitter buffer then
  // hands on what it holds, and the pipeline ends.
  const test::ProcessResult got = test::waitProcess(receiver, 10000);
  EXPECT_EQ(got.exitStatus, 0) << "GStreamer did not get all " << kKept << " packets:\n"
                               << got.out << got.err;
  EXPECT_EQ(countOf(got.out, "last-message = chain"), kKept) << got.out;
  EXPECT_NE(got.out.find("Got EOS from element"), std::string::npos) << got.out;
}

}  // namespace
}  // namespace rtpsim

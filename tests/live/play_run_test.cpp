#include "live/play_run.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include "tests/live/live_test_support.h"

namespace rtpsim {
namespace {

using test::collect;

// A packet file of one packet per time, packet i of a frame of i + 1 words,
// in a folder of its own.
struct PacketFile {
  test::TempDir dir;
  std::string path = dir / "play.rtpg192";
  std::string bytes;

  explicit PacketFile(const std::vector<std::uint32_t>& times) {
    for (std::size_t i = 0; i < times.size(); ++i) {
      bytes += test::packetRecord(times[i], static_cast<std::uint16_t>(i),
                                  static_cast<std::uint32_t>(20 * i), test::g192FrameOfSize(i + 1));
    }
    test::writeFile(path, bytes);
  }

  // The datagram of packet k as rtpsim-export builds it from the whole file.
  std::vector<std::uint8_t> datagram(std::size_t k) const {
    const std::vector<std::uint8_t> whole(bytes.begin(), bytes.end());
    std::vector<PacketFileRecord> records;
    std::string message;
    EXPECT_TRUE(parsePacketFile(whole, records, message)) << message;
    const std::vector<RtpPacketPlan> packets = planRtpPackets(records);
    std::vector<std::uint8_t> out;
    appendRtpPacket(packetFrames(records, packets[k]), packets[k].marker, RtpSettings(), out);
    return out;
  }
};

// A sender and a receiver on loopback, and the state of one play.
struct Player {
  UdpSocket receiver = test::loopbackReceiver();
  UdpSocket sender;
  volatile std::sig_atomic_t stop = 0;
  ProgressLine progress;
  PlayCounts counts;
  std::string message;

  Player() { openUdpSocket(AF_INET, sender, message); }

  bool play(const PacketFile& file, double speed) {
    return play(file, speed, boundAddress(receiver));
  }
  bool play(const PacketFile& file, double speed, const SocketAddress& to) {
    sigset_t mask;
    sigemptyset(&mask);
    counts = PlayCounts();
    PlaySource source;
    EXPECT_TRUE(openPlaySource(file.path, RtpSettings(), source, message)) << message;
    return playSource(source, sender, to, speed, stop, mask, progress, counts, message);
  }
};

volatile std::sig_atomic_t usr1Came = 0;
extern "C" void onUsr1(int) {
  usr1Came = 1;
}

TEST(PlayRun, SendsEveryDatagramInOrderNotEarlierThanItsTime) {
  Player player;
  // Times out of order too: the one whose time has passed goes at once.
  const std::vector<std::uint32_t> times = {0, 6, 6, 20, 14, 30};
  const PacketFile file(times);
  for (const double speed : {1.0, 2.0}) {
    const std::int64_t start = realtimeNowNs();
    ASSERT_TRUE(player.play(file, speed)) << player.message;
    EXPECT_EQ(player.counts.sent, times.size());
    const auto got = collect(player.receiver, times.size(), 1000);
    ASSERT_EQ(got.size(), times.size()) << speed;
    std::uint32_t latest = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, file.datagram(i)) << "datagram " << i << " at speed " << speed;
      latest = std::max(latest, times[i]);
      EXPECT_GE(got[i].kernelTimeNs, start + scaledDurationNs(latest, speed))
          << "datagram " << i << " at speed " << speed;
    }
  }
  EXPECT_EQ(playSummary(PlayCounts{190, 2, 1234567}, 200),
            "sent 190 of 200 datagrams, 2 late, largest lateness 1.235 ms");
}

TEST(PlayRun, StopsBeforeTheNextDatagramOnceTheFlagIsSet) {
  Player player;
  player.stop = 1;
  ASSERT_TRUE(player.play(PacketFile({0, 1}), 1)) << player.message;
  EXPECT_EQ(player.counts.sent, 0u);
  EXPECT_TRUE(collect(player.receiver, 1, 50).empty());
}

TEST(PlayRun, AStopSignalThatCameJustBeforeAWaitEndsIt) {
  // The signal is blocked, as the program keeps its stop signal outside
  // the waits, and already pending when the run starts, as one that comes
  // after the last look at the flag: the first wait lets it in and ends.
  // Were it lost, the run would send both datagrams, the second 3 s on.
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = onUsr1;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  sigset_t usr1;
  sigset_t waitMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &waitMask), 0);
  sigdelset(&waitMask, SIGUSR1);
  usr1Came = 0;
  ::raise(SIGUSR1);
  EXPECT_EQ(usr1Came, 0);

  Player player;
  const PacketFile file({0, 3000});
  PlaySource source;
  ASSERT_TRUE(openPlaySource(file.path, RtpSettings(), source, player.message));
  const bool played = playSource(source, player.sender, boundAddress(player.receiver), 1, usr1Came,
                                 waitMask, player.progress, player.counts, player.message);
  ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(played) << player.message;
  EXPECT_EQ(usr1Came, 1);
  // The first datagram, due at once, may go before the signal is let in.
  EXPECT_LE(player.counts.sent, 1u);
  EXPECT_EQ(collect(player.receiver, 2, 50).size(), player.counts.sent);
}

TEST(PlayRun, ASendThatFailsSaysWhere) {
  Player player;
  // An IPv6 destination on an IPv4 socket cannot be sent to.
  EXPECT_FALSE(player.play(PacketFile({0}), 1, test::addressOf("[::1]:9")));
  EXPECT_EQ(player.message.rfind("cannot send: [::1]:9: ", 0), 0u) << player.message;
}

}  // namespace
}  // namespace rtpsim

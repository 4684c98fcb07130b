#include "live/play_run.h"

#include <gtest/gtest.h>

#include "tests/live/live_test_support.h"

namespace rtpsim {
namespace {

using test::collect;

// A packet file of one packet per time, packet i of a frame of i + 1 words,
// planned for playing.
PlaySchedule scheduleOf(const std::vector<std::uint32_t>& times) {
  std::string file;
  for (std::size_t i = 0; i < times.size(); ++i) {
    file += test::packetRecord(times[i], static_cast<std::uint16_t>(i),
                               static_cast<std::uint32_t>(20 * i), test::g192FrameOfSize(i + 1));
  }
  PlaySchedule schedule;
  std::string message;
  EXPECT_TRUE(planPlay(std::vector<std::uint8_t>(file.begin(), file.end()), RtpSettings(), "file",
                       schedule, message))
      << message;
  return schedule;
}

std::vector<std::uint8_t> datagramOf(const PlaySchedule& schedule, std::size_t k) {
  std::vector<std::uint8_t> bytes;
  buildDatagram(schedule, k, bytes);
  return bytes;
}

// A sender and a receiver on loopback, and the state of one play.
struct Player {
  UdpSocket receiver = test::loopbackReceiver();
  UdpSocket sender;
  volatile std::sig_atomic_t stop = 0;
  PlayProgress progress;
  PlayCounts counts;
  std::string message;

  Player() { openUdpSocket(AF_INET, sender, message); }

  bool play(const PlaySchedule& schedule, double speed) {
    return play(schedule, speed, boundAddress(receiver));
  }
  bool play(const PlaySchedule& schedule, double speed, const SocketAddress& to) {
    counts = PlayCounts();
    return playSchedule(schedule, sender, to, speed, stop, progress, counts, message);
  }
};

TEST(PlayRun, SendsEveryDatagramInOrderNotEarlierThanItsTime) {
  Player player;
  // Times out of order too: the one whose time has passed goes at once.
  const std::vector<std::uint32_t> times = {0, 6, 6, 20, 14, 30};
  const PlaySchedule schedule = scheduleOf(times);
  for (const double speed : {1.0, 2.0}) {
    const std::int64_t start = realtimeNowNs();
    ASSERT_TRUE(player.play(schedule, speed)) << player.message;
    EXPECT_EQ(player.counts.sent, times.size());
    const auto got = collect(player.receiver, times.size(), 1000);
    ASSERT_EQ(got.size(), times.size()) << speed;
    std::uint32_t latest = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, datagramOf(schedule, i)) << "datagram " << i << " at speed " << speed;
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
  ASSERT_TRUE(player.play(scheduleOf({0, 1}), 1)) << player.message;
  EXPECT_EQ(player.counts.sent, 0u);
  EXPECT_TRUE(collect(player.receiver, 1, 50).empty());
}

TEST(PlayRun, ASendThatFailsSaysWhere) {
  Player player;
  // An IPv6 destination on an IPv4 socket cannot be sent to.
  EXPECT_FALSE(player.play(scheduleOf({0}), 1, test::addressOf("[::1]:9")));
  EXPECT_EQ(player.message.rfind("cannot send: [::1]:9: ", 0), 0u) << player.message;
}

}  // namespace
}  // namespace rtpsim

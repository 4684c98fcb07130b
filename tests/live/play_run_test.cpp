#include "live/play_run.h"

#include <gtest/gtest.h>

#include "tests/live/live_test_support.h"

namespace rtpsim {
namespace {

using test::collect;

PlaySchedule scheduleOf(const std::vector<std::uint32_t>& times) {
  PlaySchedule schedule;
  for (std::size_t i = 0; i < times.size(); ++i) {
    schedule.datagrams.push_back(PlayDatagram{times[i], schedule.bytes.size(), i + 1});
    schedule.bytes.insert(schedule.bytes.end(), i + 1, static_cast<std::uint8_t>(i));
  }
  return schedule;
}

TEST(PlayRun, SendsEveryDatagramInOrderNotEarlierThanItsTime) {
  const UdpSocket receiver = test::loopbackReceiver();
  const SocketAddress to = boundAddress(receiver);
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  // Times out of order too: the one whose time has passed goes at once.
  const std::vector<std::uint32_t> times = {0, 6, 6, 20, 14, 30};
  const PlaySchedule schedule = scheduleOf(times);
  for (const double speed : {1.0, 2.0}) {
    volatile std::sig_atomic_t stop = 0;
    PlayProgress progress;
    PlayCounts counts;
    const std::int64_t start = realtimeNowNs();
    ASSERT_TRUE(playSchedule(schedule, sender, to, speed, stop, progress, counts, message))
        << message;
    EXPECT_EQ(counts.sent, times.size());
    const auto got = collect(receiver, times.size(), 1000);
    ASSERT_EQ(got.size(), times.size()) << speed;
    std::uint32_t latest = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, std::vector<std::uint8_t>(i + 1, static_cast<std::uint8_t>(i)))
          << "datagram " << i << " at speed " << speed;
      latest = std::max(latest, times[i]);
      EXPECT_GE(got[i].kernelTimeNs, start + scaledDurationNs(latest, speed))
          << "datagram " << i << " at speed " << speed;
    }
  }
  EXPECT_EQ(playSummary(PlayCounts{190, 2, 1234567}, 200),
            "sent 190 of 200 datagrams, 2 late, largest lateness 1.235 ms");
}

TEST(PlayRun, StopsBeforeTheNextDatagramOnceTheFlagIsSet) {
  const UdpSocket receiver = test::loopbackReceiver();
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  volatile std::sig_atomic_t stop = 1;
  PlayProgress progress;
  PlayCounts counts;
  ASSERT_TRUE(playSchedule(scheduleOf({0, 1}), sender, boundAddress(receiver), 1, stop, progress,
                           counts, message));
  EXPECT_EQ(counts.sent, 0u);
  EXPECT_TRUE(collect(receiver, 1, 50).empty());
}

TEST(PlayRun, ASendThatFailsSaysWhere) {
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message));
  volatile std::sig_atomic_t stop = 0;
  PlayProgress progress;
  PlayCounts counts;
  // An IPv6 destination on an IPv4 socket cannot be sent to.
  const SocketAddress to = test::addressOf("[::1]:9");
  EXPECT_FALSE(playSchedule(scheduleOf({0}), sender, to, 1, stop, progress, counts, message));
  EXPECT_EQ(message.rfind("cannot send: [::1]:9: ", 0), 0u) << message;
}

}  // namespace
}  // namespace rtpsim

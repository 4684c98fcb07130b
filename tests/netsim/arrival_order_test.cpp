#include "netsim/arrival_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace rtpsim {
namespace {

struct Sent {
  std::uint32_t rcvTime;
  std::uint32_t id;  // sending order
  std::vector<std::uint8_t> words;
};

// Frames sent one per slot of 20 with delays up to `maxDelay`, handed out
// at every slot start: the order must be the stable sort by arrival time,
// each frame with its own words, and nothing may leave before its time.
void checkOrder(std::uint32_t frames, std::uint32_t maxDelay, std::uint16_t maxWords,
                std::uint32_t seed) {
  SCOPED_TRACE("delays up to " + std::to_string(maxDelay) + ", seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<Sent> sent;
  for (std::uint32_t k = 0; k < frames; ++k) {
    const auto n = static_cast<std::uint16_t>(1 + rng() % maxWords);
    std::vector<std::uint8_t> words(2 * std::size_t{n});
    for (std::uint8_t& b : words) {
      b = static_cast<std::uint8_t>(rng());
    }
    sent.push_back(Sent{20 * k + static_cast<std::uint32_t>(rng() % (maxDelay + 1)), k, words});
  }
  ArrivalOrder order;
  std::vector<std::uint32_t> handedOut;
  RtpFrameRecord record;
  G192Frame frame;
  const auto check = [&](std::uint64_t until) {
    while (nextArrival(order, until, record, frame)) {
      ASSERT_LE(record.rcvTime, until);
      const std::uint32_t id = record.rtpTs / 20;
      ASSERT_LT(id, sent.size());
      EXPECT_EQ(record.rcvTime, sent[id].rcvTime);
      EXPECT_EQ(record.rtpSeqNo, static_cast<std::uint16_t>(id));
      ASSERT_EQ(record.frame, &frame);
      ASSERT_EQ(2 * std::size_t{frame.n}, sent[id].words.size());
      EXPECT_EQ(std::memcmp(frame.words, sent[id].words.data(), sent[id].words.size()), 0);
      handedOut.push_back(id);
    }
  };
  for (const Sent& s : sent) {
    check(20 * std::uint64_t{s.id});
    FrameFate fate;
    fate.sent = true;
    fate.frameId = s.id;
    fate.rtpSeqNo = static_cast<std::uint16_t>(s.id);
    fate.rtpTs = 20 * s.id;
    fate.rcvTime = s.rcvTime;
    addArrival(order, fate, G192Frame{s.words.data(), static_cast<std::uint16_t>(s.words.size() / 2)});
  }
  check(~std::uint64_t{0});
  EXPECT_EQ(framesInFlight(order), 0u);

  std::vector<Sent> expected = sent;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Sent& a, const Sent& b) { return a.rcvTime < b.rcvTime; });
  ASSERT_EQ(handedOut.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    ASSERT_EQ(handedOut[k], expected[k].id) << "position " << k;
  }
}

TEST(ArrivalOrder, HandsOutInStableArrivalOrder) {
  // Ties (delays of 0 to 40 in steps of 20 meet often), short and long
  // delays, and frames of the largest size that fill several blocks while
  // in flight.
  checkOrder(2000, 40, 8, 1);
  checkOrder(2000, 2000, 264, 2);
  checkOrder(3000, 400'000, 10000, 3);
}

TEST(ArrivalOrder, NothingBeforeItsTime) {
  ArrivalOrder order;
  const std::uint8_t words[2] = {0x7F, 0x00};
  FrameFate fate;
  fate.sent = true;
  fate.rcvTime = 100;
  addArrival(order, fate, G192Frame{words, 1});
  RtpFrameRecord record;
  G192Frame frame;
  EXPECT_FALSE(nextArrival(order, 99, record, frame));
  EXPECT_EQ(framesInFlight(order), 1u);
  ASSERT_TRUE(nextArrival(order, 100, record, frame));
  EXPECT_EQ(record.rcvTime, 100u);
  EXPECT_FALSE(nextArrival(order, 100, record, frame));
  EXPECT_EQ(framesInFlight(order), 0u);
}

}  // namespace
}  // namespace rtpsim

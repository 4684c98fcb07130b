#include "netsim/arrival_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace rtpsim {
namespace {

struct Sent {
  std::uint32_t rcvTime;
  std::uint32_t id;  // sending order; the frame is sent in slot id / framesPerPacket
  std::vector<std::uint8_t> words;
};

// Frames sent with the given arrival times (frames left out of `sent` are
// lost), handed out at every slot start: the order must be the stable sort
// by arrival time, each frame with its own words, and nothing may leave
// before its time.
void checkOrder(const std::vector<Sent>& sent, std::uint32_t framesPerPacket,
                std::int32_t largestEntry, std::uint64_t slots) {
  const std::uint32_t duration = 20 * framesPerPacket;
  ArrivalOrder order;
  startArrivalOrder(order, duration, largestEntry, slots);
  std::vector<std::uint32_t> handedOut;
  std::vector<const Sent*> byId(slots * framesPerPacket, nullptr);
  for (const Sent& s : sent) {
    byId[s.id] = &s;
  }
  const auto check = [&](std::uint64_t slot) {
    handOutArrivals(order, slot, [&](const RtpFrameRecord& record) {
      const G192Frame& frame = *record.frame;
      ASSERT_LE(record.rcvTime, slot * duration);
      const std::uint32_t id = record.rtpTs / 20;
      ASSERT_LT(id, byId.size());
      ASSERT_NE(byId[id], nullptr);
      EXPECT_EQ(record.rcvTime, byId[id]->rcvTime);
      EXPECT_EQ(record.rtpSeqNo, static_cast<std::uint16_t>(id));
      ASSERT_EQ(2 * std::size_t{frame.n}, byId[id]->words.size());
      EXPECT_EQ(std::memcmp(frame.words, byId[id]->words.data(), byId[id]->words.size()), 0);
      handedOut.push_back(id);
    });
  };
  // The words are lent from a buffer like a reader's block, which is
  // scribbled over once the stage has kept what is still in flight.
  std::vector<std::uint8_t> lent(1 << 16);
  std::size_t lentUsed = 0;
  std::size_t next = 0;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    check(slot);
    for (; next < sent.size() && sent[next].id / framesPerPacket == slot; ++next) {
      const Sent& s = sent[next];
      ASSERT_GE(s.rcvTime, slot * duration);
      if (lent.size() - lentUsed < s.words.size()) {
        keepInFlightWords(order);
        std::fill(lent.begin(), lent.end(), std::uint8_t{0xEE});
        lentUsed = 0;
      }
      std::copy(s.words.begin(), s.words.end(),
                lent.begin() + static_cast<std::ptrdiff_t>(lentUsed));
      addArrival(order, ArrivingFrame{s.id, s.rcvTime, static_cast<std::uint16_t>(s.id), 20 * s.id,
                                      G192Frame{lent.data() + lentUsed,
                                                static_cast<std::uint16_t>(s.words.size() / 2)}});
      lentUsed += s.words.size();
    }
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

// Words of any value, or hard bits (0x007F and 0x0081), some frames of
// which have one other word somewhere.
std::vector<std::uint8_t> randomWords(std::mt19937& rng, std::uint16_t maxWords,
                                      bool hardBits = false) {
  const auto n = static_cast<std::uint16_t>(1 + rng() % maxWords);
  std::vector<std::uint8_t> words(2 * std::size_t{n});
  if (!hardBits) {
    for (std::uint8_t& b : words) {
      b = static_cast<std::uint8_t>(rng());
    }
    return words;
  }
  for (std::size_t k = 0; k < n; ++k) {
    words[2 * k] = (rng() & 1) != 0 ? 0x81 : 0x7F;
  }
  if (rng() % 4 == 0) {
    const std::size_t k = rng() % n;
    words[2 * k + rng() % 2] = static_cast<std::uint8_t>(0x80 + rng() % 2);
  }
  return words;
}

TEST(ArrivalOrder, HandsOutInStableArrivalOrder) {
  struct Case {
    const char* name;
    std::uint32_t frames;
    std::uint32_t framesPerPacket;
    std::uint32_t maxDelay;
    std::uint16_t maxWords;
    std::uint32_t lostEvery;  // 0: none lost
    bool converging;          // delays that shrink as the slots pass, to meet at one time
    bool hardBits = false;    // frames of hard bits, kept packed while in flight
  } cases[] = {
      // Ties (delays of 0 to 40 in steps of 20 meet often), short and long
      // delays, and frames of the largest size that fill several blocks
      // while in flight.
      {"short delays, ties", 2000, 1, 40, 8, 0, false},
      {"longer delays", 2000, 1, 2000, 264, 0, false},
      {"largest frames", 3000, 1, 400'000, 10000, 0, false},
      {"frames as long as the lending buffer", 300, 1, 2000, 10000, 0, false},
      {"two frames per packet", 3000, 2, 900, 20, 0, false},
      {"delays longer than the stream", 500, 1, 1'000'000, 20, 0, false},
      {"delays longer than the stream, two frames per packet", 501, 2, 100'000, 20, 0, false},
      {"long stretches with nothing in flight", 3000, 1, 60, 8, 3, false},
      {"many frames leaving in one slot", 1000, 1, 20'000, 8, 0, true},
      {"hard bits, some frames with another word", 3000, 1, 30'000, 300, 0, false, true},
      {"hard bits, two frames per packet", 2000, 2, 900, 20, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.frames + c.maxDelay);
    std::vector<Sent> sent;
    const std::uint32_t duration = 20 * c.framesPerPacket;
    for (std::uint32_t k = 0; k < c.frames; ++k) {
      const std::uint32_t slot = k / c.framesPerPacket;
      const std::uint32_t delay =
          c.converging ? c.maxDelay - std::min(c.maxDelay, slot * duration) +
                             static_cast<std::uint32_t>(rng() % 20)
                       : (slot % 7 == 0 ? 0 : static_cast<std::uint32_t>(rng() % (c.maxDelay + 1)));
      if (c.lostEvery != 0 && (k / 50) % c.lostEvery != 0) {
        continue;
      }
      sent.push_back(Sent{slot * duration + delay, k, randomWords(rng, c.maxWords, c.hardBits)});
    }
    const std::uint64_t slots = (c.frames + c.framesPerPacket - 1) / c.framesPerPacket;
    checkOrder(sent, c.framesPerPacket, static_cast<std::int32_t>(c.maxDelay + 19), slots);
  }
}

TEST(ArrivalOrder, NothingBeforeItsTime) {
  ArrivalOrder order;
  startArrivalOrder(order, 20, 100, 10);
  std::vector<std::uint32_t> times;
  const auto note = [&times](const RtpFrameRecord& record) { times.push_back(record.rcvTime); };
  handOutArrivals(order, 0, note);
  const std::uint8_t words[2] = {0x7F, 0x00};
  addArrival(order, ArrivingFrame{0, 100, 0, 0, G192Frame{words, 1}});
  for (std::uint64_t slot = 1; slot < 5; ++slot) {
    handOutArrivals(order, slot, note);
    EXPECT_TRUE(times.empty()) << slot;
  }
  EXPECT_EQ(framesInFlight(order), 1u);
  handOutArrivals(order, 5, note);
  EXPECT_EQ(times, std::vector<std::uint32_t>{100});
  handOutArrivals(order, 5, note);
  EXPECT_EQ(times.size(), 1u);
  EXPECT_EQ(framesInFlight(order), 0u);
}

// The slots ahead of each entry must give the slot that the arrival time
// gives, for every sending slot, at the edges of a packet duration.
TEST(ArrivalOrder, SlotsAheadMatchArrivalTimes) {
  DelayProfile profile;
  profile.entries = {-1, 0, 1, 19, 20, 21, 39, 40, 41, 400, 2147483647};
  for (const std::uint32_t duration : {20u, 40u}) {
    ArrivalOrder order;
    startArrivalOrder(order, duration, 400, 8);
    const std::vector<std::uint32_t> ahead = slotsAheadOfEntries(order, profile);
    ASSERT_EQ(ahead.size(), profile.entries.size());
    EXPECT_EQ(ahead[0], 0u);
    for (std::size_t i = 1; i < ahead.size(); ++i) {
      for (const std::uint64_t sending : {0u, 1u, 7u, 1000u}) {
        const std::uint64_t time =
            sending * duration + static_cast<std::uint64_t>(profile.entries[i]);
        if (time > 0xFFFFFFFFu) {
          continue;
        }
        // The first slot whose sending time is at least the arrival time.
        EXPECT_EQ(sending + ahead[i], (time + duration - 1) / duration)
            << "entry " << profile.entries[i] << ", duration " << duration << ", slot " << sending;
      }
    }
  }
}

}  // namespace
}  // namespace rtpsim

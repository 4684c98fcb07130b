#include "export/marker_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace rtpsim {
namespace {

struct Packet {
  std::uint32_t ts;
  std::uint16_t seq;
};

// The rule as it reads, on the whole file at once: sending order is a
// stable sort by timestamp; the first packet sent is marked, and each one
// whose timestamp is more than one duration per sequence number after that
// of the packet sent before it.
std::vector<bool> referenceMarkers(const std::vector<Packet>& packets, std::size_t mostFrames) {
  std::vector<bool> markers(packets.size());
  std::vector<std::size_t> sent(packets.size());
  std::iota(sent.begin(), sent.end(), std::size_t{0});
  std::stable_sort(sent.begin(), sent.end(),
                   [&](std::size_t a, std::size_t b) { return packets[a].ts < packets[b].ts; });
  const std::uint64_t duration = 20 * mostFrames;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    if (k == 0) {
      markers[sent[k]] = true;
      continue;
    }
    const Packet& now = packets[sent[k]];
    const Packet& before = packets[sent[k - 1]];
    const auto steps = static_cast<std::uint16_t>(now.seq - before.seq);
    markers[sent[k]] = std::uint64_t{now.ts - before.ts} > steps * duration;
  }
  return markers;
}

// The planner fed in file order, told after each packet the lowest
// timestamp still to come (the most it may be told), or nothing until the
// end; every packet is decided exactly once.
std::vector<bool> plannedMarkers(const std::vector<Packet>& packets, std::size_t mostFrames,
                                 bool tellBounds) {
  std::vector<std::uint64_t> lowestAfter(packets.size(), MarkerPlanner::kEveryPacket);
  for (std::size_t k = packets.size(); k-- > 1;) {
    lowestAfter[k - 1] = std::min<std::uint64_t>(lowestAfter[k], packets[k].ts);
  }
  std::vector<int> decided(packets.size(), -1);
  const auto take = [&decided](std::size_t k, bool marker) {
    EXPECT_EQ(decided[k], -1) << "packet " << k << " decided twice";
    decided[k] = marker ? 1 : 0;
  };
  MarkerPlanner planner(mostFrames);
  // In blocks of a few packets, each settled up to the lowest timestamp
  // after it; or one at a time with add and settle.
  std::vector<MarkerPlanner::Decision> decisions;
  for (std::size_t k = 0; k < packets.size();) {
    const std::size_t end = std::min(packets.size(), k + 1 + k % 7);
    std::vector<MarkerPlanner::Arriving> block;
    for (std::size_t j = k; j < end; ++j) {
      block.push_back({packets[j].ts, packets[j].seq});
    }
    const std::uint64_t bound = tellBounds ? lowestAfter[end - 1] : 0;
    if (k % 2 == 0) {
      decisions.clear();
      planner.addAndSettle(block, bound, decisions);
      for (const MarkerPlanner::Decision& d : decisions) {
        take(d.index, d.marker);
      }
    } else {
      for (const MarkerPlanner::Arriving& a : block) {
        planner.add(a.ts, a.seq);
      }
      planner.settle(bound, take);
    }
    k = end;
  }
  planner.settle(MarkerPlanner::kEveryPacket, take);
  std::vector<bool> markers;
  for (int d : decided) {
    EXPECT_NE(d, -1);
    markers.push_back(d == 1);
  }
  return markers;
}

// Streams as a network would reorder them, with losses, silences (gaps in
// the timestamps), two frames per packet, sequence numbers and timestamps
// near their wraps, equal timestamps, and delays far past the sorted
// window the planner keeps (so that it turns to its heap and back).
TEST(MarkerPlanner, DecidesAsTheWholeFileSortedWould) {
  std::mt19937 engine(11);
  const auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t count = 1 + random() % 400;
    const std::uint32_t mostFrames = 1 + random() % 2;
    const std::uint32_t maxDelay = round % 3 == 0 ? 5000 : 400;
    // Timestamps of whole frame periods (which the planner keeps in slots),
    // near their wrap or not, or in some rounds of odd ones.
    std::uint32_t ts = round % 5 == 0    ? 4294967280u - 20 * 50
                       : round % 10 == 3 ? random() % 1000u
                                         : 20 * (random() % 50u);
    std::uint16_t seq = static_cast<std::uint16_t>(round % 4 == 0 ? 65530 : random());
    std::vector<std::pair<std::uint64_t, Packet>> arrivals;  // arrival time, packet
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t delay = random() % maxDelay;
      if (random() % 20 != 0) {  // one in 20 lost
        arrivals.push_back(
            {std::uint64_t{20} * k + delay + (random() % 7 == 0 ? 100000 : 0), Packet{ts, seq}});
      }
      ++seq;
      // Silences of a few frame periods now and then, and in some rounds
      // one longer than the planner's ring of slots; a repeat of the
      // timestamp once in a while, as a file made by hand may hold, but
      // in half the rounds none, so that the slots take every packet.
      ts += random() % 9 == 0                      ? 20 * mostFrames * (2 + random() % 5)
            : round % 7 == 1 && random() % 60 == 0 ? 20 * (5000 + random() % 9000)
            : round % 2 == 0 && random() % 50 == 0 ? 0
                                                   : 20 * mostFrames;
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Packet> packets;
    for (const auto& a : arrivals) {
      packets.push_back(a.second);
    }
    const std::vector<bool> reference = referenceMarkers(packets, mostFrames);
    EXPECT_EQ(plannedMarkers(packets, mostFrames, true), reference);
    EXPECT_EQ(plannedMarkers(packets, mostFrames, false), reference);
  }
}

TEST(MarkerPlanner, SaysWhatALatePacketOrALongerPacketWouldChange) {
  std::vector<bool> markers;
  const auto take = [&markers](std::size_t, bool marker) { markers.push_back(marker); };
  MarkerPlanner planner(1);
  planner.add(0, 0);
  planner.settle(0, take);
  // 40 after the one before: a marker with packets of one frame, none with
  // two.
  planner.add(40, 1);
  planner.settle(40, take);
  EXPECT_EQ(markers, (std::vector<bool>{true, true}));
  EXPECT_FALSE(planner.raiseMostFrames(2));
  EXPECT_TRUE(planner.raiseMostFrames(1));
  EXPECT_TRUE(planner.comesBeforeDecided(20));
  EXPECT_FALSE(planner.comesBeforeDecided(40));
  EXPECT_FALSE(planner.anyPending());

  // A marker 100 after the one before at one step holds for packets of up
  // to four frames.
  MarkerPlanner wide(1);
  wide.add(0, 0);
  wide.add(100, 1);
  wide.settle(100, take);
  EXPECT_TRUE(wide.raiseMostFrames(4));
  EXPECT_FALSE(wide.raiseMostFrames(5));
  wide.add(500, 2);
  wide.settle(499, take);
  EXPECT_TRUE(wide.anyPending());
  EXPECT_EQ(wide.lowestPending(), 500u);
}

TEST(BlockBounds, GivesTheLowestTimestampOfTheBlocksAfter) {
  // Three blocks and a part: the second's lowest timestamp is above the
  // fourth's, which then bounds the first block too.
  constexpr std::size_t kBlock = BlockBounds::kBlockPackets;
  BlockBounds bounds;
  for (std::size_t k = 0; k < 3 * kBlock + 10; ++k) {
    const std::uint32_t block = static_cast<std::uint32_t>(k / kBlock);
    const std::uint32_t lowest[] = {100, 5000, 3000, 4000};
    bounds.note(lowest[block] + (k % kBlock == 7 ? 0 : 1));
  }
  bounds.finish();
  EXPECT_EQ(bounds.after(0), 3000u);
  EXPECT_EQ(bounds.after(kBlock - 1), 3000u);
  EXPECT_EQ(bounds.after(kBlock), 3000u);
  EXPECT_EQ(bounds.after(2 * kBlock), 4000u);
  EXPECT_EQ(bounds.after(3 * kBlock + 9), MarkerPlanner::kEveryPacket);
}

}  // namespace
}  // namespace rtpsim

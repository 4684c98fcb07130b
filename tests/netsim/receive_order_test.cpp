#include "netsim/receive_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

// Sorts records made from (rcvTime, frame index) pairs and returns the
// frame order.
std::vector<std::size_t> order(const std::vector<std::pair<std::uint32_t, std::size_t>>& input) {
  std::vector<G192Frame> frames(16);
  std::vector<RtpFrameRecord> records;
  for (const auto& [rcvTime, frame] : input) {
    // rtpSeqNo and rtpTs run against the arrival order: they must not
    // take part in the comparison.
    records.push_back(RtpFrameRecord{rcvTime, static_cast<std::uint16_t>(100 - frame),
                                     static_cast<std::uint32_t>(1000 - frame), &frames[frame]});
  }
  sortByReceiveTime(records);
  std::vector<std::size_t> result;
  for (const RtpFrameRecord& r : records) {
    result.push_back(static_cast<std::size_t>(r.frame - frames.data()));
  }
  return result;
}

TEST(SortByReceiveTime, StableOnArrivalTimeAlone) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::size_t>> input;
    std::vector<std::size_t> expected;
  } cases[] = {
      {"empty", {}, {}},
      {"one", {{5, 0}}, {0}},
      {"later packet overtakes", {{120, 0}, {120, 1}, {100, 4}, {100, 5}}, {4, 5, 0, 1}},
      {"smaller delay overtakes", {{100, 0}, {50, 1}, {140, 2}, {90, 3}}, {1, 3, 0, 2}},
      {"ties keep sending order", {{7, 3}, {7, 1}, {7, 2}, {6, 0}}, {0, 3, 1, 2}},
      {"unsigned comparison", {{0x80000000u, 0}, {5, 1}, {0xFFFFFFFFu, 2}}, {1, 0, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.input), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

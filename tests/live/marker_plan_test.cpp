#include "live/marker_plan.h"

#include <gtest/gtest.h>

#include "tests/live/play_test_files.h"

namespace rtpsim {
namespace {

// The packets of `file` as the marker plans take them, with the bits the
// whole file gives them and the most frames a packet holds.
struct Planned {
  std::vector<PacketKey> keys;
  std::vector<std::size_t> frames;
  std::vector<bool> markers;
  std::size_t mostFrames = 1;
};

Planned planWhole(const std::string& file) {
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  std::vector<PacketFileRecord> records;
  std::string message;
  EXPECT_TRUE(parsePacketFile(bytes, records, message)) << message;
  Planned planned;
  for (const RtpPacketPlan& p : planRtpPackets(records)) {
    planned.keys.push_back(
        {records[p.first].rtpTs, records[p.first].rtpSeqNo, planned.keys.size()});
    planned.frames.push_back(p.end - p.first);
    planned.markers.push_back(p.marker);
    planned.mostFrames = std::max(planned.mostFrames, p.end - p.first);
  }
  return planned;
}

const test::RunShape kShapes[] = {
    {1, 300, 1, 60, 0.05, 0.05},    // little reordering
    {2, 300, 2, 200, 0.1, 0.1},     // two frames a packet, delays over several slots
    {3, 300, 1, 2000, 0.02, 0.02},  // delays over a hundred packets
    {4, 300, 2, 5000, 0.3, 0.3},    // heavy losses and silences
    {5, 40, 1, 0, 0, 0.5},          // in order, many talk spurts
};

TEST(MarkerPlan, AStreamReadOnceDecidesFromThePacketsReadBeforeEachIsSent) {
  for (const test::RunShape& shape : kShapes) {
    SCOPED_TRACE("seed " + std::to_string(shape.seed));
    const Planned planned = planWhole(test::simulatedPacketFile(shape));
    // Everything read before the first is sent: the bits of the whole file.
    {
      LiveMarkers live;
      for (std::size_t i = 0; i < planned.keys.size(); ++i) {
        noteLivePacket(live, planned.keys[i], planned.frames[i]);
      }
      for (std::size_t i = 0; i < planned.keys.size(); ++i) {
        EXPECT_EQ(liveMarker(live, planned.keys[i]), planned.markers[i]) << "packet " << i;
      }
    }
    // Read 8 packets ahead: a bit may differ only where the packet sent
    // before it was not read yet, or a packet with more frames came later.
    constexpr std::size_t kAhead = 8;
    LiveMarkers live;
    std::size_t read = 0;
    std::size_t mostSoFar = 1;
    for (std::size_t i = 0; i < planned.keys.size(); ++i) {
      for (; read < std::min(planned.keys.size(), i + kAhead); ++read) {
        noteLivePacket(live, planned.keys[read], planned.frames[read]);
        mostSoFar = std::max(mostSoFar, planned.frames[read]);
      }
      bool known = mostSoFar == planned.mostFrames;
      for (std::size_t j = read; j < planned.keys.size() && known; ++j) {
        known = !(planned.keys[j] < planned.keys[i]);
      }
      if (known) {
        EXPECT_EQ(liveMarker(live, planned.keys[i]), planned.markers[i]) << "packet " << i;
      }
    }
  }
}

}  // namespace
}  // namespace rtpsim

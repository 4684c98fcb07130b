/*
 * Checks how packet file records turn into RTP packets: where one packet ends and the next begins,
 * which header and payload bytes a packet gets, and which packets carry the marker bit. The
 * grouping and marker tests build their records from short key lists through a shared helper,
 * while the byte test fills in two records with real frames. Each test runs a table of cases, and
 * a failure prints the case's name.
 */
#include "export/rtp_packet.h"

#include <gtest/gtest.h>

#include "tests/export/export_test_data.h"

namespace rtpsim {
namespace {

// Timestamps in these tables advance by 20 from one frame to the next, so a gap of 40 within one
// sequence number means a frame is missing between the two.
struct Key {
  std::uint16_t seq;
  std::uint32_t rcvTime;
  std::uint32_t ts;
};

// Keeps the order of the keys, which stands for arrival order. No frame is set, so the expected
// results rest on these three fields alone.
std::vector<PacketFileRecord> recordsOf(const std::vector<Key>& keys) {
  std::vector<PacketFileRecord> records;
  for (const Key& k : keys) {
    PacketFileRecord r;
    r.rtpSeqNo = k.seq;
    r.rcvTime = k.rcvTime;
    r.rtpTs = k.ts;
    records.push_back(r);
  }
  return records;
}

TEST(RtpPacket, GroupsConsecutiveFramesOfOneSequenceNumberTimeAndPeriod) {
  struct Case {
    const char* name;
    std::vector<Key> records;
    // Records per packet, in file order; the sizes of a case add up to its number of records.
    std::vector<std::size_t> packetSizes;
  };
  // A record joins the one before it only if sequence number and arrival time match and its
  // timestamp is exactly 20 higher: 100 then 120 would join, 100 then 140 or 80 splits. In the
  // wrapped case the timestamps differ by 65536 * 20 = 1310720.
  const std::vector<Case> cases = {
      {"one record", {{5, 10, 0}}, {1}},
      {"two frames", {{5, 10, 0}, {5, 10, 20}}, {2}},
      {"three frames", {{5, 10, 0}, {5, 10, 20}, {5, 10, 40}}, {3}},
      {"same time, next packet", {{5, 10, 0}, {6, 10, 20}}, {1, 1}},
      {"same sequence number, later", {{5, 10, 0}, {5, 11, 20}}, {1, 1}},
      {"same key but not consecutive", {{5, 10, 0}, {6, 10, 20}, {5, 10, 40}}, {1, 1, 1}},
      {"reordered pairs",
       {{2, 90, 80}, {2, 90, 100}, {0, 150, 0}, {0, 150, 20}, {3, 150, 120}, {3, 150, 140}},
       {2, 2, 2}},
      // 65536 packets after the first, the sequence number is the same again
      // and both may arrive in the same millisecond.
      {"sequence number wrapped", {{0, 1310720, 0}, {0, 1310720, 1310720}}, {1, 1}},
      {"a frame period apart only", {{7, 10, 100}, {7, 10, 140}}, {1, 1}},
      {"timestamps backwards", {{7, 10, 100}, {7, 10, 80}}, {1, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<PacketFileRecord> records = recordsOf(c.records);
    std::vector<std::size_t> sizes;
    // There is no increment: the loop ends only because endOfPacket returns an index beyond first.
    for (std::size_t first = 0; first < records.size();) {
      const std::size_t end = endOfPacket(records, first);
      sizes.push_back(end - first);
      first = end;
    }
    EXPECT_EQ(sizes, c.packetSizes) << c.name;
  }
}

TEST(RtpPacket, HeaderFieldsAndFramesInOrder) {
  const std::vector<std::uint8_t> frame0 = {0x21, 0x6B, 0x01, 0x00, 0x81, 0x00};
  const std::vector<std::uint8_t> frame1 = {0x21, 0x6B, 0x00, 0x00};
  std::vector<PacketFileRecord> records(2);
  records[0].rtpSeqNo = 0xBEEF;
  records[0].rtpTs = 0x10000001;
  records[0].frame = frame0;
  records[1].rtpSeqNo = 0xBEEF;
  records[1].rtpTs = 0x10000015;  // a later frame's own timestamp is not used
  records[1].frame = frame1;
  struct Case {
    const char* name;
    RtpSettings settings;
    bool marker;
    std::string header;
  };
  // Settings are payload type, SSRC, timestamp scale, first sequence number and first timestamp.
  // The timestamp is rtpTs * scale + start, modulo 2^32: 0x10000001 * 16 leaves 0x00000010, and
  // 0x10000001 * 2 + 5 gives 0x20000007. The sequence number wraps at 16 bits, so 0xBEEF + 0x4111
  // becomes 0.
  const std::vector<Case> cases = {
      {"defaults", {}, false, "8060beef1000000100000000"},
      {"marker", {}, true, "80e0beef1000000100000000"},
      {"payload type 0, scale wraps", {0, 0x12345678, 16, 0, 0}, false, "8000beef0000001012345678"},
      {"payload type 127, largest scale",
       {127, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0},
       true,
       "80ffbeefefffffffffffffff"},
      {"start values wrap", {96, 0, 1, 0x4111, 0xF0000000}, false, "806000000000000100000000"},
      {"start values", {96, 7, 2, 1, 5}, false, "8060bef02000000700000007"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out = {0xEE};  // appended after what is there
    appendRtpPacket(records, c.marker, c.settings, out);
    EXPECT_EQ(test::hex(out), "ee" + c.header + "216b01008100216b0000") << c.name;
    // Leaves out the 0xEE byte put there beforehand: 12 header bytes plus frames of 6 and 4 make
    // 22.
    EXPECT_EQ(rtpPacketSize(records), out.size() - 1) << c.name;
  }
}

// The marker bit starts each talk spurt: the first packet sent, and every
// packet more than one packet duration after the one sent before it, a lost
// packet between them allowing one duration more.
TEST(RtpPacket, MarkerOnTheFirstPacketOfEachTalkSpurt) {
  struct Case {
    const char* name;
    std::vector<Key> records;   // in arrival order
    std::vector<bool> markers;  // one per packet, in the same order
  };
  // With two frames a packet lasts 40, so timestamps 40 to 100 start a spurt but 40 to 80 do not.
  // With packet 1 lost, single-frame packets 0 and 2 may lie 40 apart, not 60. Sending order
  // decides, so packet 0 is marked even when it arrives last.
  const std::vector<Case> cases = {
      {"steady stream", {{0, 50, 0}, {1, 70, 20}, {2, 90, 40}}, {true, false, false}},
      {"silence between",
       {{0, 50, 0}, {1, 70, 20}, {2, 150, 100}, {3, 170, 120}},
       {true, false, true, false}},
      {"first packet arrives last", {{1, 70, 20}, {2, 90, 40}, {0, 200, 0}}, {false, false, true}},
      {"a lost packet allows one duration more", {{0, 50, 0}, {2, 90, 40}}, {true, false}},
      {"a lost packet and silence", {{0, 50, 0}, {2, 110, 60}}, {true, true}},
      {"two frames per packet",
       {{0, 50, 0}, {0, 50, 20}, {1, 90, 40}, {1, 90, 60}, {2, 130, 100}},
       {true, false, true}},
      {"two frames per packet, the last one single",
       {{0, 50, 0}, {0, 50, 20}, {1, 90, 40}, {2, 130, 80}},
       {true, false, false}},
      {"sequence number wraps", {{65535, 50, 0}, {0, 70, 20}, {1, 200, 100}}, {true, false, true}},
  };
  for (const Case& c : cases) {
    const std::vector<PacketFileRecord> records = recordsOf(c.records);
    std::vector<bool> markers;
    for (const RtpPacketPlan& p : planRtpPackets(records)) {
      markers.push_back(p.marker);
      EXPECT_EQ(p.rcvTime, records[p.first].rcvTime) << c.name;
    }
    EXPECT_EQ(markers, c.markers) << c.name;
  }
  EXPECT_TRUE(planRtpPackets({}).empty());
}

}  // namespace
}  // namespace rtpsim

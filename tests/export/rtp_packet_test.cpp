#include "export/rtp_packet.h"

#include <gtest/gtest.h>

#include "tests/export/export_test_data.h"

namespace rtpsim {
namespace {

struct Key {
  std::uint16_t seq;
  std::uint32_t rcvTime;
};

std::vector<PacketFileRecord> recordsOf(const std::vector<Key>& keys) {
  std::vector<PacketFileRecord> records;
  for (const Key& k : keys) {
    PacketFileRecord r;
    r.rtpSeqNo = k.seq;
    r.rcvTime = k.rcvTime;
    records.push_back(r);
  }
  return records;
}

TEST(RtpPacket, GroupsConsecutiveRecordsOfOneSequenceNumberAndTime) {
  struct Case {
    const char* name;
    std::vector<Key> records;
    std::vector<std::size_t> packetSizes;
  };
  const std::vector<Case> cases = {
      {"one record", {{5, 10}}, {1}},
      {"two frames", {{5, 10}, {5, 10}}, {2}},
      {"three frames", {{5, 10}, {5, 10}, {5, 10}}, {3}},
      {"same time, next packet", {{5, 10}, {6, 10}}, {1, 1}},
      {"same sequence number, later", {{5, 10}, {5, 11}}, {1, 1}},
      {"same key but not consecutive", {{5, 10}, {6, 10}, {5, 10}}, {1, 1, 1}},
      {"reordered pairs", {{2, 90}, {2, 90}, {0, 150}, {0, 150}, {3, 150}, {3, 150}}, {2, 2, 2}},
  };
  for (const Case& c : cases) {
    const std::vector<PacketFileRecord> records = recordsOf(c.records);
    std::vector<std::size_t> sizes;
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
    std::uint8_t payloadType;
    std::uint32_t ssrc;
    std::uint32_t scale;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"defaults", 96, 0, 1, "8060beef1000000100000000"},
      {"payload type 0, scale wraps", 0, 0x12345678, 16, "8000beef0000001012345678"},
      {"payload type 127, largest scale", 127, 0xFFFFFFFF, 0xFFFFFFFF, "807fbeefefffffffffffffff"},
  };
  for (const Case& c : cases) {
    ExportSettings settings;
    settings.payloadType = c.payloadType;
    settings.ssrc = c.ssrc;
    settings.timestampScale = c.scale;
    std::vector<std::uint8_t> out = {0xEE};  // appended after what is there
    appendRtpPacket(records, settings, out);
    EXPECT_EQ(test::hex(out), "ee" + c.header + "216b01008100216b0000") << c.name;
    EXPECT_EQ(rtpPacketSize(records), out.size() - 1) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

// The packet file read alongside the trace: each record must be the
// trace's arrival of its place, and every fault names both files.
#include "playout/packet_records.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace rtpsim::playout {
namespace {

// Builds what the trace says of one arrival. Frames count from 0 and timestamps step by 20 a
// frame, so arrival(1, 1, 70) has the fields of packetRecord(70, 1, 20, kFrame).
SentFrame arrival(std::uint32_t frameId, std::uint16_t seq, std::uint32_t rcvTime) {
  SentFrame f;
  f.frameId = frameId;
  f.rtpSeqNo = seq;
  f.rtpTs = 20 * frameId;
  f.rcvTime = rcvTime;
  f.size = 2;  // 16 words
  return f;
}

// A record with this frame takes 56 bytes, 24 of head and 32 for the 16 words, which is why the
// expected messages put record 2 at byte offset 56.
const std::string kFrame = rtpsim::test::g192FrameOfSize(16);

struct Case {
  const char* name;
  std::string file;
  std::vector<SentFrame> arrivals;  // taken in order
  std::string message;              // of the first failure, or "" when all pass and the file ends
};

TEST(PacketRecords, ChecksEachRecordAgainstTheTrace) {
  const std::string r0 = rtpsim::test::packetRecord(50, 0, 0, kFrame);
  const std::string r1 = rtpsim::test::packetRecord(70, 1, 20, kFrame);
  const std::string head = "packet file does not belong to the trace: p.rtpg192: ";
  // Arrivals and records count from 1 in the messages but frames from 0, so the second arrival is
  // frame 1.
  const std::string second =
      "arrival 2 of trace t.txt is frame 1, rtpSeqNo 1, rtpTs 20, rcvTime 70, size 2";
  // Each case starts with r0, which passes, so a fault is met only after it and its message also
  // shows that the offset and the count moved on.
  const Case cases[] = {
      {"the records of the arrivals", r0 + r1, {arrival(0, 0, 50), arrival(1, 1, 70)}, ""},
      {"another frame",
       r0 + rtpsim::test::packetRecord(70, 2, 40, kFrame),
       {arrival(0, 0, 50), arrival(1, 1, 70)},
       head + "record 2 at byte offset 56 is rtpSeqNo 2, rtpTs 40, rcvTime 70, size 2; " + second},
      {"another arrival time",
       r0 + rtpsim::test::packetRecord(71, 1, 20, kFrame),
       {arrival(0, 0, 50), arrival(1, 1, 70)},
       head + "record 2 at byte offset 56 is rtpSeqNo 1, rtpTs 20, rcvTime 71, size 2; " + second},
      {"another size",
       r0 + rtpsim::test::packetRecord(70, 1, 20, rtpsim::test::g192FrameOfSize(8)),
       {arrival(0, 0, 50), arrival(1, 1, 70)},
       head + "record 2 at byte offset 56 is rtpSeqNo 1, rtpTs 20, rcvTime 70, size 1; " + second},
      {"too few records",
       r0,
       {arrival(0, 0, 50), arrival(1, 1, 70)},
       head + "the file ends after 1 record; " + second},
      {"too many records",
       r0 + r1,
       {arrival(0, 0, 50)},
       head + "record 2 at byte offset 56 is past the last of the 1 arrivals of trace t.txt"},
      {"a malformed head, named at its offset",
       r0 + rtpsim::test::packetRecord(70, 1, 20, kFrame, -1, 23),
       {arrival(0, 0, 50), arrival(1, 1, 70)},
       "malformed packet file: p.rtpg192: record 2 at byte offset 56: header word is 23, not 22"},
      {"a head cut short",
       r0 + r1.substr(0, 10),
       {arrival(0, 0, 50), arrival(1, 1, 70)},
       "malformed packet file: p.rtpg192: record 2 at byte offset 56: cut short: 10 of the 24 "
       "bytes of its head"},
      {"a frame cut short",
       r0 + r1.substr(0, 40),
       {arrival(0, 0, 50), arrival(1, 1, 70)},
       "malformed packet file: p.rtpg192: record 2 at byte offset 56: cut short: 40 of its 56 "
       "bytes"},
  };
  for (const Case& c : cases) {
    rtpsim::test::TempDir dir;
    rtpsim::test::writeFile(dir / "p.rtpg192", c.file);
    const std::string cwd = std::filesystem::current_path().string();
    // The messages name the file as it was given to open, so a bare name opened from inside the
    // temporary directory keeps the expected texts free of its path. The trace t.txt is never
    // written: its name serves the messages.
    std::filesystem::current_path(dir.path);
    PacketRecords records;
    std::string message;
    ASSERT_TRUE(records.open("p.rtpg192", "t.txt", message)) << message;
    bool ok = true;
    for (const SentFrame& f : c.arrivals) {
      std::vector<std::uint8_t> bytes;
      ok = records.take(f, bytes, message);
      if (!ok) {
        break;
      }
      // A record that take accepts holds kFrame in every case; the one with the shorter frame is
      // refused before this line.
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kFrame) << c.name;
    }
    // finish runs only after all arrivals were taken, so message keeps the first failure. With too
    // many records each take passes and finish reports the one left over.
    ok = ok && records.finish(message);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ok ? "" : message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim::playout

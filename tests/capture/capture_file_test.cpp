// Captures read through libpcap from memory: the streams found in them,
// the frames skipped, and the files refused; and read from a file, whose
// records are read in blocks, with the same outcome.
#include "capture/capture_file.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "capture/stream_list.h"
#include "tests/capture/capture_test_data.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::Bytes;
using test::Frame;
using test::pcapFile;

// The stream is given the size of `file`, not of the padded copy, so the added zero byte is never
// part of the capture. A failed fmemopen is recorded as a test failure of its own, because a bare
// false would look like readCapture refusing the file.
bool readFromMemory(const Bytes& file, CaptureContents& contents, std::string& reason,
                    const PacketsKept& kept = {}) {
  // fmemopen reads from the buffer it is given; an empty one still needs a
  // valid address.
  Bytes copy = file;
  copy.push_back(0);
  std::FILE* f = ::fmemopen(copy.data(), file.size(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "fmemopen failed";
    return false;
  }
  return readCapture(f, "-", kept, contents, reason);
}

// The timestamp advances by 160 per sequence number. With 14 bytes of Ethernet, 20 of IPv4, 8 of
// UDP, 12 of RTP header and 4 of payload the frame is 58 bytes, whatever the arguments; the cuts
// and offsets in the tests below count on that.
Bytes ethernetRtp(std::uint16_t srcPort, std::uint16_t dstPort, std::uint16_t seq,
                  std::uint32_t ssrc) {
  return test::ethernet(
      test::ipv4(test::udp(srcPort, dstPort, test::rtpPacket(seq, seq * 160u, ssrc, 0))));
}

// Nanoseconds since the epoch, on a whole second, so that a file with microsecond times keeps it
// exactly.
constexpr std::int64_t kT0 = 1766400000LL * 1000000000;

// Each of the 11 frames ends in exactly one place: 1 fragment, 1 damaged, 3 of other protocols,
// and 4 and 2 packets in the two streams. A frame added here must move one of these figures as
// well as the total.
TEST(CaptureFile, GroupsRtpByFlowAndSsrcAndCountsTheRest) {
  const std::vector<Frame> frames = {
      {kT0, test::ethernet(Bytes(28, 0), 0x0806)},  // ARP, before any RTP
      {kT0 + 10000000, ethernetRtp(5004, 5006, 1, 0xAAAA)},
      {kT0 + 20000000, ethernetRtp(5008, 5010, 7, 0xBBBB)},
      {kT0 + 30000000, ethernetRtp(5004, 5006, 2, 0xAAAA)},
      {kT0 + 40000000, ethernetRtp(5004, 5006, 9, 0xCCCC)},  // one packet: not a stream
      {kT0 + 50000000, test::ethernet(test::ipv4(test::udp(53, 5353, Bytes(20, 0))))},
      {kT0 + 60000000, test::ethernet(test::ipv4(Bytes(30, 0), 17, 0x2000))},
      {kT0 + 70000000, test::ethernet(Bytes(20, 0))},  // IPv4 cut short
      {kT0 + 80000000, ethernetRtp(5008, 5010, 8, 0xBBBB)},
      {kT0 + 90000000, ethernetRtp(5004, 5006, 4, 0xAAAA)},
      // The snapshot length kept only the RTP header of this one.
      {kT0 + 95000000, [] {
         Bytes b = ethernetRtp(5004, 5006, 5, 0xAAAA);
         // Leaves 54 of the 58 bytes, while the wire length after the lambda still says 58. The
         // header alone is enough for the frame to count as a packet of its stream.
         b.resize(14 + 20 + 8 + 12);
         return b;
       }(), 14 + 20 + 8 + 16},
  };
  CaptureContents contents;
  std::string reason;
  ASSERT_TRUE(readFromMemory(pcapFile(DLT_EN10MB, frames), contents, reason)) << reason;
  EXPECT_EQ(contents.counts.frames, 11u);
  EXPECT_EQ(contents.counts.fragments, 1u);
  EXPECT_EQ(contents.counts.damaged, 1u);
  EXPECT_EQ(contents.counts.otherProtocols, 3u);  // ARP, the UDP datagram, the lone packet
  // The time of the ARP frame, not of the first RTP packet. The list below counts from it, which
  // is why the first stream starts at 0.010000.
  EXPECT_EQ(contents.firstCaptureTime, kT0);
  ASSERT_EQ(contents.streams.size(), 2u);
  EXPECT_EQ(contents.streams[0].ssrc, 0xAAAAu);
  // Sequence numbers 1, 2, 4 and 5; the missing 3 is the one packet lost in the list below.
  EXPECT_EQ(contents.streams[0].packets->size(), 4u);
  EXPECT_EQ((*contents.streams[0].packets)[1].captureTime, kT0 + 30000000);
  EXPECT_EQ(contents.streams[1].ssrc, 0xBBBBu);
  // Read for a list, the streams keep counters alone.
  PacketsKept none;
  none.any = false;
  CaptureContents counted;
  ASSERT_TRUE(readFromMemory(pcapFile(DLT_EN10MB, frames), counted, reason, none)) << reason;
  // The packet records are absent altogether here, not just empty, so code reading such contents
  // must not dereference them.
  EXPECT_FALSE(counted.streams[0].packets);
  EXPECT_EQ(
      formatStreamList(counted),
      "source          destination     SSRC        payload  packets  lost  first     last\n"
      "192.0.2.1:5004  192.0.2.2:5006  0x0000AAAA  0        4        1     0.010000  0.095000\n"
      "192.0.2.1:5008  192.0.2.2:5010  0x0000BBBB  0        2        0     0.020000  0.080000\n");
}

// Two packets are needed in each file, since a lone one does not make a stream.
TEST(CaptureFile, KeepsNanosecondTimes) {
  const std::vector<Frame> frames = {
      {kT0 + 123456789, test::ipv6(test::udp(1, 2, test::rtpPacket(1, 0, 5)))},
      {kT0 + 223456789, test::ipv6(test::udp(1, 2, test::rtpPacket(2, 160, 5)))},
  };
  // The same frames are written in both formats. The microsecond file drops the last three digits,
  // so 123456789 ns reads back as 123456000, cut and not rounded.
  for (bool nanoseconds : {false, true}) {
    CaptureContents contents;
    std::string reason;
    ASSERT_TRUE(readFromMemory(pcapFile(DLT_RAW, frames, nanoseconds), contents, reason)) << reason;
    ASSERT_EQ(contents.streams.size(), 1u);
    EXPECT_EQ((*contents.streams[0].packets)[0].captureTime,
              nanoseconds ? kT0 + 123456789 : kT0 + 123456000);
  }
}

// pcapng keeps 64-bit times; one past what nanoseconds since the epoch
// hold is a damaged frame, the others read on.
TEST(CaptureFile, CountsATimeOutOfRangeAsDamaged) {
  Bytes b;
  // Appends one pcapng block: type, total length, body padded with zeros to a multiple of 4, and
  // the length again. The 12 counts the type and both lengths. A packet body of 20 + 58 = 78 bytes
  // gets 2 bytes of padding, which makes the length 92; the outer `% 4` keeps an aligned body from
  // getting 4.
  auto block = [&b](std::uint32_t type, const Bytes& body) {
    const auto length = static_cast<std::uint32_t>(12 + (body.size() + 3) / 4 * 4);
    test::putLe32(b, type);
    test::putLe32(b, length);
    b.insert(b.end(), body.begin(), body.end());
    b.resize(b.size() + (4 - body.size() % 4) % 4, 0);
    test::putLe32(b, length);
  };
  Bytes header;
  test::putLe32(header, 0x1A2B3C4D);  // byte-order magic
  test::putLe32(header, 1);           // version 1.0
  test::putLe32(header, 0xFFFFFFFF);  // section length unknown
  test::putLe32(header, 0xFFFFFFFF);
  block(0x0A0D0D0A, header);
  Bytes interface { 1, 0, 0, 0 };  // Ethernet, reserved
  test::putLe32(interface, 0);     // no snapshot length
  block(1, interface);
  // The body starts with the interface number, 0 for the one described above, then the time with
  // its high half first, then the captured and wire lengths, equal as nothing is cut. The
  // interface block sets no time resolution, so pcapng's default of microseconds holds.
  auto packet = [&block](std::uint64_t microseconds, const Bytes& frame) {
    Bytes body;
    test::putLe32(body, 0);
    test::putLe32(body, static_cast<std::uint32_t>(microseconds >> 32));
    test::putLe32(body, static_cast<std::uint32_t>(microseconds));
    test::putLe32(body, static_cast<std::uint32_t>(frame.size()));
    test::putLe32(body, static_cast<std::uint32_t>(frame.size()));
    body.insert(body.end(), frame.begin(), frame.end());
    block(6, body);
  };
  packet(1766400000000000u, ethernetRtp(1, 2, 1, 3));
  // Times 1000 this is far beyond a signed 64-bit count of nanoseconds. It stands between two good
  // packets, so the test also shows that reading goes on after it.
  packet(0xFFFFFFFF00000000u, ethernetRtp(1, 2, 2, 3));
  packet(1766400000020000u, ethernetRtp(1, 2, 3, 3));
  CaptureContents contents;
  std::string reason;
  ASSERT_TRUE(readFromMemory(b, contents, reason)) << reason;
  EXPECT_EQ(contents.counts.frames, 3u);
  EXPECT_EQ(contents.counts.damaged, 1u);
  ASSERT_EQ(contents.streams.size(), 1u);
  EXPECT_EQ(contents.streams[0].packets->size(), 2u);
  // The second record kept is the third frame, 20 ms after the first.
  EXPECT_EQ((*contents.streams[0].packets)[1].captureTime, kT0 + 20000000);
}

// The reasons are compared whole, and those about truncation and format are libpcap's own words,
// so a libpcap that words them differently fails this test.
TEST(CaptureFile, RefusesDamagedFiles) {
  const Bytes good =
      pcapFile(DLT_EN10MB, {{kT0, ethernetRtp(1, 2, 1, 3)}, {kT0, ethernetRtp(1, 2, 2, 3)}});
  struct Case {
    const char* name;
    Bytes file;
    std::string reason;
  };
  Bytes badMagic = good;
  badMagic[0] = 0x00;
  // The sizes in the reasons follow from the cuts. Of a 20-byte file header, libpcap reads the 4
  // magic bytes first, which leaves 16; taking the last frame and 4 more bytes off leaves 12 of
  // its 16 header bytes; 3 bytes off the end leave 55 of 58.
  const Case cases[] = {
      {"empty", {}, "truncated dump file; tried to read 4 file header bytes, only got 0"},
      {"not a capture", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
       "unknown file format"},
      {"bad magic", badMagic, "unknown file format"},
      {"file header cut", Bytes(good.begin(), good.begin() + 20),
       "truncated dump file; tried to read 24 file header bytes, only got 16"},
      {"record header cut",
       Bytes(good.begin(),
             good.end() - static_cast<std::ptrdiff_t>(ethernetRtp(1, 2, 2, 3).size()) - 4),
       "truncated dump file; tried to read 16 header bytes, only got 12"},
      {"frame cut", Bytes(good.begin(), good.end() - 3),
       "truncated dump file; tried to read 58 captured bytes, only got 55"},
      {"link type not read", pcapFile(DLT_IEEE802_11, {{kT0, Bytes(30, 0)}}),
       "link type 105 (IEEE802_11) is not read (Ethernet, Linux cooked capture, raw IP and BSD "
       "loopback are)"},
  };
  for (const Case& c : cases) {
    CaptureContents contents;
    std::string reason;
    EXPECT_FALSE(readFromMemory(c.file, contents, reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

// Unlike the fmemopen stream, this one is backed by a real file, the difference that
// ReadsAFileAsFromMemory is about.
bool readFromFile(const Bytes& file, CaptureContents& contents, std::string& reason) {
  test::TempDir dir;
  const std::string path = dir / "capture.pcap";
  test::writeFile(path, std::string(file.begin(), file.end()));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return false;
  }
  return readCapture(f, path, {}, contents, reason);
}

// What a reading gave: the reason of a failure, or the stream list and
// every record kept.
std::string outcome(bool read, const CaptureContents& contents, const std::string& reason) {
  // After a refusal only the reason counts; whatever was gathered in `contents` before the fault
  // is not compared.
  if (!read) {
    return "refused: " + reason;
  }
  std::string text = formatStreamList(contents);
  for (const RtpStream& stream : contents.streams) {
    // The list shows times to the microsecond only, so the records are added to make a difference
    // in nanoseconds visible. They must have been kept, as the pointer is dereferenced.
    for (const RtpPacketRecord& r : *stream.packets) {
      text += std::to_string(r.captureTime) + " " + std::to_string(r.sequenceNumber) + " " +
              std::to_string(r.timestamp) + " " + std::to_string(r.payloadType) + " " +
              std::to_string(r.flags) + "\n";
    }
  }
  return text;
}

void putLe32At(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// The same file in the other byte order: the file header's fields and each
// record header's.
Bytes swapped(const Bytes& file) {
  // The frames' own bytes stay as they are, being in network order in either file.
  Bytes b = file;
  const auto swap = [&b](std::size_t at, std::size_t size) { std::reverse(&b[at], &b[at + size]); };
  swap(0, 4);
  swap(4, 2);
  swap(6, 2);
  for (std::size_t at = 8; at < 24; at += 4) {
    swap(at, 4);
  }
  for (std::size_t at = 24; at + 16 <= b.size();) {
    // Taken from the untouched `file`, whose lengths are little-endian. Three bytes are enough for
    // frames under 16 MiB.
    const std::size_t captured = std::size_t{file[at + 8]} | std::size_t{file[at + 9]} << 8 |
                                 std::size_t{file[at + 10]} << 16;
    for (std::size_t field = 0; field < 16; field += 4) {
      swap(at + field, 4);
    }
    at += 16 + captured;
  }
  return b;
}

TEST(CaptureFile, ReadsAFileAsFromMemory) {
  // Enough records to fill several blocks of the file reader, some of them
  // cut by the snapshot length, and times before 1970 and after 2038.
  std::vector<Frame> frames;
  // The step is no whole number of microseconds, so the two time formats give different records.
  for (std::uint16_t seq = 0; seq < 20000; ++seq) {
    Frame frame{kT0 + std::int64_t{seq} * 20000123, ethernetRtp(5004, 5006, seq, 7)};
    if (seq % 97 == 0) {
      frame.wireLength = static_cast<std::uint32_t>(frame.bytes.size()) + 20;
    }
    frames.push_back(frame);
  }
  frames.push_back({-5000000000, ethernetRtp(5004, 5006, 20000, 7)});
  frames.push_back({std::int64_t{3000000000} * 1000000000, ethernetRtp(5004, 5006, 20001, 7)});
  Bytes micro = pcapFile(DLT_EN10MB, frames);
  const Bytes nano = pcapFile(DLT_EN10MB, frames, true);
  // Where the header of the last record starts: 16 bytes of header and one 58-byte frame from the
  // end. Within it the fraction of a second is at 4, the captured length at 8 and the wire length
  // at 12.
  const std::size_t last = micro.size() - ethernetRtp(1, 2, 1, 3).size() - 16;
  // A fraction of a second with its top bit set.
  putLe32At(micro, last + 4, 0xFFFFFFF0);

  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"microseconds", micro},
      {"nanoseconds", nano},
      {"other byte order", swapped(micro)},
      {"cut in the last record", Bytes(micro.begin(), micro.end() - 7)},
      {"cut in the last record header",
       Bytes(micro.begin(), micro.begin() + static_cast<std::ptrdiff_t>(last) + 9)}};
  // A record longer than the snapshot length, which libpcap cuts to it.
  Bytes snapshot = micro;
  // Offset 16 of the file header holds the snapshot length. Cut from 58 to 50 bytes, a frame keeps
  // only 8 of its 12 RTP header bytes.
  putLe32At(snapshot, 16, 50);
  cases.push_back({"records over the snapshot length", snapshot});
  // A record longer than libpcap reads, past the first blocks.
  Bytes tooLong = micro;
  putLe32At(tooLong, last + 8, 300000);
  cases.push_back({"record too long", tooLong});
  // Version 2.3, whose lengths libpcap may swap.
  Bytes old = micro;
  old[6] = 3;
  // Makes the wire length, 20, smaller than the captured 58, which in this version is the sign of
  // swapped lengths. No other record has it.
  putLe32At(old, last + 12, 20);
  cases.push_back({"version 2.3", old});
  for (const Case& c : cases) {
    CaptureContents fromMemory;
    CaptureContents fromFile;
    std::string memoryReason;
    std::string fileReason;
    const bool memoryRead = readFromMemory(c.file, fromMemory, memoryReason);
    const bool fileRead = readFromFile(c.file, fromFile, fileReason);
    const std::string fromBlocks = outcome(fileRead, fromFile, fileReason);
    const std::string fromLibpcap = outcome(memoryRead, fromMemory, memoryReason);
    // Finds the first difference and goes back to the start of its line, so that a failure shows
    // 120 characters from there and not some 20000 lines. `from` is never past the difference, so
    // it is within both texts even when one is shorter.
    const auto differ =
        std::mismatch(fromBlocks.begin(), fromBlocks.end(), fromLibpcap.begin(), fromLibpcap.end());
    const auto at = static_cast<std::size_t>(differ.first - fromBlocks.begin());
    const std::size_t line = fromBlocks.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
    EXPECT_TRUE(fromBlocks == fromLibpcap)
        << c.name << ": from a file \"" << fromBlocks.substr(from, 120) << "\", from memory \""
        << fromLibpcap.substr(from, 120) << "\"";
  }
}

}  // namespace
}  // namespace rtpsim

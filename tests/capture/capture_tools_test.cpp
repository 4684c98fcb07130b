// Captures written by independent tools: text2pcap turns hex dumps of
// hand-written packets into pcap or pcapng files of several link types,
// editcap rewrites them as pcapng or with nanosecond times. Each must read
// back to the profile worked out by hand below.
#include <gtest/gtest.h>

#include <cstdio>

#include "capture/capture_file.h"
#include "capture/capture_profile.h"
#include "capture/capture_summary.h"
#include "capture/stream_list.h"
#include "tests/capture/capture_test_data.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::Bytes;

struct Packet {
  // Seconds with their fraction, as text. It is pasted straight after "2026-12-01T10:00:", so the
  // seconds need both digits, as in "00.050000".
  const char* time;  // capture time, after 2026-12-01T10:00:00
  std::uint16_t seq;
  std::uint32_t ts;
  bool marker = false;
};

// PCMU (8 kHz, 20 ms packets of 160 units) from timestamp 16000 on. The
// capture time less the sending time, in ms, and what the profile makes of
// it (less the smallest, 30):
//   100: 50 -> 20      101: 51 -> 21      102: lost -> -1
//   103: 52.5 -> 23    104: 55 -> 25, after 105, and once more
//   105: 30 -> 0       three silent slots -> 0, 0, 0
//   106: 50 -> 20 (a talk spurt starts)   107: 50.75 -> 21
const std::vector<Packet> kStream = {
    {"00.050000", 100, 16000},       {"00.071000", 101, 16160}, {"00.112500", 103, 16480},
    {"00.130000", 105, 16800},       {"00.135000", 104, 16640}, {"00.136000", 104, 16640},
    {"00.230000", 106, 17440, true}, {"00.250750", 107, 17600},
};
// One entry per packet slot in sending order, whatever the order of capture: 100 to 107 make
// eight, silence adds three. For 103, timestamp 16480 is 480 units or 60 ms after the start, so
// 112.5 - 60 - 30 = 22.5, which rounds up to 23. From 105 to 106 the timestamp moves 640 units,
// four packet durations, which leaves three slots that repeat the delay of 105.
const std::vector<std::int32_t> kProfile = {20, 21, -1, 23, 25, 0, 0, 0, 0, 20, 21};
constexpr std::uint32_t kSsrc = 0x5EED0001;

// Payload type 0 has a standard clock rate of 8000 Hz, which lets the profile be built with
// default settings. The 160 payload bytes are 20 ms of PCMU at one byte a sample.
Bytes rtpOf(const Packet& p) {
  return test::rtpPacket(p.seq, p.ts, kSsrc, 0, p.marker, 160);
}

// One way to make a capture, with the endpoints it must read back to. The options and `frame`
// share the work: headers that text2pcap is told to add (-4, -6, -u) must not be in the bytes from
// `frame`, and the others must be.
struct Fixture {
  const char* name;
  std::vector<std::string> text2pcapOptions;  // besides the time format
  Bytes (*frame)(const Bytes& rtp);           // what the hex dump holds around the RTP packet
  std::string source, destination;
};

Bytes udpIpv4(const Bytes& rtp) {
  return test::ipv4(test::udp(5004, 5006, rtp));
}

// The four bytes are address family 2 (IPv4) in little-endian order, the whole header of this link
// type.
Bytes bsdLoopback(const Bytes& rtp) {
  return test::concat({Bytes{2, 0, 0, 0}, udpIpv4(rtp)});
}

// The number after -l is the link type recorded in the capture, and has to agree with the
// outermost header that `frame` builds. Without -l text2pcap records Ethernet.
const Fixture kFixtures[] = {
    {"Ethernet, 802.1Q tag, IPv4",
     {"-F", "pcap", "-l", "1"},
     [](const Bytes& rtp) { return test::ethernet(udpIpv4(rtp), 0x0800, {42}); },
     "192.0.2.1:5004",
     "192.0.2.2:5006"},
    {"Ethernet and IPv4 from text2pcap, pcapng",
     {"-F", "pcapng", "-4", "10.1.1.1,10.1.1.2", "-u", "5004,5006"},
     [](const Bytes& rtp) { return rtp; },
     "10.1.1.1:5004",
     "10.1.1.2:5006"},
    {"Linux cooked capture, IPv4",
     {"-F", "pcap", "-l", "113"},
     [](const Bytes& rtp) { return test::linuxCooked(udpIpv4(rtp)); },
     "192.0.2.1:5004",
     "192.0.2.2:5006"},
    {"Linux cooked capture v2, IPv6",
     {"-F", "pcap", "-l", "276"},
     [](const Bytes& rtp) {
       // The cooked header names the protocol it carries, and the helper's default is IPv4, so
       // IPv6 has to be given here.
       return test::linuxCooked2(test::ipv6(test::udp(5004, 5006, rtp)), 0x86DD);
     },
     "[2001:db8::1]:5004",
     "[2001:db8::2]:5006"},
    {"raw IPv6 from text2pcap",
     {"-F", "pcap", "-l", "101", "-6", "2001:db8::10,2001:db8::20", "-u", "5004,5006"},
     [](const Bytes& rtp) { return rtp; },
     "[2001:db8::10]:5004",
     "[2001:db8::20]:5006"},
    {"BSD loopback, IPv4",
     {"-F", "pcap", "-l", "0"},
     bsdLoopback,
     "192.0.2.1:5004",
     "192.0.2.2:5006"},
};

// A failure to open fills in `reason` as well, so the caller's assertion has something to print in
// either case.
bool readFile(const std::string& path, CaptureContents& contents, std::string& reason) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    reason = "cannot open";
    return false;
  }
  return readCapture(f, path, {}, contents, reason);
}

// Checks one capture against the values worked out above. A failed ASSERT leaves only this
// function, so the test goes on to its next capture; `what` tells in the output which one failed.
void expectTheProfile(const std::string& path, const Fixture& fixture, const std::string& what) {
  CaptureContents contents;
  std::string reason;
  ASSERT_TRUE(readFile(path, contents, reason)) << what << ": " << reason;
  EXPECT_EQ(contents.counts.frames, kStream.size() + 1) << what;
  EXPECT_EQ(contents.counts.otherProtocols, 1u) << what;  // the DNS query
  ASSERT_EQ(contents.streams.size(), 1u) << what;
  RtpStream& stream = contents.streams[0];
  EXPECT_EQ(formatEndpoint(stream.source), fixture.source) << what;
  EXPECT_EQ(formatEndpoint(stream.destination), fixture.destination) << what;
  EXPECT_EQ(stream.ssrc, kSsrc) << what;

  CaptureProfile profile;
  std::string message;
  // With default settings the packet duration comes from the timestamps: the steps between
  // consecutive sequence numbers are 160 four times and 640 once, so 160 is the common one.
  ASSERT_TRUE(buildCaptureProfile(stream, {}, profile, message)) << what << ": " << message;
  std::vector<std::int32_t> entries;
  for (const ProfileRun& run : profile.runs) {
    entries.insert(entries.end(), run.count, run.entry);
  }
  EXPECT_EQ(entries, kProfile) << what;
  // The eight received include the second copy of 104. Seven distinct packets, one loss and three
  // silent slots make the 11 entries.
  EXPECT_EQ(profile.summary.packets, 8u) << what;
  EXPECT_EQ(profile.summary.lost, 1u) << what;
  EXPECT_EQ(profile.summary.duplicates, 1u) << what;
  EXPECT_EQ(profile.summary.reordered, 1u) << what;
  EXPECT_EQ(profile.summary.silentSlots, 3u) << what;
  EXPECT_EQ(profile.summary.packetDuration, 160u) << what;
  // The floor of the delays falls from 50 to 30 over the first 100 ms.
  EXPECT_EQ(
      formatCaptureSummary(contents, stream, profile.summary, true, false),
      "stream:   " + fixture.source + " -> " + fixture.destination +
          ", SSRC 0x5EED0001, payload type 0 (the most packets of 1 stream)\n"
          "capture:  9 frames; skipped 0 fragments, 1 of other protocols, 0 damaged, 0 cut short "
          "by the snapshot length\n"
          "packets:  8 received, 1 lost, 1 duplicated, 1 reordered (sequence numbers 100 "
          "to 107)\n"
          "entries:  11, of which 3 for silent slots (packet duration 20 ms, clock 8000 "
          "Hz)\n"
          "losses placed in silence: 0\n"
          "drift:    -200000.00 ppm (\xC2\xB1"
          "407500.00)\n"
          "delay:    0 to 25 ms\n")
      << what;
}

// Each fixture is read three times: as text2pcap wrote it, then after each of two editcap
// conversions. The expected values stay the same throughout, so a difference points to the reading
// of a file format or link type.
TEST(CaptureTools, Text2pcapAndEditcapCapturesReadBack) {
  const std::string text2pcap = test::findOnPath("text2pcap");
  const std::string editcap = test::findOnPath("editcap");
  if (text2pcap.empty() || editcap.empty()) {
    GTEST_SKIP() << "text2pcap or editcap is not on PATH (Debian: wireshark-common)";
  }
  for (const Fixture& fixture : kFixtures) {
    // A directory for each fixture keeps the fixed file names below from meeting the output of
    // another one.
    test::TempDir dir;
    // A DNS query from another host among the RTP packets, to be skipped.
    const Bytes dns = fixture.frame(Bytes{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0});
    // text2pcap begins a new packet at each offset of zero and takes the text before it as the
    // time. The query goes through the same `frame` as the RTP packets, so only its content sets
    // it apart: its first byte, 0x12, has version bits 0 where RTP has 2.
    std::string dump = "2026-12-01T10:00:00.000100 " + test::hexDump(dns);
    for (const Packet& p : kStream) {
      dump +=
          "2026-12-01T10:00:" + std::string(p.time) + " " + test::hexDump(fixture.frame(rtpOf(p)));
    }
    test::writeFile(dir / "dump.txt", dump);
    // The format has to match the time prefixes in the dump, with %f for the fraction. No expected
    // value depends on the absolute time, only on differences.
    std::vector<std::string> args{text2pcap, "-q", "-t", "%Y-%m-%dT%H:%M:%S.%f"};
    args.insert(args.end(), fixture.text2pcapOptions.begin(), fixture.text2pcapOptions.end());
    args.insert(args.end(), {dir / "dump.txt", dir / "capture"});
    const test::ProcessResult made = test::runProcess(args);
    // Unlike a failure inside expectTheProfile, this one ends the whole test, and the remaining
    // fixtures are not tried.
    ASSERT_EQ(made.exitStatus, 0) << fixture.name << ": " << made.err;
    expectTheProfile(dir / "capture", fixture, std::string(fixture.name) + ", as written");

    // Each name serves both as editcap's output format and as the name of the copy.
    for (const char* format : {"pcapng", "nsecpcap"}) {
      const std::string copy = dir / format;
      const test::ProcessResult converted =
          test::runProcess({editcap, "-F", format, dir / "capture", copy});
      ASSERT_EQ(converted.exitStatus, 0) << fixture.name << ": " << converted.err;
      expectTheProfile(copy, fixture, std::string(fixture.name) + ", editcap -F " + format);
    }
  }
}

}  // namespace
}  // namespace rtpsim

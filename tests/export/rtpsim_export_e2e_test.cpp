// End to end: the built rtpsim-export in a temporary folder, on packet files
// that the built rtpsim writes or that are made by hand. Every case checks
// the exit status, both output streams and the folder's files afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "tests/export/export_test_data.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::g192Frame;
using test::g192FrameOfSize;
using test::packetRecord;

const std::string kExportExe = RTPSIM_EXPORT_EXE;
const std::string kRtpsimExe = RTPSIM_EXE;

const std::string kUsage =
    "Usage: rtpsim-export [options] packetfile outfile\n"
    "Converts an RTP/G.192 packet file into a pcap capture or an rtpdump file.\n"
    "\n"
    "Operands:\n"
    "  packetfile              packet file written by rtpsim (-: standard input)\n"
    "  outfile                 capture or dump to write (-: standard output)\n"
    "\n"
    "Options:\n"
    "  -h,--help               print this help and exit\n"
    "  --version               print the program's name and version and exit\n"
    "  --format pcap|rtpdump   output format (default: pcap)\n"
    "  --payload-type N        RTP payload type, 0 to 127 (default: 96)\n"
    "  --ssrc N                RTP SSRC, 0 to 4294967295 or 0x0 to 0xFFFFFFFF (default: 0)\n"
    "  --timestamp-scale K     RTP clock ticks per ms, 1 to 4294967 (default: 1)\n"
    "  --seq-start N           first RTP sequence number, 0 to 65535 (default: 0)\n"
    "  --ts-start N            first RTP timestamp, 0 to 4294967295 (default: 0)\n"
    "  --src HOST:PORT         source address and port (default: 127.0.0.1:5004)\n"
    "  --dst HOST:PORT         destination (default: 127.0.0.1:5006)\n"
    "  --start-time SECONDS    capture time of time 0, s since 1970 (default: 0)\n";

using test::filesIn;

test::RunOptions in(const test::TempDir& dir) {
  test::RunOptions options;
  options.workDir = dir.path.string();
  return options;
}

test::ProcessResult runExport(const test::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), kExportExe);
  return test::runProcess(args, in(dir));
}

// The stream that rtpsim packs two frames to a packet, with a loss, a
// reordering, two packets arriving in the same millisecond and a last packet
// of one frame (its partner is empty and not sent).
const std::vector<std::string> kFrames = {
    g192FrameOfSize(4, 1), g192FrameOfSize(6, 2), g192FrameOfSize(7, 3), g192FrameOfSize(7, 4),
    g192FrameOfSize(2, 5), g192FrameOfSize(8, 6), g192FrameOfSize(5, 7), g192FrameOfSize(5, 8),
    g192FrameOfSize(3, 9), g192Frame({})};
const std::string kProfile = "150 -1 10 30 30\n";

// One packet as it should arrive: arrival time, sequence number, timestamp
// in the packet file, and the indices of its frames in kFrames.
struct ExpectedPacket {
  std::uint32_t rcvTime;
  std::uint16_t seq;
  std::uint32_t ts;
  std::vector<std::size_t> frames;
  bool marker;  // only the first packet sent starts a talk spurt
};
const std::vector<ExpectedPacket> kPackets = {{90, 2, 80, {4, 5}, false},
                                              {150, 0, 0, {0, 1}, true},
                                              {150, 3, 120, {6, 7}, false},
                                              {190, 4, 160, {8}, false}};

std::string payloadOf(const ExpectedPacket& p) {
  std::string bytes;
  for (std::size_t f : p.frames) {
    bytes += kFrames[f];
  }
  return bytes;
}

// Writes the stream and profile into `dir` and runs rtpsim on them, leaving
// the packet file "stream.rtpg192".
void simulate(const test::TempDir& dir) {
  std::string stream;
  for (const std::string& f : kFrames) {
    stream += f;
  }
  test::writeFile(dir / "stream.g192", stream);
  test::writeFile(dir / "profile.txt", kProfile);
  const test::ProcessResult sim = test::runProcess(
      {kRtpsimExe, "profile.txt", "stream.g192", "stream.rtpg192", "trace.txt", "2"}, in(dir));
  ASSERT_EQ(sim.exitStatus, 0) << sim.err;
}

// The options of a conversion and what they should give.
struct Variant {
  const char* name;
  std::vector<std::string> options;
  std::uint8_t payloadType;
  std::uint32_t ssrc;
  std::uint32_t scale;
  std::string src, dst;  // addresses as tshark prints them
  std::string rtpdumpLine;
  std::uint32_t srcAddress;
  std::uint16_t srcPort;
  std::uint16_t seqStart = 0;
  std::uint32_t tsStart = 0;
  std::uint64_t startMicroseconds = 0;
};
const std::vector<Variant> kVariants = {
    {"defaults",
     {},
     96,
     0,
     1,
     "127.0.0.1",
     "127.0.0.1",
     "#!rtpplay1.0 127.0.0.1/5004\n",
     0x7F000001,
     5004},
    {"every option",
     {"--payload-type", "97", "--ssrc=305419896", "--timestamp-scale", "16", "--src",
      "192.168.1.10:40000", "--dst", "10.1.2.3:5006", "--seq-start", "65534",
      "--ts-start=4294967000", "--start-time", "1700000000.5"},
     97,
     0x12345678,
     16,
     "192.168.1.10",
     "10.1.2.3",
     "#!rtpplay1.0 192.168.1.10/40000\n",
     0xC0A8010A,
     40000,
     65534,
     4294967000,
     1700000000'500000},
};

TEST(RtpsimExportE2e, PcapReadsBackInTshark) {
  const std::string tshark = test::findOnPath("tshark");
  if (tshark.empty()) {
    GTEST_SKIP() << "tshark is not on PATH";
  }
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    test::TempDir dir;
    simulate(dir);
    std::vector<std::string> args = v.options;
    args.insert(args.end(), {"stream.rtpg192", "stream.pcap"});
    const test::ProcessResult result = runExport(dir, args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");

    // tshark may warn on standard error (running as root, say); only its
    // standard output is read.
    const std::string pcap = dir / "stream.pcap";
    const test::ProcessResult fields = test::runProcess(
        {tshark, "-r", pcap, "-d", "udp.port==5006,rtp", "-T", "fields", "-e", "frame.time_epoch",
         "-e", "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.p_type", "-e", "rtp.ssrc"});
    ASSERT_EQ(fields.exitStatus, 0) << fields.err;
    std::string expected;
    for (const ExpectedPacket& p : kPackets) {
      const std::uint64_t time = v.startMicroseconds + std::uint64_t{p.rcvTime} * 1000;
      char line[128];
      std::snprintf(line, sizeof line, "%llu.%06llu000\t%u\t%u\t%u\t0x%08x\n",
                    static_cast<unsigned long long>(time / 1000000),
                    static_cast<unsigned long long>(time % 1000000),
                    unsigned{static_cast<std::uint16_t>(p.seq + v.seqStart)},
                    p.ts * v.scale + v.tsStart, unsigned{v.payloadType}, v.ssrc);
      expected += line;
    }
    EXPECT_EQ(fields.out, expected);

    const test::ProcessResult addressing = test::runProcess(
        {tshark, "-r", pcap, "-d", "udp.port==5006,rtp", "-T", "fields", "-e", "ip.src", "-e",
         "ip.dst", "-e", "udp.srcport", "-e", "udp.dstport", "-e", "rtp.payload"});
    ASSERT_EQ(addressing.exitStatus, 0) << addressing.err;
    expected.clear();
    for (const ExpectedPacket& p : kPackets) {
      expected += v.src + "\t" + v.dst + "\t" + std::to_string(v.srcPort) + "\t5006\t" +
                  test::hex(payloadOf(p)) + "\n";
    }
    EXPECT_EQ(addressing.out, expected);

    // Every checksum is checked and found good, and nothing is reported as
    // malformed or bad.
    const test::ProcessResult details = test::runProcess(
        {tshark, "-r", pcap, "-d", "udp.port==5006,rtp", "-o", "ip.check_checksum:TRUE", "-o",
         "udp.check_checksum:TRUE", "-V", "-z", "expert"});
    ASSERT_EQ(details.exitStatus, 0) << details.err;
    auto count = [&details](const std::string& text) {
      std::size_t n = 0;
      for (std::size_t at = 0; (at = details.out.find(text, at)) != std::string::npos; ++at) {
        ++n;
      }
      return n;
    };
    EXPECT_EQ(count("[Header checksum status: Good]"), kPackets.size());
    EXPECT_EQ(count("[Checksum Status: Good]"), kPackets.size());
    EXPECT_EQ(count("Bad"), 0u) << details.out;
    EXPECT_EQ(count("Malformed"), 0u) << details.out;
    EXPECT_EQ(count("Real-Time Transport Protocol"), kPackets.size());
  }
}

// The file read back by the layout of the rtpdump format; every number
// big-endian.
struct Reader {
  const std::string& bytes;
  std::size_t at = 0;

  bool has(std::size_t n) const { return bytes.size() - at >= n; }
  std::uint32_t number(std::size_t size) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < size; ++k) {
      v = (v << 8) | static_cast<unsigned char>(bytes[at++]);
    }
    return v;
  }
  std::string take(std::size_t n) {
    std::string s = bytes.substr(at, n);
    at += n;
    return s;
  }
};

TEST(RtpsimExportE2e, RtpdumpCarriesEveryFieldAndPayloadByte) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    test::TempDir dir;
    simulate(dir);
    std::vector<std::string> args = v.options;
    args.insert(args.end(), {"--format", "rtpdump", "stream.rtpg192", "stream.rtpdump"});
    const test::ProcessResult result = runExport(dir, args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"profile.txt", "stream.g192", "stream.rtpg192",
                                                   "trace.txt", "stream.rtpdump"}));

    const std::string bytes = test::readFile(dir / "stream.rtpdump");
    Reader in{bytes};
    ASSERT_EQ(in.take(v.rtpdumpLine.size()), v.rtpdumpLine);
    ASSERT_TRUE(in.has(16));
    EXPECT_EQ(in.number(4), v.startMicroseconds / 1000000) << "start seconds";
    EXPECT_EQ(in.number(4), v.startMicroseconds % 1000000) << "start microseconds";
    EXPECT_EQ(in.number(4), v.srcAddress) << "source address";
    EXPECT_EQ(in.number(2), v.srcPort) << "source port";
    EXPECT_EQ(in.number(2), 0u) << "padding";
    for (std::size_t k = 0; k < kPackets.size(); ++k) {
      const ExpectedPacket& p = kPackets[k];
      const std::string payload = payloadOf(p);
      SCOPED_TRACE("packet " + std::to_string(k));
      ASSERT_TRUE(in.has(8 + 12));
      EXPECT_EQ(in.number(2), 8 + 12 + payload.size()) << "length";
      EXPECT_EQ(in.number(2), 12 + payload.size()) << "RTP length";
      EXPECT_EQ(in.number(4), p.rcvTime) << "offset";
      EXPECT_EQ(in.number(1), 0x80u) << "version 2, no padding, extension or CSRC";
      EXPECT_EQ(in.number(1), (p.marker ? 0x80u : 0u) | v.payloadType) << "marker, payload type";
      EXPECT_EQ(in.number(2), static_cast<std::uint16_t>(p.seq + v.seqStart)) << "sequence number";
      EXPECT_EQ(in.number(4), p.ts * v.scale + v.tsStart) << "timestamp";
      EXPECT_EQ(in.number(4), v.ssrc) << "SSRC";
      ASSERT_TRUE(in.has(payload.size()));
      EXPECT_EQ(test::hex(in.take(payload.size())), test::hex(payload));
    }
    EXPECT_EQ(in.at, bytes.size()) << "bytes after the last packet";
  }
}

TEST(RtpsimExportE2e, HelpAndVersionOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    test::TempDir dir;
    const test::ProcessResult result = runExport(dir, {"in", "--bogus", flag, "--ssrc=x"});
    EXPECT_EQ(result.exitStatus, 0) << flag;
    EXPECT_EQ(result.out, kUsage) << flag;
    EXPECT_EQ(result.err, "") << flag;
    EXPECT_TRUE(filesIn(dir).empty()) << flag;
  }
  test::TempDir dir;
  const test::ProcessResult version = runExport(dir, {"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, std::string("rtpsim-export ") + RTPSIM_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  // A value is taken as it stands: this is a bad SSRC, not a request for help.
  const test::ProcessResult notHelp = runExport(dir, {"--ssrc", "-h", "in", "out"});
  EXPECT_EQ(notHelp.exitStatus, 1);
  EXPECT_EQ(notHelp.out, "");
  EXPECT_EQ(notHelp.err,
            "rtpsim-export: invalid value for --ssrc: '-h': expected a whole number from 0 to "
            "4294967295, or 0x and one to eight hex digits (see --help)\n");
  EXPECT_TRUE(filesIn(dir).empty());
}

// The pcap's records, walked by their 16-byte headers after the 24-byte
// file header; the RTP header starts 42 bytes into each frame.
struct PcapPacket {
  std::uint16_t seq;
  std::uint32_t ts;
};
std::vector<PcapPacket> pcapPackets(const std::string& bytes) {
  auto le32 = [&bytes](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      v |= std::uint32_t{static_cast<unsigned char>(bytes[at + k])} << (8 * k);
    }
    return v;
  };
  auto be = [&bytes](std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    }
    return v;
  };
  std::vector<PcapPacket> packets;
  for (std::size_t at = 24; at + 16 <= bytes.size(); at += 16 + le32(at + 8)) {
    packets.push_back(
        {static_cast<std::uint16_t>(be(at + 16 + 42 + 2, 2)), be(at + 16 + 42 + 4, 4)});
  }
  return packets;
}

// After 65,536 packets the sequence number is 0 again; here the first
// packet waits exactly as long as that takes, so packets 0 and 65,536 share
// sequence number and arrival time, and only their timestamps tell them
// apart.
TEST(RtpsimExportE2e, PacketsThatShareSequenceNumberAndArrivalStaySeparate) {
  test::TempDir dir;
  constexpr std::size_t kCount = 65537;
  std::string stream;
  for (std::size_t i = 0; i < kCount; ++i) {
    stream += g192Frame({0x0081});
  }
  test::writeFile(dir / "stream.g192", stream);
  std::string profile = "1310720\n";
  for (std::size_t i = 1; i < kCount; ++i) {
    profile += "0\n";
  }
  test::writeFile(dir / "profile.txt", profile);
  const test::ProcessResult sim = test::runProcess(
      {kRtpsimExe, "profile.txt", "stream.g192", "stream.rtpg192", "trace.txt", "1"}, in(dir));
  ASSERT_EQ(sim.exitStatus, 0) << sim.err;
  const test::ProcessResult result = runExport(dir, {"stream.rtpg192", "stream.pcap"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<PcapPacket> packets = pcapPackets(test::readFile(dir / "stream.pcap"));
  ASSERT_EQ(packets.size(), kCount);
  // Arrival order: packets 1 to 65535, then packet 0 and packet 65536 at
  // the same time, in sending order.
  EXPECT_EQ(packets[kCount - 2].seq, 0);
  EXPECT_EQ(packets[kCount - 2].ts, 0u);
  EXPECT_EQ(packets[kCount - 1].seq, 0);
  EXPECT_EQ(packets[kCount - 1].ts, 1310720u);
}

// "-" reads standard input and writes standard output; the bytes are those
// written to a file.
TEST(RtpsimExportE2e, DashIsStandardInputAndOutput) {
  test::TempDir dir;
  simulate(dir);
  ASSERT_EQ(runExport(dir, {"stream.rtpg192", "file.pcap"}).exitStatus, 0);
  const test::ProcessResult piped = test::runProcess(
      {"/bin/sh", "-c", "exec \"$0\" - - < stream.rtpg192 | cat > piped.pcap", kExportExe},
      in(dir));
  EXPECT_EQ(piped.exitStatus, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(test::readFile(dir / "piped.pcap"), test::readFile(dir / "file.pcap"));
}

// A symbolic link stays and its target is replaced, keeping its mode; a
// link to the packet file is the packet file.
TEST(RtpsimExportE2e, OutputThroughALinkReplacesItsTarget) {
  test::TempDir dir;
  simulate(dir);
  ASSERT_EQ(runExport(dir, {"stream.rtpg192", "expected.pcap"}).exitStatus, 0);
  test::writeFile(dir / "real.pcap", "older");
  ASSERT_EQ(::chmod((dir / "real.pcap").c_str(), 0640), 0);
  std::filesystem::create_symlink("real.pcap", dir / "link.pcap");
  const test::ProcessResult result = runExport(dir, {"stream.rtpg192", "link.pcap"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pcap"));
  EXPECT_EQ(test::readFile(dir / "real.pcap"), test::readFile(dir / "expected.pcap"));
  EXPECT_EQ(std::filesystem::status(dir / "real.pcap").permissions(), std::filesystem::perms(0640));

  std::filesystem::create_symlink("stream.rtpg192", dir / "input-link");
  const std::string before = test::readFile(dir / "stream.rtpg192");
  const test::ProcessResult same = runExport(dir, {"stream.rtpg192", "input-link"});
  EXPECT_EQ(same.exitStatus, 1);
  EXPECT_EQ(same.err,
            "rtpsim-export: cannot write output file: input-link: it is the packet file "
            "stream.rtpg192\n");
  EXPECT_EQ(test::readFile(dir / "stream.rtpg192"), before);
  EXPECT_EQ(filesIn(dir),
            (std::set<std::string>{"profile.txt", "stream.g192", "stream.rtpg192", "trace.txt",
                                   "expected.pcap", "real.pcap", "link.pcap", "input-link"}));
}

TEST(RtpsimExportE2e, EmptyPacketFileGivesJustTheFileHeader) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"pcap",
       {"in", "out"},
       std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
           std::string("\x00\x00\x04\x00\x01\x00\x00\x00", 8)},
      {"rtpdump",
       {"--format=rtpdump", "--src", "1.2.3.4:258", "in", "out"},
       "#!rtpplay1.0 1.2.3.4/258\n" + std::string(8, '\0') +
           std::string("\x01\x02\x03\x04\x01\x02\x00\x00", 8)},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "in", "");
    test::writeFile(dir / "out", "an older file, replaced");
    const test::ProcessResult result = runExport(dir, c.args);
    EXPECT_EQ(result.exitStatus, 0) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(test::hex(test::readFile(dir / "out")), test::hex(c.out)) << c.name;
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"in", "out"})) << c.name;
  }
}

// A packet must fit the format's length fields: an IPv4 UDP datagram holds
// an RTP packet of at most 65507 bytes, an rtpdump packet one of 65527.
TEST(RtpsimExportE2e, LargestPacketEachFormatCarries) {
  struct Case {
    const char* name;
    const char* format;
    std::vector<std::uint16_t> words;  // one record each, all in the second packet
    std::string err;                   // empty: converted
  };
  const std::vector<Case> cases = {
      {"pcap, 65506 bytes", "pcap", {32745}, ""},
      {"pcap, 65508 bytes",
       "pcap",
       {32746},
       "rtpsim-export: packet too large: in: records 2 to 2 (sequence number 7) make 65508 "
       "bytes, more than the 65507 of a UDP datagram\n"},
      {"rtpdump, 65526 bytes", "rtpdump", {32755}, ""},
      {"rtpdump, 65528 bytes",
       "rtpdump",
       {32756},
       "rtpsim-export: packet too large: in: records 2 to 2 (sequence number 7) make 65528 "
       "bytes, more than the 65527 of an rtpdump packet\n"},
      {"rtpdump, two frames",
       "rtpdump",
       {16000, 16754},
       "rtpsim-export: packet too large: in: records 2 to 3 (sequence number 7) make 65528 "
       "bytes, more than the 65527 of an rtpdump packet\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::string file = packetRecord(5, 6, 0, g192Frame({1}));
    std::uint32_t ts = 20;
    for (std::uint16_t n : c.words) {
      file += packetRecord(9, 7, ts, g192FrameOfSize(n));
      ts += 20;
    }
    test::writeFile(dir / "in", file);
    const test::ProcessResult result = runExport(dir, {"--format", c.format, "in", "out"});
    EXPECT_EQ(result.exitStatus, c.err.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    const std::set<std::string> after =
        c.err.empty() ? std::set<std::string>{"in", "out"} : std::set<std::string>{"in"};
    EXPECT_EQ(filesIn(dir), after) << c.name;
  }
}

TEST(RtpsimExportE2e, FailuresLeaveNoOutputBehind) {
  const std::string good = packetRecord(10, 1, 20, g192FrameOfSize(3));
  const std::string old = "an older output, kept on failure";
  const std::string late = packetRecord(1000, 1, 20, g192FrameOfSize(3));
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // written before the run
    std::vector<std::string> args;
    std::string err;
    std::map<std::string, std::string> after;  // every file afterwards
  };
  const std::vector<Case> cases = {
      {"bad option",
       {{"in", good}},
       {"--format", "pcapng", "in", "out"},
       "invalid value for --format: 'pcapng': expected pcap or rtpdump (see --help)",
       {{"in", good}}},
      {"missing file name", {{"in", good}}, {"in"}, "missing outfile (see --help)", {{"in", good}}},
      {"packet file missing",
       {},
       {"in", "out"},
       "cannot open packet file: in: No such file or directory",
       {}},
      {"packet file is a folder",
       {},
       {".", "out"},
       "cannot open packet file: .: Is a directory",
       {}},
      {"malformed record",
       {{"in", good + packetRecord(10, 1, 40, g192FrameOfSize(5), -1, 0)}, {"out", old}},
       {"in", "out"},
       "malformed packet file: in: record 2 at byte offset 30: header word is 0, not 22",
       {{"in", good + packetRecord(10, 1, 40, g192FrameOfSize(5), -1, 0)}, {"out", old}}},
      {"record cut short",
       {{"in", good + good.substr(0, 29)}, {"out", old}},
       {"--format", "rtpdump", "in", "out"},
       "malformed packet file: in: record 2 at byte offset 30: cut short: 29 of its 30 bytes",
       {{"in", good + good.substr(0, 29)}, {"out", old}}},
      {"output folder missing",
       {{"in", good}},
       {"in", "none/out"},
       "cannot create output file: none/out: No such file or directory",
       {{"in", good}}},
      {"output is a folder",
       {{"in", good}},
       {"in", "."},
       "cannot create output file: .: Is a directory",
       {{"in", good}}},
      {"output is the packet file",
       {{"in", good}},
       {"in", "./in"},
       "cannot write output file: ./in: it is the packet file in",
       {{"in", good}}},
      {"capture time beyond 32-bit seconds",
       {{"in", late}},
       {"--start-time", "4294967295", "in", "out"},
       "capture time out of range: in: records 1 to 1 arrive after the last time a pcap file "
       "holds (2106-02-07)",
       {{"in", late}}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      test::writeFile(dir / name, bytes);
    }
    const test::ProcessResult result = runExport(dir, c.args);
    EXPECT_EQ(result.termSignal, 0) << c.name;
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.err, "rtpsim-export: " + c.err + "\n") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    std::set<std::string> names;
    for (const auto& [name, bytes] : c.after) {
      names.insert(name);
      EXPECT_EQ(test::readFile(dir / name), bytes) << c.name << ": " << name;
    }
    EXPECT_EQ(filesIn(dir), names) << c.name;
  }
}

// The ways in which the packet file can come give the same bytes: a
// regular file (read twice), standard input that is a regular file (the
// same), and a pipe (read once, with a window for the marker bits); and
// standard output into a pipe. The stream has talk spurts and silences,
// reordering and losses, with one and two frames per packet.
TEST(RtpsimExportE2e, FilePipeAndStandardInputGiveTheSameBytes) {
  test::TempDir dir;
  std::string stream;
  for (std::uint32_t k = 0; k < 3000; ++k) {
    const bool silent = (k / 50) % 3 == 2 && k % 8 != 0;  // silence, a SID frame every 8
    stream += silent ? g192Frame({}) : g192FrameOfSize(4 + k % 17, k);
  }
  test::writeFile(dir / "stream.g192", stream);
  std::string profile;
  for (int k = 0; k < 997; ++k) {
    profile += std::to_string(k % 23 == 0 ? -1 : 20 + (k * 7919) % 381) + "\n";
  }
  test::writeFile(dir / "profile.txt", profile);
  for (const char* frames : {"1", "2"}) {
    const test::ProcessResult sim = test::runProcess(
        {kRtpsimExe, "profile.txt", "stream.g192", "in.rtpg192", "trace.txt", frames}, in(dir));
    ASSERT_EQ(sim.exitStatus, 0) << sim.err;
    for (const char* format : {"pcap", "rtpdump"}) {
      SCOPED_TRACE(std::string(format) + ", frames per packet " + frames);
      ASSERT_EQ(runExport(dir, {"--format", format, "in.rtpg192", "file.out"}).exitStatus, 0);
      const std::string expected = test::readFile(dir / "file.out");
      const std::string f = format;
      for (const std::string& command :
           {"exec \"$0\" --format " + f + " - stdin.out < in.rtpg192",
            "cat in.rtpg192 | \"$0\" --format " + f + " - piped.out",
            "cat in.rtpg192 | \"$0\" --format " + f + " - - | cat > both.out"}) {
        const test::ProcessResult r =
            test::runProcess({"/bin/sh", "-c", command, kExportExe}, in(dir));
        EXPECT_EQ(r.exitStatus, 0) << command;
        EXPECT_EQ(r.err, "") << command;
      }
      for (const char* name : {"stdin.out", "piped.out", "both.out"}) {
        EXPECT_TRUE(test::readFile(dir / name) == expected) << name;
      }
    }
  }
}

// A pipe is checked only as far as it has been read: a fault late in it
// ends the run when it comes, and an output file is then not put in place
// (an older one stays); standard output holds what was written before, in
// whole records (here nothing: the window holds all 400 s of it).
TEST(RtpsimExportE2e, PipeWithALateFaultPutsNoFileInPlace) {
  test::TempDir dir;
  std::string bytes;
  for (std::uint32_t k = 0; k < 20000; ++k) {
    bytes += packetRecord(20 * k + 60, static_cast<std::uint16_t>(k), 20 * k, g192FrameOfSize(20));
  }
  const std::size_t offset = bytes.size();
  bytes += packetRecord(0, 0, 0, g192FrameOfSize(3), -1, 21);
  test::writeFile(dir / "in", bytes);
  test::writeFile(dir / "out.pcap", "older");
  const std::string message =
      "rtpsim-export: malformed packet file: standard input: record 20001 "
      "at byte offset " +
      std::to_string(offset) + ": header word is 21, not 22\n";
  const test::ProcessResult toFile =
      test::runProcess({"/bin/sh", "-c", "cat in | \"$0\" - out.pcap", kExportExe}, in(dir));
  EXPECT_EQ(toFile.exitStatus, 1);
  EXPECT_EQ(toFile.err, message);
  EXPECT_EQ(test::readFile(dir / "out.pcap"), "older");
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"in", "out.pcap"}));
  const test::ProcessResult toPipe = test::runProcess(
      {"/bin/sh", "-c", "cat in | \"$0\" - - 2>err | cat > seen; cat err", kExportExe}, in(dir));
  EXPECT_EQ(toPipe.out, message);
  EXPECT_EQ(test::readFile(dir / "seen"), "");
}

// A pipe is converted with a window of an hour of arrival time: a packet
// sent before others that arrived more than an hour before it, or a packet
// of more frames after marker bits were written for packets of fewer,
// would change a bit already written, so the run fails, naming the record
// and the way out; a regular file converts.
TEST(RtpsimExportE2e, PipeBeyondItsWindowFailsAndSaysWhy) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  std::string late;
  std::string longer;
  constexpr std::uint32_t kPackets = 185000;  // 3,700,000 ms of arrivals
  for (std::uint32_t k = 1; k <= kPackets; ++k) {
    late += packetRecord(20 * k + 100, static_cast<std::uint16_t>(k), 20 * k, g192Frame({}));
    // Packets of one frame 40 apart: a spurt's start each, while a packet
    // of one frame is the longest.
    longer += packetRecord(40 * k, static_cast<std::uint16_t>(k), 40 * k, g192Frame({}));
  }
  late += packetRecord(20 * kPackets + 100, 0, 0, g192Frame({}));
  const std::uint32_t end = 40 * kPackets + 40;
  longer +=
      packetRecord(end, 0, end, g192Frame({})) + packetRecord(end, 0, end + 20, g192Frame({}));
  const std::string advice =
      " (a piped packet file is converted with a window of an hour of arrival time or 16 MiB; "
      "a regular file is read twice and has none)";
  const std::vector<Case> cases = {
      {"sent an hour before", late,
       "record 185001 was sent before packets whose marker bits are written already" + advice},
      {"a longer packet", longer,
       "records 185001 to 185002 make a packet of 2 frames, after marker bits were written for "
       "packets of at most 1" +
           advice},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::writeFile(dir / "in", c.bytes);
    const test::ProcessResult piped =
        test::runProcess({"/bin/sh", "-c", "cat in | \"$0\" - out.pcap", kExportExe}, in(dir));
    EXPECT_EQ(piped.exitStatus, 1) << c.name;
    EXPECT_EQ(piped.err,
              "rtpsim-export: cannot convert packet file as it is read: standard "
              "input: " +
                  c.fault + "\n")
        << c.name;
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"in"})) << c.name;
    const test::ProcessResult file = runExport(dir, {"in", "out.pcap"});
    EXPECT_EQ(file.exitStatus, 0) << c.name << ": " << file.err;
  }
}

}  // namespace
}  // namespace rtpsim

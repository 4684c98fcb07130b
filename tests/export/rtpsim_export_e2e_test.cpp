// End to end: the built rtpsim-export in a temporary folder, on packet files
// that the built rtpsim writes or that are made by hand. Every case checks
// the exit status, both output streams and the folder's files afterwards.
#include <gtest/gtest.h>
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
    "  --format pcap|rtpdump  output format (default: pcap)\n"
    "  --payload-type N       RTP payload type, 0 to 127 (default: 96)\n"
    "  --ssrc N               RTP SSRC, 0 to 4294967295 (default: 0)\n"
    "  --src ADDR:PORT        source IPv4 address and UDP port (default: 127.0.0.1:5004)\n"
    "  --dst ADDR:PORT        destination IPv4 address and UDP port\n"
    "                         (default: 127.0.0.1:5006)\n"
    "  --timestamp-scale K    RTP timestamp = timestamp in the packet file * K,\n"
    "                         modulo 2^32; K from 1 to 4294967295 (default: 1)\n"
    "  -h, --help             print this help and exit\n";

std::set<std::string> filesIn(const test::TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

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
};
const std::vector<ExpectedPacket> kPackets = {
    {90, 2, 80, {4, 5}}, {150, 0, 0, {0, 1}}, {150, 3, 120, {6, 7}}, {190, 4, 160, {8}}};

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
      "192.168.1.10:40000", "--dst", "10.1.2.3:5006"},
     97,
     0x12345678,
     16,
     "192.168.1.10",
     "10.1.2.3",
     "#!rtpplay1.0 192.168.1.10/40000\n",
     0xC0A8010A,
     40000},
};

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "";
}

TEST(RtpsimExportE2e, PcapReadsBackInTshark) {
  const std::string tshark = findOnPath("tshark");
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
      char line[128];
      std::snprintf(line, sizeof line, "0.%03u000000\t%u\t%u\t%u\t0x%08x\n", p.rcvTime,
                    unsigned{p.seq}, p.ts * v.scale, unsigned{v.payloadType}, v.ssrc);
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
    EXPECT_EQ(in.number(4), 0u) << "start seconds";
    EXPECT_EQ(in.number(4), 0u) << "start microseconds";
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
      EXPECT_EQ(in.number(1), v.payloadType) << "no marker, payload type";
      EXPECT_EQ(in.number(2), p.seq) << "sequence number";
      EXPECT_EQ(in.number(4), p.ts * v.scale) << "timestamp";
      EXPECT_EQ(in.number(4), v.ssrc) << "SSRC";
      ASSERT_TRUE(in.has(payload.size()));
      EXPECT_EQ(test::hex(in.take(payload.size())), test::hex(payload));
    }
    EXPECT_EQ(in.at, bytes.size()) << "bytes after the last packet";
  }
}

TEST(RtpsimExportE2e, HelpOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    test::TempDir dir;
    const test::ProcessResult result = runExport(dir, {"in", flag});
    EXPECT_EQ(result.exitStatus, 0) << flag;
    EXPECT_EQ(result.out, kUsage) << flag;
    EXPECT_EQ(result.err, "") << flag;
    EXPECT_TRUE(filesIn(dir).empty()) << flag;
  }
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
       "rtpsim-export: packet of records 2 to 2 (sequence number 7) is 65508 bytes, more than "
       "the 65507 of a UDP datagram\n"},
      {"rtpdump, 65526 bytes", "rtpdump", {32755}, ""},
      {"rtpdump, 65528 bytes",
       "rtpdump",
       {32756},
       "rtpsim-export: packet of records 2 to 2 (sequence number 7) is 65528 bytes, more than "
       "the 65527 of an rtpdump packet\n"},
      {"rtpdump, two frames",
       "rtpdump",
       {16000, 16754},
       "rtpsim-export: packet of records 2 to 3 (sequence number 7) is 65528 bytes, more than "
       "the 65527 of an rtpdump packet\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    std::string file = packetRecord(5, 6, 0, g192Frame({1}));
    for (std::uint16_t n : c.words) {
      file += packetRecord(9, 7, 20, g192FrameOfSize(n));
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
       "invalid value for --format: 'pcapng' (expected pcap or rtpdump)",
       {{"in", good}}},
      {"missing file name",
       {{"in", good}},
       {"in"},
       "expected two file names, packetfile and outfile, got 1 (see --help)",
       {{"in", good}}},
      {"packet file missing", {}, {"in", "out"}, "cannot read packet file: in", {}},
      {"packet file is a folder", {}, {".", "out"}, "cannot read packet file: .", {}},
      {"malformed record",
       {{"in", good + packetRecord(10, 1, 40, g192FrameOfSize(5), -1, 0)}, {"out", old}},
       {"in", "out"},
       "malformed packet file in: record 2 at byte offset 30: header word is 0, not 22",
       {{"in", good + packetRecord(10, 1, 40, g192FrameOfSize(5), -1, 0)}, {"out", old}}},
      {"record cut short",
       {{"in", good + good.substr(0, 29)}, {"out", old}},
       {"--format", "rtpdump", "in", "out"},
       "malformed packet file in: record 2 at byte offset 30: cut short: 29 of its 30 bytes",
       {{"in", good + good.substr(0, 29)}, {"out", old}}},
      {"output folder missing",
       {{"in", good}},
       {"in", "none/out"},
       "cannot create output file: none/out",
       {{"in", good}}},
      {"output is a folder",
       {{"in", good}},
       {"in", "."},
       "cannot replace output file: .",
       {{"in", good}}},
      {"output is the packet file",
       {{"in", good}},
       {"in", "./in"},
       "the output file is the packet file: ./in",
       {{"in", good}}},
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

}  // namespace
}  // namespace rtpsim

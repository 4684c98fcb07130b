// End to end: rtpsim-relay --from-capture on captures in a temporary
// folder. The round trip exports a run through rtpsim-export, relays the
// capture through a profile and takes the profile back with rtpsim-profile
// --from-capture; a mixed capture checks every record of the output byte
// for byte; the refusals check the message and the files left.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <filesystem>
#include <iostream>
#include <set>

#include "tests/capture/capture_e2e_programs.h"
#include "tests/capture/capture_test_data.h"
#include "tests/live/live_test_support.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::Bytes;
using test::Frame;
using test::run;

const std::string kRelayExe = RTPSIM_RELAY_EXE;
const std::string kReportExe = RTPSIM_REPORT_EXE;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kT0 = 1796119200LL * 1000000000;  // 2026-12-01T10:00:00Z

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string lines(const std::vector<std::int32_t>& entries) {
  std::string all;
  for (std::int32_t e : entries) {
    all += std::to_string(e) + "\n";
  }
  return all;
}

// tshark's verdict on a capture, or "" where it has none to give.
std::string tsharkFault(const std::string& path) {
  const std::string tshark = test::findOnPath("tshark");
  if (tshark.empty()) {
    std::cout << "tshark is not on PATH (Debian: tshark): " << path << " not checked\n";
    return "";
  }
  const test::ProcessResult read = test::runProcess({tshark, "-n", "-r", path});
  return read.exitStatus == 0 ? "" : "tshark refuses " + path + ": " + read.err;
}

// A run of 300 packets of speech, every slot sending, through a network of
// a steady 50 ms, exported; relayed offline through a profile of 97
// entries from its sixth on, the capture gives that profile back exactly,
// its delays up to their smallest (which --base-delay puts back) and its
// losses at their slots, in pcap and in pcapng, named or piped.
TEST(RtpsimRelayCaptureE2e, TheProfileComesBackFromTheRelayedCapture) {
  constexpr std::size_t kPackets = 300;
  constexpr std::int32_t kOffset = 5;
  test::TempDir dir;
  std::string stream;
  for (std::size_t slot = 0; slot < kPackets; ++slot) {
    stream += test::g192FrameOfSize(6, static_cast<std::uint32_t>(slot));
  }
  test::writeFile(dir / "speech.g192", stream);
  test::writeFile(dir / "steady.txt", "50\n");
  ASSERT_EQ(run(dir, test::kRtpsimExe, {"steady.txt", "speech.g192", "run.rtpg192", "run.txt", "1"})
                .exitStatus,
            0);
  ASSERT_EQ(run(dir, test::kExportExe, {"run.rtpg192", "in.pcap"}).exitStatus, 0);

  const test::ProcessResult made = run(dir, test::kProfileExe,
                                       {"--count", "97", "--seed", "5", "--delay", "60", "--jitter",
                                        "40", "--loss-rate", "0.15", "--burst-length", "2"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  std::vector<std::int32_t> profile = test::profileEntries(made.out);
  // The first and the last datagram arrive: a capture cannot show the
  // losses before and after its stream.
  for (std::size_t k : {std::size_t{0}, kPackets - 1}) {
    std::int32_t& entry = profile[(k + kOffset) % profile.size()];
    entry = entry < 0 ? 77 : entry;
  }
  test::writeFile(dir / "profile.txt", lines(profile));
  std::vector<std::int32_t> expected;
  std::int32_t smallest = INT32_MAX;
  std::size_t lost = 0;
  for (std::size_t k = 0; k < kPackets; ++k) {
    const std::int32_t e = profile[(k + kOffset) % profile.size()];
    expected.push_back(e);
    lost += e < 0 ? 1 : 0;
    smallest = e >= 0 ? std::min(smallest, e) : smallest;
  }
  const std::string in = test::readFile(dir / "in.pcap");
  // rtpsim-export's frames: Ethernet, IPv4, UDP, then the datagram.
  const std::size_t datagram =
      static_cast<std::uint8_t>(in[32]) + static_cast<std::uint8_t>(in[33]) * 256u - (14 + 20 + 8);
  std::string trace = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";
  for (std::size_t k = 0; k < kPackets; ++k) {
    trace += std::to_string(k) + ";" + std::to_string(k) + ";" + std::to_string(20 * k) + ";" +
             (expected[k] < 0 ? std::string("-1")
                              : std::to_string(20 * k + static_cast<std::size_t>(expected[k]))) +
             ";" + std::to_string(datagram) + "\n";
  }
  const std::string summary =
      "rtpsim-relay: stream 127.0.0.1:5004 -> 127.0.0.1:5006, SSRC 0x00000000: received 300, "
      "forwarded " +
      std::to_string(kPackets - lost) + ", dropped by the profile " + std::to_string(lost) +
      ", other records passed on 0\n";

  const std::string editcap = test::findOnPath("editcap");
  for (const std::string format : {"pcap", "pcapng"}) {
    SCOPED_TRACE(format);
    const std::string input = "in." + format;
    const std::string output = "out." + format;
    if (format == "pcapng") {
      if (editcap.empty()) {
        std::cout << "editcap is not on PATH (Debian: wireshark-common): pcapng skipped\n";
        continue;
      }
      ASSERT_EQ(
          test::runProcess({editcap, "-F", "pcapng", dir / "in.pcap", dir / input}).exitStatus, 0);
    }
    const test::ProcessResult relayed =
        run(dir, kRelayExe,
            {"--profile", "profile.txt", "--offset", std::to_string(kOffset), "--from-capture",
             input, "-o", output, "--trace", "trace.txt"});
    EXPECT_EQ(relayed.exitStatus, 0);
    EXPECT_EQ(relayed.out, "");
    EXPECT_EQ(relayed.err, summary);
    EXPECT_EQ(test::readFile(dir / "trace.txt"), trace);
    const std::string out = test::readFile(dir / output);
    EXPECT_EQ(out.substr(0, 4), format == "pcap" ? "\xD4\xC3\xB2\xA1" : "\x0A\x0D\x0D\x0A");
    EXPECT_EQ(tsharkFault(dir / output), "");

    const test::ProcessResult back = run(dir, test::kProfileExe,
                                         {"--from-capture", output, "--clock-rate", "1000",
                                          "--base-delay", std::to_string(smallest)});
    EXPECT_EQ(back.exitStatus, 0) << back.err;
    EXPECT_EQ(back.out, lines(expected));

    // The same through standard input and output.
    const test::ProcessResult piped = test::runProcess(
        {"/bin/sh", "-c", "\"$0\" --profile \"$1\" --offset 5 --from-capture - -o - < \"$2\"",
         kRelayExe, dir / "profile.txt", dir / input});
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.err, summary);
    EXPECT_TRUE(piped.out == out) << "the piped output differs";
    if (format == "pcapng") {
      // Written back as pcap, it is the pcap relayed.
      ASSERT_EQ(
          test::runProcess({editcap, "-F", "pcap", dir / output, dir / "back.pcap"}).exitStatus, 0);
      EXPECT_TRUE(test::readFile(dir / "back.pcap") == test::readFile(dir / "out.pcap"));
    }
  }
  const test::ProcessResult report = test::runProcess({kReportExe, "--json", dir / "trace.txt"});
  EXPECT_EQ(report.exitStatus, 0) << report.err;
  EXPECT_NE(report.out.find("\"lost\": " + std::to_string(lost) + ","), std::string::npos)
      << report.out;
}

Bytes rtp(std::uint16_t seq, std::uint32_t ssrc) {
  return test::rtpPacket(seq, seq * 160u, ssrc, 0);
}

Frame onEthernet(std::int64_t ms, std::uint16_t from, std::uint16_t to, const Bytes& datagram) {
  return {kT0 + ms * kMs, test::ethernet(test::ipv4(test::udp(from, to, datagram)))};
}

// Stream A (SSRC 0xA, port 5004 to 5006) among what a capture holds
// besides: stream B on the same ports, stream C with A's SSRC on other
// ports (on a Linux cooked interface where the capture is merged), RTCP
// on A's ports, an ARP frame and a DNS query. Profile 30 -1 0 100: A1 goes
// 30 ms later, A2 and A5 are lost, A3 and A6 stay, A4 goes 100 ms later
// and the repeat of A3 after it 30 ms; ties keep capture order (A1 and C1
// at 30, A3 again and C2 at 92). Every other record passes unchanged.
TEST(RtpsimRelayCaptureE2e, OtherRecordsOfAMixedCapturePassUnchanged) {
  Bytes rtcp{0x80, 200, 0, 6};
  rtcp.resize(28, 0);
  const auto a = [](std::int64_t ms, std::uint16_t seq) {
    return onEthernet(ms, 5004, 5006, rtp(seq, 0xA));
  };
  const Frame a1 = a(0, 1), a2 = a(20, 2), a3 = a(40, 3), a4 = a(60, 4), a3Again = a(62, 3),
              a5 = a(80, 5), a6 = a(100, 6);
  const Frame b1 = onEthernet(5, 5004, 5006, rtp(1, 0xB));
  const Frame b2 = onEthernet(25, 5004, 5006, rtp(2, 0xB));
  const Frame b3 = onEthernet(45, 5004, 5006, rtp(3, 0xB));
  const Frame c1 = onEthernet(30, 7004, 7006, rtp(1, 0xA));
  const Frame c2 = onEthernet(92, 7004, 7006, rtp(2, 0xA));
  const Frame report = onEthernet(50, 5004, 5006, rtcp);
  const Frame arp{kT0 + 61 * kMs, test::ethernet(Bytes(28, 0x01), 0x0806)};
  const Frame dns = onEthernet(70, 40000, 53, Bytes(20, 0));
  const std::vector<Frame> in = {a1, b1,  a2,      b2,  c1, a3, b3, report,
                                 a4, arp, a3Again, dns, a5, c2, a6};
  const auto later = [](Frame f, std::int64_t ms) {
    f.ns += ms * kMs;
    return f;
  };
  const std::vector<Frame> out = {b1, b2,     later(a1, 30), c1,  a3,
                                  b3, report, arp,           dns, later(a3Again, 30),
                                  c2, a6,     later(a4, 100)};
  const std::string trace =
      "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
      "0;1;0;30;16\n1;2;20;-1;16\n2;3;40;40;16\n3;4;60;160;16\n4;3;40;92;16\n5;5;80;-1;16\n"
      "6;6;100;100;16\n";
  const std::string summary =
      "rtpsim-relay: stream 192.0.2.1:5004 -> 192.0.2.2:5006, SSRC 0x0000000A: received 7, "
      "forwarded 5, dropped by the profile 2, duplicates 1, other records passed on 8\n";
  const std::vector<std::string> relay = {
      "--profile", "profile.txt", "--from-capture", "in.cap",    "--ssrc", "0xa",
      "--port",    "5006",        "--trace",        "trace.txt", "-o",     "out.cap"};
  {
    test::TempDir dir;
    test::writeFile(dir / "profile.txt", "30 -1 0 100\n");
    test::writeFile(dir / "in.cap", text(test::pcapFile(DLT_EN10MB, in)));
    const test::ProcessResult relayed = run(dir, kRelayExe, relay);
    EXPECT_EQ(relayed.exitStatus, 0);
    EXPECT_EQ(relayed.err, summary);
    EXPECT_TRUE(test::readFile(dir / "out.cap") == text(test::pcapFile(DLT_EN10MB, out)));
    EXPECT_EQ(test::readFile(dir / "trace.txt"), trace);
    const test::ProcessResult report = test::runProcess({kReportExe, dir / "trace.txt"});
    EXPECT_EQ(report.exitStatus, 0) << report.err;
  }

  // Stream C on a Linux cooked interface, merged with the rest into a
  // pcapng: each record keeps its interface.
  const std::string mergecap = test::findOnPath("mergecap");
  const std::string tshark = test::findOnPath("tshark");
  if (mergecap.empty() || tshark.empty()) {
    GTEST_SKIP() << "mergecap or tshark is not on PATH (Debian: wireshark-common, tshark)";
  }
  const auto cooked = [](const Frame& f) {
    return Frame{f.ns, test::linuxCooked(Bytes(f.bytes.begin() + 14, f.bytes.end()))};
  };
  std::vector<Frame> ethernetPart;
  for (const Frame& f : in) {
    if (f.ns != c1.ns && f.ns != c2.ns) {
      ethernetPart.push_back(f);
    }
  }
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "30 -1 0 100\n");
  test::writeFile(dir / "ethernet.pcap", text(test::pcapFile(DLT_EN10MB, ethernetPart)));
  test::writeFile(dir / "cooked.pcap",
                  text(test::pcapFile(DLT_LINUX_SLL, {cooked(c1), cooked(c2)})));
  ASSERT_EQ(test::runProcess({mergecap, "-F", "pcapng", "-w", dir / "in.cap", dir / "ethernet.pcap",
                              dir / "cooked.pcap"})
                .exitStatus,
            0);
  const test::ProcessResult relayed = run(dir, kRelayExe, relay);
  EXPECT_EQ(relayed.exitStatus, 0);
  EXPECT_EQ(relayed.err, summary);
  EXPECT_EQ(test::readFile(dir / "trace.txt"), trace);
  // Interface, time and bytes of every record, as tshark reads them.
  const auto listing = [&](const std::string& capture) {
    return test::runProcess({tshark, "-n", "-r", capture, "-T", "fields", "-e",
                             "frame.interface_id", "-e", "frame.time_epoch", "-e", "frame.len"});
  };
  std::string expected;
  for (const Frame& f : out) {
    const bool onCooked = f.bytes == c1.bytes || f.bytes == c2.bytes;
    const std::int64_t s = f.ns / 1000000000;
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%09lld", static_cast<long long>(s),
                  static_cast<long long>(f.ns % 1000000000));
    expected += std::string(onCooked ? "1" : "0") + "\t" + time + "\t" +
                std::to_string(f.bytes.size() + (onCooked ? 2 : 0)) + "\n";
  }
  const test::ProcessResult read = listing(dir / "out.cap");
  EXPECT_EQ(read.exitStatus, 0) << read.err;
  EXPECT_EQ(read.out, expected);
}

// Every refusal is one message, and leaves the folder as it was: the
// options of a live run offline and the other way round, captures that
// cannot be read or hold no stream that fits, outputs over inputs.
TEST(RtpsimRelayCaptureE2e, RefusalsLeaveNoOutput) {
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "10 -1\n");
  const Bytes good = test::pcapFile(DLT_EN10MB, {onEthernet(0, 5004, 5006, rtp(1, 0xA)),
                                                 onEthernet(20, 5004, 5006, rtp(2, 0xA))});
  test::writeFile(dir / "in.pcap", text(good));
  test::writeFile(dir / "cut.pcap", text(Bytes(good.begin(), good.end() - 5)));
  test::writeFile(dir / "dns.pcap",
                  text(test::pcapFile(DLT_EN10MB, {onEthernet(0, 40000, 53, Bytes(20, 0))})));
  test::writeFile(dir / "words.txt", "not a capture\n");
  std::filesystem::create_directory(dir / "folder");
  const std::set<std::string> before = test::filesIn(dir);
  const std::vector<std::string> offline = {"--profile", "profile.txt", "--from-capture",
                                            "in.pcap"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = offline;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string usage = " (see --help)\n";
  const std::vector<test::RefusalCase> cases = {
      {"--count offline", with({"-o", "o.pcap", "--count", "5"}),
       "--count does not go with --from-capture" + usage},
      {"--queue-bytes offline", with({"-o", "o.pcap", "--queue-bytes", "65536"}),
       "--queue-bytes does not go with --from-capture" + usage},
      {"--from offline", with({"-o", "o.pcap", "--from", "127.0.0.1"}),
       "--from does not go with --from-capture" + usage},
      {"--impair-rtcp offline", with({"-o", "o.pcap", "--impair-rtcp"}),
       "--impair-rtcp does not go with --from-capture" + usage},
      {"addresses offline", with({"-o", "o.pcap", "5004", "127.0.0.1:5006"}),
       "LISTEN and TO do not go with --from-capture" + usage},
      {"no -o", offline, "--from-capture needs -o" + usage},
      {"-o live",
       {"--profile", "profile.txt", "-o", "o.pcap", "5004", "127.0.0.1:9"},
       "-o needs --from-capture" + usage},
      {"--ssrc live",
       {"--profile", "profile.txt", "--ssrc", "10", "5004", "127.0.0.1:9"},
       "--ssrc needs --from-capture" + usage},
      {"two outputs on standard output", with({"-o", "-", "--trace", "-"}),
       "--trace and -o cannot both be standard output" + usage},
      {"two inputs on standard input",
       {"--profile", "-", "--from-capture", "-", "-o", "o.pcap"},
       "--profile and --from-capture cannot both be standard input" + usage},
      {"a bad SSRC", with({"-o", "o.pcap", "--ssrc", "0x123456789"}),
       "invalid value for --ssrc: '0x123456789': expected a whole number from 0 to 4294967295, "
       "or 0x and one to eight hex digits" +
           usage},
      {"no capture",
       {"--profile", "profile.txt", "--from-capture", "missing.pcap", "-o", "o.pcap"},
       "cannot open capture: missing.pcap: No such file or directory\n"},
      {"a folder as capture",
       {"--profile", "profile.txt", "--from-capture", "folder", "-o", "o.pcap"},
       "cannot open capture: folder: Is a directory\n"},
      {"not a capture",
       {"--profile", "profile.txt", "--from-capture", "words.txt", "-o", "o.pcap"},
       "cannot read capture: words.txt: unknown file format\n"},
      {"a capture cut short",
       {"--profile", "profile.txt", "--from-capture", "cut.pcap", "-o", "o.pcap"},
       "cannot read capture: cut.pcap: truncated dump file; tried to read 58 captured bytes, "
       "only got 53\n"},
      {"no RTP stream",
       {"--profile", "profile.txt", "--from-capture", "dns.pcap", "-o", "o.pcap"},
       "cannot relay capture: dns.pcap: no RTP stream\n"},
      {"no stream of the SSRC", with({"-o", "o.pcap", "--ssrc", "0xB"}),
       "cannot relay capture: in.pcap: no RTP stream with SSRC 0x0000000B\n"},
      {"no stream of the port", with({"-o", "o.pcap", "--port", "9"}),
       "cannot relay capture: in.pcap: no RTP stream with port 9\n"},
      {"the output over the capture", with({"-o", "in.pcap"}),
       "cannot write output file: in.pcap: it is the capture in.pcap\n"},
      {"the output over the profile", with({"-o", "profile.txt"}),
       "cannot write output file: profile.txt: it is the profile profile.txt\n"},
      {"the trace over the capture", with({"-o", "o.pcap", "--trace", "in.pcap"}),
       "cannot write trace: in.pcap: it is the capture in.pcap\n"},
      {"the output into a folder", with({"-o", "folder"}),
       "cannot create output file: folder: Is a directory\n"},
      {"the trace into a folder", with({"-o", "o.pcap", "--trace", "folder"}),
       "cannot create trace: folder: Is a directory\n"},
  };
  for (const test::RefusalCase& c : cases) {
    std::vector<std::string> args = {kRelayExe};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::RunOptions here;
    here.workDir = dir.path.string();
    const test::ProcessResult result = test::runProcess(args, here);
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "rtpsim-relay: " + c.message) << c.name;
    EXPECT_EQ(test::filesIn(dir), before) << c.name;
  }
  EXPECT_TRUE(test::readFile(dir / "in.pcap") == text(good));
}

}  // namespace
}  // namespace rtpsim

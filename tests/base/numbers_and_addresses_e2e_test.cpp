// One rule for SSRCs, rates and addresses in every program, end to end: a
// row per program that takes one, with what it must do with it (the bytes
// it writes, or the datagram it sends) and what it must refuse. Datagrams
// go over loopback only, and names are those of the hosts file, so that no
// name server is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tests/export/export_test_data.h"
#include "tests/live/live_test_support.h"
#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// The build supplies the paths of the programs as macros, so the tests start the real executables.
const std::string kExportExe = RTPSIM_EXPORT_EXE;
const std::string kProfileExe = RTPSIM_PROFILE_EXE;
const std::string kPlayExe = RTPSIM_PLAY_EXE;
const std::string kRelayExe = RTPSIM_RELAY_EXE;

// Spelled out here and not taken from the library, so the programs are held to this exact wording.
const char kIpv4Rule[] = "an IPv4 address is four decimal numbers 0 to 255 without leading zeros";

// Three frames in three packets, the second one late.
std::string packetFile() {
  // The numbers are arrival time, sequence number and timestamp, then the frame. Packet 1 arrives
  // last, at 90, although its timestamp 20 comes before the 40 of packet 2.
  return test::packetRecord(30, 0, 0, test::g192FrameOfSize(4, 1)) +
         test::packetRecord(70, 2, 40, test::g192FrameOfSize(5, 2)) +
         test::packetRecord(90, 1, 20, test::g192FrameOfSize(6, 3));
}

// Runs in the temporary folder, so the bare file names in the arguments are found and written
// there.
test::ProcessResult run(const test::TempDir& dir, std::vector<std::string> argv) {
  test::RunOptions options;
  options.workDir = dir.path.string();
  return test::runProcess(argv, options);
}

// A refusal is exit status 1, nothing on standard output and exactly this text on standard error.
// argv needs at least two entries, because argv[1] labels a failure.
void expectRefused(const test::TempDir& dir, const std::vector<std::string>& argv,
                   const std::string& err) {
  const test::ProcessResult r = run(dir, argv);
  EXPECT_EQ(r.exitStatus, 1) << argv[1];
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

// The frame of the first record of a pcap: after the 24-byte file header
// and the 16-byte record header.
std::string firstFrame(const std::string& pcap) {
  // The captured length is the third 32-bit field of the record header: 24 + 8 = 32. It is read as
  // little-endian, so the file must have been written in that order.
  const std::uint32_t length = loadLe32(reinterpret_cast<const std::uint8_t*>(pcap.data()) + 32);
  return pcap.substr(40, length);
}

TEST(NumbersAndAddresses, ExportWritesIpv6NamesAndHexSsrc) {
  test::TempDir dir;
  test::writeFile(dir / "in.rtpg192", packetFile());
  // IPv6 on both sides (the destination follows the source's family), the
  // SSRC in hex.
  const test::ProcessResult v6 = run(dir, {kExportExe, "--src", "[2001:db8::1]:5004", "--ssrc",
                                           "0xDEADBEEF", "in.rtpg192", "v6.pcap"});
  ASSERT_EQ(v6.exitStatus, 0) << v6.err;
  EXPECT_EQ(v6.err, "");
  const std::string frame = firstFrame(test::readFile(dir / "v6.pcap"));
  // Ethernet 14, IPv6 40, UDP 8 and RTP 12 bytes, then 12 bytes of payload. The offsets below rest
  // on this layout.
  ASSERT_EQ(frame.size(), 14u + 40 + 8 + 12 + 12);
  // Bytes 12 and 13 of the Ethernet header hold the type; 86dd marks IPv6.
  EXPECT_EQ(test::hex(frame.substr(12, 2)), "86dd");
  // The addresses start 8 bytes into the IPv6 header, 16 bytes each: first the source that was
  // given, then ::1, the default destination.
  EXPECT_EQ(test::hex(frame.substr(14 + 8, 32)),
            "20010db8000000000000000000000001"
            "00000000000000000000000000000001");
  // The SSRC lies 8 bytes into the RTP header, behind the Ethernet, IPv6 and UDP headers.
  EXPECT_EQ(test::hex(frame.substr(14 + 40 + 8 + 8, 4)), "deadbeef");

  // A name gives what its address gives; the SSRC in decimal what in hex.
  ASSERT_EQ(run(dir, {kExportExe, "--dst", "127.0.0.1:5006", "--ssrc", "3735928559", "in.rtpg192",
                      "numbers.pcap"})
                .exitStatus,
            0);
  const test::ProcessResult named = run(dir, {kExportExe, "--dst", "localhost:5006", "--ssrc",
                                              "0xdeadbeef", "in.rtpg192", "named.pcap"});
  ASSERT_EQ(named.exitStatus, 0) << named.err;
  // Compares whole files, so addresses, checksums and SSRC must all agree. EXPECT_TRUE keeps a
  // failure from printing two binary files.
  EXPECT_TRUE(test::readFile(dir / "named.pcap") == test::readFile(dir / "numbers.pcap"));

  const std::string tshark = test::findOnPath("tshark");
  // tshark serves as an independent reader; where it is not installed, only this part is left out.
  if (!tshark.empty()) {
    // Port 5006 has to be declared as RTP for the RTP fields to appear. A checksum status of 1
    // means good, and the sequence numbers 0, 2, 1 follow the order of arrival.
    const test::ProcessResult fields = test::runProcess(
        {tshark, "-r", dir / "v6.pcap", "-d", "udp.port==5006,rtp", "-o", "udp.check_checksum:TRUE",
         "-T", "fields", "-e", "ipv6.src", "-e", "ipv6.dst", "-e", "udp.checksum.status", "-e",
         "rtp.ssrc", "-e", "rtp.seq"});
    EXPECT_EQ(fields.out,
              "2001:db8::1\t::1\t1\t0xdeadbeef\t0\n"
              "2001:db8::1\t::1\t1\t0xdeadbeef\t2\n"
              "2001:db8::1\t::1\t1\t0xdeadbeef\t1\n");
  }

  expectRefused(dir, {kExportExe, "--src", "0127.0.0.1:5004", "in.rtpg192", "x.pcap"},
                std::string("rtpsim-export: invalid value for --src: '0127.0.0.1:5004': ") +
                    kIpv4Rule + " (see --help)\n");
  // The address is refused before the output is opened, so no empty file is left behind.
  EXPECT_FALSE(test::fileExists(dir / "x.pcap"));
}

TEST(NumbersAndAddresses, ProfileTakesPercentagesAndHexSsrc) {
  test::TempDir dir;
  // Puts the program in front of the options and returns what it printed. It checks with EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  const auto profile = [&dir](std::vector<std::string> options) {
    options.insert(options.begin(), kProfileExe);
    const test::ProcessResult r = run(dir, options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  };
  // No seed is passed, so equal output relies on the program repeating its random sequence for
  // equal options.
  EXPECT_EQ(profile({"--count", "2000", "--loss-rate", "5%", "--spike-rate", "0.5%",
                     "--spike-height", "100"}),
            profile({"--count", "2000", "--loss-rate", "0.05", "--spike-rate", "0.005",
                     "--spike-height", "100"}));
  // The stream of an IPv6 capture, chosen by its SSRC in hex and in decimal.
  test::writeFile(dir / "in.rtpg192", packetFile());
  ASSERT_EQ(
      run(dir, {kExportExe, "--src", "[::1]:5004", "--ssrc", "0x00C0FFEE", "in.rtpg192", "c.pcap"})
          .exitStatus,
      0);
  // At 1000 ticks a second a tick is a millisecond. Arrival minus timestamp is 30, 70 and 30 for
  // packets 0, 1 and 2; less the smallest, that gives 0, 40 and 0, listed by sequence number and
  // not by arrival.
  const std::string byHex =
      profile({"--from-capture", "c.pcap", "--ssrc", "0xc0ffee", "--clock-rate", "1000"});
  EXPECT_EQ(byHex, "0\n40\n0\n");
  EXPECT_EQ(profile({"--from-capture", "c.pcap", "--ssrc", "12648430", "--clock-rate", "1000"}),
            byHex);
}

TEST(NumbersAndAddresses, PlaySendsToIpv6WithHexSsrc) {
  test::TempDir dir;
  test::writeFile(dir / "in.rtpg192", packetFile());
  // Port 0 lets the system choose a free port, so the real one has to be asked for before the
  // program can be told where to send.
  UdpSocket receiver = test::loopbackReceiver("[::1]:0");
  const std::string to = formatAddress(boundAddress(receiver));
  const test::ProcessResult played =
      run(dir, {kPlayExe, "--ssrc", "0xC0FFEE", "--speed", "100", "in.rtpg192", to});
  EXPECT_EQ(played.exitStatus, 0) << played.err;
  const std::vector<test::Received> got = test::collect(receiver, 3, 2000);
  // Must stop the test on a shortfall, as the next line reads the first datagram.
  ASSERT_EQ(got.size(), 3u);
  // RTP fields are big-endian, and the SSRC starts at byte 8 of the datagram.
  EXPECT_EQ(loadBe32(got[0].bytes.data() + 8), 0xC0FFEEu);

  // A bad operand is reported under its placeholder, HOST:PORT, and a bad option value, as in the
  // next case, under the option's name.
  expectRefused(dir, {kPlayExe, "in.rtpg192", "0127.0.0.1:5004"},
                std::string("rtpsim-play: invalid HOST:PORT: '0127.0.0.1:5004': ") + kIpv4Rule +
                    " (see --help)\n");
  expectRefused(dir, {kPlayExe, "--bind", "127.1:0", "in.rtpg192", "127.0.0.1:5004"},
                std::string("rtpsim-play: invalid value for --bind: '127.1:0': ") + kIpv4Rule +
                    " (see --help)\n");
}

TEST(NumbersAndAddresses, RelayTakesAPortAloneForBothEnds) {
  test::TempDir dir;
  test::writeFile(dir / "profile.txt", "0\n");
  UdpSocket receiver = test::loopbackReceiver();
  // The relay takes its listening port as an argument, so the number must be known before it
  // starts.
  const std::uint16_t listen = test::freePort();
  test::RunOptions here;
  here.workDir = dir.path.string();
  // Runs in the background because the relay must be listening while the test sends. Both ends are
  // given as a port alone, and --count 1 lets it finish after one datagram.
  test::Background relay = test::startProcess(
      {kRelayExe, "--profile", "profile.txt", "--count", "1", "--from", "127.0.0.1",
       std::to_string(listen), std::to_string(addressPort(boundAddress(receiver)))},
      here);
  const SocketAddress at = test::addressOf("127.0.0.1:" + std::to_string(listen));
  // UDP does not hold a datagram for a socket that is not bound yet, so sending earlier could lose
  // the only one.
  ASSERT_TRUE(test::waitUntilBound(at));
  UdpSocket sender;
  std::string message;
  ASSERT_TRUE(openUdpSocket(AF_INET, sender, message)) << message;
  int error = 0;
  ASSERT_TRUE(sendDatagram(sender, test::numberedDatagram(0), at, error)) << error;
  const std::vector<test::Received> got = test::collect(receiver, 1, 3000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, test::numberedDatagram(0));
  // The relay must end by itself after that one datagram, with success.
  EXPECT_EQ(test::waitProcess(relay, 5000).exitStatus, 0);

  // --from takes a host without a port, and the IPv4 rule holds there too.
  expectRefused(dir, {kRelayExe, "--profile", "profile.txt", "--from", "127.1", "5004", "5006"},
                std::string("rtpsim-relay: invalid value for --from: '127.1': ") + kIpv4Rule +
                    " (see --help)\n");
  // Here the second operand is at fault, reported as TO; the first is a valid port alone.
  expectRefused(
      dir, {kRelayExe, "--profile", "profile.txt", "5004", "0x7f.0.0.1:5006"},
      std::string("rtpsim-relay: invalid TO: '0x7f.0.0.1:5006': ") + kIpv4Rule + " (see --help)\n");
}

}  // namespace
}  // namespace rtpsim

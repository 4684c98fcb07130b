#include "export/export_command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

CommandLineOutcome parse(const std::vector<std::string>& args, ExportSettings& settings,
                         std::string& message) {
  std::vector<const char*> argv = {"rtpsim-export"};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  return parseExportCommandLine(static_cast<int>(argv.size()), argv.data(), settings, message);
}

TEST(ExportCommandLine, DefaultsWithJustTheTwoFiles) {
  ExportSettings s;
  std::string message;
  ASSERT_EQ(parse({"in.rtpg192", "out.pcap"}, s, message), CommandLineOutcome::run) << message;
  EXPECT_EQ(s.format, ExportFormat::pcap);
  EXPECT_EQ(s.rtp.payloadType, 96);
  EXPECT_EQ(s.rtp.ssrc, 0u);
  EXPECT_EQ(s.source.address, 0x7F000001u);
  EXPECT_EQ(s.source.port, 5004);
  EXPECT_EQ(s.destination.address, 0x7F000001u);
  EXPECT_EQ(s.destination.port, 5006);
  EXPECT_EQ(s.rtp.timestampScale, 1u);
  EXPECT_EQ(s.rtp.seqStart, 0);
  EXPECT_EQ(s.rtp.tsStart, 0u);
  EXPECT_EQ(s.startMicroseconds, 0u);
  EXPECT_EQ(s.packetFile, "in.rtpg192");
  EXPECT_EQ(s.outFile, "out.pcap");
}

TEST(ExportCommandLine, EveryOptionInBothSpellingsAndAnywhere) {
  ExportSettings s;
  std::string message;
  ASSERT_EQ(parse({"--format", "rtpdump", "in", "--payload-type=127", "--ssrc", "4294967295",
                   "--src=10.20.30.40:1", "out", "--dst", "255.255.255.255:65535",
                   "--timestamp-scale", "16", "--seq-start=65535", "--ts-start", "4294967295",
                   "--start-time", "1700000000.25"},
                  s, message),
            CommandLineOutcome::run)
      << message;
  EXPECT_EQ(s.format, ExportFormat::rtpdump);
  EXPECT_EQ(s.rtp.payloadType, 127);
  EXPECT_EQ(s.rtp.ssrc, 4294967295u);
  EXPECT_EQ(s.source.address, 0x0A141E28u);
  EXPECT_EQ(s.source.port, 1);
  EXPECT_EQ(s.destination.address, 0xFFFFFFFFu);
  EXPECT_EQ(s.destination.port, 65535);
  EXPECT_EQ(s.rtp.timestampScale, 16u);
  EXPECT_EQ(s.rtp.seqStart, 65535);
  EXPECT_EQ(s.rtp.tsStart, 4294967295u);
  EXPECT_EQ(s.startMicroseconds, 1700000000'250000u);
  EXPECT_EQ(s.packetFile, "in");
  EXPECT_EQ(s.outFile, "out");
}

TEST(ExportCommandLine, DoubleDashEndsOptionsAndDashIsAFile) {
  ExportSettings s;
  std::string message;
  ASSERT_EQ(parse({"--ssrc", "007", "--", "--help", "-"}, s, message), CommandLineOutcome::run)
      << message;
  EXPECT_EQ(s.rtp.ssrc, 7u);
  EXPECT_EQ(s.packetFile, "--help");
  EXPECT_EQ(s.outFile, "-");
}

TEST(ExportCommandLine, RefusesBadCommandLinesWithOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string help = " (see --help)";
  const std::string whole = "expected a whole number from ";
  const std::string src = "invalid value for --src: '";
  const std::string endpoint =
      "': expected an IPv4 address and a port 1 to 65535, as 127.0.0.1:5004" + help;
  const std::vector<Case> cases = {
      {"no files", {}, "missing packetfile" + help},
      {"one file", {"in"}, "missing outfile" + help},
      {"three files", {"a", "b", "c"}, "unexpected argument 'c'" + help},
      {"unknown long option", {"--fromat", "pcap", "a", "b"}, "unknown option --fromat" + help},
      {"unknown short option", {"-f", "pcap", "a", "b"}, "unknown option -f" + help},
      {"unknown option with value", {"--frob=1", "a", "b"}, "unknown option --frob" + help},
      {"missing value", {"a", "b", "--ssrc"}, "missing value for --ssrc" + help},
      {"option twice", {"--ssrc", "1", "a", "--ssrc=1", "b"}, "--ssrc given twice" + help},
      {"a value that looks like help",
       {"--ssrc", "-h", "in", "out"},
       "invalid value for --ssrc: '-h': " + whole + "0 to 4294967295" + help},
      {"format",
       {"--format", "pcapng", "a", "b"},
       "invalid value for --format: 'pcapng': expected pcap or rtpdump" + help},
      {"format empty",
       {"--format=", "a", "b"},
       "invalid value for --format: '': expected pcap or rtpdump" + help},
      {"payload type too large",
       {"--payload-type", "128", "a", "b"},
       "invalid value for --payload-type: '128': " + whole + "0 to 127" + help},
      {"payload type negative",
       {"--payload-type", "-1", "a", "b"},
       "invalid value for --payload-type: '-1': " + whole + "0 to 127" + help},
      {"payload type with sign",
       {"--payload-type", "+9", "a", "b"},
       "invalid value for --payload-type: '+9': " + whole + "0 to 127" + help},
      {"ssrc above 32 bits",
       {"--ssrc", "4294967296", "a", "b"},
       "invalid value for --ssrc: '4294967296': " + whole + "0 to 4294967295" + help},
      {"ssrc far above 32 bits",
       {"--ssrc", "99999999999999999999", "a", "b"},
       "invalid value for --ssrc: '99999999999999999999': " + whole + "0 to 4294967295" + help},
      {"ssrc trailing text",
       {"--ssrc", "12x", "a", "b"},
       "invalid value for --ssrc: '12x': " + whole + "0 to 4294967295" + help},
      {"ssrc leading space",
       {"--ssrc", " 1", "a", "b"},
       "invalid value for --ssrc: ' 1': " + whole + "0 to 4294967295" + help},
      {"ssrc hex",
       {"--ssrc", "0x10", "a", "b"},
       "invalid value for --ssrc: '0x10': " + whole + "0 to 4294967295" + help},
      {"scale zero",
       {"--timestamp-scale", "0", "a", "b"},
       "invalid value for --timestamp-scale: '0': " + whole + "1 to 4294967295" + help},
      {"seq start beyond 16 bits",
       {"--seq-start", "65536", "a", "b"},
       "invalid value for --seq-start: '65536': " + whole + "0 to 65535" + help},
      {"ts start negative",
       {"--ts-start", "-1", "a", "b"},
       "invalid value for --ts-start: '-1': " + whole + "0 to 4294967295" + help},
      {"start time negative",
       {"--start-time", "-1", "a", "b"},
       "invalid value for --start-time: '-1': expected a number from 0 to 4294967295" + help},
      {"start time not a number",
       {"--start-time", "noon", "a", "b"},
       "invalid value for --start-time: 'noon': expected a number from 0 to 4294967295" + help},
      {"src without port", {"--src", "127.0.0.1", "a", "b"}, src + "127.0.0.1" + endpoint},
      {"src port zero", {"--src", "127.0.0.1:0", "a", "b"}, src + "127.0.0.1:0" + endpoint},
      {"src port too large",
       {"--src", "127.0.0.1:65536", "a", "b"},
       src + "127.0.0.1:65536" + endpoint},
      {"src octet too large",
       {"--src", "127.0.0.256:5", "a", "b"},
       src + "127.0.0.256:5" + endpoint},
      {"src three octets", {"--src", "127.0.1:5", "a", "b"}, src + "127.0.1:5" + endpoint},
      {"src five octets", {"--src", "1.2.3.4.5:5", "a", "b"}, src + "1.2.3.4.5:5" + endpoint},
      {"src empty octet", {"--src", "1..3.4:5", "a", "b"}, src + "1..3.4:5" + endpoint},
      {"src leading zero", {"--src", "127.0.0.01:5", "a", "b"}, src + "127.0.0.01:5" + endpoint},
      {"src host name", {"--src", "localhost:5", "a", "b"}, src + "localhost:5" + endpoint},
      {"dst", {"--dst", ":5006", "a", "b"}, "invalid value for --dst: ':5006" + endpoint},
  };
  for (const Case& c : cases) {
    ExportSettings s;
    std::string message;
    EXPECT_EQ(parse(c.args, s, message), CommandLineOutcome::error) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

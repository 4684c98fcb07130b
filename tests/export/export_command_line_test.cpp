#include "export/export_command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

ExportCommand parse(const std::vector<std::string>& args, ExportSettings& settings,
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
  ASSERT_EQ(parse({"in.rtpg192", "out.pcap"}, s, message), ExportCommand::run) << message;
  EXPECT_EQ(s.format, ExportFormat::pcap);
  EXPECT_EQ(s.payloadType, 96);
  EXPECT_EQ(s.ssrc, 0u);
  EXPECT_EQ(s.source.address, 0x7F000001u);
  EXPECT_EQ(s.source.port, 5004);
  EXPECT_EQ(s.destination.address, 0x7F000001u);
  EXPECT_EQ(s.destination.port, 5006);
  EXPECT_EQ(s.timestampScale, 1u);
  EXPECT_EQ(s.packetFile, "in.rtpg192");
  EXPECT_EQ(s.outFile, "out.pcap");
}

TEST(ExportCommandLine, EveryOptionInBothSpellingsAndAnywhere) {
  ExportSettings s;
  std::string message;
  ASSERT_EQ(parse({"--format", "rtpdump", "in", "--payload-type=127", "--ssrc", "4294967295",
                   "--src=10.20.30.40:1", "out", "--dst", "255.255.255.255:65535",
                   "--timestamp-scale", "16"},
                  s, message),
            ExportCommand::run)
      << message;
  EXPECT_EQ(s.format, ExportFormat::rtpdump);
  EXPECT_EQ(s.payloadType, 127);
  EXPECT_EQ(s.ssrc, 4294967295u);
  EXPECT_EQ(s.source.address, 0x0A141E28u);
  EXPECT_EQ(s.source.port, 1);
  EXPECT_EQ(s.destination.address, 0xFFFFFFFFu);
  EXPECT_EQ(s.destination.port, 65535);
  EXPECT_EQ(s.timestampScale, 16u);
  EXPECT_EQ(s.packetFile, "in");
  EXPECT_EQ(s.outFile, "out");
}

TEST(ExportCommandLine, LaterOptionWinsAndDoubleDashEndsOptions) {
  ExportSettings s;
  std::string message;
  ASSERT_EQ(parse({"--ssrc", "1", "--ssrc", "0", "--", "--help", "-"}, s, message),
            ExportCommand::run)
      << message;
  EXPECT_EQ(s.ssrc, 0u);
  EXPECT_EQ(s.packetFile, "--help");
  EXPECT_EQ(s.outFile, "-");
}

TEST(ExportCommandLine, HelpWinsOverEverythingElse) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--bogus", "--help"}, {"a", "b", "c", "-h", "--", "x"}}) {
    ExportSettings s;
    std::string message;
    EXPECT_EQ(parse(args, s, message), ExportCommand::help) << args.front();
  }
}

TEST(ExportCommandLine, RefusesBadCommandLinesWithOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string src = "invalid value for --src: '";
  const std::string endpoint =
      "' (expected an IPv4 address and a port 1 to 65535, as 127.0.0.1:5004)";
  const std::vector<Case> cases = {
      {"no files", {}, "expected two file names, packetfile and outfile, got 0 (see --help)"},
      {"one file", {"in"}, "expected two file names, packetfile and outfile, got 1 (see --help)"},
      {"three files",
       {"a", "b", "c"},
       "expected two file names, packetfile and outfile, got 3 (see --help)"},
      {"unknown long option", {"--fromat", "pcap", "a", "b"}, "unknown option: --fromat"},
      {"unknown short option", {"-f", "pcap", "a", "b"}, "unknown option: -f"},
      {"unknown option with value", {"--frob=1", "a", "b"}, "unknown option: --frob"},
      {"missing value", {"a", "b", "--ssrc"}, "missing value for --ssrc"},
      {"format",
       {"--format", "pcapng", "a", "b"},
       "invalid value for --format: 'pcapng' (expected pcap or rtpdump)"},
      {"format empty",
       {"--format=", "a", "b"},
       "invalid value for --format: '' (expected pcap or rtpdump)"},
      {"payload type too large",
       {"--payload-type", "128", "a", "b"},
       "invalid value for --payload-type: '128' (expected 0 to 127)"},
      {"payload type negative",
       {"--payload-type", "-1", "a", "b"},
       "invalid value for --payload-type: '-1' (expected 0 to 127)"},
      {"payload type with sign",
       {"--payload-type", "+9", "a", "b"},
       "invalid value for --payload-type: '+9' (expected 0 to 127)"},
      {"ssrc above 32 bits",
       {"--ssrc", "4294967296", "a", "b"},
       "invalid value for --ssrc: '4294967296' (expected 0 to 4294967295)"},
      {"ssrc far above 32 bits",
       {"--ssrc", "99999999999999999999", "a", "b"},
       "invalid value for --ssrc: '99999999999999999999' (expected 0 to 4294967295)"},
      {"ssrc trailing text",
       {"--ssrc", "12x", "a", "b"},
       "invalid value for --ssrc: '12x' (expected 0 to 4294967295)"},
      {"ssrc leading space",
       {"--ssrc", " 1", "a", "b"},
       "invalid value for --ssrc: ' 1' (expected 0 to 4294967295)"},
      {"ssrc hex",
       {"--ssrc", "0x10", "a", "b"},
       "invalid value for --ssrc: '0x10' (expected 0 to 4294967295)"},
      {"scale zero",
       {"--timestamp-scale", "0", "a", "b"},
       "invalid value for --timestamp-scale: '0' (expected 1 to 4294967295)"},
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
      {"dst",
       {"--dst", ":5006", "a", "b"},
       "invalid value for --dst: ':5006'" + endpoint.substr(1)},
  };
  for (const Case& c : cases) {
    ExportSettings s;
    std::string message;
    EXPECT_EQ(parse(c.args, s, message), ExportCommand::error) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

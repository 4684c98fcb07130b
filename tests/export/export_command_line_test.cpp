/*
 * Runs parseExportCommandLine on argument lists and compares the outcome, the filled
 * ExportSettings and the message. The parse helper turns each list into argc and argv; the tests
 * then look at the settings after a run outcome, or at the whole message after an error. Faults
 * sit in one table with shared message parts, so a change of wording in the parser needs the same
 * change here.
 */
#include "export/export_command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtpsim {
namespace {

// Puts a program name in front, as a real argv has, so args holds only what a user would type. The
// pointers lead into the strings of args, which must stay alive and unchanged during the call.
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
  EXPECT_EQ(s.source, "");
  EXPECT_EQ(s.destination, "");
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
  // File names stand between the options, and the first of them is the packet file wherever it
  // comes. Several values are the largest accepted (127, 65535, 4294967295); the table of refusals
  // below holds the values one above them.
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
  EXPECT_EQ(s.source, "10.20.30.40:1");
  EXPECT_EQ(s.destination, "255.255.255.255:65535");
  EXPECT_EQ(s.rtp.timestampScale, 16u);
  EXPECT_EQ(s.rtp.seqStart, 65535);
  EXPECT_EQ(s.rtp.tsStart, 4294967295u);
  // The digit separator stands between seconds and microseconds: 1700000000.25 s is 1700000000 *
  // 1000000 + 250000.
  EXPECT_EQ(s.startMicroseconds, 1700000000'250000u);
  EXPECT_EQ(s.packetFile, "in");
  EXPECT_EQ(s.outFile, "out");
}

TEST(ExportCommandLine, DoubleDashEndsOptionsAndDashIsAFile) {
  ExportSettings s;
  std::string message;
  // After the double dash even --help is a file name, and a lone dash is kept as it is. The
  // leading zeros of 007 are accepted for an SSRC, unlike in an IPv4 address.
  ASSERT_EQ(parse({"--ssrc", "007", "--", "--help", "-"}, s, message), CommandLineOutcome::run)
      << message;
  EXPECT_EQ(s.rtp.ssrc, 7u);
  EXPECT_EQ(s.packetFile, "--help");
  EXPECT_EQ(s.outFile, "-");
}

TEST(ExportCommandLine, SsrcInDecimalOrHex) {
  for (const char* text : {"3735928559", "0xDEADbeef", "0XDEADBEEF", "0x0deadbeef"}) {
    ExportSettings s;
    std::string message;
    // Only 0x0deadbeef is 11 characters long, 0x and nine digits. It is refused although its value
    // would fit in 32 bits, because the count of digits is limited too. The other three spell the
    // same number, 3735928559 being 0xDEADBEEF.
    const bool nine = std::string(text).size() == 11;
    EXPECT_EQ(parse({"--ssrc", text, "a", "b"}, s, message),
              nine ? CommandLineOutcome::error : CommandLineOutcome::run)
        << text;
    if (!nine) {
      EXPECT_EQ(s.rtp.ssrc, 0xDEADBEEFu) << text;
    }
  }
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
  const std::string port = "': the port must be a number from 1 to 65535" + help;
  const std::string ipv4 =
      "': an IPv4 address is four decimal numbers 0 to 255 without leading zeros" + help;
  // Already ends in help, so rows that use ssrc must not add it again.
  const std::string ssrc =
      "expected a whole number from 0 to 4294967295, or 0x and one to eight "
      "hex digits" +
      help;
  // Some rows allow more than one complaint and so fix which one wins. After --fromat, the words
  // pcap, a and b would also make three files, yet the unknown option is reported. A value is
  // taken as it stands: -h after --ssrc is a bad SSRC, not a call for help. An option counts as
  // given twice even when the values agree and the spellings differ. The last two rows fail only
  // through a combination of options, each valid by itself.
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
       "invalid value for --ssrc: '-h': " + ssrc},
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
       "invalid value for --ssrc: '4294967296': " + ssrc},
      {"ssrc far above 32 bits",
       {"--ssrc", "99999999999999999999", "a", "b"},
       "invalid value for --ssrc: '99999999999999999999': " + ssrc},
      {"ssrc trailing text",
       {"--ssrc", "12x", "a", "b"},
       "invalid value for --ssrc: '12x': " + ssrc},
      {"ssrc leading space", {"--ssrc", " 1", "a", "b"}, "invalid value for --ssrc: ' 1': " + ssrc},
      {"ssrc of nine hex digits",
       {"--ssrc", "0x100000000", "a", "b"},
       "invalid value for --ssrc: '0x100000000': " + ssrc},
      {"ssrc without hex digits",
       {"--ssrc", "0x", "a", "b"},
       "invalid value for --ssrc: '0x': " + ssrc},
      {"scale zero",
       {"--timestamp-scale", "0", "a", "b"},
       "invalid value for --timestamp-scale: '0': " + whole + "1 to 4294967" + help},
      {"scale whose clock rate is beyond 32 bits",
       {"--timestamp-scale", "4294968", "a", "b"},
       "invalid value for --timestamp-scale: '4294968': " + whole + "1 to 4294967" + help},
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
      {"src without port",
       {"--src", "127.0.0.1", "a", "b"},
       src + "127.0.0.1': expected HOST:PORT" + help},
      {"src port zero", {"--src", "127.0.0.1:0", "a", "b"}, src + "127.0.0.1:0" + port},
      {"src port too large",
       {"--src", "127.0.0.1:65536", "a", "b"},
       src + "127.0.0.1:65536" + port},
      {"src octet too large", {"--src", "127.0.0.256:5", "a", "b"}, src + "127.0.0.256:5" + ipv4},
      {"src three octets", {"--src", "127.0.1:5", "a", "b"}, src + "127.0.1:5" + ipv4},
      {"src five octets", {"--src", "1.2.3.4.5:5", "a", "b"}, src + "1.2.3.4.5:5" + ipv4},
      {"src empty octet", {"--src", "1..3.4:5", "a", "b"}, src + "1..3.4:5" + ipv4},
      {"src leading zero", {"--src", "127.0.0.01:5", "a", "b"}, src + "127.0.0.01:5" + ipv4},
      {"src in hex", {"--src", "0x7f.0.0.1:5", "a", "b"}, src + "0x7f.0.0.1:5" + ipv4},
      {"src IPv6 without brackets",
       {"--src", "::1:5", "a", "b"},
       src + "::1:5': an IPv6 address takes brackets: [ADDRESS]:PORT" + help},
      {"dst",
       {"--dst", ":5006", "a", "b"},
       "invalid value for --dst: ':5006': the host is missing" + help},
      {"families differ",
       {"--src", "[::1]:5004", "--dst", "127.0.0.1:5006", "a", "b"},
       "--src and --dst are addresses of different families (IPv4 and IPv6)" + help},
      {"rtpdump with an IPv6 source",
       {"--format", "rtpdump", "--src", "[::1]:5004", "a", "b"},
       "an rtpdump file names an IPv4 source only (--src)" + help},
  };
  // Each row gets fresh settings and an empty message, so nothing from one row can influence the
  // next.
  for (const Case& c : cases) {
    ExportSettings s;
    std::string message;
    EXPECT_EQ(parse(c.args, s, message), CommandLineOutcome::error) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

#include "export/export_command_line.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/number_text.h"

namespace rtpsim {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// A number by the shared rule, from `low` to `high`.
std::optional<std::uint32_t> wholeIn(std::string_view text, std::uint32_t low, std::uint32_t high) {
  std::uint64_t value = 0;
  if (!parseWholeNumber(text, value) || value < low || value > high) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The options of rtpsim-export beyond those of the RTP header.
void declare(CommandLine& line, ExportSettings& s, double& startTime) {
  line.value("--format", "pcap|rtpdump", "output format (default: pcap)", "pcap or rtpdump",
             [&s](std::string_view v) {
               if (v == "pcap" || v == "rtpdump") {
                 s.format = v == "pcap" ? ExportFormat::pcap : ExportFormat::rtpdump;
                 return true;
               }
               return false;
             });
  declareRtpOptions(line, s.rtp);
  const std::string endpoint = "an IPv4 address and a port 1 to 65535, as 127.0.0.1:5004";
  line.value("--src", "ADDR:PORT", "source address and port (default: 127.0.0.1:5004)", endpoint,
             [&s](std::string_view v) { return parseEndpoint(std::string(v), s.source); });
  line.value("--dst", "ADDR:PORT", "destination (default: 127.0.0.1:5006)", endpoint,
             [&s](std::string_view v) { return parseEndpoint(std::string(v), s.destination); });
  line.real("--start-time", startTime, 0, kMax32,
            "capture time of time 0, s since 1970 (default: 0)", "SECONDS");
}

}  // namespace

void declareRtpOptions(CommandLine& line, RtpSettings& rtp) {
  line.number<std::uint8_t>("--payload-type", rtp.payloadType, 0, 127,
                            "RTP payload type, 0 to 127 (default: 96)");
  line.number<std::uint32_t>("--ssrc", rtp.ssrc, 0, kMax32,
                             "RTP SSRC, 0 to 4294967295 (default: 0)");
  line.number<std::uint32_t>("--timestamp-scale", rtp.timestampScale, 1, kMax32,
                             "RTP clock ticks per time unit, 1 or more (default: 1)", "K");
  line.number<std::uint16_t>("--seq-start", rtp.seqStart, 0, 65535,
                             "first RTP sequence number, 0 to 65535 (default: 0)");
  line.number<std::uint32_t>("--ts-start", rtp.tsStart, 0, kMax32,
                             "first RTP timestamp, 0 to 4294967295 (default: 0)");
}

CommandLineOutcome parseExportCommandLine(int argc, const char* const* argv,
                                          ExportSettings& settings, std::string& message) {
  CommandLine line("rtpsim-export",
                   "Converts an RTP/G.192 packet file into a pcap capture or an rtpdump file.",
                   "packetfile outfile");
  double startTime = 0;
  declare(line, settings, startTime);
  line.operand("packetfile", settings.packetFile,
               "packet file written by rtpsim (-: standard input)");
  line.operand("outfile", settings.outFile, "capture or dump to write (-: standard output)");
  const CommandLineOutcome outcome = line.parse(argc, argv, message);
  settings.startMicroseconds = static_cast<std::uint64_t>(std::llround(startTime * 1e6));
  return outcome;
}

bool parseEndpoint(const std::string& text, Endpoint& endpoint) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  const auto port = wholeIn(std::string_view(text).substr(colon + 1), 1, 65535);
  if (!port) {
    return false;
  }
  std::uint32_t address = 0;
  std::string_view rest = std::string_view(text).substr(0, colon);
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) {
      return false;
    }
    const std::string_view octetText = rest.substr(0, dot);
    const auto octet = wholeIn(octetText, 0, 255);
    if (!octet || (octetText.size() > 1 && octetText.front() == '0')) {
      return false;
    }
    address = (address << 8) | *octet;
    rest = part < 3 ? rest.substr(dot + 1) : std::string_view();
  }
  endpoint.address = address;
  endpoint.port = static_cast<std::uint16_t>(*port);
  return true;
}

}  // namespace rtpsim

#include "export/export_command_line.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rtpsim {

namespace {

// A decimal number of plain digits (no sign, no white space, no leading
// zeros beyond a lone 0) from `low` to `high`.
std::optional<std::uint32_t> parseNumber(std::string_view text, std::uint32_t low,
                                         std::uint32_t high) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < low || value > high) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string invalid(std::string_view option, std::string_view value, std::string_view expected) {
  return "invalid value for " + std::string(option) + ": '" + std::string(value) + "' (expected " +
         std::string(expected) + ")";
}

// Applies one option and its value; false with `message` set when the value
// is bad.
bool applyOption(std::string_view option, std::string_view value, ExportSettings& settings,
                 std::string& message) {
  constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
  if (option == "--format") {
    if (value == "pcap") {
      settings.format = ExportFormat::pcap;
    } else if (value == "rtpdump") {
      settings.format = ExportFormat::rtpdump;
    } else {
      message = invalid(option, value, "pcap or rtpdump");
      return false;
    }
  } else if (option == "--payload-type") {
    const auto n = parseNumber(value, 0, 127);
    if (!n) {
      message = invalid(option, value, "0 to 127");
      return false;
    }
    settings.payloadType = static_cast<std::uint8_t>(*n);
  } else if (option == "--ssrc") {
    const auto n = parseNumber(value, 0, kMax32);
    if (!n) {
      message = invalid(option, value, "0 to 4294967295");
      return false;
    }
    settings.ssrc = *n;
  } else if (option == "--src" || option == "--dst") {
    Endpoint& endpoint = option == "--src" ? settings.source : settings.destination;
    if (!parseEndpoint(std::string(value), endpoint)) {
      message = invalid(option, value, "an IPv4 address and a port 1 to 65535, as 127.0.0.1:5004");
      return false;
    }
  } else {
    const auto n = parseNumber(value, 1, kMax32);
    if (!n) {
      message = invalid(option, value, "1 to 4294967295");
      return false;
    }
    settings.timestampScale = *n;
  }
  return true;
}

bool takesValue(std::string_view option) {
  return option == "--format" || option == "--payload-type" || option == "--ssrc" ||
         option == "--src" || option == "--dst" || option == "--timestamp-scale";
}

}  // namespace

std::string exportUsageText() {
  return "Usage: rtpsim-export [options] packetfile outfile\n"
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
}

bool parseEndpoint(const std::string& text, Endpoint& endpoint) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  const auto port = parseNumber(std::string_view(text).substr(colon + 1), 1, 65535);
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
    const auto octet = parseNumber(rest.substr(0, dot), 0, 255);
    if (!octet) {
      return false;
    }
    address = (address << 8) | *octet;
    rest = part < 3 ? rest.substr(dot + 1) : std::string_view();
  }
  endpoint.address = address;
  endpoint.port = static_cast<std::uint16_t>(*port);
  return true;
}

ExportCommand parseExportCommandLine(int argc, const char* const* argv, ExportSettings& settings,
                                     std::string& message) {
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--") {
      break;
    }
    if (arg == "-h" || arg == "--help") {
      return ExportCommand::help;
    }
  }
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view option = arg.substr(0, equals);
    if (!takesValue(option)) {
      message = "unknown option: " + std::string(option);
      return ExportCommand::error;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (k + 1 < argc) {
      value = argv[++k];
    } else {
      message = "missing value for " + std::string(option);
      return ExportCommand::error;
    }
    if (!applyOption(option, value, settings, message)) {
      return ExportCommand::error;
    }
  }
  if (files.size() != 2) {
    message = "expected two file names, packetfile and outfile, got " +
              std::to_string(files.size()) + " (see --help)";
    return ExportCommand::error;
  }
  settings.packetFile = files[0];
  settings.outFile = files[1];
  return ExportCommand::run;
}

}  // namespace rtpsim

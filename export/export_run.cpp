#include "export/export_run.h"

#include <filesystem>
#include <iostream>
#include <new>
#include <vector>

#include "export/export_command_line.h"
#include "export/packet_file_reader.h"
#include "export/pcap_writer.h"
#include "export/replacing_file.h"
#include "export/rtp_packet.h"
#include "export/rtpdump_writer.h"

namespace rtpsim {

namespace {

// Output is collected into blocks of about this size before it is written.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

bool exportPacketFile(const ExportSettings& settings, std::string& message) {
  std::vector<std::uint8_t> bytes;
  if (!readPacketFile(settings.packetFile, bytes, message)) {
    return false;
  }
  std::vector<PacketFileRecord> records;
  if (!parsePacketFile(bytes, records, message)) {
    message = "malformed packet file " + settings.packetFile + ": " + message;
    return false;
  }
  // Replacing the input by its own conversion would lose it.
  if (sameFile(settings.packetFile, settings.outFile)) {
    message = "the output file is the packet file: " + settings.outFile;
    return false;
  }

  const bool pcap = settings.format == ExportFormat::pcap;
  const std::size_t maxRtpSize = pcap ? kMaxPcapRtpPacketSize : kMaxRtpdumpRtpPacketSize;
  ReplacingFile file(settings.outFile);
  if (!file.open(message)) {
    return false;
  }
  std::vector<std::uint8_t> block;
  if (pcap) {
    appendPcapFileHeader(block);
  } else {
    appendRtpdumpFileHeader(settings.source, block);
  }
  std::vector<std::uint8_t> rtp;
  const std::span<const PacketFileRecord> all(records);
  std::size_t packetIndex = 0;
  for (std::size_t first = 0; first < records.size(); ++packetIndex) {
    const std::size_t end = endOfPacket(all, first);
    const std::span<const PacketFileRecord> frames = all.subspan(first, end - first);
    const std::size_t size = rtpPacketSize(frames);
    if (size > maxRtpSize) {
      message = "packet of records " + std::to_string(first + 1) + " to " + std::to_string(end) +
                " (sequence number " + std::to_string(frames.front().rtpSeqNo) + ") is " +
                std::to_string(size) + " bytes, more than the " + std::to_string(maxRtpSize) +
                (pcap ? " of a UDP datagram" : " of an rtpdump packet");
      return false;
    }
    rtp.clear();
    appendRtpPacket(frames, settings, rtp);
    if (pcap) {
      appendPcapPacket(rtp, frames.front().rcvTime, static_cast<std::uint16_t>(packetIndex),
                       settings, block);
    } else {
      appendRtpdumpPacket(rtp, frames.front().rcvTime, block);
    }
    if (block.size() >= kBlockSize) {
      if (!file.write(block, message)) {
        return false;
      }
      block.clear();
    }
    first = end;
  }
  return file.write(block, message) && file.commit(message);
}

int exportMain(int argc, const char* const* argv) {
  ExportSettings settings;
  std::string message;
  bool ok = false;
  try {
    switch (parseExportCommandLine(argc, argv, settings, message)) {
      case ExportCommand::help:
        std::cout << exportUsageText() << std::flush;
        ok = static_cast<bool>(std::cout);
        message = "cannot write to standard output";
        break;
      case ExportCommand::run:
        ok = exportPacketFile(settings, message);
        break;
      case ExportCommand::error:
        break;
    }
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  }
  if (!ok) {
    std::cerr << "rtpsim-export: " << message << '\n';
    return 1;
  }
  return 0;
}

}  // namespace rtpsim

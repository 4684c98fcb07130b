#include "export/export_run.h"

#include <vector>

#include "base/command_line.h"
#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "export/export_command_line.h"
#include "export/export_endpoints.h"
#include "export/packet_file_reader.h"
#include "export/pcap_writer.h"
#include "export/rtp_packet.h"
#include "export/rtpdump_writer.h"

namespace rtpsim {

namespace {

constexpr char kOutput[] = "output file";

}  // namespace

bool exportPacketFile(const ExportSettings& settings, std::string& message) {
  // Replacing the input by its own conversion would lose it.
  if (!checkNotInput(settings.packetFile, "packet file", settings.outFile, kOutput, message)) {
    return false;
  }
  Endpoint source;
  Endpoint destination;
  if (!resolveEndpoints(settings, source, destination, message)) {
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!readPacketFile(settings.packetFile, bytes, message)) {
    return false;
  }
  std::vector<PacketFileRecord> records;
  if (!parsePacketFile(bytes, records, message)) {
    message = malformedPacketFile(settings.packetFile, message);
    return false;
  }

  const bool pcap = settings.format == ExportFormat::pcap;
  const std::size_t maxRtpSize = !pcap         ? kMaxRtpdumpRtpPacketSize
                                 : source.ipv6 ? kMaxPcapIpv6RtpPacketSize
                                               : kMaxPcapRtpPacketSize;
  const std::vector<RtpPacketPlan> packets = planRtpPackets(records);
  // Every packet is checked before the output is touched.
  for (const RtpPacketPlan& p : packets) {
    const std::span<const PacketFileRecord> frames = packetFrames(records, p);
    const std::size_t size = rtpPacketSize(frames);
    if (size > maxRtpSize) {
      message = fileFault("packet too large", displayPath(settings.packetFile, true),
                          packetTooLargeReason(p, frames.front().rtpSeqNo, size, maxRtpSize,
                                               pcap ? "a UDP datagram" : "an rtpdump packet"));
      return false;
    }
    if (pcap && !pcapTimeFits(settings.startMicroseconds, p.rcvTime)) {
      message =
          fileFault("capture time out of range", displayPath(settings.packetFile, true),
                    "records " + std::to_string(p.first + 1) + " to " + std::to_string(p.end) +
                        " arrive after the last time a pcap file holds (2106-02-07)");
      return false;
    }
  }

  OutputFile file;
  if (!file.open(settings.outFile, kOutput, message)) {
    return false;
  }
  // The file header, then each packet, handed to the file as it is built.
  std::vector<std::uint8_t> out;
  if (pcap) {
    appendPcapFileHeader(out);
  } else {
    appendRtpdumpFileHeader(source, settings.startMicroseconds, out);
  }
  std::vector<std::uint8_t> rtp;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    const RtpPacketPlan& p = packets[k];
    const std::span<const PacketFileRecord> frames = packetFrames(records, p);
    rtp.clear();
    appendRtpPacket(frames, p.marker, settings.rtp, rtp);
    if (pcap) {
      appendPcapPacket(rtp, settings.startMicroseconds, p.rcvTime, static_cast<std::uint16_t>(k),
                       source, destination, out);
    } else {
      appendRtpdumpPacket(rtp, p.rcvTime, out);
    }
    if (!file.append(out, message)) {
      return false;
    }
    out.clear();
  }
  return file.append(out, message) && file.commit(message);
}

int exportMain(int argc, const char* const* argv) {
  return runCommandLine<ExportSettings>("rtpsim-export", argc, argv, parseExportCommandLine,
                                        exportPacketFile);
}

}  // namespace rtpsim

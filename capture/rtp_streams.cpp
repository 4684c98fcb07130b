#include "capture/rtp_streams.h"

#include <algorithm>
#include <array>

#include "capture/rtp_header.h"

namespace rtpsim {

void addFrame(StreamCollector& collector, int linkType, std::span<const std::uint8_t> frame,
              bool cut, std::int64_t captureTime) {
  CaptureContents& contents = collector.contents;
  ++contents.counts.frames;
  if (!contents.firstCaptureTime) {
    contents.firstCaptureTime = captureTime;
  }
  UdpDatagram datagram;
  switch (dissectPacket(linkType, frame, cut, datagram)) {
    case DissectResult::kUdp:
      break;
    case DissectResult::kFragment:
      ++contents.counts.fragments;
      return;
    case DissectResult::kOtherProtocol:
      ++contents.counts.otherProtocols;
      return;
    case DissectResult::kDamaged:
      ++contents.counts.damaged;
      return;
  }
  RtpHeader header;
  if (!parseRtpHeader(datagram.payload, cut, header)) {
    ++contents.counts.otherProtocols;
    return;
  }
  const auto [it, added] = collector.streamIndex.try_emplace(
      {datagram.source, datagram.destination, header.ssrc}, contents.streams.size());
  if (added) {
    contents.streams.push_back({datagram.source, datagram.destination, header.ssrc, {}});
  }
  contents.streams[it->second].packets.push_back(
      {captureTime, header.timestamp, header.sequenceNumber, header.payloadType, header.marker});
}

CaptureContents finishStreams(StreamCollector&& collector) {
  CaptureContents contents = std::move(collector.contents);
  std::vector<RtpStream> kept;
  for (RtpStream& stream : contents.streams) {
    if (stream.packets.size() >= 2) {
      kept.push_back(std::move(stream));
    } else {
      contents.counts.otherProtocols += stream.packets.size();
    }
  }
  contents.streams = std::move(kept);
  return contents;
}

std::uint8_t mainPayloadType(const RtpStream& stream) {
  std::array<std::uint64_t, 128> count{};
  for (const RtpPacketRecord& packet : stream.packets) {
    ++count[packet.payloadType];
  }
  return static_cast<std::uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
}

std::vector<std::uint8_t> payloadTypes(const RtpStream& stream) {
  std::vector<std::uint8_t> types;
  for (const RtpPacketRecord& packet : stream.packets) {
    if (std::find(types.begin(), types.end(), packet.payloadType) == types.end()) {
      types.push_back(packet.payloadType);
    }
  }
  return types;
}

}  // namespace rtpsim

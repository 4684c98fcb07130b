// Packet files for the tests of rtpsim-play's reading: a simulated run in
// arrival order, as rtpsim writes one, and the datagrams rtpsim-export
// builds from the whole file.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "export/export_settings.h"
#include "export/packet_file_reader.h"
#include "export/rtp_packet.h"
#include "tests/support/test_support.h"

namespace rtpsim::test {

struct RunShape {
  std::uint32_t seed = 1;
  std::size_t slots = 200;
  std::size_t framesPerPacket = 1;
  std::uint32_t largestDelay = 100;  // delays are 0 to this, in ms
  double loss = 0.05;
  double silence = 0.05;  // the share of slots left out, in runs
};

// A packet file of a run: a slot every 20 ms per frame; a slot in silence
// takes no sequence number, a lost one takes one; the last packet of a
// talk spurt may hold one frame fewer; records in order of arrival, ties
// in sending order.
inline std::string simulatedPacketFile(const RunShape& shape) {
  struct Packet {
    std::uint32_t rcvTime;
    std::uint16_t seq;
    std::uint32_t ts;
    std::size_t frames;
    std::size_t slot;
  };
  std::mt19937 pick(shape.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<Packet> packets;
  std::uint16_t seq = 65530;  // across the wrap
  bool silent = false;
  for (std::size_t k = 0; k < shape.slots; ++k) {
    if (unit(pick) < (silent ? 0.7 : shape.silence)) {
      silent = true;
      continue;
    }
    silent = false;
    const std::uint32_t ts = static_cast<std::uint32_t>(20 * shape.framesPerPacket * k);
    const bool lost = unit(pick) < shape.loss;
    const std::size_t frames = shape.framesPerPacket > 1 && unit(pick) < 0.1
                                   ? shape.framesPerPacket - 1
                                   : shape.framesPerPacket;
    if (!lost) {
      const auto delay = static_cast<std::uint32_t>(unit(pick) * shape.largestDelay);
      packets.push_back({ts + delay, seq, ts, frames, k});
    }
    ++seq;
  }
  std::stable_sort(packets.begin(), packets.end(),
                   [](const Packet& a, const Packet& b) { return a.rcvTime < b.rcvTime; });
  std::string file;
  for (const Packet& p : packets) {
    for (std::size_t f = 0; f < p.frames; ++f) {
      file +=
          packetRecord(p.rcvTime, p.seq, p.ts + static_cast<std::uint32_t>(20 * f),
                       g192FrameOfSize(2 + (p.slot + f) % 7, static_cast<std::uint32_t>(p.slot)));
    }
  }
  return file;
}

// The datagrams rtpsim-export builds for `file` read whole, in file order.
inline std::vector<std::vector<std::uint8_t>> wholeFileDatagrams(const std::string& file,
                                                                 const RtpSettings& rtp = {}) {
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  std::vector<PacketFileRecord> records;
  std::string message;
  parsePacketFile(bytes, records, message);
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (const RtpPacketPlan& p : planRtpPackets(records)) {
    datagrams.emplace_back();
    appendRtpPacket(packetFrames(records, p), p.marker, rtp, datagrams.back());
  }
  return datagrams;
}

}  // namespace rtpsim::test

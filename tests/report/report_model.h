// For the tests of rtpsim-report: the report as the program makes it (one
// pass with its restarts, over frames in memory), and a model of the same
// figures made the plain way, holding and sorting everything, to compare
// the pass against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/delay_histogram.h"
#include "report/receiver_report.h"
#include "report/trace_packets.h"
#include "report/trace_reader.h"

namespace rtpsim::report::reportTest {

// The frames of trace lines given without the header line.
std::vector<TraceFrame> parseFrames(const std::string& lines);

// What one pass over `frames` gives, as runReport makes it: the frames per
// packet found from the trace when options.framesPerPacket is 0, the pass
// started again as the program starts it.
struct Streamed {
  ReceiverReport report;
  std::vector<TracePacket> packets;  // as handed on, in sending order
  DelayHistogram frameDelays;
  std::string csv;
};
Streamed streamReport(const std::vector<TraceFrame>& frames, const ReportOptions& options);

// The report alone.
ReceiverReport makeReceiverReport(const std::vector<TraceFrame>& frames,
                                  const ReportOptions& options);

namespace model {

struct Packet {
  TracePacket packet;
  std::size_t firstFrame = 0;
  std::size_t frameCount = 0;
};

// The first sign of two frames per packet in the trace: a packet of more
// than one frame, or an arrived frame earlier than its timestamp.
FramesPerPacketBasis basis(const std::vector<TraceFrame>& frames);

// 2 when there is such a sign, else 1.
std::uint32_t framesPerPacket(const std::vector<TraceFrame>& frames);

std::vector<Packet> packets(const std::vector<TraceFrame>& frames, std::uint32_t framesPerPacket);

// Indices of the arrived packets by arrival, ties in sending order.
std::vector<std::size_t> arrivalOrder(const std::vector<Packet>& packets);

ReceiverReport report(const std::vector<TraceFrame>& frames, const ReportOptions& options);

std::string csv(const std::vector<Packet>& packets);

}  // namespace model

}  // namespace rtpsim::report::reportTest

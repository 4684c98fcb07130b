// One CSV row per packet sent, for spreadsheets and plotting tools:
//   seq,sendTime,arrivalTime,delay,lost,reordered
// in sending order. Times are in the trace's unit and keep counting past the
// 32-bit wrap of the clock (arrivalTime is sendTime plus delay); arrivalTime
// and delay are empty for a lost packet; lost and reordered are 0 or 1.
// Lines end in LF.
#pragma once

#include <string>
#include <vector>

#include "report/trace_packets.h"

namespace rtpsim::report {

std::string formatPacketCsv(const std::vector<TracePacket>& packets);

}  // namespace rtpsim::report

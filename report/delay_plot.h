// The plot of a trace as one self-contained SVG image: above, the network
// delay of every packet against its sending time, with the lost packets in a
// band of their own below the axis and the reordered ones in a colour of
// their own; below, the share of late frames against the playout delay on a
// logarithmic axis with the delays for the late-loss targets marked, and a
// box with the main figures.
#pragma once

#include <string>
#include <vector>

#include "report/receiver_report.h"
#include "report/trace_packets.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

// The image's size in pixels, as its root element declares it.
inline constexpr int kPlotWidth = 960;
inline constexpr int kPlotHeight = 720;

// `packets` and `report` are those of `frames`.
std::string renderDelayPlot(const std::vector<TraceFrame>& frames,
                            const std::vector<TracePacket>& packets, const ReceiverReport& report);

}  // namespace rtpsim::report

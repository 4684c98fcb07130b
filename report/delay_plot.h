// The plot of a trace as one self-contained SVG image: above, the delay of
// every arrived frame against its frameId with the lost frames marked on the
// time axis; below, the late-loss curve.
#pragma once

#include <string>
#include <vector>

#include "report/receiver_report.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

// The image's size in pixels, as its root element declares it.
inline constexpr int kPlotWidth = 800;
inline constexpr int kPlotHeight = 640;

std::string renderDelayPlot(const std::vector<TraceFrame>& frames, const ReceiverReport& report);

}  // namespace rtpsim::report

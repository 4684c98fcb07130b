// The plot of --svg: the operating curves of a comparison, frames late or
// dropped in per cent of those sent on a logarithmic axis against the mean
// playout delay in ms. The fixed buffers are one line, the optimum
// another (no algorithm lies below it), each other algorithm a labelled
// point.
#pragma once

#include <cstddef>
#include <string>

#include "playout/playout_figures.h"

namespace rtpsim::playout {

inline constexpr int kOperatingPlotWidth = 960;
inline constexpr int kOperatingPlotHeight = 640;

// One self-contained SVG image. The first `fixedCount` algorithms of the
// comparison are the fixed buffers of the line. A share of 0 sits in a
// column of its own left of the logarithmic axis. When nothing arrived the
// panel says so instead of drawing empty axes.
std::string renderOperatingPlot(const Comparison& comparison, std::size_t fixedCount);

}  // namespace rtpsim::playout

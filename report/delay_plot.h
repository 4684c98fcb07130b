// The plot of a trace as one self-contained SVG image: above, the network
// delay of every packet against its sending time, with the lost packets in a
// band of their own below the axis and the reordered ones in a colour of
// their own; below, the share of late frames against the playout delay on a
// logarithmic axis with the delays for the late-loss targets marked, and a
// box with the main figures.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/delay_histogram.h"
#include "report/receiver_report.h"
#include "report/trace_packets.h"

namespace rtpsim::report {

// The image's size in pixels, as its root element declares it.
inline constexpr int kPlotWidth = 960;
inline constexpr int kPlotHeight = 720;

// The pixels of the delay panel's plotting area (the columns times the
// rows); a run of at most this many packets is drawn packet by packet.
inline constexpr std::size_t kPlotPixels = 840 * 246;

// What the delay panel needs of the packets, gathered as they come in
// sending order: each packet while there are at most kPlotPixels, beyond
// that which spots of a grid four times finer than the pixels hold an
// arrived, a reordered or a lost packet (the grid's span doubling as the
// run grows), so that its size is that of the picture, not of the run.
class DelayPlotData {
 public:
  DelayPlotData();
  ~DelayPlotData();
  DelayPlotData(const DelayPlotData&) = delete;
  DelayPlotData& operator=(const DelayPlotData&) = delete;

  void add(const TracePacket& packet);
  void add(std::span<const TracePacket> packets);

  // Forgets every packet.
  void clear();

  // What has been gathered, for the drawing alone (delay_plot.cpp).
  struct State;
  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// `data`, `frameDelays` and `report` are those of one trace, which the
// title line names `traceName`.
std::string renderDelayPlot(const DelayPlotData& data, const DelayHistogram& frameDelays,
                            const ReceiverReport& report, std::string_view traceName);

}  // namespace rtpsim::report

// The plot of --svg on comparisons made up to show each part: the fixed
// buffers' line, the optimum, the algorithms' points and the legend's
// excess, inside the image.
#include "playout/operating_plot.h"

#include <gtest/gtest.h>

#include <regex>

namespace rtpsim::playout {
namespace {

AlgorithmFigures figures(const std::string& name, std::uint64_t late, std::int64_t delay) {
  AlgorithmFigures f;
  f.algorithm = name;
  f.counts.framesSent = 5;
  f.counts.lost = 1;
  f.counts.late = late;
  f.counts.segments = 2;
  f.counts.decidedFrames = 5;
  f.counts.delayFrames = static_cast<unsigned __int128>(5 * delay);
  f.counts.maxPlayoutDelay = delay;
  return f;
}

// Two fixed buffers, ewma, and a fixed buffer off the grid of 20 that
// --algorithm added, below the optimum (0, 132), (2, 12), (4, 0).
Comparison madeUp() {
  Comparison c;
  c.algorithms = {figures("fixed:0", 4, 0), figures("fixed:300", 0, 300), figures("ewma", 2, 20),
                  figures("fixed:110", 0, 110)};
  c.optimum = {{0, 0.0, 132}, {2, 0.4, 12}, {4, 0.8, 0}};
  c.optimumDelay = {0.0, 132.0, 12.0, 132.0};
  c.excess = {0.0, 168.0, 8.0, -22.0};
  return c;
}

TEST(OperatingPlot, DrawsTheCurvesAndNamesTheAlgorithms) {
  const std::string svg = renderOperatingPlot(madeUp(), 2);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"640\"", 0),
            0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_NE(svg.find("<polyline"), std::string::npos);    // the optimum
  EXPECT_NE(svg.find(">300</text>"), std::string::npos);  // a fixed buffer's label
  EXPECT_NE(svg.find(">ewma</text>"), std::string::npos);
  EXPECT_NE(svg.find(">+8.00 ms over the optimum</text>"), std::string::npos);
  EXPECT_NE(svg.find(">22.00 ms under the optimum</text>"), std::string::npos);
  EXPECT_EQ(svg.find("+-"), std::string::npos);
  // Everything drawn stays inside the image.
  const std::regex coordinate("\\b(c?x[12]?|c?y[12]?)=\"(-?[0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), coordinate);
       it != std::sregex_iterator(); ++it) {
    const double v = std::stod((*it)[2]);
    const bool isX = std::string((*it)[1]).find('x') != std::string::npos;
    EXPECT_GE(v, 0) << (*it)[0];
    EXPECT_LE(v, isX ? 960 : 640) << (*it)[0];
  }
}

TEST(OperatingPlot, SaysWhenNoFrameArrived) {
  Comparison c;
  c.algorithms = {figures("spike", 0, 0)};
  c.algorithms[0].counts = PlayoutCounts{};
  c.algorithms[0].counts.framesSent = 3;
  c.algorithms[0].counts.lost = 3;
  c.optimumDelay = {std::nullopt};
  c.excess = {std::nullopt};
  const std::string svg = renderOperatingPlot(c, 0);
  EXPECT_NE(svg.find(">no frame arrived</text>"), std::string::npos);
  EXPECT_EQ(svg.find("<circle"), std::string::npos);
}

}  // namespace
}  // namespace rtpsim::playout

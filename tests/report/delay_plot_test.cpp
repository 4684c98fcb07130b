#include "report/delay_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string_view>

#include "tests/report/report_model.h"

namespace rtpsim::report {
namespace {

std::vector<TraceFrame> parse(const std::string& lines) {
  return reportTest::parseFrames(lines);
}

std::string render(const std::vector<TraceFrame>& frames, const ReportOptions& options) {
  const reportTest::Streamed s = reportTest::streamReport(frames, options);
  DelayPlotData data;
  for (const TracePacket& p : s.packets) {
    data.add(p);
  }
  return renderDelayPlot(data, s.frameDelays, s.report, "t.txt");
}

std::string plot(const std::string& lines) {
  return render(parse(lines), ReportOptions{});
}

std::string plotNamed(const std::string& lines, std::string_view name) {
  const reportTest::Streamed s = reportTest::streamReport(parse(lines), ReportOptions{});
  DelayPlotData data;
  for (const TracePacket& p : s.packets) {
    data.add(p);
  }
  return renderDelayPlot(data, s.frameDelays, s.report, name);
}

// One packet per frame, `delays[k]` the delay of packet k (-1: lost);
// sequence numbers wrap as a sender's do.
std::string trace(const std::vector<int>& delays) {
  std::string lines;
  for (std::size_t k = 0; k < delays.size(); ++k) {
    const std::size_t ts = 20 * k;
    lines += std::to_string(k) + ";" + std::to_string(k % 65536) + ";" + std::to_string(ts) + ";" +
             (delays[k] < 0 ? std::string("-1")
                            : std::to_string(ts + static_cast<std::size_t>(delays[k]))) +
             ";33\n";
  }
  return lines;
}

bool has(const std::string& svg, const std::string& part) {
  return svg.find(part) != std::string::npos;
}

// The points of a series: the coordinates after each 'M' of its path.
std::vector<std::pair<double, double>> points(const std::string& svg, const std::string& series) {
  std::vector<std::pair<double, double>> out;
  const std::string start = "class=\"" + series + "\" d=\"";
  const std::size_t from = svg.find(start);
  if (from == std::string::npos) {
    return out;
  }
  const std::size_t begin = from + start.size();
  const std::string d = svg.substr(begin, svg.find('"', begin) - begin);
  static const std::regex move("M(-?[0-9.]+) (-?[0-9.]+)");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), move); it != std::sregex_iterator();
       ++it) {
    out.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  }
  return out;
}

TEST(DelayPlot, DrawsAndNamesOnlyWhatThereIs) {
  // Packet 2 arrives after packet 3 (reordered); packets 5 and 6 are lost.
  const std::string lossy = plot(trace({40, 50, 120, 40, 60, -1, -1, 45}));
  for (const char* part :
       {"class=\"arrived\"", "class=\"reordered\"", "class=\"lost\"", "class=\"late\"",
        "class=\"late-or-lost\"", "class=\"targets\"", ">reordered (arrived after a later packet)<",
        ">lost<", ">late or lost<", ">sending time (s)<", ">delay (ms)<", ">playout delay (ms)<",
        ">0.01 %<", ">100 %<", ">1 %: 120 ms<", ">Summary<", ">25.00 %<"}) {
    EXPECT_TRUE(has(lossy, part)) << part;
  }
  EXPECT_EQ(points(lossy, "arrived").size(), 5u);
  EXPECT_EQ(points(lossy, "reordered").size(), 1u);
  EXPECT_EQ(points(lossy, "lost").size(), 2u);

  const std::string clean = plot(trace({60, 60, 60, 60}));
  for (const char* part : {"class=\"reordered\"", ">reordered (", "class=\"lost\"", ">lost",
                           "late-or-lost", "late or lost", "no packet arrived"}) {
    EXPECT_FALSE(has(clean, part)) << part;
  }
  EXPECT_TRUE(has(clean, ">arrived<"));
}

// A constant delay is a line inside the panel, clear of its frame, and so
// is a delay of 0.
TEST(DelayPlot, ConstantDelayLiesInsideThePanel) {
  static const std::regex frame(
      "<rect x=\"[0-9.]+\" y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\" "
      "fill=\"none\" stroke=\"#333333\"/>");
  for (int delay : {0, 60, 5000}) {
    const std::string svg = plot(trace({delay, delay, delay}));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, frame)) << delay;
    const double top = std::stod(m[1]);
    const double bottom = top + std::stod(m[2]);
    const auto marks = points(svg, "arrived");
    ASSERT_EQ(marks.size(), 3u) << delay;
    for (const auto& [x, y] : marks) {
      EXPECT_GE(y, top + 8) << delay;
      EXPECT_LE(y, bottom - 8) << delay;
    }
    if (delay > 0) {
      EXPECT_LE(marks[0].second, bottom - 20) << delay << ": no headroom below the line";
    }
    EXPECT_GE(marks[0].second, top + 20) << delay << ": no headroom above the line";
  }
}

TEST(DelayPlot, SaysWhenNothingArrivedOrWasSent) {
  const std::string lost = plot(trace({-1, -1, -1}));
  std::size_t said = 0;
  for (std::size_t at = lost.find(">no packet arrived<"); at != std::string::npos;
       at = lost.find(">no packet arrived<", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 2u);
  EXPECT_TRUE(has(lost, ">all 3 packets were lost<"));
  EXPECT_TRUE(has(lost, ">100.00 %<"));
  for (const char* part :
       {"class=\"arrived\"", "class=\"late\"", ">sending time (s)<", ">0.01 %<"}) {
    EXPECT_FALSE(has(lost, part)) << part;
  }

  const std::string empty = plot("");
  EXPECT_TRUE(has(empty, ">nothing was sent<"));
  EXPECT_TRUE(has(empty, ">the trace holds no frame<"));
  EXPECT_FALSE(has(empty, "class=\"arrived\""));
  EXPECT_EQ(empty.substr(empty.size() - 7), "</svg>\n");
}

// Points that fall on the same spot are drawn once: a long run gives a
// plot of bounded size.
TEST(DelayPlot, LongRunsDrawEachSpotOnce) {
  std::vector<int> delays(100000, 70);
  for (std::size_t k = 0; k < delays.size(); k += 50) {
    delays[k] = -1;
  }
  const std::string svg = plot(trace(delays));
  EXPECT_LT(points(svg, "arrived").size(), 2000u);
  EXPECT_LT(points(svg, "lost").size(), 500u);
  EXPECT_TRUE(has(svg, ">lost (mark height: share lost, full at 20 %)<"));
  EXPECT_LT(svg.size(), 200000u);
}

// The title line says what the plot shows; the trace's name is valid XML
// text whatever its bytes, and a long one keeps its end.
TEST(DelayPlot, TitleLineNamesTheTrace) {
  const std::string lines = trace({40, -1, 60, 50, 70});
  EXPECT_TRUE(has(plotNamed(lines, "t.txt"),
                  "<tspan font-weight=\"bold\">t.txt</tspan>: 1 frame per packet, 5 frames sent, "
                  "20.00 % lost</text>"));
  EXPECT_TRUE(
      has(plotNamed(lines, "a&<b>\x01\xff\xc3\xa9.txt"), ">a&amp;&lt;b&gt;??\xc3\xa9.txt</tspan>"));
  const std::string longName = std::string(100, 'x') + "/run.txt";
  EXPECT_TRUE(
      has(plotNamed(lines, longName), ">\xE2\x80\xA6" + std::string(51, 'x') + "/run.txt</tspan>"));
  EXPECT_TRUE(has(plot(""), "0 frames sent, nothing lost</text>"));
}

// The late-frames axis ends a margin past the delay from which the curve
// lies on its floor, not at a single frame held up for a minute; each
// target's label stands above and right of its mark, where the curve is
// not.
TEST(DelayPlot, LateAxisEndsWhereTheCurveMatters) {
  std::vector<int> delays(30000);
  for (std::size_t k = 0; k < delays.size(); ++k) {
    delays[k] = 40 + static_cast<int>((k * 7919) % 300);
  }
  delays[100] = 60000;
  const std::string svg = plot(trace(delays));
  const std::string late = svg.substr(svg.find(">Late frames by playout delay<"));
  const std::string ticks = late.substr(late.find("text-anchor=\"middle\">"));
  static const std::regex tick(">([0-9]+)</text>");
  int largest = 0;
  for (auto it = std::sregex_iterator(
           ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(ticks.find("</g>")), tick);
       it != std::sregex_iterator(); ++it) {
    largest = std::max(largest, std::stoi((*it)[1]));
  }
  EXPECT_GE(largest, 339);
  EXPECT_LT(largest, 1000);
  const std::string targets = svg.substr(svg.find("<g class=\"targets\">"));
  static const std::regex mark(
      "<circle cx=\"([0-9.]+)\" cy=\"([0-9.]+)\"[^\n]*\n<text x=\"([0-9.]+)\" y=\"([0-9.]+)\"");
  std::size_t labels = 0;
  for (auto it = std::sregex_iterator(targets.begin(), targets.end(), mark);
       it != std::sregex_iterator(); ++it, ++labels) {
    EXPECT_GT(std::stod((*it)[3]), std::stod((*it)[1]));
    EXPECT_LT(std::stod((*it)[4]), std::stod((*it)[2]));
    EXPECT_LT(std::stod((*it)[3]) + 6.5 * 14, 600);
  }
  EXPECT_EQ(labels, 2u);
}

// Beyond one packet per pixel of the panel, a point stands for each pixel
// that holds a packet: a run of 300,000 packets draws no more points than
// the panel has pixels, inside the panel, and keeps its reordered and lost
// marks.
TEST(DelayPlot, ARunBeyondThePixelsIsDrawnByPixel) {
  std::vector<int> delays(300000);
  for (std::size_t k = 0; k < delays.size(); ++k) {
    delays[k] = k % 97 == 5 ? -1 : 30 + static_cast<int>((k * 37) % 200);
  }
  const std::string svg = plot(trace(delays));
  EXPECT_LT(svg.size(), 1000000u);
  for (const char* series : {"arrived", "reordered"}) {
    const std::vector<std::pair<double, double>> spots = points(svg, series);
    EXPECT_GT(spots.size(), 100u) << series;
    EXPECT_LE(spots.size(), kPlotPixels) << series;
    for (const auto& [x, y] : spots) {
      ASSERT_GT(x, 88) << series;
      ASSERT_LT(x, 928) << series;
      ASSERT_GT(y, 64) << series;
      ASSERT_LT(y, 310) << series;
    }
  }
  EXPECT_GT(points(svg, "lost").size(), 100u);
  EXPECT_TRUE(has(svg, ">reordered (arrived after a later packet)<"));
}

// The summary box stays inside the image however many targets there are:
// the targets that do not fit are counted in a row of their own.
TEST(DelayPlot, SummaryBoxFitsTheImage) {
  const std::vector<TraceFrame> frames = parse(trace({10, 20, 30, -1, 40}));
  for (const std::string& list : {std::string("1,0.1"), std::string("50,20,10,5,2"),
                                  std::string("50,20,10,5,2,1,0.5,0.2,0.1,0.01")}) {
    ReportOptions options;
    options.framesPerPacket = 1;
    ASSERT_TRUE(parseLateLossTargets(list, options.lateLossTargets)) << list;
    const std::string svg = render(frames, options);
    const std::size_t box = svg.find("<g class=\"summary\">");
    ASSERT_NE(box, std::string::npos) << list;
    const std::string summary = svg.substr(box, svg.find("</g>", box) - box);
    static const std::regex rect("y=\"([0-9.]+)\" width=\"[0-9.]+\" height=\"([0-9.]+)\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(summary, m, rect)) << list;
    EXPECT_LE(std::stod(m[1]) + std::stod(m[2]), kPlotHeight) << list;
    const std::size_t targets = options.lateLossTargets.size();
    const bool cut = targets > 5;
    EXPECT_EQ(has(summary, "at most 50 % late"), targets >= 5) << list;
    EXPECT_EQ(has(summary, "at most 5 % late"), targets >= 5) << list;
    EXPECT_EQ(has(summary, "at most 2 % late"), targets == 5) << list;
    EXPECT_EQ(has(summary, "and 6 more targets in the report"), cut) << list;
    EXPECT_EQ(has(summary, "at most 0.1 % late"), targets == 2) << list;
  }
}

}  // namespace
}  // namespace rtpsim::report

#include "report/delay_plot.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "base/svg_text.h"
#include "report/report_format.h"

namespace rtpsim::report {

namespace {

constexpr double kLeft = 80;
constexpr double kRight = kPlotWidth - 24;
// Data stay this far inside a panel's frame, so that points on the edge of
// the range are not drawn over the frame.
constexpr double kInset = 8;

constexpr const char* kArrivedColour = "#1f5fbf";
constexpr const char* kReorderedColour = "#e07b00";
constexpr const char* kLostColour = "#d62020";
constexpr const char* kLateColour = "#1f8f3f";
constexpr const char* kLateOrLostColour = "#8a8a8a";
constexpr const char* kTargetColour = "#7a3fbf";

// Where a panel sits in the image and which data range it shows.
struct Panel {
  double left = kLeft;
  double right = kRight;
  double top = 0;
  double bottom = 0;
  double xLo = 0;
  double xHi = 1;
  double yLo = 0;
  double yHi = 1;
};

double px(const Panel& p, double x) {
  return p.left + kInset + (x - p.xLo) / (p.xHi - p.xLo) * (p.right - p.left - 2 * kInset);
}

double py(const Panel& p, double y) {
  return p.bottom - kInset - (y - p.yLo) / (p.yHi - p.yLo) * (p.bottom - p.top - 2 * kInset);
}

using svg::line;
using svg::num;
using svg::text;

std::string frame(const Panel& p) {
  return "<rect x=\"" + num(p.left) + "\" y=\"" + num(p.top) + "\" width=\"" +
         num(p.right - p.left) + "\" height=\"" + num(p.bottom - p.top) +
         "\" fill=\"none\" stroke=\"#333333\"/>\n";
}

// The axis' tick spacing over `range`; never below `smallest`.
double tickStep(double range, double smallest) {
  return std::max(svg::tickStep(range), smallest);
}

// Widens [lo, hi] to whole ticks (and to at least `smallest`).
double fitRange(double& lo, double& hi, double smallest) {
  hi = std::max(hi, lo + smallest);
  const double step = tickStep(hi - lo, smallest);
  lo = std::floor(lo / step) * step;
  hi = std::ceil(hi / step) * step;
  return step;
}

// As many decimals as the step needs; powers of ten beyond seven digits.
std::string tickLabel(double v, double step, double largest) {
  char label[32];
  if (largest >= 1e7) {
    const int digits =
        static_cast<int>(std::floor(std::log10(largest)) - std::floor(std::log10(step)));
    std::snprintf(label, sizeof label, "%.*e", std::max(digits, 0), v);
  } else {
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(label, sizeof label, "%.*f", decimals, std::fabs(v) < step / 2 ? 0.0 : v);
  }
  return label;
}

// Grid lines and tick labels of a linear axis.
std::string xTicks(const Panel& p, double step, double labelY) {
  std::string grid;
  std::string labels;
  // The multiples of the step within the range.
  const double first = std::ceil(p.xLo / step - 1e-9);
  const double last = std::floor(p.xHi / step + 1e-9);
  const double largest = std::max(std::fabs(p.xLo), std::fabs(p.xHi));
  for (double k = first; k <= last; ++k) {
    const double x = k * step;
    grid += line(px(p, x), p.top, px(p, x), p.bottom, "");
    labels += text(px(p, x), labelY, tickLabel(x, step, largest), "");
  }
  return "<g stroke=\"#e3e3e3\">\n" + grid + "</g>\n<g font-size=\"11\" text-anchor=\"middle\">\n" +
         labels + "</g>\n";
}

std::string yTicks(const Panel& p, double step) {
  std::string grid;
  std::string labels;
  const long ticks = std::lround((p.yHi - p.yLo) / step);
  const double largest = std::max(std::fabs(p.yLo), std::fabs(p.yHi));
  for (long k = 0; k <= ticks; ++k) {
    const double y = p.yLo + static_cast<double>(k) * step;
    grid += line(p.left, py(p, y), p.right, py(p, y), "");
    labels += text(p.left - 6, py(p, y) + 4, tickLabel(y, step, largest), "");
  }
  return "<g stroke=\"#e3e3e3\">\n" + grid + "</g>\n<g font-size=\"11\" text-anchor=\"end\">\n" +
         labels + "</g>\n";
}

std::string yTitle(const Panel& p, const std::string& title) {
  return "<text transform=\"translate(" + num(p.left - 52) + " " + num((p.top + p.bottom) / 2) +
         ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\">" + title + "</text>\n";
}

std::string panelTitle(const Panel& p, const std::string& title) {
  return text(p.left, p.top - 12, title, "font-size=\"14\" font-weight=\"bold\"");
}

// A panel with nothing to draw says why, in place of empty axes.
std::string emptyPanel(const Panel& p, const ReceiverReport& report) {
  const bool nothingSent = report.framesSent == 0;
  const std::string why = nothingSent ? "nothing was sent" : "no packet arrived";
  const std::string detail =
      nothingSent ? "the trace holds no frame"
                  : "all " + std::to_string(report.packetsSent) +
                        (report.packetsSent == 1 ? " packet was" : " packets were") + " lost";
  const double middle = (p.left + p.right) / 2;
  const double y = (p.top + p.bottom) / 2;
  return "<rect x=\"" + num(p.left) + "\" y=\"" + num(p.top) + "\" width=\"" +
         num(p.right - p.left) + "\" height=\"" + num(p.bottom - p.top) +
         "\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n" +
         text(middle, y, why,
              "class=\"empty\" font-size=\"15\" fill=\"#555555\" text-anchor=\"middle\"") +
         text(middle, y + 20, detail, "font-size=\"12\" fill=\"#777777\" text-anchor=\"middle\"");
}

// Entries of a legend, laid out from right to left ending at `right`.
struct LegendEntry {
  std::string mark;  // drawn with its centre at the origin
  std::string label;
};

std::string legend(const std::vector<LegendEntry>& entries, double right, double y) {
  std::string out;
  double x = right;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Labels in 11 px sans-serif take about 5.4 px per character.
    x -= 5.4 * static_cast<double>(it->label.size());
    out += text(x, y + 4, it->label, "font-size=\"11\"");
    x -= 16;
    out += "<g transform=\"translate(" + num(x + 6) + " " + num(y) + ")\">" + it->mark + "</g>\n";
    x -= 14;
  }
  return "<g class=\"legend\">\n" + out + "</g>\n";
}

std::string dot(const char* colour, double width) {
  return "<path d=\"M0 0h0\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" + num(width) +
         "\" stroke-linecap=\"round\"/>";
}

std::string stroke(const char* colour, const std::string& dash) {
  return "<path d=\"M-8 0h16\" stroke=\"" + std::string(colour) + "\" stroke-width=\"2\"" +
         (dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"") + "/>";
}

// Appends num(v). The middles and edges of pixels, where a dense plot's
// points lie, are whole or half numbers, whose one decimal is exact: those
// are written as such, without formatting a double.
void appendNum(std::string& out, double v) {
  const double twice = 2 * v;
  if (twice == std::floor(twice) && std::fabs(v) < 1e9 && !(v == 0 && std::signbit(v))) {
    const auto halves = static_cast<std::int64_t>(twice);
    if (halves < 0) {
      out += '-';
    }
    const std::uint64_t magnitude =
        halves < 0 ? 0 - static_cast<std::uint64_t>(halves) : static_cast<std::uint64_t>(halves);
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude / 2);
    out.append(digits, end);
    out += magnitude % 2 != 0 ? ".5" : ".0";
    return;
  }
  out += num(v);
}

// Points on the pixel grid each series draws once: a trace of hours gives
// millions of packets, but a panel shows only so many distinct points.
struct PointSet {
  std::unordered_set<std::uint64_t> seen;
  std::string path;
  std::size_t count = 0;

  // `mark` follows the point; with `runTo`, a vertical stroke to it.
  void add(double x, double y, const char* mark, std::optional<double> runTo = {}) {
    const auto key = (static_cast<std::uint64_t>(std::lround(2 * x)) << 32) |
                     static_cast<std::uint32_t>(std::lround(2 * y));
    if (seen.insert(key).second) {
      path += 'M';
      appendNum(path, x);
      path += ' ';
      appendNum(path, y);
      path += mark;
      if (runTo) {
        appendNum(path, *runTo);
      }
      ++count;
    }
  }
};

// The packets of a run beyond kPlotPixels, on a grid of kTimeBins spans
// of sending time by kDelayBins spans of delay, each span a power of two
// of milliseconds: four or more bins to a pixel either way, once the
// panel's axes are laid over the whole run. A packet outside the grid
// doubles the spans on that axis until it fits.
constexpr std::int64_t kTimeBins = 4096;
constexpr std::int64_t kDelayBins = 1024;
constexpr std::uint8_t kArrivedBit = 1;
constexpr std::uint8_t kReorderedBit = 2;

std::int64_t floorTo(std::int64_t value, std::int64_t step) {
  const std::int64_t q = value / step;
  return (q * step > value ? q - 1 : q) * step;
}

// The origin and width of `bins` spans that cover [lo, hi], the width a
// power of two of at least `width`.
void coverSpans(std::int64_t lo, std::int64_t hi, std::int64_t bins, std::int64_t& origin,
                std::int64_t& width) {
  while (true) {
    origin = floorTo(lo, width);
    if (hi < origin + bins * width) {
      return;
    }
    width *= 2;
  }
}

// One axis of the grid: `bins` spans of `width` (a power of two) from
// `origin`, a multiple of it.
struct Axis {
  std::int64_t origin = 0;
  std::int64_t width = 1;
  std::int64_t bins = 0;

  std::int64_t end() const { return origin + bins * width; }
  int shift() const { return std::countr_zero(static_cast<std::uint64_t>(width)); }

  // The middle of bin k.
  double middle(std::int64_t k) const {
    return static_cast<double>(origin + k * width) + static_cast<double>(width - 1) / 2;
  }

  // The axis of spans twice as wide or wider that also holds v.
  Axis widenedTo(std::int64_t v) const {
    Axis wider = *this;
    wider.width = 2 * width;
    coverSpans(std::min(v, origin), std::max(v, end() - 1), bins, wider.origin, wider.width);
    return wider;
  }
};

// An axis as the adding of packets reads it: a shift in place of a
// division, and the end worked out.
struct AxisReading {
  std::int64_t origin = 0;
  std::int64_t end = 0;
  int shift = 0;

  explicit AxisReading(const Axis& a) : origin(a.origin), end(a.end()), shift(a.shift()) {}
  bool holds(std::int64_t v) const { return v >= origin && v < end; }
  std::size_t binOf(std::int64_t v) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(v - origin) >> shift);
  }
};

struct Grid {
  Axis time{0, 1, kTimeBins};
  Axis delay{0, 1, kDelayBins};
  AxisReading timeReading{time};
  AxisReading delayReading{delay};
  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> lost;
  std::vector<std::uint8_t> cells;  // [time bin * kDelayBins + delay bin]

  void start(std::int64_t timeLo, std::int64_t timeHi, std::int64_t delayLo, std::int64_t delayHi) {
    // Half the bins for what is there, so that the run can grow a while.
    coverSpans(timeLo, timeHi + (timeHi - timeLo), kTimeBins, time.origin, time.width);
    coverSpans(delayLo, delayHi, kDelayBins, delay.origin, delay.width);
    timeReading = AxisReading(time);
    delayReading = AxisReading(delay);
    sent.assign(kTimeBins, 0);
    lost.assign(kTimeBins, 0);
    cells.assign(kTimeBins * kDelayBins, 0);
  }

  // Widens the time axis (or else the delay axis) to hold v, merging bins.
  // Both origins are multiples of the old width, so that an old bin falls
  // within one new one: the new bin of old bin k is its start less the new
  // origin, shifted down.
  [[gnu::noinline]] void widen(bool alongTime, std::int64_t v) {
    const Axis& axis = alongTime ? time : delay;
    const Axis wider = axis.widenedTo(v);
    const std::int64_t offset = axis.origin - wider.origin;
    const int oldShift = axis.shift();
    const int newShift = wider.shift();
    auto into = [&](std::int64_t k) {
      return static_cast<std::size_t>(static_cast<std::uint64_t>(offset + (k << oldShift)) >>
                                      newShift);
    };
    std::vector<std::uint8_t> merged(cells.size(), 0);
    if (alongTime) {
      std::vector<std::uint64_t> mergedSent(kTimeBins, 0);
      std::vector<std::uint64_t> mergedLost(kTimeBins, 0);
      for (std::int64_t k = 0; k < kTimeBins; ++k) {
        const std::size_t tk = into(k);
        mergedSent[tk] += sent[static_cast<std::size_t>(k)];
        mergedLost[tk] += lost[static_cast<std::size_t>(k)];
        // A row into a row, a word at a time.
        std::uint8_t* to = &merged[tk * kDelayBins];
        const std::uint8_t* from = &cells[static_cast<std::size_t>(k * kDelayBins)];
        for (std::size_t j = 0; j < kDelayBins; j += 8) {
          std::uint64_t a = 0;
          std::uint64_t b = 0;
          std::memcpy(&a, to + j, 8);
          std::memcpy(&b, from + j, 8);
          a |= b;
          std::memcpy(to + j, &a, 8);
        }
      }
      sent = std::move(mergedSent);
      lost = std::move(mergedLost);
    } else {
      std::vector<std::size_t> binInto(kDelayBins);
      for (std::int64_t j = 0; j < kDelayBins; ++j) {
        binInto[static_cast<std::size_t>(j)] = into(j);
      }
      for (std::size_t k = 0; k < kTimeBins; ++k) {
        std::uint8_t* to = &merged[k * kDelayBins];
        const std::uint8_t* from = &cells[k * kDelayBins];
        for (std::size_t j = 0; j < kDelayBins; ++j) {
          to[binInto[j]] |= from[j];
        }
      }
    }
    (alongTime ? time : delay) = wider;
    timeReading = AxisReading(time);
    delayReading = AxisReading(delay);
    cells = std::move(merged);
  }

  void add(std::int64_t sendTime, bool isLost, std::int32_t packetDelay, bool reordered) {
    if (!timeReading.holds(sendTime)) [[unlikely]] {
      widen(true, sendTime);
    }
    const std::size_t k = timeReading.binOf(sendTime);
    ++sent[k];
    if (isLost) {
      ++lost[k];
      return;
    }
    if (!delayReading.holds(packetDelay)) [[unlikely]] {
      widen(false, packetDelay);
    }
    cells[k * kDelayBins + delayReading.binOf(packetDelay)] |=
        reordered ? kReorderedBit : kArrivedBit;
  }

  // The middle of time bin k and of delay bin j, in ms.
  double timeAt(std::int64_t k) const { return time.middle(k); }
  double delayAt(std::int64_t j) const { return delay.middle(j); }
};

}  // namespace

struct DelayPlotData::State {
  struct Packet {
    std::int64_t sendTime;
    std::int32_t delay;
    bool lost;
    bool reordered;
  };
  std::uint64_t packets = 0;
  std::int64_t minSend = 0;
  std::int64_t maxSend = 0;
  std::int32_t minDelay = 0;
  std::int32_t maxDelay = 0;
  bool anyDelay = false;
  std::vector<Packet> exact;  // while packets <= kPlotPixels
  std::unique_ptr<Grid> grid;
};

DelayPlotData::DelayPlotData() : state_(std::make_unique<State>()) {}
DelayPlotData::~DelayPlotData() = default;

void DelayPlotData::clear() {
  state_ = std::make_unique<State>();
}

void DelayPlotData::add(std::span<const TracePacket> packets) {
  State& s = *state_;
  for (const TracePacket& packet : packets) {
    if (s.packets == 0) {
      s.minSend = packet.sendTime;
      s.maxSend = packet.sendTime;
    }
    s.minSend = std::min(s.minSend, packet.sendTime);
    s.maxSend = std::max(s.maxSend, packet.sendTime);
    ++s.packets;
    if (!packet.lost) {
      if (!s.anyDelay) {
        s.minDelay = packet.delay;
        s.maxDelay = packet.delay;
        s.anyDelay = true;
      }
      s.minDelay = std::min(s.minDelay, packet.delay);
      s.maxDelay = std::max(s.maxDelay, packet.delay);
    }
    if (s.grid) [[likely]] {
      s.grid->add(packet.sendTime, packet.lost, packet.delay, packet.reordered);
      continue;
    }
    s.exact.push_back({packet.sendTime, packet.delay, packet.lost, packet.reordered});
    if (s.exact.size() > kPlotPixels) {
      s.grid = std::make_unique<Grid>();
      s.grid->start(s.minSend, s.maxSend, s.anyDelay ? s.minDelay : 0, s.anyDelay ? s.maxDelay : 0);
      for (const State::Packet& p : s.exact) {
        s.grid->add(p.sendTime, p.lost, p.delay, p.reordered);
      }
      s.exact = {};
    }
  }
}

void DelayPlotData::add(const TracePacket& packet) {
  add(std::span(&packet, 1));
}

namespace {

constexpr double kDelayTop = 56;
constexpr double kDelayBottom = 318;
constexpr double kBandTop = 324;
constexpr double kBandBottom = 340;
constexpr double kLowerTop = 440;
constexpr double kLowerBottom = 672;

// The points of a grid: one per pixel of the panel that holds a packet,
// reordered where any of them was, each column's runs of pixels of one kind
// drawn as one stroke.
void densePoints(const Panel& p, const Grid& g, PointSet& arrived, PointSet& reordered) {
  const auto width = static_cast<std::int64_t>(p.right - p.left - 2 * kInset);
  const auto height = static_cast<std::int64_t>(p.bottom - p.top - 2 * kInset);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height), 0);
  auto toPixel = [](double offset, std::int64_t count) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(offset)), 0, count - 1);
  };
  std::vector<std::int64_t> rowOf(static_cast<std::size_t>(kDelayBins));
  for (std::int64_t j = 0; j < kDelayBins; ++j) {
    rowOf[static_cast<std::size_t>(j)] = toPixel(py(p, g.delayAt(j)) - p.top - kInset, height);
  }
  for (std::int64_t k = 0; k < kTimeBins; ++k) {
    if (g.sent[static_cast<std::size_t>(k)] == g.lost[static_cast<std::size_t>(k)]) {
      continue;
    }
    const std::int64_t column = toPixel(px(p, g.timeAt(k) / 1000) - p.left - kInset, width);
    const std::uint8_t* cells = &g.cells[static_cast<std::size_t>(k * kDelayBins)];
    // Every cell, empty or not: a test a cell would be missed as often.
    std::uint8_t* pixelColumn = &pixels[static_cast<std::size_t>(column * height)];
    for (std::size_t j = 0; j < kDelayBins; ++j) {
      pixelColumn[rowOf[j]] |= cells[j];
    }
  }
  for (std::int64_t c = 0; c < width; ++c) {
    const std::uint8_t* column = &pixels[static_cast<std::size_t>(c * height)];
    const double x = p.left + kInset + static_cast<double>(c) + 0.5;
    for (std::int64_t r = 0; r < height;) {
      const std::uint8_t kind = column[r] & kReorderedBit ? kReorderedBit : column[r];
      std::int64_t end = r + 1;
      while (end < height && (column[end] & kReorderedBit ? kReorderedBit : column[end]) == kind) {
        ++end;
      }
      if (kind != 0) {
        const double y = p.top + kInset + static_cast<double>(r) + 0.5;
        PointSet& set = kind == kReorderedBit ? reordered : arrived;
        if (end - r > 1) {
          set.add(x, y, "V", y + static_cast<double>(end - r - 1));
        } else {
          set.add(x, y, "h0");
        }
      }
      r = end;
    }
  }
}

std::string delayPanel(const DelayPlotData::State& data, const ReceiverReport& report) {
  Panel p;
  p.top = kDelayTop;
  p.bottom = kDelayBottom;
  std::string out = panelTitle(p, "Network delay per packet");
  if (!report.delay) {
    return out + emptyPanel(p, report);
  }
  // Sending time in seconds; the whole run, lost packets included.
  p.xLo = static_cast<double>(data.minSend) / 1000;
  p.xHi = static_cast<double>(data.maxSend) / 1000;
  // The axis spans the run itself, at least one frame period; a long run
  // should not end well before the edge of its panel.
  // A run that ends just short of a tick (30 s less a frame period) ends at
  // it.
  p.xHi = std::max(p.xHi, p.xLo + 0.02);
  const double xStep = tickStep(p.xHi - p.xLo, 0.001);
  const double nextTick = std::ceil(p.xHi / xStep) * xStep;
  if (nextTick - p.xHi <= 0.05 * (p.xHi - p.xLo)) {
    p.xHi = nextTick;
  }
  // Headroom above the largest delay, and 0 always in view.
  p.yLo = std::min<double>(0, static_cast<double>(report.delay->min));
  p.yHi = static_cast<double>(report.delay->max);
  p.yHi += std::max(1.0, 0.08 * (p.yHi - p.yLo));
  const double yStep = fitRange(p.yLo, p.yHi, 10);

  // The time axis sits below the band of lost packets, or right below the
  // panel when there are none.
  const double axisBottom = report.packetsLost > 0 ? kBandBottom : p.bottom;
  out += xTicks(p, xStep, axisBottom + 16);
  out += yTicks(p, yStep);
  out += frame(p);
  out += text((p.left + p.right) / 2, axisBottom + 34, "sending time (s)",
              "font-size=\"12\" text-anchor=\"middle\"");
  out += yTitle(p, "delay (ms)");

  const double size = data.packets <= 1000 ? 5 : data.packets <= 20000 ? 3.5 : 2.5;
  PointSet arrived;
  PointSet reordered;
  // The lost packets per column of the band, two pixels wide.
  const auto columns = static_cast<std::size_t>((p.right - p.left - 2 * kInset) / 2) + 1;
  std::vector<std::uint64_t> sentIn(columns);
  std::vector<std::uint64_t> lostIn(columns);
  auto bandColumn = [&](double x) {
    return std::min(columns - 1,
                    static_cast<std::size_t>(std::max(0.0, (x - p.left - kInset) / 2)));
  };
  if (data.grid) {
    densePoints(p, *data.grid, arrived, reordered);
    const Grid& g = *data.grid;
    for (std::int64_t k = 0; k < kTimeBins; ++k) {
      const auto at = static_cast<std::size_t>(k);
      if (g.sent[at] > 0) {
        const std::size_t column = bandColumn(px(p, g.timeAt(k) / 1000));
        sentIn[column] += g.sent[at];
        lostIn[column] += g.lost[at];
      }
    }
  }
  for (const DelayPlotData::State::Packet& packet : data.exact) {
    const double x = px(p, static_cast<double>(packet.sendTime) / 1000);
    const std::size_t column = bandColumn(x);
    ++sentIn[column];
    if (packet.lost) {
      ++lostIn[column];
    } else {
      (packet.reordered ? reordered : arrived).add(x, py(p, packet.delay), "h0");
    }
  }
  // A column of one packet at most shows each loss as a full mark; where
  // columns gather several packets, the mark's height is the share lost,
  // the full band at 20 % and never less than 2 pixels.
  const bool gathered = *std::max_element(sentIn.begin(), sentIn.end()) > 1;
  std::string lost;
  const double band = kBandBottom - kBandTop - 4;
  for (std::size_t c = 0; c < columns; ++c) {
    if (lostIn[c] == 0) {
      continue;
    }
    const double share = static_cast<double>(lostIn[c]) / static_cast<double>(sentIn[c]);
    const double height = gathered ? std::max(2.0, band * std::min(1.0, share / 0.2)) : band;
    lost += 'M';
    lost += num(p.left + kInset + 2 * static_cast<double>(c) + 1);
    lost += ' ';
    lost += num(kBandBottom - 2);
    lost += "v-";
    lost += num(height);
  }
  auto points = [size](const char* name, const char* colour, const std::string& path) {
    return "<path class=\"" + std::string(name) + "\" d=\"" + path + "\" fill=\"none\" stroke=\"" +
           colour + "\" stroke-width=\"" + num(size) + "\" stroke-linecap=\"round\"/>\n";
  };
  std::vector<LegendEntry> entries;
  out += points("arrived", kArrivedColour, arrived.path);
  entries.push_back({dot(kArrivedColour, 6), "arrived"});
  if (reordered.count > 0) {
    out += points("reordered", kReorderedColour, reordered.path);
    entries.push_back({dot(kReorderedColour, 6), "reordered (arrived after a later packet)"});
  }
  if (!lost.empty()) {
    out += "<rect x=\"" + num(p.left) + "\" y=\"" + num(kBandTop) + "\" width=\"" +
           num(p.right - p.left) + "\" height=\"" + num(kBandBottom - kBandTop) +
           "\" fill=\"#fbeaea\" stroke=\"#e5b5b5\"/>\n";
    out += text(p.left - 6, kBandBottom - 4, "lost",
                "font-size=\"11\" text-anchor=\"end\" fill=\"" + std::string(kLostColour) + "\"");
    out += "<path class=\"lost\" d=\"" + lost + "\" fill=\"none\" stroke=\"" + kLostColour +
           "\" stroke-width=\"1.6\"/>\n";
    entries.push_back(
        {"<path d=\"M0 -6v12\" stroke=\"" + std::string(kLostColour) + "\" stroke-width=\"1.6\"/>",
         gathered ? "lost (mark height: share lost, full at 20 %)" : "lost"});
  }
  out += legend(entries, p.right, p.top - 16);
  return out;
}

// The share of late frames on a logarithmic axis from 0.01 % to 100 %;
// smaller shares, 0 included, lie on the panel's bottom edge.
constexpr double kLogLo = -4;
constexpr double kLogHi = 0;

double logY(const Panel& p, double share) {
  if (!(share >= std::pow(10.0, kLogLo))) {
    return p.bottom;
  }
  const double v = std::min(kLogHi, std::log10(share));
  return p.bottom - kInset - (v - kLogLo) / (kLogHi - kLogLo) * (p.bottom - p.top - 2 * kInset);
}

// The step function of the share of frames later than D, plus `offset`
// frames (the lost ones, for the curve of lost or late), over [0, xHi].
std::string lateSteps(const Panel& p, const std::vector<DelayHistogram::Entry>& delays,
                      std::uint64_t sent, std::uint64_t offset) {
  auto share = [sent, offset](std::uint64_t late) {
    return static_cast<double>(late + offset) / static_cast<double>(sent);
  };
  std::uint64_t above = 0;
  for (const DelayHistogram::Entry& e : delays) {
    above += e.value > 0 ? e.count : 0;
  }
  std::string path = "M" + num(px(p, 0)) + " " + num(logY(p, share(above)));
  for (const DelayHistogram::Entry& e : delays) {
    if (e.value <= 0) {
      continue;
    }
    if (e.value > p.xHi) {
      break;
    }
    above -= e.count;
    path += 'H';
    path += num(px(p, e.value));
    path += 'V';
    path += num(logY(p, share(above)));
  }
  return path + "H" + num(px(p, p.xHi));
}

// The smallest delay D (0 or more) from which the share of frames later
// than D lies below the logarithmic axis (under 0.01 %).
double floorDelay(const std::vector<DelayHistogram::Entry>& delays, std::uint64_t sent) {
  const auto onFloor = [sent](std::uint64_t late) {
    return static_cast<double>(late) / static_cast<double>(sent) < std::pow(10.0, kLogLo);
  };
  std::uint64_t above = 0;
  for (const DelayHistogram::Entry& e : delays) {
    above += e.value > 0 ? e.count : 0;
  }
  if (onFloor(above)) {
    return 0;
  }
  for (const DelayHistogram::Entry& e : delays) {
    if (e.value > 0) {
      above -= e.count;
      if (onFloor(above)) {
        return e.value;
      }
    }
  }
  return delays.back().value;
}

std::string targetLabel(const TargetDelay& t) {
  return formatPercent(t.target) + " %: " + std::to_string(*t.playoutDelay) + " ms";
}

// Labels in 11 px sans-serif take at most about 6.5 px per character, and
// stand 7 px from their mark.
double targetLabelWidth(const TargetDelay& t) {
  return 7 + 6.5 * static_cast<double>(targetLabel(t).size());
}

std::string latePanel(const DelayHistogram& frameDelays, const ReceiverReport& report) {
  Panel p;
  p.right = 600;
  p.top = kLowerTop;
  p.bottom = kLowerBottom;
  std::string out = panelTitle(p, "Late frames by playout delay");
  if (!report.delay) {
    return out + emptyPanel(p, report);
  }
  const std::vector<DelayHistogram::Entry> delays = frameDelays.entries();
  p.xLo = 0;
  // The axis ends a margin past the delay from which the curve of late
  // frames lies on its floor (below 0.01 %), not at the largest delay of
  // the run: one frame held up for a minute would squeeze the rest into
  // the left edge. It reaches far enough for each target's mark and its
  // label, which stands to the right of the mark.
  p.xHi = std::max(0.0, floorDelay(delays, report.framesSent));
  p.xHi += std::max(1.0, 0.06 * p.xHi);
  const double width = p.right - p.left - 2 * kInset;
  for (const TargetDelay& t : report.targets) {
    if (t.playoutDelay) {
      const double room = width - targetLabelWidth(t) - kInset;
      p.xHi = std::max(p.xHi, static_cast<double>(*t.playoutDelay) * width / room);
    }
  }
  const double xStep = fitRange(p.xLo, p.xHi, 10);

  // Decades with their labels, and the steps between them.
  std::string grid;
  std::string labels;
  const char* decades[] = {"0.01 %", "0.1 %", "1 %", "10 %", "100 %"};
  for (int k = 0; k <= 4; ++k) {
    const double share = std::pow(10.0, kLogLo + k);
    grid += line(p.left, logY(p, share), p.right, logY(p, share), "stroke=\"#d0d0d0\"");
    labels += text(p.left - 6, logY(p, share) + 4, decades[k], "");
    for (int m = 2; m <= 9 && k < 4; ++m) {
      grid += line(p.left, logY(p, m * share), p.right, logY(p, m * share), "stroke=\"#f0f0f0\"");
    }
  }
  out += "<g>\n" + grid + "</g>\n<g font-size=\"11\" text-anchor=\"end\">\n" + labels + "</g>\n";
  out += xTicks(p, xStep, p.bottom + 16);
  out += frame(p);
  out += text((p.left + p.right) / 2, p.bottom + 34, "playout delay (ms)",
              "font-size=\"12\" text-anchor=\"middle\"");
  out += yTitle(p, "frames later than the delay");

  std::vector<LegendEntry> entries;
  if (report.framesLost > 0) {
    out += "<path class=\"late-or-lost\" d=\"" +
           lateSteps(p, delays, report.framesSent, report.framesLost) +
           "\" fill=\"none\" stroke=\"" + kLateOrLostColour +
           "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n";
  }
  out += "<path class=\"late\" d=\"" + lateSteps(p, delays, report.framesSent, 0) +
         "\" fill=\"none\" stroke=\"" + kLateColour + "\" stroke-width=\"2\"/>\n";
  entries.push_back({stroke(kLateColour, ""), "late"});
  if (report.framesLost > 0) {
    entries.push_back({stroke(kLateOrLostColour, "5 3"), "late or lost"});
  }

  // Each target where the curve meets it: a dashed line down to the axis
  // and the delay it needs.
  std::string marks;
  for (const TargetDelay& t : report.targets) {
    if (!t.playoutDelay) {
      continue;
    }
    const double share = static_cast<double>(t.target.digits) /
                         (100 * std::pow(10.0, static_cast<double>(t.target.decimals)));
    const double x = px(p, static_cast<double>(*t.playoutDelay));
    const double y = logY(p, share);
    marks += line(x, y, x, p.bottom,
                  "stroke=\"" + std::string(kTargetColour) + "\" stroke-dasharray=\"3 3\"");
    marks += line(p.left, y, x, y,
                  "stroke=\"" + std::string(kTargetColour) +
                      "\" stroke-dasharray=\"3 3\" stroke-opacity=\"0.5\"");
    marks += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"3.5\" fill=\"" +
             kTargetColour + "\"/>\n";
    // The label above and to the right of the mark, where the curve never
    // is: right of the mark it lies at or below the target, left of it
    // above. The axis leaves room for it.
    marks += text(x + 7, y - 6, targetLabel(t),
                  "font-size=\"11\" fill=\"" + std::string(kTargetColour) +
                      "\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\"");
  }
  if (!marks.empty()) {
    out += "<g class=\"targets\">\n" + marks + "</g>\n";
    entries.push_back(
        {"<circle r=\"3.5\" fill=\"" + std::string(kTargetColour) + "\"/>", "delay for a target"});
  }
  out += legend(entries, p.right - 8, p.top + 16);
  return out;
}

// A name as XML text: valid UTF-8 with the markup characters escaped, any
// other byte (and any control character) shown as '?'; a long name keeps
// its end, which names the file.
std::string xmlName(std::string_view name) {
  constexpr std::size_t kLongest = 60;
  std::string valid;
  std::size_t characters = 0;
  for (std::size_t k = 0; k < name.size();) {
    const auto c = static_cast<unsigned char>(name[k]);
    const std::size_t length = utf8Length(name, k);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      valid += '?';
      ++k;
    } else {
      valid.append(name.substr(k, length));
      k += length;
    }
    ++characters;
  }
  if (characters > kLongest) {
    // Drop whole characters from the front.
    std::size_t at = 0;
    for (std::size_t dropped = 0; dropped < characters - kLongest + 1; ++dropped) {
      ++at;
      while (at < valid.size() && (static_cast<unsigned char>(valid[at]) & 0xC0) == 0x80) {
        ++at;
      }
    }
    valid = "\xE2\x80\xA6" + valid.substr(at);  // an ellipsis
  }
  std::string out;
  for (char c : valid) {
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  }
  return out;
}

// What the plot shows, in one line above it: the trace's name in bold.
std::string titleLine(const ReceiverReport& report, std::string_view traceName) {
  std::string line = "<tspan font-weight=\"bold\">" + xmlName(traceName) +
                     "</tspan>: " + std::to_string(report.framesPerPacket) +
                     (report.framesPerPacket == 1 ? " frame" : " frames") + " per packet, " +
                     std::to_string(report.framesSent) + " frames sent, ";
  line += report.framesSent == 0 ? "nothing lost"
                                 : formatFixed(100 * report.frameLossRate, 2) + " % lost";
  return text(20, 20, line, "class=\"title\" font-size=\"14\" fill=\"#333333\"");
}

std::string summaryBox(const ReceiverReport& report) {
  const double left = 636;
  const double right = kRight;
  const double top = kLowerTop;
  std::vector<std::pair<std::string, std::string>> rows;
  const std::string none = "none";
  rows.push_back({"frames sent", std::to_string(report.framesSent)});
  rows.push_back({"frames per packet", std::to_string(report.framesPerPacket)});
  rows.push_back(
      {"loss", report.framesSent == 0 ? none : formatFixed(100 * report.frameLossRate, 2) + " %"});
  rows.push_back({"loss bursts", report.framesSent == 0
                                     ? none
                                     : std::to_string(report.burstCount) + ", longest " +
                                           std::to_string(report.longestBurst)});
  rows.push_back({"mean delay", report.delay ? formatFixed(report.delay->mean, 2) + " ms" : none});
  rows.push_back({"p99 delay", report.delay ? std::to_string(report.delay->p99) + " ms" : none});
  rows.push_back({"jitter", report.jitter ? formatFixed(report.jitter->last, 2) + " ms" : none});
  rows.push_back(
      {"reordered", report.packetsArrived == 0
                        ? none
                        : formatFixed(100.0 * static_cast<double>(report.packetsReordered) /
                                          static_cast<double>(report.packetsArrived),
                                      2) +
                              " % of arrived packets"});
  // The rows of the targets that fit above the bottom of the image; the
  // last of them says how many more the report lists.
  constexpr double kRow = 16;
  const auto fitting = static_cast<std::size_t>((kPlotHeight - kInset - top - 40) / kRow -
                                                static_cast<double>(rows.size() + 1));
  const std::size_t shown = report.targets.size() <= fitting ? report.targets.size() : fitting - 1;
  const std::size_t lines =
      report.targets.empty() ? 0 : 1 + shown + (shown < report.targets.size() ? 1 : 0);
  std::string out = "<g class=\"summary\">\n";
  double y = top + 24;
  const double height = 40 + kRow * static_cast<double>(rows.size() + lines);
  out += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(right - left) +
         "\" height=\"" + num(height) + "\" fill=\"#f6f7f9\" stroke=\"#9aa0a6\" rx=\"4\"/>\n";
  out += text(left + 14, y, "Summary", "font-size=\"14\" font-weight=\"bold\"");
  y += 24;
  auto row = [&](const std::string& name, const std::string& value, double indent = 0) {
    out += text(left + 14 + indent, y, name, "font-size=\"12\"");
    out += text(right - 14, y, value, "font-size=\"12\" text-anchor=\"end\"");
    y += kRow;
  };
  for (const auto& [name, value] : rows) {
    row(name, value);
  }
  if (!report.targets.empty()) {
    out += text(left + 14, y, "playout delay for", "font-size=\"12\"");
    y += kRow;
    for (std::size_t k = 0; k < shown; ++k) {
      const TargetDelay& t = report.targets[k];
      row("at most " + formatPercent(t.target) + " % late",
          t.playoutDelay ? std::to_string(*t.playoutDelay) + " ms" : none, 12);
    }
    if (shown < report.targets.size()) {
      row("and " + std::to_string(report.targets.size() - shown) + " more targets in the report",
          "", 12);
    }
  }
  return out + "</g>\n";
}

}  // namespace

std::string renderDelayPlot(const DelayPlotData& data, const DelayHistogram& frameDelays,
                            const ReceiverReport& report, std::string_view traceName) {
  const std::string w = std::to_string(kPlotWidth);
  const std::string h = std::to_string(kPlotHeight);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\">\n";
  out += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"white\"/>\n";
  out += titleLine(report, traceName);
  out += delayPanel(data.state(), report);
  out += latePanel(frameDelays, report);
  out += summaryBox(report);
  out += "</svg>\n";
  return out;
}

}  // namespace rtpsim::report

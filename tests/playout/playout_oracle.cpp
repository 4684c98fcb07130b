/*
 * Works out by plain computation over a whole trace what playing it gives. readTrace joins the
 * trace's lines with the frames of a stream; play cuts them into segments, goes through the
 * arrivals in time order to fix the delays, and only then walks the segments in sending order to
 * write stream, log and figures. optimum takes no algorithm: from the same segments it finds the
 * least mean delay against the number of late frames, as a convex hull that meanAt reads between
 * vertices.
 */
#include "tests/playout/playout_oracle.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

namespace rtpsim::playout::oracle {

namespace {

// Reads the low byte first; the caller makes sure that at + 1 is inside. Without the casts a byte
// from 0x80 up could turn negative and set the high bits.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::string word(std::uint16_t w) {
  return {static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
}

// The smallest multiple of 20 that is at least x - 1e-9 and at least 0,
// found by stepping.
std::int64_t ceil20(long double x) {
  // The 1e-9 absorbs rounding noise: 60.0000000001 gives 60, not 80. The stepping starts low
  // enough that truncation cannot overshoot: 61 starts from 20 and ends at 80.
  const long double bound = x - 1e-9L;
  std::int64_t m = 0;
  if (bound > 0) {
    m = static_cast<std::int64_t>(bound / 20) * 20 - 40;
  }
  m = std::max<std::int64_t>(m, 0);
  while (static_cast<long double>(m) < bound) {
    m += 20;
  }
  return m;
}

// The nearest rank of Q (a decimal text) among n values: ceil(Q n / 100),
// at least 1, from Q's digits.
std::size_t nearestRank(const std::string& q, std::size_t n) {
  std::uint64_t digits = 0;
  std::uint64_t scale = 100;
  bool afterPoint = false;
  for (char c : q) {
    if (c == '.') {
      afterPoint = true;
      continue;
    }
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    scale *= afterPoint ? 10 : 1;
  }
  // Whole numbers keep the rank exact: 95.5 of 64 values is (955 * 64 + 999) / 1000 = 62. Q = 0
  // would give rank 0, which is lifted to 1.
  const std::uint64_t rank = (digits * n + scale - 1) / scale;
  return static_cast<std::size_t>(std::max<std::uint64_t>(rank, 1));
}

// Where a frame's segment and talkspurt start.
struct Layout {
  std::vector<std::size_t> segmentOf;             // by frame
  std::vector<std::vector<std::size_t>> members;  // frames by segment
  std::vector<bool> startsTalkspurt;              // by frame
};

Layout layout(const std::vector<Frame>& frames, std::uint64_t segmentFrames) {
  Layout l;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool talkspurt = i == 0 || frames[i].id != frames[i - 1].id + 1;
    l.startsTalkspurt.push_back(talkspurt);
    // The first frame always opens a segment, so back() has one to look at. With segmentFrames 2,
    // the ids 0, 1, 2 and 5 give segments of 2, 1 and 1 frames; with 0, only talkspurts cut.
    if (talkspurt || (segmentFrames != 0 && l.members.back().size() == segmentFrames)) {
      l.members.emplace_back();
    }
    l.members.back().push_back(i);
    l.segmentOf.push_back(l.members.size() - 1);
  }
  return l;
}

// The state of an adaptive algorithm after the arrivals so far.
struct Estimator {
  Algorithm algorithm;
  std::vector<double> delays;     // every arrival so far, in order
  std::size_t sinceDecision = 0;  // the index in delays after the last deciding arrival
  double d = 0;
  double v = 0;
  double n1 = 0;
  double n2 = 0;
  bool spike = false;
  double var = 0;

  bool is(const std::string& name) const { return algorithm.name == name; }

  void arrive(double n) {
    if (delays.empty()) {
      d = n;
      v = 0;
      n1 = n2 = n;
      spike = false;
    } else if (is("ewma") || is("min") || is("ewma-fast")) {
      const double alpha = 0.998002;
      // ewma-fast takes in a quarter of a rise at once but follows a fall as slowly as ewma. min
      // shares this branch for its v.
      const double weight = is("ewma-fast") && n > d ? 0.75 : alpha;
      d = weight * d + (1 - weight) * n;
      v = alpha * v + (1 - alpha) * std::fabs(d - n);
    } else if (is("spike")) {
      bool returned = false;
      if (!spike) {
        // With d, n1 and n2 at 100, v = 0 and a threshold of 60, an arrival of 200 starts a spike
        // and takes d to 200 at once. If 200 keeps coming, var goes 12.5, 6.25, 3.125, and with
        // spikeEnd 4.5 the last of these ends the spike.
        if (std::fabs(n - n1) > 2 * std::fabs(v) + algorithm.spikeThreshold) {
          spike = true;
          var = 0;
        }
      } else {
        var = var / 2 + std::fabs(2 * n - n1 - n2) / 8;
        if (var <= algorithm.spikeEnd) {
          spike = false;
          returned = true;
        }
      }
      // The arrival that ends a spike leaves d and v as they are; just n1 and n2 move on.
      if (!returned) {
        if (spike) {
          d = d + n - n1;
        } else {
          d = 0.875 * d + 0.125 * n;
        }
        v = 0.875 * v + 0.125 * std::fabs(n - d);
      }
    }
    n2 = n1;
    n1 = n;
    delays.push_back(n);
  }

  double estimate() const {
    if (is("min")) {
      // Needs an arrive since the last decision: sinceDecision is then the count before it, and
      // the new delay keeps the range from being empty.
      const double m = *std::min_element(
          delays.begin() + static_cast<std::ptrdiff_t>(sinceDecision), delays.end());
      return m + 4 * v;
    }
    if (algorithm.name.rfind("percentile:", 0) == 0) {
      // The name has to carry both Q and W, as percentile:95,50 does. The sort works on a copy,
      // since delays must stay in arrival order.
      const std::string args = algorithm.name.substr(11);
      const std::size_t comma = args.find(',');
      const std::size_t window = std::stoul(args.substr(comma + 1));
      const std::size_t n = std::min(window, delays.size());
      std::vector<double> last(delays.end() - static_cast<std::ptrdiff_t>(n), delays.end());
      std::sort(last.begin(), last.end());
      return last[nearestRank(args.substr(0, comma), n) - 1];
    }
    return d + 4 * v;
  }
};

std::string field(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : "";
}

}  // namespace

std::vector<Frame> readTrace(const std::string& trace, const std::string& stream) {
  std::vector<std::string> g192;
  // A frame's second word says how many words follow its head of two: 16 makes 4 + 2 * 16 = 36
  // bytes.
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::size_t size = 4 + 2 * std::size_t{le16(stream, at + 2)};
    g192.push_back(stream.substr(at, size));
    at += size;
  }
  std::vector<Frame> frames;
  std::istringstream in(trace);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::int64_t> f;
    std::istringstream fields(line);
    std::string text;
    while (std::getline(fields, text, ';')) {
      f.push_back(std::stoll(text));
    }
    Frame frame;
    frame.id = f[0];
    frame.lost = f[3] == -1;
    if (!frame.lost) {
      // The difference is taken modulo 2^32, so times on either side of a wrap still give a small
      // delay: 10 - 4294967290 becomes 16. The arrival is rebuilt from the id, on a scale that
      // does not wrap.
      frame.delay = static_cast<std::int32_t>(static_cast<std::uint32_t>(f[3] - f[2]));
      frame.arrival = 20 * frame.id + frame.delay;
    }
    // The stream is indexed by frame id, so it needs a frame even for ids the trace leaves out; at
    // throws when it is too short.
    frame.g192 = g192.at(static_cast<std::size_t>(frame.id));
    frames.push_back(frame);
  }
  return frames;
}

Playout play(const std::vector<Frame>& frames, const Algorithm& algorithm,
             std::uint64_t segmentFrames, bool erasureSame) {
  const Layout l = layout(frames, segmentFrames);
  const std::size_t segments = l.members.size();
  std::vector<std::size_t> arrived(segments, 0);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].lost) {
      ++arrived[l.segmentOf[i]];
      order.push_back(i);
    }
  }
  // Frames arriving together must keep their sending order, hence the stable sort.
  std::stable_sort(order.begin(), order.end(), [&frames](std::size_t a, std::size_t b) {
    return frames[a].arrival < frames[b].arrival;
  });

  // The decisions, arrival by arrival.
  const bool fixed = algorithm.name.rfind("fixed:", 0) == 0;
  std::vector<std::optional<std::int64_t>> delay(segments);
  std::vector<std::int64_t> decidedAt(segments, 0);
  Estimator estimator;
  estimator.algorithm = algorithm;
  for (std::size_t i : order) {
    const Frame& frame = frames[i];
    estimator.arrive(static_cast<double>(frame.delay));
    const double estimate = fixed ? 0 : estimator.estimate();
    const std::size_t k = l.segmentOf[i];
    bool decided = false;
    // An arrival decides its own segment and every earlier one still open whose frames are yet to
    // come. Segments without arrivals are passed over and keep no delay. The frame in hand raises
    // the delay of its own segment only.
    for (std::size_t s = 0; s <= k; ++s) {
      if (delay[s] || (s != k && arrived[s] == 0)) {
        continue;
      }
      if (fixed) {
        delay[s] = std::stoll(algorithm.name.substr(6));
      } else {
        long double x = estimate;
        if (s == k) {
          x = std::max(x, static_cast<long double>(frame.delay));
        }
        const std::size_t first = l.members[s].front();
        std::optional<std::int64_t> previous;
        for (std::size_t p = 0; p < s; ++p) {
          previous = delay[p] ? delay[p] : previous;
        }
        if (l.startsTalkspurt[first] && previous) {
          // A fall may use up the silence but not reach into the talkspurt before it: from frame 1
          // to frame 4 the gap is 80 - 20 - 20 = 40, so a delay of 100 can fall to 60 at the
          // lowest.
          const std::int64_t gap = 20 * frames[first].id - 20 * frames[first - 1].id - 20;
          x = std::max(x, static_cast<long double>(*previous - gap));
        }
        delay[s] = ceil20(x);
      }
      decidedAt[s] = frame.arrival;
      decided = true;
    }
    if (decided) {
      estimator.sinceDecision = estimator.delays.size();
    }
  }

  // The timeline.
  Playout out;
  Figures& f = out.figures;
  out.log = "segment,firstFrame,frames,decidedAt,playoutDelay,lost,late,dropped,inserted\n";
  std::optional<std::int64_t> current;
  std::optional<std::int64_t> end;
  std::uint16_t lastWords = 0;
  std::int64_t delaySum = 0;
  std::uint64_t decidedFrames = 0;
  // With erasureSame an erasure takes the word count of the last frame played, filled with zeros;
  // until one is played the count is 0.
  const auto erasure = [&](std::uint64_t count) {
    for (std::uint64_t c = 0; c < count; ++c) {
      const std::uint16_t words = erasureSame ? lastWords : 0;
      out.stream += word(0x6B20) + word(words) + std::string(2 * std::size_t{words}, '\0');
    }
  };
  for (std::size_t s = 0; s < segments; ++s) {
    std::uint64_t lost = 0, late = 0, dropped = 0, inserted = 0;
    // A wholly lost segment plays with the delay before it.
    current = delay[s] ? delay[s] : current;
    for (std::size_t i : l.members[s]) {
      const Frame& frame = frames[i];
      ++f.framesSent;
      lost += frame.lost ? 1 : 0;
      if (!current) {
        continue;  // before the first decided segment
      }
      const std::int64_t due = 20 * frame.id + *current;
      if (!end) {
        end = due;
      }
      // end is when the last period played runs out, so a frame due earlier has no place left. A
      // lost one is counted as lost, not as dropped.
      if (due < *end) {
        dropped += frame.lost ? 0 : 1;
        continue;
      }
      // A rise from 40 to 100 before frame 3 makes it due at 160 while end is 100: three periods,
      // silent before a talkspurt, inserted erasures inside one.
      const auto periods = static_cast<std::uint64_t>((due - *end) / 20);
      if (l.startsTalkspurt[i]) {
        for (std::uint64_t p = 0; p < periods; ++p) {
          out.stream += word(0x6B21) + word(0);
        }
      } else {
        inserted += periods;
        erasure(periods);
      }
      if (frame.lost) {
        erasure(1);
      } else if (frame.arrival > due) {
        ++late;
        erasure(1);
      } else {
        out.stream += frame.g192;
        lastWords = le16(frame.g192, 2);
      }
      end = due + 20;
    }
    // The mean weights each delay by its segment's frames, lost ones included. Wholly lost
    // segments stay out of it, though they may play with a borrowed delay.
    if (delay[s]) {
      ++f.segments;
      decidedFrames += l.members[s].size();
      delaySum += *delay[s] * static_cast<std::int64_t>(l.members[s].size());
      f.maxPlayoutDelay = std::max(*delay[s], f.maxPlayoutDelay.value_or(*delay[s]));
    }
    f.lost += lost;
    f.late += late;
    f.dropped += dropped;
    f.inserted += inserted;
    out.log += std::to_string(s) + "," + std::to_string(frames[l.members[s].front()].id) + "," +
               std::to_string(l.members[s].size()) + "," +
               field(delay[s] ? std::optional<std::int64_t>(decidedAt[s]) : std::nullopt) + "," +
               field(delay[s]) + "," + std::to_string(lost) + "," + std::to_string(late) + "," +
               std::to_string(dropped) + "," + std::to_string(inserted) + "\n";
  }
  if (decidedFrames > 0) {
    f.meanPlayoutDelay = static_cast<double>(delaySum) / static_cast<double>(decidedFrames);
  }
  return out;
}

namespace {

using Point = std::pair<std::int64_t, std::int64_t>;  // late, cost

// The vertices of the lower convex hull from no late frame (or the fewest)
// to the cheapest point.
std::vector<Point> lowerHull(std::vector<Point> points) {
  std::sort(points.begin(), points.end());
  std::vector<Point> hull;
  for (const Point& p : points) {
    if (!hull.empty() && hull.back().first == p.first) {
      continue;  // the cheapest of this many late frames is already in
    }
    while (hull.size() >= 2) {
      const Point& o = hull[hull.size() - 2];
      const Point& a = hull.back();
      const std::int64_t cross =
          (a.first - o.first) * (p.second - o.second) - (a.second - o.second) * (p.first - o.first);
      // The middle point stays only if it lies below the line between its neighbours. For (0,
      // 120), (1, 80) and (2, 0) cross is -40, so (1, 80) goes; points on the line go too.
      if (cross > 0) {
        break;
      }
      hull.pop_back();
    }
    hull.push_back(p);
  }
  const auto cheapest = std::min_element(
      hull.begin(), hull.end(), [](const Point& a, const Point& b) { return a.second < b.second; });
  hull.erase(cheapest + 1, hull.end());
  return hull;
}

}  // namespace

Optimum optimum(const std::vector<Frame>& frames, std::uint64_t segmentFrames) {
  const Layout l = layout(frames, segmentFrames);
  std::vector<Point> sum = {{0, 0}};
  std::int64_t decidedFrames = 0;
  for (const std::vector<std::size_t>& members : l.members) {
    std::vector<std::int64_t> delays;
    for (std::size_t i : members) {
      if (!frames[i].lost) {
        delays.push_back(frames[i].delay);
      }
    }
    if (delays.empty()) {
      continue;
    }
    decidedFrames += static_cast<std::int64_t>(members.size());
    std::vector<Point> own;
    // The late count changes only at a frame's delay, so 0 and the rounded delays are all that is
    // worth trying. Two frames with delays 30 and 50 give (2, 0), (1, 80) and (0, 120).
    std::vector<std::int64_t> candidates = {0};
    for (std::int64_t d : delays) {
      candidates.push_back(ceil20(static_cast<long double>(d)));
    }
    for (std::int64_t c : candidates) {
      const auto late =
          std::count_if(delays.begin(), delays.end(), [c](std::int64_t d) { return d > c; });
      own.push_back({late, static_cast<std::int64_t>(members.size()) * c});
    }
    std::vector<Point> next;
    for (const Point& a : sum) {
      for (const Point& b : own) {
        next.push_back({a.first + b.first, a.second + b.second});
      }
    }
    // Taking the hull after each segment keeps the sum small and loses nothing, since a vertex of
    // a sum is made of vertices of its parts.
    sum = lowerHull(next);
  }
  Optimum o;
  if (decidedFrames == 0) {
    return o;
  }
  for (const Point& p : sum) {
    o.vertices.push_back({static_cast<std::uint64_t>(p.first),
                          static_cast<double>(p.second) / static_cast<double>(decidedFrames)});
  }
  return o;
}

std::optional<double> Optimum::meanAt(double late) const {
  if (vertices.empty()) {
    return std::nullopt;
  }
  // Vertices (0, 60) and (2, 0) give a mean of 30 at late = 1. Past the last vertex its mean
  // holds, as more late frames save nothing.
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    const auto x = static_cast<double>(vertices[k].first);
    if (late <= x) {
      if (k == 0 || late == x) {
        return vertices[k].second;
      }
      const auto x0 = static_cast<double>(vertices[k - 1].first);
      const double share = (late - x0) / (x - x0);
      return vertices[k - 1].second + share * (vertices[k].second - vertices[k - 1].second);
    }
  }
  return vertices.back().second;
}

}  // namespace rtpsim::playout::oracle

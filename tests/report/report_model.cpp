/*
 * Works out the same receiver report in two independent ways. streamReport feeds frames one at a
 * time to a ReportBuilder and starts over with changed options when the builder shows that its
 * assumptions do not hold. model::report instead keeps everything in memory: group joins lines
 * into packets and drops copies, packets gives them unwrapped times and marks reordering,
 * arrivalOrder sorts them, and report counts over the results. Sending order is the order of the
 * trace lines throughout; only jitter and reordering use arrival order.
 */
#include "tests/report/report_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>

#include "common/types.h"
#include "report/packet_csv.h"

namespace rtpsim::report::reportTest {

// Puts a header line in front so that callers write data lines only. A parse error is recorded as
// a test failure, but the function still returns whatever frames it has.
std::vector<TraceFrame> parseFrames(const std::string& lines) {
  std::istringstream in("# frameId;rtpSeqNo;rtpTs;rcvTime;size\n" + lines);
  std::vector<TraceFrame> frames;
  std::string message;
  EXPECT_TRUE(parseTrace(in, "t.txt", frames, message)) << message;
  return frames;
}

// Repeats the pass until one runs to the end. Each cause can restart it only once, since
// framesPerPacket goes from 1 to 2 and holdAll from false to true and neither goes back, so there
// are at most three passes.
Streamed streamReport(const std::vector<TraceFrame>& frames, const ReportOptions& given) {
  ReportOptions options = given;
  const bool guessing = options.framesPerPacket == 0;
  options.framesPerPacket = guessing ? 1 : options.framesPerPacket;
  bool holdAll = false;
  FramesPerPacketBasis basis =
      guessing ? FramesPerPacketBasis::noSign : FramesPerPacketBasis::given;
  while (true) {
    // Made anew for each pass, so packets and rows handed on by an abandoned pass do not show up
    // in the result. It is declared before the builder because the callback holds a reference to
    // it.
    Streamed out;
    out.csv = std::string(kPacketCsvHeader);
    ReportBuilder builder(options, holdAll, [&out](std::span<const TracePacket> packets) {
      for (const TracePacket& p : packets) {
        out.packets.push_back(p);
        appendPacketCsvRow(out.csv, p);
      }
    });
    bool again = false;
    std::string message;
    for (const TraceFrame& f : frames) {
      EXPECT_TRUE(builder.add(f, message)) << message;
      if (guessing && options.framesPerPacket == 1 &&
          builder.twoFrameSign() != FramesPerPacketBasis::noSign) {
        // The sign has to be remembered here: the next builder is given 2 as a fixed number, so
        // the basis is written into the report after finish.
        basis = builder.twoFrameSign();
        options.framesPerPacket = 2;
        again = true;
        break;
      }
      if (!holdAll && builder.orderBroken()) {
        holdAll = true;
        again = true;
        break;
      }
    }
    if (again) {
      continue;
    }
    EXPECT_TRUE(builder.finish(out.report, message)) << message;
    out.report.framesPerPacketBasis = basis;
    out.frameDelays = builder.frameDelays();
    return out;
  }
}

ReceiverReport makeReceiverReport(const std::vector<TraceFrame>& frames,
                                  const ReportOptions& options) {
  return streamReport(frames, options).report;
}

namespace model {

namespace {

// The difference modulo 2^32 read as signed, so it holds across a wrap: 5 after 4294967295 gives
// 6, and the other way round -6. The true distance must be below 2^31.
std::int32_t wrapped(std::uint32_t later, std::uint32_t earlier) {
  return static_cast<std::int32_t>(later - earlier);
}

// Rounds down where plain division rounds towards zero, for a positive b: -1 / 1000 gives q = 0,
// and 0 > -1 makes it -1. An exact -1000 / 1000 stays -1.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

std::vector<std::int32_t> sortedFrameDelays(const std::vector<TraceFrame>& frames) {
  std::vector<std::int32_t> delays;
  for (const TraceFrame& f : frames) {
    if (!f.lost) {
      delays.push_back(frameDelay(f));
    }
  }
  std::sort(delays.begin(), delays.end());
  return delays;
}

// Counts delays strictly above the playout delay: for 10, 20, 20, 30 and a delay of 20 only the 30
// is late. The comparison is made in 64 bits because a playout delay may go up to 4294967295,
// beyond std::int32_t. The input must be sorted.
std::uint64_t lateCount(const std::vector<std::int32_t>& sorted, std::int64_t playoutDelay) {
  return static_cast<std::uint64_t>(
      sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), playoutDelay,
                                      [](std::int64_t v, std::int32_t d) { return v < d; }));
}

std::optional<std::int64_t> delayFor(const LateLossTarget& target,
                                     const std::vector<std::int32_t>& sorted, std::uint64_t sent) {
  if (sorted.empty()) {
    return std::nullopt;
  }
  // The smallest D (from 0) whose late frames are within the share.
  std::vector<std::int64_t> candidates = {0};
  for (std::int32_t d : sorted) {
    if (d > 0 && d != candidates.back()) {
      candidates.push_back(d);
    }
  }
  for (std::int64_t d : candidates) {
    using Wide = unsigned __int128;
    Wide scale = 100;
    for (std::uint32_t k = 0; k < target.decimals; ++k) {
      scale *= 10;
    }
    // Compares late / sent with digits / scale by cross-multiplying, so no rounding can tip a
    // share that is met exactly. With digits 1 and decimals 1 the scale is 1000, so 2000 sent
    // frames allow 2 late ones. At 15 decimals the scale is 10^17, and 200 late frames would
    // already overflow 64 bits. Lost frames count in sent but not as late.
    if (Wide{lateCount(sorted, d)} * scale <= Wide{target.digits} * sent) {
      return d;
    }
  }
  return sorted.back();
}

// The rank is p * n / 100 rounded up, counted from 1: for 10 values, p = 95 gives 1049 / 100 = 10,
// the last one, and p = 50 gives the fifth. The list must be sorted and not empty.
std::int64_t nearestRank(const std::vector<std::int32_t>& sorted, std::uint64_t p) {
  const std::uint64_t n = sorted.size();
  return sorted[std::max<std::uint64_t>(1, (p * n + 99) / 100) - 1];
}

// The packets as lines group into them (each its first line and count),
// the copies of earlier ones taken out and counted.
struct Grouped {
  std::vector<std::pair<std::size_t, std::size_t>> packets;
  std::uint64_t duplicates = 0;
};

Grouped group(const std::vector<TraceFrame>& frames) {
  Grouped g;
  std::vector<std::pair<std::size_t, std::size_t>> all;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // A line joins the packet before it when the sequence number matches and the timestamp differs
    // from that packet's first line. A repeated timestamp starts a new packet: sequence number 5
    // with timestamps 0, 160, 0, 160 makes two packets of two lines, and the second is then found
    // to be a copy.
    if (!all.empty() && frames[i].rtpSeqNo == frames[all.back().first].rtpSeqNo &&
        frames[i].rtpTs != frames[all.back().first].rtpTs) {
      ++all.back().second;
    } else {
      all.push_back({i, 1});
    }
  }
  std::map<std::uint16_t, std::size_t> lastWith;  // sequence number -> packet kept
  for (const auto& [first, count] : all) {
    // A copy repeats the last packet kept with its sequence number, when
    // that is one of the 32,768 packets before it.
    const auto last = lastWith.find(frames[first].rtpSeqNo);
    // The distance is counted in packets kept, so copies in between do not add to it. Whether a
    // packet was lost plays no part: the first one is kept even if it was lost and its copy
    // arrived.
    const bool copy = last != lastWith.end() && g.packets.size() - last->second <= 32768 &&
                      frames[g.packets[last->second].first].rtpTs == frames[first].rtpTs;
    if (!copy) {
      lastWith[frames[first].rtpSeqNo] = g.packets.size();
    }
    if (copy) {
      ++g.duplicates;
    } else {
      g.packets.push_back({first, count});
    }
  }
  return g;
}

}  // namespace

std::uint32_t framesPerPacket(const std::vector<TraceFrame>& frames) {
  return basis(frames) == FramesPerPacketBasis::noSign ? 1 : 2;
}

// Looks at kept packets only, so a copy gives no sign. Within a packet the first line is tested
// for an early arrival before the second line is reached, so an early first frame wins over the
// packet's size.
FramesPerPacketBasis basis(const std::vector<TraceFrame>& frames) {
  for (const auto& [first, count] : group(frames).packets) {
    for (std::size_t i = first; i < first + count; ++i) {
      if (i > first) {
        return FramesPerPacketBasis::twoFrames;
      }
      if (!frames[i].lost && frameDelay(frames[i]) < 0) {
        return FramesPerPacketBasis::earlyFrame;
      }
    }
  }
  return FramesPerPacketBasis::noSign;
}

std::vector<Packet> packets(const std::vector<TraceFrame>& frames, std::uint32_t fpp) {
  std::vector<Packet> out;
  std::uint32_t previousStart = 0;
  for (const auto& [i, count] : group(frames).packets) {
    const TraceFrame& f = frames[i];
    Packet m;
    m.firstFrame = i;
    m.frameCount = count;
    TracePacket& p = m.packet;
    p.seq = f.rtpSeqNo;
    p.lost = f.lost;
    p.rcvTime = f.rcvTime;
    // With two frames per packet, an odd frameId on the first line means the packet starts one
    // frame period before that line's timestamp.
    const std::uint32_t start = f.rtpTs - (fpp == 2 && f.frameId % 2 == 1 ? kFramePeriod : 0);
    // Adds up signed steps from packet to packet, so send times run on in 64 bits when the
    // timestamp wraps: a start of 10 after 4294967290 adds 16. Lost packets take part too, as the
    // next step is measured from them.
    p.sendTime = out.empty() ? std::int64_t{start}
                             : out.back().packet.sendTime + wrapped(start, previousStart);
    previousStart = start;
    if (!f.lost) {
      p.delay = wrapped(f.rcvTime, start);
      p.transit = wrapped(f.rcvTime, f.rtpTs);
    }
    out.push_back(m);
  }
  std::size_t latest = 0;
  for (std::size_t index : arrivalOrder(out)) {
    // Reordered means that a packet sent later has already arrived: for the arrival order 0, 2, 1
    // only packet 1 is marked.
    out[index].packet.reordered = latest > index;
    latest = std::max(latest, index);
  }
  return out;
}

std::vector<std::size_t> arrivalOrder(const std::vector<Packet>& packets) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (!packets[i].packet.lost) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&packets](std::size_t a, std::size_t b) {
    const TracePacket& x = packets[a].packet;
    const TracePacket& y = packets[b].packet;
    // Sorts by the unwrapped arrival time, as the raw rcvTime can wrap within a trace.
    return x.sendTime + x.delay < y.sendTime + y.delay;
  });
  return order;
}

ReceiverReport report(const std::vector<TraceFrame>& frames, const ReportOptions& given) {
  ReportOptions options = given;
  const FramesPerPacketBasis why =
      options.framesPerPacket == 0 ? basis(frames) : FramesPerPacketBasis::given;
  if (options.framesPerPacket == 0) {
    options.framesPerPacket = framesPerPacket(frames);
  }
  const std::vector<Packet> ps = packets(frames, options.framesPerPacket);
  ReceiverReport r;
  r.framesPerPacket = options.framesPerPacket;
  r.framesPerPacketBasis = why;
  // The lines of the kept packets only, so that the frame figures leave out copies just as the
  // packet figures do.
  std::vector<TraceFrame> kept;
  for (const Packet& m : ps) {
    kept.insert(kept.end(), frames.begin() + static_cast<std::ptrdiff_t>(m.firstFrame),
                frames.begin() + static_cast<std::ptrdiff_t>(m.firstFrame + m.frameCount));
  }
  r.packetsDuplicated = group(frames).duplicates;
  const std::vector<std::int32_t> delays = sortedFrameDelays(kept);
  r.framesSent = kept.size();
  r.framesArrived = delays.size();
  r.framesLost = r.framesSent - r.framesArrived;
  r.frameLossRate = r.framesSent == 0
                        ? 0.0
                        : static_cast<double>(r.framesLost) / static_cast<double>(r.framesSent);
  const std::vector<std::size_t> order = arrivalOrder(ps);
  r.packetsSent = ps.size();
  r.packetsArrived = order.size();
  r.packetsLost = r.packetsSent - r.packetsArrived;
  std::uint64_t run = 0;
  // Closes a run of lost packets, if one is open. For lost, lost, arrived, lost it records one
  // burst of 2 and one of 1; the call after the loop is needed for a run that reaches the end of
  // the trace.
  auto endRun = [&] {
    if (run > 0) {
      ++r.burstCount;
      ++r.burstHistogram[run];
      r.longestBurst = std::max(r.longestBurst, run);
      run = 0;
    }
  };
  std::vector<std::int32_t> packetDelays;
  for (const Packet& m : ps) {
    r.packetsReordered += m.packet.reordered ? 1 : 0;
    if (m.packet.lost) {
      ++run;
    } else {
      endRun();
      packetDelays.push_back(m.packet.delay);
    }
  }
  endRun();
  if (!packetDelays.empty()) {
    std::sort(packetDelays.begin(), packetDelays.end());
    DelayStats d;
    std::int64_t sum = 0;
    for (std::int32_t v : packetDelays) {
      sum += v;
    }
    d.min = packetDelays.front();
    d.max = packetDelays.back();
    d.mean = static_cast<double>(sum) / static_cast<double>(packetDelays.size());
    d.p50 = nearestRank(packetDelays, 50);
    d.p95 = nearestRank(packetDelays, 95);
    d.p99 = nearestRank(packetDelays, 99);
    r.delay = d;
    JitterStats j;
    double jitter = 0;
    double sumJ = 0;
    // The running estimate of RFC 3550, taken over neighbours in arrival order. Transits of 10 and
    // 26 differ by 16, which moves the jitter from 0 to 1. The mean divides by all arrived
    // packets, with the first counting as 0, so here it is 0.5.
    for (std::size_t k = 1; k < order.size(); ++k) {
      const std::int64_t dd =
          std::int64_t{ps[order[k]].packet.transit} - ps[order[k - 1]].packet.transit;
      jitter += (static_cast<double>(dd < 0 ? -dd : dd) - jitter) / 16.0;
      sumJ += jitter;
      j.max = std::max(j.max, jitter);
    }
    j.last = jitter;
    j.mean = sumJ / static_cast<double>(order.size());
    r.jitter = j;
  }
  for (std::uint32_t d : options.playoutDelays) {
    // A frame that comes too late is as good as lost: 1 lost and 2 late out of 10 sent give 0.3.
    r.lateLoss.push_back({d, r.framesSent == 0
                                 ? 0.0
                                 : static_cast<double>(r.framesLost + lateCount(delays, d)) /
                                       static_cast<double>(r.framesSent)});
  }
  for (const LateLossTarget& t : options.lateLossTargets) {
    r.targets.push_back({t, delayFor(t, delays, r.framesSent)});
  }
  r.intervalLength = options.intervalLength;
  // A given delay of 0 is used as it is; only a missing one is worked out from the frames. It
  // stays empty when no frame arrived, and then nothing counts as late.
  r.intervalPlayoutDelay = options.playoutDelay ? std::optional<std::int64_t>(*options.playoutDelay)
                                                : delayFor({1, 0}, delays, r.framesSent);
  if (!options.intervals) {
    return r;
  }
  struct Sums {
    IntervalStats stats;
    std::int64_t delaySum = 0;
    std::uint64_t arrived = 0;
  };
  // The map hands the intervals out by rising start time, and an interval in which no packet was
  // sent gets no entry.
  std::map<std::int64_t, Sums> byIndex;
  for (const Packet& m : ps) {
    const TracePacket& p = m.packet;
    // A send time can fall below 0 when a later line has an earlier timestamp; rounding down puts
    // -1 in the interval before 0 and not into interval 0.
    const std::int64_t index = floorDivide(p.sendTime, options.intervalLength);
    Sums& s = byIndex[index];
    s.stats.start = index * options.intervalLength;
    s.stats.sent += m.frameCount;
    if (p.lost) {
      s.stats.lost += m.frameCount;
      continue;
    }
    // Lateness is judged for each frame by its own delay, while the mean and maximum delay below
    // take one value per packet.
    for (std::size_t i = m.firstFrame; i < m.firstFrame + m.frameCount; ++i) {
      s.stats.late +=
          r.intervalPlayoutDelay && frameDelay(frames[i]) > *r.intervalPlayoutDelay ? 1 : 0;
    }
    s.delaySum += p.delay;
    ++s.arrived;
    s.stats.maxDelay = std::max(s.stats.maxDelay.value_or(p.delay), p.delay);
  }
  for (auto& [index, s] : byIndex) {
    // An interval with only lost packets is still listed, but no mean is worked out, which would
    // divide by 0.
    if (s.arrived > 0) {
      s.stats.meanDelay = static_cast<double>(s.delaySum) / static_cast<double>(s.arrived);
    }
    r.intervals.push_back(s.stats);
  }
  return r;
}

// Builds the rows independently of appendPacketCsvRow. A lost packet leaves arrival time and delay
// empty, as in 5,100,,,1,0; one that arrived in order after 30 gives 5,100,130,30,0,0.
std::string csv(const std::vector<Packet>& packets) {
  std::string out = "seq,sendTime,arrivalTime,delay,lost,reordered\n";
  for (const Packet& m : packets) {
    const TracePacket& p = m.packet;
    out += std::to_string(p.seq) + "," + std::to_string(p.sendTime) + ",";
    out += p.lost ? ",,1,0\n"
                  : std::to_string(p.sendTime + p.delay) + "," + std::to_string(p.delay) + ",0," +
                        (p.reordered ? "1\n" : "0\n");
  }
  return out;
}

}  // namespace model

}  // namespace rtpsim::report::reportTest

#include "report/receiver_report.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "report/spill_file.h"
#include "report/trace_packets_internal.h"

namespace rtpsim::report {

namespace {

// Rounds towards minus infinity, for times before 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

// The value at rank ceil(p/100 * N) of the N sorted values (N > 0).
std::int64_t nearestRank(const DelayHistogram& delays, std::uint64_t p) {
  const std::uint64_t n = delays.count();
  return delays.atRank(std::max<std::uint64_t>(1, (p * n + 99) / 100));
}

struct IntervalSums {
  std::int64_t index = 0;  // start / length
  IntervalStats stats;
  std::int64_t delaySum = 0;
  std::uint64_t arrived = 0;
};

// In the put-aside delays, this value followed by an interval's index (two
// 32-bit halves, the low one first) starts the delays of that interval; a
// delay of 0 or less is never put aside (no playout delay is below 0), so
// the mark is never a delay.
constexpr std::int32_t kIntervalMark = std::numeric_limits<std::int32_t>::min();

// A packet repeats one of this many packets before it to be a duplicate:
// half the sequence numbers, so that a number is never taken for one that
// came round again, and some eleven minutes of a stream of 20-ms packets.
constexpr std::uint64_t kDuplicateWindow = 32768;

// The last packet with a sequence number, for finding its duplicates.
struct Seen {
  std::uint32_t rtpTs = 0;
  std::uint64_t ordinal = 0;  // the packet's place in sending order
  bool any = false;
};

}  // namespace

struct ReportBuilder::State {
  State(const ReportOptions& o, bool holdAll, PacketListener l)
      : options(o), listener(std::move(l)), order(holdAll) {}

  ReportOptions options;
  PacketListener listener;
  detail::ArrivalCalendar order;

  // The first line of the last packet or duplicate, and the packets seen.
  bool haveLine = false;
  TraceFrame first;
  bool inDuplicate = false;
  std::uint64_t duplicates = 0;
  std::vector<Seen> seen = std::vector<Seen>(65536);

  // Of the packet of the last line.
  bool havePacket = false;
  std::int64_t previousSendTime = 0;
  std::uint32_t previousStart = 0;
  FramesPerPacketBasis sign = FramesPerPacketBasis::noSign;

  std::uint64_t framesSent = 0;
  std::uint64_t framesArrived = 0;
  std::uint64_t packetsSent = 0;
  std::uint64_t packetsArrived = 0;
  std::uint64_t packetsReordered = 0;

  std::uint64_t run = 0;
  std::uint64_t burstCount = 0;
  std::uint64_t longestBurst = 0;
  std::map<std::uint64_t, std::uint64_t> burstHistogram;

  DelayHistogram frameDelays;
  DelayHistogram packetDelays;

  std::uint64_t arrivals = 0;
  std::int32_t lastTransit = 0;
  double jitter = 0;
  double jitterSum = 0;
  double jitterMax = 0;

  // By index; the sending time seldom goes back, so that an interval is
  // nearly always added at the end.
  std::vector<IntervalSums> intervals;
  std::size_t interval = 0;  // the current packet's, when any
  // The sending times of intervals[interval], [intervalLow, intervalHigh).
  std::int64_t intervalLow = 0;
  std::int64_t intervalHigh = 0;
  std::optional<std::int64_t> knownLateAfter;  // the playout delay, when given
  SpillFile lateDelays;                        // otherwise the delays, for finish
  std::int64_t spilledIndex = 0;
  bool anySpilled = false;

  // The packets on their way to the listener, from index firstPending on,
  // those before settledUpTo with their reorder flags final: a ring of a
  // power of two, pending[index & (size - 1)], with a flag each that says
  // whether it is final.
  std::vector<TracePacket> pending = std::vector<TracePacket>(4096);
  std::vector<std::uint8_t> settled = std::vector<std::uint8_t>(4096);
  std::uint64_t firstPending = 0;
  std::uint64_t settledUpTo = 0;
  std::uint64_t endPending = 0;

  std::size_t ringIndex(std::uint64_t index) const {
    return static_cast<std::size_t>(index & (pending.size() - 1));
  }

  [[gnu::always_inline]] void addPending(const TracePacket& p) {
    if (endPending - firstPending == pending.size()) [[unlikely]] {
      growPending();
    }
    pending[ringIndex(endPending)] = p;
    settled[ringIndex(endPending)] = p.lost ? 1 : 0;
    ++endPending;
  }

  [[gnu::noinline]] void growPending() {
    std::vector<TracePacket> grown(2 * pending.size());
    std::vector<std::uint8_t> grownSettled(2 * pending.size());
    for (std::uint64_t k = firstPending; k < endPending; ++k) {
      grown[k & (grown.size() - 1)] = pending[ringIndex(k)];
      grownSettled[k & (grown.size() - 1)] = settled[ringIndex(k)];
    }
    pending = std::move(grown);
    settled = std::move(grownSettled);
  }

  // Hands the packets whose flags are final, in sending order, to the
  // listener: one or two runs of the ring.
  void callListener() {
    while (settledUpTo < endPending && settled[ringIndex(settledUpTo)] != 0) {
      ++settledUpTo;
    }
    while (firstPending < settledUpTo) {
      const std::size_t from = ringIndex(firstPending);
      const std::size_t count =
          std::min<std::uint64_t>(settledUpTo - firstPending, pending.size() - from);
      listener(std::span<const TracePacket>(pending).subspan(from, count));
      firstPending += count;
    }
  }

  [[gnu::noinline]] void endRun() {
    if (run > 0) {
      ++burstCount;
      ++burstHistogram[run];
      longestBurst = std::max(longestBurst, run);
      run = 0;
    }
  }

  // RFC 3550, 6.4.1: D is the change in transit time between packets that
  // arrive one after the other; J += (|D| - J) / 16.
  void arrive(const ArrivalOrder::Arrival& a) {
    if (arrivals > 0) {
      const std::int64_t d = std::int64_t{a.transit} - lastTransit;
      // Times 1/16, which is exactly the division by 16 and quicker.
      jitter += (static_cast<double>(d < 0 ? -d : d) - jitter) * 0.0625;
      jitterSum += jitter;
      jitterMax = std::max(jitterMax, jitter);
    }
    lastTransit = a.transit;
    ++arrivals;
    packetsReordered += a.reordered ? 1 : 0;
    if (listener) {
      pending[ringIndex(a.index)].reordered = a.reordered;
      settled[ringIndex(a.index)] = 1;
    }
  }

  // The position of the interval of `index` (added when new).
  std::size_t find(std::int64_t index, bool add) {
    if (!intervals.empty() && intervals.back().index < index) {
      if (!add) {
        return intervals.size();
      }
      intervals.push_back({});
      intervals.back().index = index;
      intervals.back().stats.start = index * options.intervalLength;
      return intervals.size() - 1;
    }
    const auto at =
        std::lower_bound(intervals.begin(), intervals.end(), index,
                         [](const IntervalSums& s, std::int64_t i) { return s.index < i; });
    if (at == intervals.end() || at->index != index) {
      if (!add) {
        return intervals.size();
      }
      IntervalSums fresh;
      fresh.index = index;
      fresh.stats.start = index * options.intervalLength;
      const auto added = intervals.insert(at, fresh);
      return static_cast<std::size_t>(added - intervals.begin());
    }
    return static_cast<std::size_t>(at - intervals.begin());
  }

  IntervalSums& intervalOf(std::int64_t sendTime) {
    if (sendTime < intervalLow || sendTime >= intervalHigh || intervals.empty()) {
      const std::int64_t index = floorDivide(sendTime, options.intervalLength);
      interval = find(index, true);
      intervalLow = index * options.intervalLength;
      intervalHigh = intervalLow + options.intervalLength;
    }
    return intervals[interval];
  }

  [[gnu::always_inline]] void startPacket(const TraceFrame& f) {
    const std::uint64_t packetIndex = packetsSent;
    TracePacket p;
    p.seq = f.rtpSeqNo;
    p.lost = f.lost;
    p.rcvTime = f.rcvTime;
    const std::uint32_t start = slotStart(f, options.framesPerPacket);
    p.sendTime = havePacket ? previousSendTime + wrappedDifference(start, previousStart)
                            : std::int64_t{start};
    previousStart = start;
    previousSendTime = p.sendTime;
    havePacket = true;
    if (!f.lost) {
      p.delay = wrappedDifference(f.rcvTime, start);
      p.transit = wrappedDifference(f.rcvTime, f.rtpTs);
    }
    ++packetsSent;
    if (p.lost) {
      ++run;
    } else {
      if (run > 0) [[unlikely]] {
        endRun();
      }
      ++packetsArrived;
      packetDelays.add(p.delay);
    }
    if (options.intervals) {
      addToInterval(p);
    }
    if (listener) {
      addPending(p);
    }
    auto handOn = [this](const ArrivalOrder::Arrival& a) { arrive(a); };
    order.add(packetIndex, p.sendTime, !p.lost, p.delay, p.transit, handOn);
  }

  void addToInterval(const TracePacket& p) {
    IntervalSums& s = intervalOf(p.sendTime);
    if (!p.lost) {
      s.delaySum += p.delay;
      ++s.arrived;
      s.stats.maxDelay = std::max(s.stats.maxDelay.value_or(p.delay), p.delay);
    }
  }

  [[gnu::always_inline]] bool addFrame(const TraceFrame& f, std::string& message) {
    ++framesSent;
    const std::int32_t delay = f.lost ? 0 : frameDelay(f);
    if (!f.lost) {
      ++framesArrived;
      frameDelays.add(delay);
      if (delay < 0 && sign == FramesPerPacketBasis::noSign) [[unlikely]] {
        sign = FramesPerPacketBasis::earlyFrame;
      }
    }
    return !options.intervals || addFrameToInterval(f.lost, delay, message);
  }

  bool addFrameToInterval(bool lost, std::int32_t delay, std::string& message) {
    IntervalSums& s = intervals[interval];
    ++s.stats.sent;
    if (lost) {
      ++s.stats.lost;
      return true;
    }
    if (knownLateAfter) {
      s.stats.late += delay > *knownLateAfter ? 1 : 0;
      return true;
    }
    if (delay <= 0) {
      return true;
    }
    if (!anySpilled || spilledIndex != s.index) {
      const auto bits = static_cast<std::uint64_t>(s.index);
      const std::uint32_t mark[3] = {static_cast<std::uint32_t>(kIntervalMark),
                                     static_cast<std::uint32_t>(bits),
                                     static_cast<std::uint32_t>(bits >> 32)};
      if (!lateDelays.append(mark, sizeof mark, message)) {
        return false;
      }
      spilledIndex = s.index;
      anySpilled = true;
    }
    return lateDelays.append(&delay, sizeof delay, message);
  }

  // Takes the next line of the trace.
  [[gnu::always_inline]] bool addLine(const TraceFrame& frame, std::string& message) {
    if (haveLine && continuesPacket(first, frame)) {
      if (inDuplicate) {
        return true;
      }
      if (sign == FramesPerPacketBasis::noSign) {
        sign = FramesPerPacketBasis::twoFrames;
      }
      return addFrame(frame, message);
    }
    first = frame;
    haveLine = true;
    Seen& last = seen[frame.rtpSeqNo];
    inDuplicate =
        last.any && last.rtpTs == frame.rtpTs && packetsSent - last.ordinal <= kDuplicateWindow;
    if (inDuplicate) [[unlikely]] {
      ++duplicates;
      return true;
    }
    last = {frame.rtpTs, packetsSent, true};
    startPacket(frame);
    return addFrame(frame, message);
  }

  // The late frames of each interval, from the delays put aside.
  bool countLate(std::int64_t lateAfter, std::string& message) {
    std::int32_t block[4096];
    std::uint64_t offset = 0;
    IntervalSums* s = nullptr;
    int indexNext = 0;  // halves of an index still to come
    std::uint64_t bits = 0;
    while (true) {
      std::size_t got = 0;
      if (!lateDelays.read(offset, block, sizeof block, got, message)) {
        return false;
      }
      if (got == 0) {
        return true;
      }
      offset += got;
      for (std::size_t k = 0; k < got / sizeof block[0]; ++k) {
        if (indexNext > 0) {
          bits |= std::uint64_t{static_cast<std::uint32_t>(block[k])} << (indexNext == 2 ? 0 : 32);
          if (--indexNext == 0) {
            s = &intervals[find(static_cast<std::int64_t>(bits), false)];
          }
        } else if (block[k] == kIntervalMark) {
          indexNext = 2;
          bits = 0;
        } else {
          s->stats.late += block[k] > lateAfter ? 1 : 0;
        }
      }
    }
  }
};

ReportBuilder::ReportBuilder(const ReportOptions& options, bool holdAll, PacketListener listener)
    : state_(std::make_unique<State>(options, holdAll, std::move(listener))) {
  if (options.playoutDelay) {
    state_->knownLateAfter = *options.playoutDelay;
  }
}

ReportBuilder::~ReportBuilder() = default;

bool ReportBuilder::add(const TraceFrame& frame, std::string& message) {
  return add(std::span(&frame, 1), message);
}

bool ReportBuilder::add(std::span<const TraceFrame> frames, std::string& message) {
  State& s = *state_;
  for (const TraceFrame& frame : frames) {
    if (!s.addLine(frame, message)) {
      return false;
    }
  }
  if (s.listener) {
    s.callListener();
  }
  return true;
}

FramesPerPacketBasis ReportBuilder::twoFrameSign() const {
  return state_->sign;
}

bool ReportBuilder::orderBroken() const {
  return state_->order.broken;
}

const DelayHistogram& ReportBuilder::frameDelays() const {
  return state_->frameDelays;
}

bool ReportBuilder::finish(ReceiverReport& report, std::string& message) {
  State& s = *state_;
  s.endRun();
  auto handOn = [&s](const ArrivalOrder::Arrival& a) { s.arrive(a); };
  s.order.finish(handOn);
  if (s.listener) {
    s.callListener();
  }

  report = ReceiverReport{};
  report.framesPerPacket = s.options.framesPerPacket;
  report.framesSent = s.framesSent;
  report.framesArrived = s.framesArrived;
  report.framesLost = s.framesSent - s.framesArrived;
  report.frameLossRate = report.framesSent == 0 ? 0.0
                                                : static_cast<double>(report.framesLost) /
                                                      static_cast<double>(report.framesSent);
  report.packetsSent = s.packetsSent;
  report.packetsArrived = s.packetsArrived;
  report.packetsLost = s.packetsSent - s.packetsArrived;
  report.packetsReordered = s.packetsReordered;
  report.packetsDuplicated = s.duplicates;
  report.burstCount = s.burstCount;
  report.longestBurst = s.longestBurst;
  report.burstHistogram = s.burstHistogram;

  const DelayHistogram& delays = s.packetDelays;
  if (delays.count() > 0) {
    DelayStats d;
    d.min = delays.min();
    d.max = delays.max();
    d.mean = static_cast<double>(delays.sum()) / static_cast<double>(delays.count());
    d.p50 = nearestRank(delays, 50);
    d.p95 = nearestRank(delays, 95);
    d.p99 = nearestRank(delays, 99);
    report.delay = d;
    JitterStats j;
    j.last = s.jitter;
    j.max = s.jitterMax;
    j.mean = s.jitterSum / static_cast<double>(s.arrivals);
    report.jitter = j;
  }

  for (std::uint32_t d : s.options.playoutDelays) {
    const std::uint64_t missed = report.framesLost + s.frameDelays.countAbove(d);
    report.lateLoss.push_back(
        {d, report.framesSent == 0
                ? std::nullopt
                : std::optional<double>(static_cast<double>(missed) /
                                        static_cast<double>(report.framesSent))});
  }
  for (const LateLossTarget& target : s.options.lateLossTargets) {
    report.targets.push_back({target, playoutDelayFor(target, s.frameDelays, report.framesSent)});
  }

  report.intervalLength = s.options.intervalLength;
  report.intervalPlayoutDelay = s.options.playoutDelay
                                    ? std::optional<std::int64_t>(*s.options.playoutDelay)
                                    : playoutDelayFor({1, 0}, s.frameDelays, report.framesSent);
  if (!s.options.intervals) {
    return true;
  }
  if (!s.knownLateAfter && report.intervalPlayoutDelay &&
      !s.countLate(*report.intervalPlayoutDelay, message)) {
    return false;
  }
  report.intervals.reserve(s.intervals.size());
  for (IntervalSums& sums : s.intervals) {
    if (sums.arrived > 0) {
      sums.stats.meanDelay = static_cast<double>(sums.delaySum) / static_cast<double>(sums.arrived);
    }
    report.intervals.push_back(sums.stats);
  }
  s.intervals = {};
  return true;
}

std::int32_t frameDelay(const TraceFrame& frame) {
  const std::uint32_t difference = frame.rcvTime - frame.rtpTs;
  return static_cast<std::int32_t>(difference);
}

}  // namespace rtpsim::report

// The receiver report of a trace: losses, loss bursts, network delay,
// jitter, reordering, the loss a playout buffer of a given depth would see
// and the depth a target for late frames needs, and the same over intervals
// of sending time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "report/delay_histogram.h"
#include "report/late_loss_target.h"
#include "report/trace_packets.h"
#include "report/trace_reader.h"

namespace rtpsim::report {

// What the report is asked for besides the trace.
struct ReportOptions {
  std::uint32_t framesPerPacket = 0;         // 1 or 2; 0: as the trace shows
  std::vector<std::uint32_t> playoutDelays;  // for the late-loss figures, in the order given
  std::vector<LateLossTarget> lateLossTargets = defaultLateLossTargets();
  std::uint32_t intervalLength = 1000;        // of the intervals, in time units, at least 1
  std::optional<std::uint32_t> playoutDelay;  // late in the intervals; empty: the 1 % target's
  bool intervals = true;                      // false: no intervals are made
};

// Network delays of the arrived packets; percentiles by nearest rank.
struct DelayStats {
  std::int64_t min = 0;
  double mean = 0;
  std::int64_t p50 = 0;
  std::int64_t p95 = 0;
  std::int64_t p99 = 0;
  std::int64_t max = 0;
};

// The RFC 3550 jitter estimate as it stands after each arrived packet
// (0 after the first): its last value, mean and maximum.
struct JitterStats {
  double last = 0;
  double mean = 0;
  double max = 0;
};

struct LateLoss {
  std::uint32_t playoutDelay = 0;
  // Lost frames and those later than playoutDelay, over sent frames; empty
  // when nothing was sent.
  std::optional<double> lossRate;
};

struct TargetDelay {
  LateLossTarget target;
  std::optional<std::int64_t> playoutDelay;  // empty when no frame arrived
};

// The packets whose slots started in [start, start + length) of sending
// time; only intervals in which something was sent are listed.
struct IntervalStats {
  std::int64_t start = 0;                // time units
  std::uint64_t sent = 0;                // frames
  std::uint64_t lost = 0;                // frames
  std::uint64_t late = 0;                // arrived frames later than the playout delay
  std::optional<double> meanDelay;       // of the arrived packets; empty when none arrived
  std::optional<std::int32_t> maxDelay;  // likewise
};

// Why the report takes the frames per packet it takes.
enum class FramesPerPacketBasis {
  given,       // --frames-per-packet
  twoFrames,   // 2: a packet of the trace holds two frames
  earlyFrame,  // 2: a frame arrived before its timestamp, which only the
               // second frame of a two-frame slot can
  noSign,      // 1: neither
};

struct ReceiverReport {
  std::uint32_t framesPerPacket = 1;
  FramesPerPacketBasis framesPerPacketBasis = FramesPerPacketBasis::noSign;

  std::uint64_t framesSent = 0;
  std::uint64_t framesArrived = 0;
  std::uint64_t framesLost = 0;
  double frameLossRate = 0;  // 0 when nothing was sent

  std::uint64_t packetsSent = 0;
  std::uint64_t packetsArrived = 0;
  std::uint64_t packetsLost = 0;
  std::uint64_t packetsReordered = 0;
  // Copies of a packet already counted: the same rtpSeqNo and (first)
  // rtpTs as one of the 32,768 packets before it. A copy counts nowhere
  // else; its first copy stands for the packet.
  std::uint64_t packetsDuplicated = 0;

  std::uint64_t burstCount = 0;
  std::uint64_t longestBurst = 0;
  std::map<std::uint64_t, std::uint64_t> burstHistogram;  // run length -> runs; only lengths seen

  std::optional<DelayStats> delay;    // empty when no packet arrived
  std::optional<JitterStats> jitter;  // likewise
  std::vector<LateLoss> lateLoss;     // one per playout delay, in the order given
  std::vector<TargetDelay> targets;   // one per late-loss target, in the order given

  std::uint32_t intervalLength = 1000;
  std::optional<std::int64_t> intervalPlayoutDelay;  // empty when no frame arrived
  std::vector<IntervalStats> intervals;              // in time order
};

// The delay of an arrived frame, rcvTime - rtpTs. Both count modulo 2^32,
// so the difference is taken modulo 2^32 as a signed 32-bit number: a
// timestamp that wrapped around still gives the true delay.
std::int32_t frameDelay(const TraceFrame& frame);

// Takes the packets in sending order once their reorder flags are final,
// some at a time.
using PacketListener = std::function<void(std::span<const TracePacket>)>;

// The receiver report made in one pass over the trace lines in sending
// order. It holds the packets in flight, counts of each delay value and
// the intervals; the delays of the frames that the intervals' late count
// needs, when no playout delay is given, are put aside (spill_file.h) until
// the end, when the 1 % target's delay is known.
class ReportBuilder {
 public:
  // `options.framesPerPacket` is 1 or 2. `holdAll`: see ArrivalOrder.
  ReportBuilder(const ReportOptions& options, bool holdAll, PacketListener listener = {});
  ~ReportBuilder();
  ReportBuilder(const ReportBuilder&) = delete;
  ReportBuilder& operator=(const ReportBuilder&) = delete;

  // Takes the next line of the trace. Returns false when the temporary
  // file fails, with the message in `message`.
  bool add(const TraceFrame& frame, std::string& message);
  // The same for each of `frames`, in order.
  bool add(std::span<const TraceFrame> frames, std::string& message);

  // The first sign of two frames per packet seen (twoFrames or
  // earlyFrame), or noSign.
  FramesPerPacketBasis twoFrameSign() const;

  // The arrival order handed on is not the true one (ArrivalOrder::broken).
  bool orderBroken() const;

  // Ends the trace and fills `report`; fails as add does.
  bool finish(ReceiverReport& report, std::string& message);

  // The delays of the arrived frames, complete once finish has run.
  const DelayHistogram& frameDelays() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rtpsim::report

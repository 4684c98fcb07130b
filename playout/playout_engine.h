// The playout rule run over a trace, for one algorithm or several side by
// side: frames go in in sending order, as the trace has them, and come out
// as the timeline plays them.
//
// Arrivals are processed in arrival order (ties in sending order). Each
// updates every algorithm's estimate; then, when its segment k has no
// playout delay yet, every earlier segment without one that is not wholly
// lost is decided first, from the same estimate without the frame-in-hand
// term, and then k (playout/playout_rule.h). A wholly lost segment takes no
// decision: its frames fall due with the playout delay of the nearest
// earlier decided segment, or, before the first one, are not played. Each
// algorithm's timeline (playout/timeline.h) then plays the frames in
// sending order as their segments are decided and they arrive.
//
// Memory grows with the frames in flight and the segments they span, not
// with the trace: a run of lost frames is held as one. A frame costs each
// algorithm a few operations, a fixed buffer that feeds no sink one look-up
// for all of them (playout/playout_engine_internal.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "playout/algorithms.h"
#include "playout/playout_trace.h"

namespace rtpsim::playout {

class OptimumHull;

// The figures of one algorithm over the whole trace.
struct PlayoutCounts {
  std::uint64_t framesSent = 0;
  std::uint64_t lost = 0;           // the trace's lost frames
  std::uint64_t late = 0;           // played frames that arrived after they fell due
  std::uint64_t dropped = 0;        // arrived frames not played: due before the one before ended
  std::uint64_t inserted = 0;       // concealment frames played inside talkspurts
  std::uint64_t segments = 0;       // decided segments
  std::uint64_t decidedFrames = 0;  // the sent frames of the decided segments
  // Sum of D_k over the sent frames of the decided segments; wide enough
  // for any trace.
  unsigned __int128 delayFrames = 0;
  std::optional<std::int64_t> maxPlayoutDelay;  // none while no segment is decided
};

// The mean of D_k over the sent frames of the decided segments; none when
// no segment is decided.
std::optional<double> meanPlayoutDelay(const PlayoutCounts& counts);

// A stretch of the timeline, as the decoder is fed it.
struct Period {
  enum class Kind {
    silence,      // before the first frame of a talkspurt
    concealment,  // inserted inside a talkspurt
    erasure,      // a lost or late frame
    frame,        // a frame played in time
  };
  Kind kind = Kind::silence;
  std::uint64_t count = 1;              // periods; 1 for a frame or an erasure
  std::span<const std::uint8_t> bytes;  // a frame's: what the sink's arrival() gave it
};

// One segment as the log shows it.
struct SegmentRow {
  std::uint64_t segment = 0;  // from 0, in sending order
  std::uint32_t firstFrame = 0;
  std::uint64_t frames = 0;
  std::optional<std::int64_t> decidedAt;     // the arrival time that fixed D; none: no decision
  std::optional<std::int64_t> playoutDelay;  // D_k
  std::uint64_t lost = 0;
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  std::uint64_t inserted = 0;  // concealment frames played before its frames
};

// Where the first algorithm's playout goes. Returning false stops the run
// with `message`.
class PlayoutSink {
 public:
  virtual ~PlayoutSink() = default;

  // Each arrived frame, in arrival order; `bytes` may take its G.192 frame,
  // which the period that plays it then carries.
  virtual bool arrival(const SentFrame& frame, std::vector<std::uint8_t>& bytes,
                       std::string& message) = 0;

  // The timeline, in playout order.
  virtual bool period(const Period& period, std::string& message) = 0;

  // Each segment, in sending order, once its frames are played.
  virtual bool segment(const SegmentRow& row, std::string& message) = 0;
};

class PlayoutEngine {
 public:
  // `algorithms` (at least one) run side by side; `segmentFrames` is N of
  // --segment, or 0 for whole talkspurts; `sink`, when set, receives the
  // first algorithm's playout; `hull`, when set, is given each segment
  // (OptimumHull::addSegment) as the next one starts and at finish().
  PlayoutEngine(const std::vector<AlgorithmChoice>& algorithms, std::uint64_t segmentFrames,
                PlayoutSink* sink = nullptr, OptimumHull* hull = nullptr);
  ~PlayoutEngine();
  PlayoutEngine(const PlayoutEngine&) = delete;
  PlayoutEngine& operator=(const PlayoutEngine&) = delete;

  // The next frame of the trace, in sending order. Returns false when the
  // sink fails.
  bool add(const SentFrame& frame, std::string& message);

  // As add for each of `frames`, in order. Without a sink the timelines
  // play the batch's frames once it is read, so that the frames held grow
  // by the batch.
  bool add(std::span<const SentFrame> frames, std::string& message);

  // After the last frame: processes the arrivals left and plays the rest.
  bool finish(std::string& message);

  // The figures of algorithm k, once finish() has returned true.
  const PlayoutCounts& counts(std::size_t algorithm) const;
  std::uint64_t talkspurts() const;

  // The frames (or runs of lost frames) read but not yet played.
  std::size_t held() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rtpsim::playout

#include "playout/playout_engine.h"

#include <algorithm>
#include <limits>

#include "common/types.h"
#include "playout/optimum_hull.h"
#include "playout/playout_engine_internal.h"
#include "playout/playout_rule.h"
#include "playout/segments.h"
#include "playout/timeline.h"

namespace rtpsim::playout {

namespace {

// A frame read but not yet played, or a run of lost frames of one segment.
struct Record {
  std::int32_t delay = 0;
  std::uint32_t count = 1;
  bool lost = false;
  bool processed = false;  // its arrival is processed (lost frames have none); with a sink
};

// What the sink is given of a record: the frame as read, and its bytes.
struct SinkFrame {
  SentFrame frame;
  std::vector<std::uint8_t> bytes;
};

// An arrival, as it waits in the arrival order (by the index of its
// record).
struct Arrival {
  std::uint64_t segment;  // the index of its segment
  std::int32_t delay;
};

struct Segment {
  SegmentHead head;
  std::int64_t sendTime = 0;  // of its first frame
  std::uint64_t frames = 0;
  std::uint64_t arrived = 0;
  std::uint64_t played = 0;  // frames the timeline has passed
  bool complete = false;     // a frame of a later segment has been read
  bool decided = false;
  std::int64_t decidedAt = 0;
  // As the first algorithm plays it, when it feeds the sink.
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  std::uint64_t inserted = 0;
};

// An algorithm whose segments are decided and whose timeline is played:
// every adaptive one, and the first when a sink takes its playout.
struct Player {
  std::size_t algorithm = 0;
  AlgorithmChoice choice;
  std::int64_t decided = 0;  // D of the segment decided last
  std::int64_t played = 0;   // D of the decided segment the timeline is in or passed last
  Timeline timeline;
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  std::uint64_t inserted = 0;
  unsigned __int128 delayFrames = 0;
  std::int64_t maxDelay = 0;  // of the decided segments, when there is one (each 0 or more)
};

std::vector<Player> playersOf(const std::vector<AlgorithmChoice>& algorithms, bool sink) {
  std::vector<Player> players;
  for (std::size_t a = 0; a < algorithms.size(); ++a) {
    if (algorithms[a].kind != AlgorithmKind::fixed || (a == 0 && sink)) {
      Player& player = players.emplace_back();
      player.algorithm = a;
      player.choice = algorithms[a];
    }
  }
  return players;
}

std::vector<AlgorithmChoice> choicesOf(const std::vector<Player>& players) {
  std::vector<AlgorithmChoice> choices;
  for (const Player& p : players) {
    choices.push_back(p.choice);
  }
  return choices;
}

// The fixed buffers that are not players.
std::vector<std::uint32_t> countedDelays(const std::vector<AlgorithmChoice>& algorithms,
                                         bool sink) {
  std::vector<std::uint32_t> delays;
  for (std::size_t a = sink ? 1 : 0; a < algorithms.size(); ++a) {
    if (algorithms[a].kind == AlgorithmKind::fixed) {
      delays.push_back(algorithms[a].fixedDelay);
    }
  }
  return delays;
}

}  // namespace

std::optional<double> meanPlayoutDelay(const PlayoutCounts& counts) {
  if (counts.decidedFrames == 0) {
    return std::nullopt;
  }
  return static_cast<double>(static_cast<long double>(counts.delayFrames) /
                             static_cast<long double>(counts.decidedFrames));
}

struct PlayoutEngine::State {
  State(const std::vector<AlgorithmChoice>& algorithms, std::uint64_t segmentFrames,
        PlayoutSink* playoutSink, OptimumHull* optimum)
      : choices(algorithms),
        counts(algorithms.size()),
        players(playersOf(algorithms, playoutSink != nullptr)),
        playerCount(players.size()),
        estimators(choicesOf(players)),
        estimates(players.size()),
        fixedDelays(countedDelays(algorithms, playoutSink != nullptr)),
        fixed(fixedDelays),
        segmenter(segmentFrames),
        sink(playoutSink),
        hull(optimum) {}

  bool add(const SentFrame& frame, std::string& message);
  bool add(std::span<const SentFrame> frames, std::string& message);
  // add without the timelines: holds the frame and processes the arrivals
  // before its sending time.
  bool take(const SentFrame& frame, std::string& message);
  bool finish(std::string& message);
  bool arrive(std::int64_t arrival, std::uint64_t record, const Arrival& a, std::string& message);
  bool advance(std::string& message);
  void play(const Segment& segment, std::size_t records, std::uint64_t frames, std::size_t first);
  bool playToSink(Segment& segment, std::size_t records, std::string& message);
  bool finishSegment(std::string& message);
  // The newest segment to the hull, when there is one.
  void feedHull() {
    if (hull != nullptr && !segments.empty()) {
      hull->addSegment(segments.back().frames, hullDelays);
      hullDelays.clear();
    }
  }

  std::vector<AlgorithmChoice> choices;
  std::vector<PlayoutCounts> counts;  // filled in by finish()
  std::vector<Player> players;
  // players.size(), which the loops would otherwise work out again after
  // every store (the aliasing rule).
  const std::size_t playerCount;
  Estimators estimators;          // the players'
  std::vector<double> estimates;  // the players', at the arrival in hand
  std::vector<std::uint32_t> fixedDelays;
  detail::FixedLate fixed;  // of the fixed buffers that are not players
  Segmenter segmenter;
  PlayoutSink* sink;
  OptimumHull* hull;
  std::vector<std::int32_t> hullDelays;  // the arrived delays of the newest segment, with a hull

  // The shared figures.
  std::uint64_t framesSent = 0;
  std::uint64_t lost = 0;
  std::uint64_t decidedSegments = 0;
  std::uint64_t decidedFrames = 0;

  // The records read and not yet played, in sending order, with a sink
  // each with its frame.
  detail::Ring<Record> records;
  detail::Ring<SinkFrame> sinkFrames;
  std::uint64_t frontRecord = 0;      // the index of records.front()
  detail::Ring<Segment> segments;     // from the one being played to the newest
  detail::Ring<std::int64_t> delays;  // the players' D, playerCount for each of segments
  std::uint64_t frontSegment = 0;     // the index of segments.front()
  std::uint64_t nextUndecided = 0;
  // The segment whose delays the players' `played` are, once the timeline
  // has started.
  std::uint64_t playing = std::numeric_limits<std::uint64_t>::max();
  bool anyDecided = false;
  bool timelineStarted = false;
  detail::ArrivalOrder<Arrival> arrivals;
  std::vector<Record> batch;  // scratch of play()
};

PlayoutEngine::PlayoutEngine(const std::vector<AlgorithmChoice>& algorithms,
                             std::uint64_t segmentFrames, PlayoutSink* sink, OptimumHull* hull)
    : state_(std::make_unique<State>(algorithms, segmentFrames, sink, hull)) {}

PlayoutEngine::~PlayoutEngine() = default;

bool PlayoutEngine::add(const SentFrame& frame, std::string& message) {
  return state_->add(frame, message);
}

bool PlayoutEngine::add(std::span<const SentFrame> frames, std::string& message) {
  return state_->add(frames, message);
}

bool PlayoutEngine::finish(std::string& message) {
  return state_->finish(message);
}

const PlayoutCounts& PlayoutEngine::counts(std::size_t algorithm) const {
  return state_->counts[algorithm];
}

std::uint64_t PlayoutEngine::talkspurts() const {
  return state_->segmenter.talkspurts();
}

std::size_t PlayoutEngine::held() const {
  return state_->records.size();
}

bool PlayoutEngine::State::add(const SentFrame& frame, std::string& message) {
  return take(frame, message) && advance(message);
}

bool PlayoutEngine::State::add(std::span<const SentFrame> frames, std::string& message) {
  if (sink != nullptr) {
    // The sink is fed as the frames come, one by one.
    for (const SentFrame& frame : frames) {
      if (!add(frame, message)) {
        return false;
      }
    }
    return true;
  }
  for (const SentFrame& frame : frames) {
    if (!take(frame, message)) {
      return false;
    }
  }
  return advance(message);
}

bool PlayoutEngine::State::take(const SentFrame& frame, std::string& message) {
  const bool starts = segmenter.add(frame);
  if (starts) {
    feedHull();
    if (!segments.empty()) {
      segments.back().complete = true;
    }
    segments.pushBack() = Segment{.head = segmenter.head(), .sendTime = frame.sendTime};
    // Written when the segment is decided, and read only then.
    delays.pushBack(playerCount);
  }
  Segment& segment = segments.back();
  ++segment.frames;
  segment.arrived += frame.lost ? 0 : 1;
  ++framesSent;
  lost += frame.lost ? 1 : 0;
  if (!frame.lost) {
    fixed.arrive(frame.delay);
    if (hull != nullptr) {
      hullDelays.push_back(frame.delay);
    }
  }
  // A lost frame right after lost frames of its segment joins their run.
  if (frame.lost && !starts && !records.empty() && records.back().lost &&
      records.back().count < std::numeric_limits<std::uint32_t>::max()) {
    ++records.back().count;
  } else {
    records.pushBack() = {
        .delay = frame.delay, .count = 1, .lost = frame.lost, .processed = frame.lost};
    const std::uint64_t record = frontRecord + records.size() - 1;
    if (sink != nullptr) {
      SinkFrame& held = sinkFrames.pushBack();
      held.frame = frame;
      held.bytes.clear();
    }
    if (!frame.lost) {
      arrivals.push(frame.arrival, record, frame.sendTime,
                    {.segment = segment.head.index, .delay = frame.delay});
    }
  }
  return arrivals.release(frame.sendTime,
                          [&](std::int64_t arrival, std::uint64_t record, const Arrival& a) {
                            return arrive(arrival, record, a, message);
                          });
}

bool PlayoutEngine::State::finish(std::string& message) {
  feedHull();
  if (!segments.empty()) {
    segments.back().complete = true;
  }
  if (!arrivals.release(std::numeric_limits<std::int64_t>::max(),
                        [&](std::int64_t arrival, std::uint64_t record, const Arrival& a) {
                          return arrive(arrival, record, a, message);
                        }) ||
      !advance(message)) {
    return false;
  }
  for (const Player& p : players) {
    PlayoutCounts& c = counts[p.algorithm];
    c.late = p.late;
    c.dropped = p.dropped;
    c.inserted = p.inserted;
    c.delayFrames = p.delayFrames;
    if (decidedSegments > 0) {
      c.maxPlayoutDelay = p.maxDelay;
    }
  }
  for (std::size_t a = sink != nullptr ? 1 : 0; a < choices.size(); ++a) {
    const std::uint32_t d = choices[a].fixedDelay;
    if (choices[a].kind == AlgorithmKind::fixed) {
      // Every segment that has an arrival is decided with D; no frame is
      // dropped or inserted, and the late ones are those counted.
      counts[a].late = fixed.late(d);
      counts[a].delayFrames = static_cast<unsigned __int128>(decidedFrames) * d;
      if (decidedSegments > 0) {
        counts[a].maxPlayoutDelay = d;
      }
    }
  }
  for (PlayoutCounts& c : counts) {
    c.framesSent = framesSent;
    c.lost = lost;
    c.segments = decidedSegments;
    c.decidedFrames = decidedFrames;
  }
  return true;
}

bool PlayoutEngine::State::arrive(std::int64_t arrival, std::uint64_t record, const Arrival& a,
                                  std::string& message) {
  estimators.arrive(a.delay);
  if (a.segment >= nextUndecided) {
    estimators.estimates(estimates);
    // Every segment before the frame's own is complete, since the frame
    // was read after them: whether it is wholly lost is known.
    for (std::uint64_t s = std::max(nextUndecided, frontSegment); s <= a.segment; ++s) {
      Segment& segment = segments[static_cast<std::size_t>(s - frontSegment)];
      const bool own = s == a.segment;
      if (!own && segment.arrived == 0) {
        continue;
      }
      const std::optional<std::int32_t> inHand =
          own ? std::optional<std::int32_t>(a.delay) : std::nullopt;
      const bool floored = segment.head.startsTalkspurt && anyDecided;
      const auto decided = delays.view();
      const std::size_t first = static_cast<std::size_t>(s - frontSegment) * playerCount;
      for (std::size_t p = 0; p < playerCount; ++p) {
        Player& player = players[p];
        std::optional<std::int64_t> floor;
        if (floored) {
          floor = player.decided - segment.head.gap;
        }
        player.decided = decidePlayoutDelay(player.choice, estimates[p], inHand, floor);
        decided[first + p] = player.decided;
      }
      segment.decided = true;
      segment.decidedAt = arrival;
      anyDecided = true;
    }
    estimators.decided();
    nextUndecided = a.segment + 1;
  }
  if (sink != nullptr) {
    // A frame waits for its arrival to be played, when there is a sink.
    const auto k = static_cast<std::size_t>(record - frontRecord);
    if (!sink->arrival(sinkFrames[k].frame, sinkFrames[k].bytes, message)) {
      return false;
    }
    records[k].processed = true;
  }
  return true;
}

bool PlayoutEngine::State::advance(std::string& message) {
  while (!segments.empty()) {
    Segment& segment = segments.front();
    if (segment.complete && segment.played == segment.frames) {
      if (!finishSegment(message)) {
        return false;
      }
      continue;
    }
    const bool whollyLost = !segment.decided && segment.complete && segment.arrived == 0;
    if (!segment.decided && !whollyLost) {
      return true;  // waiting for the decision
    }
    // The segment's records held, up to the first whose arrival a sink
    // still waits for; without a sink a frame's figures need only the
    // trace's line.
    std::size_t n = 0;
    std::uint64_t frames = 0;
    for (const std::uint64_t left = segment.frames - segment.played;
         frames < left && (sink == nullptr || records[n].processed); ++n) {
      frames += records[n].count;
    }
    if (n == 0) {
      return true;  // waiting for a frame
    }
    if (!whollyLost && segment.head.index != playing) {
      playing = segment.head.index;
      const auto decided = delays.view();
      for (std::size_t p = 0; p < playerCount; ++p) {
        players[p].played = decided[p];
      }
      if (!timelineStarted) {
        for (Player& player : players) {
          player.timeline.start(segment.sendTime + player.played);
        }
        timelineStarted = true;
      }
    }
    // Before the first decided segment, frames are not on the timeline.
    if (timelineStarted) {
      std::size_t first = 0;
      if (sink != nullptr) {
        if (!playToSink(segment, n, message)) {
          return false;
        }
        first = 1;
      }
      play(segment, n, frames, first);
    }
    segment.played += frames;
    records.popFront(n);
    if (sink != nullptr) {
      sinkFrames.popFront(n);
    }
    frontRecord += n;
  }
  return true;
}

void PlayoutEngine::State::play(const Segment& segment, std::size_t n, std::uint64_t frames,
                                std::size_t first) {
  // The aliasing rule: what the loops read and write is in locals, the
  // records in an array of their own.
  batch.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    batch[r] = records[r];
  }
  const Record* const begin = batch.data();
  const Record* const end = begin + n;
  const std::int64_t start =
      segment.sendTime + static_cast<std::int64_t>(segment.played) * kFramePeriod;
  const bool silenceBefore = segment.played == 0 && segment.head.startsTalkspurt;
  for (std::size_t p = first; p < playerCount; ++p) {
    Player& player = players[p];
    Timeline timeline = player.timeline;
    const detail::RunFigures f =
        detail::playRun(timeline, begin, end, frames, start, player.played, silenceBefore);
    player.timeline = timeline;
    player.late += f.late;
    player.dropped += f.dropped;
    player.inserted += f.inserted;
  }
}

bool PlayoutEngine::State::playToSink(Segment& segment, std::size_t n, std::string& message) {
  Player& c = players.front();
  std::int64_t sendTime =
      segment.sendTime + static_cast<std::int64_t>(segment.played) * kFramePeriod;
  for (std::size_t r = 0; r < n; ++r) {
    const Record record = records[r];
    for (std::uint32_t i = 0; i < record.count; ++i, sendTime += kFramePeriod) {
      const bool startsTalkspurt =
          segment.played == 0 && r == 0 && i == 0 && segment.head.startsTalkspurt;
      const TimelineStep step =
          c.timeline.play(sendTime + c.played, record.lost, sendTime + record.delay);
      if (!startsTalkspurt) {
        c.inserted += step.periodsBefore;
        segment.inserted += step.periodsBefore;
      }
      if (step.frame == TimelineStep::Frame::notPlayed && !record.lost) {
        ++c.dropped;
        ++segment.dropped;
      } else if (step.frame == TimelineStep::Frame::late) {
        ++c.late;
        ++segment.late;
      }
      if (step.periodsBefore > 0 &&
          !sink->period({startsTalkspurt ? Period::Kind::silence : Period::Kind::concealment,
                         step.periodsBefore,
                         {}},
                        message)) {
        return false;
      }
      if (step.frame == TimelineStep::Frame::played &&
          !sink->period({Period::Kind::frame, 1, sinkFrames[r].bytes}, message)) {
        return false;
      }
      if ((step.frame == TimelineStep::Frame::late || step.frame == TimelineStep::Frame::lost) &&
          !sink->period({Period::Kind::erasure, 1, {}}, message)) {
        return false;
      }
    }
  }
  return true;
}

bool PlayoutEngine::State::finishSegment(std::string& message) {
  const Segment& segment = segments.front();
  if (segment.decided) {
    ++decidedSegments;
    decidedFrames += segment.frames;
    // The delays are 0 or more, and maxDelay starts at 0.
    const unsigned __int128 frames = segment.frames;
    const auto decided = delays.view();
    for (std::size_t p = 0; p < playerCount; ++p) {
      const std::int64_t d = decided[p];
      Player& player = players[p];
      player.delayFrames += frames * static_cast<std::uint64_t>(d);
      player.maxDelay = std::max(player.maxDelay, d);
    }
  }
  if (sink != nullptr) {
    SegmentRow row;
    row.segment = segment.head.index;
    row.firstFrame = segment.head.firstFrame;
    row.frames = segment.frames;
    if (segment.decided) {
      row.decidedAt = segment.decidedAt;
      row.playoutDelay = delays[0];
    }
    row.lost = segment.frames - segment.arrived;
    row.late = segment.late;
    row.dropped = segment.dropped;
    row.inserted = segment.inserted;
    if (!sink->segment(row, message)) {
      return false;
    }
  }
  segments.popFront();
  delays.popFront(playerCount);
  ++frontSegment;
  return true;
}

}  // namespace rtpsim::playout

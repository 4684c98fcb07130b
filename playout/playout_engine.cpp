#include "playout/playout_engine.h"

#include <algorithm>
#include <limits>

#include "common/types.h"
#include "playout/playout_engine_internal.h"
#include "playout/playout_rule.h"
#include "playout/segments.h"
#include "playout/timeline.h"

namespace rtpsim::playout {

namespace {

// A frame read but not yet played, or a run of lost frames of one segment.
struct Entry {
  SentFrame frame;  // the first of the run
  std::uint64_t segment = 0;
  std::uint32_t count = 1;
  bool processed = false;  // its arrival is processed (lost frames have none)
  std::vector<std::uint8_t> bytes;
};

struct Segment {
  SegmentHead head;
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
  AlgorithmSpec spec;
  std::int64_t decided = 0;  // D of the segment decided last
  std::int64_t played = 0;   // D of the decided segment the timeline is in or passed last
  Timeline timeline;
  std::uint64_t late = 0;
  std::uint64_t dropped = 0;
  std::uint64_t inserted = 0;
  unsigned __int128 delayFrames = 0;
  std::int64_t maxDelay = 0;  // of the decided segments, when there is one
};

std::vector<Player> playersOf(const std::vector<AlgorithmSpec>& algorithms, bool sink) {
  std::vector<Player> players;
  for (std::size_t a = 0; a < algorithms.size(); ++a) {
    if (algorithms[a].kind != AlgorithmKind::fixed || (a == 0 && sink)) {
      Player& player = players.emplace_back();
      player.algorithm = a;
      player.spec = algorithms[a];
    }
  }
  return players;
}

std::vector<AlgorithmSpec> specsOf(const std::vector<Player>& players) {
  std::vector<AlgorithmSpec> specs;
  for (const Player& p : players) {
    specs.push_back(p.spec);
  }
  return specs;
}

// The fixed buffers that are not players.
std::vector<std::uint32_t> countedDelays(const std::vector<AlgorithmSpec>& algorithms, bool sink) {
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
  State(const std::vector<AlgorithmSpec>& algorithms, std::uint64_t segmentFrames,
        PlayoutSink* playoutSink)
      : specs(algorithms),
        counts(algorithms.size()),
        players(playersOf(algorithms, playoutSink != nullptr)),
        estimators(specsOf(players)),
        estimates(players.size()),
        fixedDelays(countedDelays(algorithms, playoutSink != nullptr)),
        fixed(fixedDelays),
        segmenter(segmentFrames),
        sink(playoutSink) {}

  bool add(const SentFrame& frame, std::string& message);
  bool finish(std::string& message);
  bool arrive(Entry& entry, std::string& message);
  bool advance(std::string& message);
  bool play(Entry& entry, bool whollyLost, std::string& message);
  // The first player's part of play(), which feeds the sink.
  bool playToSink(Entry& entry, std::string& message);
  bool finishSegment(std::string& message);
  std::int64_t& delay(std::uint64_t segment, std::size_t player) {
    return delays[static_cast<std::size_t>(segment - frontSegment) * players.size() + player];
  }

  std::vector<AlgorithmSpec> specs;
  std::vector<PlayoutCounts> counts;  // filled in by finish()
  std::vector<Player> players;
  Estimators estimators;          // the players'
  std::vector<double> estimates;  // the players', at the arrival in hand
  std::vector<std::uint32_t> fixedDelays;
  detail::FixedLate fixed;  // of the fixed buffers that are not players
  Segmenter segmenter;
  PlayoutSink* sink;

  // The shared figures.
  std::uint64_t framesSent = 0;
  std::uint64_t lost = 0;
  std::uint64_t decidedSegments = 0;
  std::uint64_t decidedFrames = 0;

  detail::Ring<Entry> entries;        // in sending order, from the next to play
  std::uint64_t frontEntry = 0;       // the index of entries.front()
  detail::Ring<Segment> segments;     // from the one being played to the newest
  detail::Ring<std::int64_t> delays;  // the players' D, players.size() for each of segments
  std::uint64_t frontSegment = 0;     // the index of segments.front()
  std::uint64_t nextUndecided = 0;
  // The segment whose delays the players' `played` are, once the timeline
  // has started.
  std::uint64_t playing = std::numeric_limits<std::uint64_t>::max();
  bool anyDecided = false;
  bool timelineStarted = false;
  detail::ArrivalOrder arrivals;  // of entries, by their index
};

PlayoutEngine::PlayoutEngine(const std::vector<AlgorithmSpec>& algorithms,
                             std::uint64_t segmentFrames, PlayoutSink* sink)
    : state_(std::make_unique<State>(algorithms, segmentFrames, sink)) {}

PlayoutEngine::~PlayoutEngine() = default;

bool PlayoutEngine::add(const SentFrame& frame, std::string& message) {
  return state_->add(frame, message);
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
  return state_->entries.size();
}

bool PlayoutEngine::State::add(const SentFrame& frame, std::string& message) {
  if (segmenter.add(frame)) {
    if (!segments.empty()) {
      segments.back().complete = true;
    }
    segments.pushBack() = Segment{.head = segmenter.head()};
    for (std::size_t p = 0; p < players.size(); ++p) {
      delays.pushBack() = 0;
    }
  }
  Segment& segment = segments.back();
  ++segment.frames;
  segment.arrived += frame.lost ? 0 : 1;
  ++framesSent;
  lost += frame.lost ? 1 : 0;
  if (!frame.lost) {
    fixed.arrive(frame.delay);
  }
  const std::uint64_t index = segment.head.index;
  // A lost frame right after lost frames of its segment joins their run.
  Entry* last = entries.empty() ? nullptr : &entries.back();
  if (frame.lost && last != nullptr && last->frame.lost && last->segment == index &&
      last->frame.frameId + std::uint64_t{last->count} == frame.frameId &&
      last->count < std::numeric_limits<std::uint32_t>::max()) {
    ++last->count;
  } else {
    Entry& entry = entries.pushBack();
    entry.frame = frame;
    entry.segment = index;
    entry.count = 1;
    entry.processed = frame.lost;
    entry.bytes.clear();
    if (!frame.lost) {
      arrivals.push(frame.arrival, frontEntry + entries.size() - 1, frame.sendTime);
    }
  }
  return arrivals.release(frame.sendTime, [&](std::uint64_t ready) {
    return arrive(entries[static_cast<std::size_t>(ready - frontEntry)], message);
  }) && advance(message);
}

bool PlayoutEngine::State::finish(std::string& message) {
  if (!segments.empty()) {
    segments.back().complete = true;
  }
  if (!arrivals.release(std::numeric_limits<std::int64_t>::max(),
                        [&](std::uint64_t ready) {
                          return arrive(entries[static_cast<std::size_t>(ready - frontEntry)],
                                        message);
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
  for (std::size_t a = sink != nullptr ? 1 : 0; a < specs.size(); ++a) {
    const std::uint32_t d = specs[a].fixedDelay;
    if (specs[a].kind == AlgorithmKind::fixed) {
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

bool PlayoutEngine::State::arrive(Entry& entry, std::string& message) {
  const SentFrame& frame = entry.frame;
  estimators.arrive(frame.delay);
  if (entry.segment >= nextUndecided) {
    for (std::size_t p = 0; p < players.size(); ++p) {
      estimates[p] = estimators.estimate(p);
    }
    // Every segment before the frame's own is complete, since the frame
    // was read after them: whether it is wholly lost is known.
    for (std::uint64_t s = std::max(nextUndecided, frontSegment); s <= entry.segment; ++s) {
      Segment& segment = segments[static_cast<std::size_t>(s - frontSegment)];
      const bool own = s == entry.segment;
      if (!own && segment.arrived == 0) {
        continue;
      }
      const std::optional<std::int32_t> inHand =
          own ? std::optional<std::int32_t>(frame.delay) : std::nullopt;
      const bool floored = segment.head.startsTalkspurt && anyDecided;
      for (std::size_t p = 0; p < players.size(); ++p) {
        Player& player = players[p];
        std::optional<std::int64_t> floor;
        if (floored) {
          floor = player.decided - segment.head.gap;
        }
        player.decided = decidePlayoutDelay(player.spec, estimates[p], inHand, floor);
        delay(s, p) = player.decided;
      }
      segment.decided = true;
      segment.decidedAt = frame.arrival;
      anyDecided = true;
    }
    estimators.decided();
    nextUndecided = entry.segment + 1;
  }
  if (sink != nullptr && !sink->arrival(frame, entry.bytes, message)) {
    return false;
  }
  entry.processed = true;
  return true;
}

bool PlayoutEngine::State::advance(std::string& message) {
  while (true) {
    if (!segments.empty() && segments.front().complete &&
        segments.front().played == segments.front().frames) {
      if (!finishSegment(message)) {
        return false;
      }
      continue;
    }
    if (entries.empty()) {
      return true;
    }
    Entry& entry = entries.front();
    Segment& segment = segments.front();
    const bool whollyLost = !segment.decided && segment.complete && segment.arrived == 0;
    if ((!segment.decided && !whollyLost) || !entry.processed) {
      return true;  // waiting for the decision or for the frame
    }
    if (!play(entry, whollyLost, message)) {
      return false;
    }
    segment.played += entry.count;
    entries.popFront();
    ++frontEntry;
  }
}

bool PlayoutEngine::State::play(Entry& entry, bool whollyLost, std::string& message) {
  if (!whollyLost && entry.segment != playing) {
    playing = entry.segment;
    for (std::size_t p = 0; p < players.size(); ++p) {
      players[p].played = delay(entry.segment, p);
    }
    if (!timelineStarted) {
      for (Player& player : players) {
        player.timeline.start(entry.frame.sendTime + player.played);
      }
      timelineStarted = true;
    }
  } else if (!timelineStarted) {
    return true;  // before the first decided segment: not on the timeline
  }
  std::size_t p = 0;
  if (sink != nullptr) {
    if (!playToSink(entry, message)) {
      return false;
    }
    p = 1;
  }
  // The aliasing rule: what the loop reads and writes is in locals.
  const std::int64_t sendTime = entry.frame.sendTime;
  const std::int64_t arrival = entry.frame.arrival;
  const bool lost = entry.frame.lost;
  const bool silenceBefore = entry.frame.startsTalkspurt;
  const std::uint32_t count = entry.count;
  Player* const end = players.data() + players.size();
  if (count == 1) {
    // A frame, as nearly every entry is.
    for (Player* player = players.data() + p; player != end; ++player) {
      const TimelineStep step = player->timeline.play(sendTime + player->played, lost, arrival);
      if (step.frame == TimelineStep::Frame::notPlayed) {
        player->dropped += lost ? 0 : 1;
        continue;
      }
      player->inserted += silenceBefore ? 0 : step.periodsBefore;
      player->late += step.frame == TimelineStep::Frame::late ? 1 : 0;
    }
    return true;
  }
  for (Player* player = players.data() + p; player != end; ++player) {
    Timeline timeline = player->timeline;
    std::uint64_t late = 0;
    std::uint64_t dropped = 0;
    std::uint64_t inserted = 0;
    std::int64_t due = sendTime + player->played;
    for (std::uint32_t i = 0; i < count; ++i, due += kFramePeriod) {
      const TimelineStep step = timeline.play(due, lost, arrival);
      if (step.frame == TimelineStep::Frame::notPlayed) {
        dropped += lost ? 0 : 1;
        continue;
      }
      inserted += i == 0 && silenceBefore ? 0 : step.periodsBefore;
      late += step.frame == TimelineStep::Frame::late ? 1 : 0;
    }
    player->timeline = timeline;
    player->late += late;
    player->dropped += dropped;
    player->inserted += inserted;
  }
  return true;
}

bool PlayoutEngine::State::playToSink(Entry& entry, std::string& message) {
  const SentFrame& frame = entry.frame;
  Segment& segment = segments.front();
  Player& c = players.front();
  for (std::uint32_t i = 0; i < entry.count; ++i) {
    const std::int64_t sendTime = frame.sendTime + std::int64_t{i} * kFramePeriod;
    const bool startsTalkspurt = i == 0 && frame.startsTalkspurt;
    const TimelineStep step = c.timeline.play(sendTime + c.played, frame.lost, frame.arrival);
    if (!startsTalkspurt) {
      c.inserted += step.periodsBefore;
      segment.inserted += step.periodsBefore;
    }
    if (step.frame == TimelineStep::Frame::notPlayed && !frame.lost) {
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
        !sink->period({Period::Kind::frame, 1, entry.bytes}, message)) {
      return false;
    }
    if ((step.frame == TimelineStep::Frame::late || step.frame == TimelineStep::Frame::lost) &&
        !sink->period({Period::Kind::erasure, 1, {}}, message)) {
      return false;
    }
  }
  return true;
}

bool PlayoutEngine::State::finishSegment(std::string& message) {
  const Segment& segment = segments.front();
  if (segment.decided) {
    ++decidedSegments;
    decidedFrames += segment.frames;
    const bool first = decidedSegments == 1;
    for (std::size_t p = 0; p < players.size(); ++p) {
      const std::int64_t d = delay(frontSegment, p);
      Player& player = players[p];
      player.delayFrames +=
          static_cast<unsigned __int128>(segment.frames) * static_cast<unsigned __int128>(d);
      player.maxDelay = first ? d : std::max(player.maxDelay, d);
    }
  }
  if (sink != nullptr) {
    SegmentRow row;
    row.segment = segment.head.index;
    row.firstFrame = segment.head.firstFrame;
    row.frames = segment.frames;
    if (segment.decided) {
      row.decidedAt = segment.decidedAt;
      row.playoutDelay = delay(frontSegment, 0);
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
  delays.popFront(players.size());
  ++frontSegment;
  return true;
}

}  // namespace rtpsim::playout

#include "playout/playout_engine.h"

#include <algorithm>
#include <limits>

#include "common/types.h"
#include "playout/playout_rule.h"

namespace rtpsim::playout {

std::optional<double> meanPlayoutDelay(const PlayoutCounts& counts) {
  if (counts.decidedFrames == 0) {
    return std::nullopt;
  }
  return static_cast<double>(static_cast<long double>(counts.delayFrames) /
                             static_cast<long double>(counts.decidedFrames));
}

PlayoutEngine::PlayoutEngine(const std::vector<AlgorithmSpec>& algorithms,
                             std::uint64_t segmentFrames, PlayoutSink* sink)
    : specs_(algorithms),
      timelines_(algorithms.size()),
      decidedDelay_(algorithms.size()),
      playedDelay_(algorithms.size()),
      counts_(algorithms.size()),
      segmenter_(segmentFrames),
      sink_(sink) {
  for (const AlgorithmSpec& spec : specs_) {
    estimators_.push_back(makeEstimator(spec));
  }
}

PlayoutEngine::~PlayoutEngine() = default;

PlayoutEngine::Outcome& PlayoutEngine::outcome(std::uint64_t segment, std::size_t algorithm) {
  return outcomes_[static_cast<std::size_t>(segment - frontSegment_) * specs_.size() + algorithm];
}

bool PlayoutEngine::add(const SentFrame& frame, std::string& message) {
  if (segmenter_.add(frame)) {
    if (!segments_.empty()) {
      segments_.back().complete = true;
    }
    segments_.push_back({.head = segmenter_.head()});
    outcomes_.resize(outcomes_.size() + specs_.size());
  }
  Segment& segment = segments_.back();
  ++segment.frames;
  segment.arrived += frame.lost ? 0 : 1;
  for (PlayoutCounts& c : counts_) {
    ++c.framesSent;
    c.lost += frame.lost ? 1 : 0;
  }
  const std::uint64_t index = segment.head.index;
  // A lost frame right after lost frames of its segment joins their run.
  Entry* last = entries_.empty() ? nullptr : &entries_.back();
  if (frame.lost && last != nullptr && last->frame.lost && last->segment == index &&
      last->frame.frameId + std::uint64_t{last->count} == frame.frameId &&
      last->count < std::numeric_limits<std::uint32_t>::max()) {
    ++last->count;
  } else {
    entries_.push_back(
        {.frame = frame, .segment = index, .count = 1, .processed = frame.lost, .bytes = {}});
    if (!frame.lost) {
      arrivals_.push(frame.arrival, frame.line, &entries_.back());
    }
  }
  Entry* ready = nullptr;
  while (arrivals_.popReady(frame.sendTime, ready)) {
    if (!arrive(*ready, message)) {
      return false;
    }
  }
  return advance(message);
}

bool PlayoutEngine::finish(std::string& message) {
  if (!segments_.empty()) {
    segments_.back().complete = true;
  }
  Entry* ready = nullptr;
  while (arrivals_.popAny(ready)) {
    if (!arrive(*ready, message)) {
      return false;
    }
  }
  return advance(message);
}

bool PlayoutEngine::arrive(Entry& entry, std::string& message) {
  const SentFrame& frame = entry.frame;
  for (const std::unique_ptr<DelayEstimator>& estimator : estimators_) {
    if (estimator) {
      estimator->arrive(frame.delay);
    }
  }
  if (entry.segment >= nextUndecided_) {
    // Every segment before the frame's own is complete, since the frame
    // was read after them: whether it is wholly lost is known.
    for (std::uint64_t s = std::max(nextUndecided_, frontSegment_); s <= entry.segment; ++s) {
      Segment& segment = segments_[static_cast<std::size_t>(s - frontSegment_)];
      const bool own = s == entry.segment;
      if (!own && segment.arrived == 0) {
        continue;
      }
      for (std::size_t a = 0; a < specs_.size(); ++a) {
        std::optional<std::int64_t> floor;
        if (segment.head.startsTalkspurt && anyDecided_) {
          floor = decidedDelay_[a] - segment.head.gap;
        }
        const double estimate = estimators_[a] ? estimators_[a]->estimate() : 0.0;
        const std::int64_t delay = decidePlayoutDelay(
            specs_[a], estimate, own ? std::optional<std::int32_t>(frame.delay) : std::nullopt,
            floor);
        outcome(s, a).delay = delay;
        decidedDelay_[a] = delay;
      }
      segment.decided = true;
      segment.decidedAt = frame.arrival;
      anyDecided_ = true;
    }
    for (const std::unique_ptr<DelayEstimator>& estimator : estimators_) {
      if (estimator) {
        estimator->decided();
      }
    }
    nextUndecided_ = entry.segment + 1;
  }
  if (sink_ != nullptr && !sink_->arrival(frame, entry.bytes, message)) {
    return false;
  }
  entry.processed = true;
  return true;
}

bool PlayoutEngine::advance(std::string& message) {
  while (true) {
    if (!segments_.empty() && segments_.front().complete &&
        segments_.front().played == segments_.front().frames) {
      if (!finishSegment(message)) {
        return false;
      }
      continue;
    }
    if (entries_.empty()) {
      return true;
    }
    Entry& entry = entries_.front();
    Segment& segment = segments_.front();
    const bool whollyLost = !segment.decided && segment.complete && segment.arrived == 0;
    if ((!segment.decided && !whollyLost) || !entry.processed) {
      return true;  // waiting for the decision or for the frame
    }
    if (!play(entry, whollyLost, message)) {
      return false;
    }
    segment.played += entry.count;
    entries_.pop_front();
  }
}

bool PlayoutEngine::play(Entry& entry, bool whollyLost, std::string& message) {
  if (!whollyLost) {
    for (std::size_t a = 0; a < specs_.size(); ++a) {
      playedDelay_[a] = outcome(entry.segment, a).delay;
    }
    timelineStarted_ = true;
  } else if (!timelineStarted_) {
    return true;  // before the first decided segment: not on the timeline
  }
  const SentFrame& frame = entry.frame;
  for (std::uint32_t i = 0; i < entry.count; ++i) {
    const std::int64_t sendTime = frame.sendTime + std::int64_t{i} * kFramePeriod;
    const bool startsTalkspurt = i == 0 && frame.startsTalkspurt;
    for (std::size_t a = 0; a < specs_.size(); ++a) {
      const TimelineStep step =
          timelines_[a].play(sendTime + playedDelay_[a], frame.lost, frame.arrival);
      PlayoutCounts& c = counts_[a];
      Outcome& o = outcome(entry.segment, a);
      if (!startsTalkspurt) {
        c.inserted += step.periodsBefore;
        o.inserted += step.periodsBefore;
      }
      if (step.frame == TimelineStep::Frame::notPlayed && !frame.lost) {
        ++c.dropped;
        ++o.dropped;
      } else if (step.frame == TimelineStep::Frame::late) {
        ++c.late;
        ++o.late;
      }
      if (a != 0 || sink_ == nullptr) {
        continue;
      }
      if (step.periodsBefore > 0 &&
          !sink_->period({startsTalkspurt ? Period::Kind::silence : Period::Kind::concealment,
                          step.periodsBefore,
                          {}},
                         message)) {
        return false;
      }
      if (step.frame == TimelineStep::Frame::played &&
          !sink_->period({Period::Kind::frame, 1, entry.bytes}, message)) {
        return false;
      }
      if ((step.frame == TimelineStep::Frame::late || step.frame == TimelineStep::Frame::lost) &&
          !sink_->period({Period::Kind::erasure, 1, {}}, message)) {
        return false;
      }
    }
  }
  return true;
}

bool PlayoutEngine::finishSegment(std::string& message) {
  const Segment& segment = segments_.front();
  for (std::size_t a = 0; a < specs_.size(); ++a) {
    if (!segment.decided) {
      continue;
    }
    const std::int64_t delay = outcome(frontSegment_, a).delay;
    PlayoutCounts& c = counts_[a];
    ++c.segments;
    c.decidedFrames += segment.frames;
    c.delayFrames +=
        static_cast<unsigned __int128>(segment.frames) * static_cast<unsigned __int128>(delay);
    c.maxPlayoutDelay = std::max(c.maxPlayoutDelay.value_or(delay), delay);
  }
  if (sink_ != nullptr) {
    const Outcome& o = outcome(frontSegment_, 0);
    SegmentRow row;
    row.segment = segment.head.index;
    row.firstFrame = segment.head.firstFrame;
    row.frames = segment.frames;
    if (segment.decided) {
      row.decidedAt = segment.decidedAt;
      row.playoutDelay = o.delay;
    }
    row.lost = segment.frames - segment.arrived;
    row.late = o.late;
    row.dropped = o.dropped;
    row.inserted = o.inserted;
    if (!sink_->segment(row, message)) {
      return false;
    }
  }
  segments_.pop_front();
  outcomes_.erase(outcomes_.begin(),
                  outcomes_.begin() + static_cast<std::ptrdiff_t>(specs_.size()));
  ++frontSegment_;
  return true;
}

}  // namespace rtpsim::playout

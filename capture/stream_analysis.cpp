#include "capture/stream_analysis.h"

#include <algorithm>

namespace rtpsim {

namespace {

// Sorts records that are nearly in order, as a stream's are in capture or
// sending order (jitter moves a packet a few places): by insertion while
// the records moved stay under eight a record, then, for records far out
// of order, by std::sort. In place either way. `first(record)` sees each
// record once, before any step that compares it.
template <typename Less, typename First = void (*)(RtpPacketRecord&)>
void sortNearlyInOrder(
    std::deque<RtpPacketRecord>& records, Less less, First first = [](RtpPacketRecord&) {}) {
  const auto begin = records.begin();
  const auto end = records.end();
  auto budget = static_cast<std::int64_t>(8 * records.size() + 64);
  if (begin != end) {
    first(*begin);
  }
  for (auto i = begin + (records.empty() ? 0 : 1); i < end; ++i) {
    first(*i);
    if (!less(*i, *(i - 1))) {
      continue;
    }
    const RtpPacketRecord record = *i;
    auto j = i;
    do {
      *j = *(j - 1);
      --j;
      --budget;
    } while (j != begin && less(record, *(j - 1)));
    *j = record;
    if (budget < 0) {
      for (auto rest = i + 1; rest < end; ++rest) {
        first(*rest);
      }
      std::sort(begin, end, less);
      return;
    }
  }
}

}  // namespace

StreamAnalysis analyseStream(RtpStream& stream) {
  std::deque<RtpPacketRecord>& records = *stream.packets;
  const auto byTime = [](const RtpPacketRecord& a, const RtpPacketRecord& b) {
    return a.captureTime < b.captureTime || (a.captureTime == b.captureTime && a.key < b.key);
  };
  // Capture order, records of one time in file order: their place breaks
  // the tie. Most captures are written in order, and need no sorting.
  if (!stream.packetsInTimeOrder) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].key = static_cast<std::int64_t>(i);
    }
    sortNearlyInOrder(records, byTime);
  }

  StreamAnalysis analysis;
  analysis.received = records.size();
  analysis.firstCaptureTime = records.front().captureTime;
  analysis.lastCaptureTime = records.back().captureTime;
  SequenceTracker tracker;
  std::int64_t latest = 0;
  const auto count = [&](RtpPacketRecord& r) {
    bool copy = false;
    const std::int64_t sequence = trackSequence(tracker, r.sequenceNumber, copy);
    // Sent in order of the extended sequence number, a later copy after
    // the first: one comparison of the key sorts them.
    r.key = 2 * sequence + (copy ? 1 : 0);
    if (copy) {
      r.flags |= RtpPacketRecord::kLaterCopy;
      ++analysis.duplicates;
      return;
    }
    if (analysis.sent != 0 && sequence < latest) {
      ++analysis.reordered;
    }
    latest = analysis.sent == 0 ? sequence : std::max(latest, sequence);
    ++analysis.sent;
  };
  // Sending order, the first copy of each sequence number ahead of the
  // rest: each record is counted in capture order and then sorted in among
  // those before it, in the one pass (sortNearlyInOrder's steps, which
  // touch no record after the one they sort in).
  const auto bySequence = [](const RtpPacketRecord& a, const RtpPacketRecord& b) {
    return a.key < b.key;
  };
  sortNearlyInOrder(records, bySequence, count);
  stream.packetsInTimeOrder = false;
  analysis.lost = static_cast<std::uint64_t>(tracker.highest - tracker.lowest) + 1 - analysis.sent;
  return analysis;
}

}  // namespace rtpsim

#include "capture/stream_analysis.h"

#include <algorithm>

namespace rtpsim {

namespace {

// Sorts records that are nearly in order, as a stream's are in capture or
// sending order (jitter moves a packet a few places): by insertion while
// the records moved stay under eight a record, then, for records far out
// of order, by std::sort. In place either way.
template <typename Less>
void sortNearlyInOrder(std::deque<RtpPacketRecord>& records, Less less) {
  const auto begin = records.begin();
  const auto end = records.end();
  auto budget = static_cast<std::int64_t>(8 * records.size() + 64);
  for (auto i = begin + (records.empty() ? 0 : 1); i < end; ++i) {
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
  // the tie.
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].key = static_cast<std::int64_t>(i);
  }
  sortNearlyInOrder(records, byTime);

  StreamAnalysis analysis;
  analysis.received = records.size();
  analysis.firstCaptureTime = records.front().captureTime;
  analysis.lastCaptureTime = records.back().captureTime;
  SequenceTracker tracker;
  std::int64_t latest = 0;
  for (RtpPacketRecord& r : records) {
    bool copy = false;
    const std::int64_t sequence = trackSequence(tracker, r.sequenceNumber, copy);
    // Sent in order of the extended sequence number, a later copy after
    // the first: one comparison of the key sorts them.
    r.key = 2 * sequence + (copy ? 1 : 0);
    if (copy) {
      r.flags |= RtpPacketRecord::kLaterCopy;
      ++analysis.duplicates;
      continue;
    }
    if (analysis.sent != 0 && sequence < latest) {
      ++analysis.reordered;
    }
    latest = analysis.sent == 0 ? sequence : std::max(latest, sequence);
    ++analysis.sent;
  }
  analysis.lost = static_cast<std::uint64_t>(tracker.highest - tracker.lowest) + 1 - analysis.sent;

  // Sending order, the first copy of each sequence number ahead of the rest.
  const auto bySequence = [](const RtpPacketRecord& a, const RtpPacketRecord& b) {
    return a.key < b.key;
  };
  sortNearlyInOrder(records, bySequence);
  return analysis;
}

}  // namespace rtpsim

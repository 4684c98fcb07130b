#include "live/marker_plan.h"

#include <algorithm>
#include <functional>

#include "export/talk_spurt.h"

namespace rtpsim {

namespace {

// The packets a stream read once keeps in sending order.
constexpr std::size_t kLiveKept = 65536;

// Whether `now`, sent right after `before`, starts a talk spurt.
bool startsTalkSpurtAfter(const PacketKey& now, const PacketKey& before, std::uint64_t duration) {
  return startsTalkSpurt(sendingGap(now.ts, now.seq, before.ts, before.seq), duration);
}

}  // namespace

void noteLivePacket(LiveMarkers& markers, const PacketKey& packet, std::size_t frames) {
  markers.mostFrames = std::max(markers.mostFrames, frames);
  markers.kept.insert(packet);
  if (markers.kept.size() > kLiveKept) {
    const auto earliest = markers.kept.begin();
    if (!markers.anyDropped || markers.latestDropped < *earliest) {
      markers.latestDropped = *earliest;
    }
    markers.anyDropped = true;
    markers.kept.erase(earliest);
  }
}

bool liveMarker(const LiveMarkers& markers, const PacketKey& packet) {
  const std::uint64_t duration = packetDuration(markers.mostFrames);
  const auto at = markers.kept.lower_bound(packet);
  const bool keptBefore = at != markers.kept.begin();
  if (!markers.anyDropped) {
    // With none before it, it is the earliest of all read.
    return !keptBefore || startsTalkSpurtAfter(packet, *std::prev(at), duration);
  }
  if (markers.latestDropped < packet) {
    const PacketKey& before = keptBefore && markers.latestDropped < *std::prev(at)
                                  ? *std::prev(at)
                                  : markers.latestDropped;
    return startsTalkSpurtAfter(packet, before, duration);
  }
  // A packet dropped from those kept may lie just before it; one that came
  // that late is taken for one within a talk spurt unless the one kept
  // before it says otherwise.
  return keptBefore && startsTalkSpurtAfter(packet, *std::prev(at), duration);
}

}  // namespace rtpsim

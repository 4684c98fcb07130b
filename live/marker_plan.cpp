#include "live/marker_plan.h"

#include <algorithm>
#include <functional>

#include "export/talk_spurt.h"

namespace rtpsim {

namespace {

// The packets a stream read once keeps in sending order.
constexpr std::size_t kLiveKept = 65536;

bool later(const PacketKey& a, const PacketKey& b) {
  return b < a;
}

// Whether `now`, sent right after `before`, starts a talk spurt.
bool startsTalkSpurtAfter(const PacketKey& now, const PacketKey& before, std::uint64_t duration) {
  return startsTalkSpurt(sendingGap(now.ts, now.seq, before.ts, before.seq), duration);
}

// The earliest packet of the window leaves it, its bit decided.
void leaveWindow(MarkerPass& pass) {
  std::pop_heap(pass.heap.begin(), pass.heap.end(), later);
  const PacketKey packet = pass.heap.back();
  pass.heap.pop_back();
  pass.markers[packet.index] =
      !pass.anyLeft || startsTalkSpurtAfter(packet, pass.last, pass.duration);
  pass.anyLeft = true;
  pass.last = packet;
}

}  // namespace

void startMarkerPass(MarkerPass& pass, std::uint64_t packets, std::size_t mostFrames,
                     std::size_t window) {
  pass = MarkerPass();
  pass.window = window;
  pass.duration = packetDuration(std::max<std::size_t>(mostFrames, 1));
  pass.heap.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(packets, window)));
  pass.markers.assign(static_cast<std::size_t>(packets), false);
}

void addToMarkerPass(MarkerPass& pass, const PacketKey& packet) {
  if (pass.anyLeft && packet < pass.last) {
    pass.inOrder = false;
  }
  pass.heap.push_back(packet);
  std::push_heap(pass.heap.begin(), pass.heap.end(), later);
  if (pass.heap.size() > pass.window) {
    leaveWindow(pass);
  }
}

void finishMarkerPass(MarkerPass& pass) {
  while (!pass.heap.empty()) {
    leaveWindow(pass);
  }
}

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

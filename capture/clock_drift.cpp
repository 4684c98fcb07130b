#include "capture/clock_drift.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace rtpsim {

namespace {

// Whether b lies on or under the segment from a to c, so that b is no
// vertex of the lower hull.
bool notBelow(const DelayPoint& a, const DelayPoint& b, const DelayPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0;
}

// The point is taken by reference, where it lies: a copy passed in
// registers is put together on the stack and read back whole before its
// halves are stored, which stalls every call.
void pushHullPoint(std::vector<DelayPoint>& hull, const DelayPoint& point) {
  if (!hull.empty() && hull.back().x == point.x) {
    if (hull.back().y <= point.y) {
      return;  // a point no higher at the same time is there
    }
    hull.pop_back();
  }
  while (hull.size() >= 2 && notBelow(hull[hull.size() - 2], hull.back(), point)) {
    hull.pop_back();
  }
  hull.push_back(point);
}

void takeHullPoint(LowerHull& hull, const DelayPoint& point) {
  hull.sumX += point.x;
  ++hull.count;
  if (!hull.hull.empty() && point.x < hull.hull.back().x) {
    hull.aside.push_back(point);
    return;
  }
  pushHullPoint(hull.hull, point);
}

}  // namespace

void addHullPoint(LowerHull& hull, DelayPoint point) {
  takeHullPoint(hull, point);
}

void addHullPoints(LowerHull& hull, std::span<const DelayPoint> points) {
  for (const DelayPoint& point : points) {
    takeHullPoint(hull, point);
  }
}

std::optional<double> lowerBoundSlope(LowerHull& hull) {
  if (!hull.aside.empty()) {
    // The hull of all points is the hull of the hull so far and the others.
    std::vector<DelayPoint> all = std::move(hull.aside);
    all.insert(all.end(), hull.hull.begin(), hull.hull.end());
    std::sort(all.begin(), all.end(), [](const DelayPoint& a, const DelayPoint& b) {
      return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    hull.hull.clear();
    hull.aside.clear();
    for (const DelayPoint& p : all) {
      pushHullPoint(hull.hull, p);
    }
  }
  if (hull.hull.size() < 2) {
    return std::nullopt;
  }
  const double mean = hull.sumX / static_cast<double>(hull.count);
  const std::vector<DelayPoint>& h = hull.hull;
  for (std::size_t j = 0; j + 1 < h.size(); ++j) {
    if (h[j + 1].x >= mean || j + 2 == h.size()) {
      return (h[j + 1].y - h[j].y) / (h[j + 1].x - h[j].x);
    }
  }
  return std::nullopt;
}

DriftEstimate estimateDrift(LowerHull& firstHalf, LowerHull& secondHalf) {
  DriftEstimate drift;
  LowerHull whole;
  for (LowerHull* half : {&firstHalf, &secondHalf}) {
    lowerBoundSlope(*half);  // takes in the points kept aside
    whole.aside.insert(whole.aside.end(), half->hull.begin(), half->hull.end());
    whole.sumX += half->sumX;
    whole.count += half->count;
  }
  // ms per s is 1000 ppm.
  drift.ppm = lowerBoundSlope(whole).value_or(0) * 1000;
  const std::optional<double> first = lowerBoundSlope(firstHalf);
  const std::optional<double> second = lowerBoundSlope(secondHalf);
  if (first && second) {
    drift.uncertaintyPpm =
        std::max(std::fabs(*first * 1000 - drift.ppm), std::fabs(*second * 1000 - drift.ppm));
  }
  return drift;
}

bool driftIsSignificant(const DriftEstimate& drift, double durationSeconds) {
  return drift.uncertaintyPpm && std::fabs(drift.ppm) > 2 * *drift.uncertaintyPpm &&
         std::fabs(drift.ppm) * durationSeconds * 1e-3 >= 1;
}

}  // namespace rtpsim

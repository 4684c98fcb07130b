// The drift between a sender's clock and the capture's clock, estimated
// from the one-way delays of a stream: the linear-programming lower bound
// of the delays, the line under every point (sending time, delay) that
// minimises the summed distance from the points down to it. That sum is
// n times the line's distance below the points' mean at their mean sending
// time, so the line is the edge of their lower convex hull over that time:
// it follows the floor of the delays, the packets that queued least. Its
// slope is the drift; the slopes of the two halves of the stream, each
// estimated the same way, tell how well the floor shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtpsim {

struct DelayPoint {
  double x = 0;  // sending time, in s from the stream's first packet
  double y = 0;  // capture time less sending time, in ms from the first packet's
};

// The lower convex hull of points given one by one, mostly in order of x
// (a point of an x below one given before is kept aside and taken in at
// the end), with the mean of their x.
struct LowerHull {
  std::vector<DelayPoint> hull;   // in order of x, convex from below
  std::vector<DelayPoint> aside;  // points that came out of order
  double sumX = 0;
  std::uint64_t count = 0;
};

void addHullPoint(LowerHull& hull, DelayPoint point);

// The same for each of `points` in turn.
void addHullPoints(LowerHull& hull, std::span<const DelayPoint> points);

// The slope, in ms per s, of the hull's edge over the points' mean x; none
// when the points have fewer than two sending times.
std::optional<double> lowerBoundSlope(LowerHull& hull);

struct DriftEstimate {
  double ppm = 0;  // how much faster the capture clock ran; 0 without a slope
  // The larger difference between the estimate of a half and that of the
  // whole (at least half the difference between the halves); unset where
  // either half has no slope.
  std::optional<double> uncertaintyPpm;
};

// The estimate from the stream's halves, and from the whole, whose hull is
// that of the halves' hulls together.
DriftEstimate estimateDrift(LowerHull& firstHalf, LowerHull& secondHalf);

// Whether a drift is worth removing: larger than twice its uncertainty, and
// moving the delays by 1 ms or more over `durationSeconds`.
bool driftIsSignificant(const DriftEstimate& drift, double durationSeconds);

}  // namespace rtpsim

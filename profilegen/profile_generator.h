// Generating a delay and error profile from network models: losses
// (independent or in bursts from a two-state model), a base delay with a
// correlated jitter term, decaying delay spikes, and optionally no
// reordering. One entry per packet slot: the delay in time units, or -1 for a
// lost packet.
#pragma once

#include <cstdint>
#include <functional>

#include "profilegen/profile_options.h"

namespace rtpsim {

// Calls `emit` with each of the options.count entries in order. Stops and
// returns false as soon as `emit` returns false; true otherwise. The options
// are valid as parseProfileOptions accepts them. The entries depend on the
// options and the seed alone.
bool generateProfile(const ProfileOptions& options, const std::function<bool(std::int32_t)>& emit);

}  // namespace rtpsim

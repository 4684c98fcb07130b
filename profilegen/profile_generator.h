// Generating a delay and error profile from network models: losses
// (independent, or from the Gilbert-Elliott model), a base delay with a
// correlated jitter term, decaying delay spikes, and optionally no
// reordering. One entry per packet slot: the delay in time units, or -1 for a
// lost packet.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "profilegen/gilbert_elliott.h"
#include "profilegen/profile_options.h"

namespace rtpsim {

// What the generator saw besides the entries themselves.
struct GeneratorCounts {
  std::uint64_t clipped = 0;  // delays that rounded below 0 and were raised to 0
};

// Calls `emit` with each of the options.count entries in order. Stops and
// returns false as soon as `emit` returns false; true otherwise. The options
// are valid as parseProfileOptions accepts them. The entries depend on the
// options and the seed alone. Losses come from options.gilbertElliott when
// set, else from the two-state model of options.lossRate and
// options.burstLength, else independently at options.lossRate. `counts`,
// when given, is added to.
bool generateProfile(const ProfileOptions& options, const std::function<bool(std::int32_t)>& emit,
                     GeneratorCounts* counts = nullptr);

// The number of entries that cover `seconds` of sending time, one per packet
// spacing of 20 x framesPerPacket milliseconds, rounded down; a quotient
// within a billionth of a whole number counts as that number, so that a
// decimal duration does not lose an entry to rounding. Empty when that is
// below 1 or above 2147483647.
std::optional<std::uint32_t> entriesForDuration(double seconds, std::uint32_t framesPerPacket);

}  // namespace rtpsim

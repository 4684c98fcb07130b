// How a relay applies a delay and error profile to the datagrams it
// receives, counted k = 0, 1, ... in order of receipt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace rtpsim {

// The entry of the k-th datagram: entry (k + offset) mod L, the sum taken as
// an unsigned 32-bit number, as rtpsim takes it for its packet slots, so
// that a relay and a simulation with one profile and offset agree. Negative
// means drop; otherwise the delay in milliseconds. `profile` is not empty.
std::int32_t relayEntry(const DelayProfile& profile, std::uint64_t k, std::int32_t offset);

// The queue limit when none is given: room for every datagram that arrives
// within the profile's largest delay (plus one millisecond) at 10,000
// datagrams per second.
std::size_t defaultQueueLimit(const DelayProfile& profile);

}  // namespace rtpsim

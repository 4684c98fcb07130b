// How a relay applies a delay and error profile to the datagrams it
// receives, counted k = 0, 1, ... in order of receipt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace rtpsim {

// The entry of the k-th datagram: entry (k + offset) mod L, the sum taken as
// an unsigned 32-bit number, as rtpsim takes it for its packet slots, so
// that a relay and a simulation with one profile and offset agree. Negative
// means drop; otherwise the delay in milliseconds. `profile` is not empty.
std::int32_t relayEntry(const DelayProfile& profile, std::uint64_t k, std::int32_t offset);

// The rate of datagrams the default queue limit is made for, per ms.
inline constexpr std::size_t kDesignDatagramsPerMillisecond = 50;

// The smallest datagram, in bytes, for which the queue's bytes
// (`queueBytes`) bind before its default limit on datagrams does.
inline constexpr std::size_t kSmallestDatagramOfTheLimit = 256;

// The queue limit when none is given: room for every datagram that arrives
// within the profile's largest delay (plus one millisecond) at 50,000
// datagrams per second, but at most one per kSmallestDatagramOfTheLimit
// bytes of `queueBytes`, so that the bookkeeping of the queue stays a part
// of its bytes.
std::size_t defaultQueueLimit(const DelayProfile& profile, std::uint64_t queueBytes);

// Reads the profile at `path` ("-": standard input) as rtpsim reads one,
// and refuses one that rtpsim would read only in part, in the words of
// rtpsim-profile --check (input/delay_profile_stop.h). Reading ends a few
// bytes after the first byte that no number can hold, where the numbers
// end anyway, so input that is wrong from its start fails at once, however
// long. On failure returns false with "cannot open profile: PATH: REASON",
// "cannot read profile: ...", "profile holds no entry: PATH: ..." or
// "profile not read to its end: PATH: stops at line L, column C: 'TEXT'" in
// `message`.
bool loadRelayProfile(const std::string& path, DelayProfile& profile, std::string& message);

}  // namespace rtpsim

// A target for late frames, as a share of the frames sent, and the playout
// delay that meets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/delay_histogram.h"

namespace rtpsim::report {

// A percentage from 0 to 100, kept exactly as the decimal it was written
// as: digits x 10^-decimals per cent. Comparing it with a count of frames
// then needs no rounding.
struct LateLossTarget {
  std::uint64_t digits = 1;
  std::uint32_t decimals = 0;
};

// The targets 1 % and 0.1 %.
std::vector<LateLossTarget> defaultLateLossTargets();

// The target in its shortest decimal form, without the per cent sign ("1",
// "0.1", "12.5"); a JSON number as it stands.
std::string formatPercent(const LateLossTarget& target);

// A comma-separated list of percentages from 0 to 100, each a real number
// as the command lines write them (digits with at most one '.', an optional
// exponent; no white space), read exactly, to at most 15 decimal places.
// Returns false on anything else, leaving `targets` as it was.
bool parseLateLossTargets(std::string_view text, std::vector<LateLossTarget>& targets);

// The smallest playout delay D (0 or more) at which the frames that arrive
// later than their timestamp plus D are at most the target's share of
// `framesSent`. `delays` are those of the arrived frames; when none
// arrived there is no such D.
std::optional<std::int64_t> playoutDelayFor(const LateLossTarget& target,
                                            const DelayHistogram& delays, std::uint64_t framesSent);

}  // namespace rtpsim::report

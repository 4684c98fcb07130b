// Reading the delay and error profile: a text file of whitespace-separated
// decimal integers, one per packet slot, read as formatted extraction of
// signed 32-bit integers in the classic locale reads them. Reading ends
// without a message at the first text that is not such a number (a word, a
// lone sign, a number out of range, the end of the file); the profile must
// hold at least one number before that point.
#pragma once

#include <string>
#include <string_view>

#include "common/types.h"

namespace rtpsim {

// Appends the entries of `text` to `profile`. Returns false when no entry was
// read at all.
bool parseDelayProfile(std::string_view text, DelayProfile& profile);

// Appends the entries of `text` to `profile` as parseDelayProfile does, and
// returns the offset in `text` where reading stopped: the start of the first
// token that is not such a number (after the white space before it), or the
// size of `text` when reading reached its end.
std::size_t parseDelayProfilePrefix(std::string_view text, DelayProfile& profile);

// Loads the profile at `path` into `profile` (passed empty). On failure
// returns false with the one-line message in `message`.
bool loadDelayProfile(const std::string& path, DelayProfile& profile, std::string& message);

}  // namespace rtpsim

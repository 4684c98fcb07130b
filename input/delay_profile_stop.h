// Where reading a delay and error profile stops before the end of its text,
// in the words rtpsim-profile --check prints and any program that refuses
// such a profile gives. rtpsim itself reads such a profile silently up to
// that point (input/delay_profile.h); a companion that promises to check
// every value says where the entries it takes end.
#pragma once

#include <string>
#include <string_view>

#include "common/types.h"

namespace rtpsim {

// The most bytes of the text where reading stops that a message shows.
inline constexpr std::size_t kStopTextShown = 40;

// Reads `text` as rtpsim reads a profile, appending the entries it takes to
// `profile`, and returns where reading stopped with text other than white
// space left: "stops at line L, column C: 'TEXT'", L and C counted from 1 in
// bytes, TEXT the rest of that line from there (at most kStopTextShown bytes,
// then "..."; a byte outside printable ASCII as \xHH). Returns "" when reading
// reached the end of the text.
std::string readDelayProfileText(std::string_view text, DelayProfile& profile);

// Reads `text` into `profile` as readDelayProfileText does and requires
// that rtpsim take all of it. Returns false with "profile holds no entry:
// NAME: stops at ..." (or "...: NAME: nothing but white space") when it
// takes no entry, or "profile not read to its end: NAME: stops at ..." when
// reading stops before the end; NAME is the file as messages name it.
bool readWholeDelayProfile(std::string_view text, std::string_view name, DelayProfile& profile,
                           std::string& message);

}  // namespace rtpsim

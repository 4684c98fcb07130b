// The command line of rtpsim:
//   profile input output trace nFramesPerPacket [offset]
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"

namespace rtpsim {

// Converts a numeric argument as atoi would (leading white space skipped, an
// optional sign, the decimal digits that follow, anything after them
// ignored, no digits giving 0), except that a number outside the signed
// 32-bit range is refused: returns false and leaves `value` alone.
bool convertIntArgument(const char* text, std::int32_t& value);

// The seven usage lines, with `program` as the invocation name.
std::string usageText(const char* program);

// Fills `settings` from argv. On a bad command line returns false with the
// complete message (the usage text, or one line) in `message`.
bool parseCommandLine(int argc, const char* const* argv, SimulationSettings& settings,
                      std::string& message);

}  // namespace rtpsim

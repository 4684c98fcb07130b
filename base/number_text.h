// The one way the companion programs read numbers from their command lines:
//   - a whole number is one or more decimal digits and nothing else (no sign,
//     no white space, no base prefix; leading zeros are allowed and change
//     nothing);
//   - a signed whole number may also start with one '-';
//   - a real number is an optional '-', decimal digits with at most one '.'
//     among them (at least one digit), and optionally an exponent: 'e' or
//     'E', an optional sign and digits. No "inf", "nan" or hexadecimal.
// Each function reads the whole text or fails; a value out of the type's
// range fails too.
#pragma once

#include <cstdint>
#include <string_view>

namespace rtpsim {

bool parseWholeNumber(std::string_view text, std::uint64_t& value);
bool parseSignedNumber(std::string_view text, std::int64_t& value);
bool parseRealNumber(std::string_view text, double& value);

// A real number from `low` to `high`; a negative zero reads as 0. On failure
// `value` stays as it was.
bool parseRealNumberIn(std::string_view text, double low, double high, double& value);

}  // namespace rtpsim

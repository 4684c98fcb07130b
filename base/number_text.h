// The one way the companion programs read numbers from their command lines:
//   - a whole number is one or more decimal digits and nothing else (no sign,
//     no white space, no base prefix; leading zeros are allowed and change
//     nothing);
//   - a signed whole number may also start with one '-';
//   - a real number is an optional '-', decimal digits with at most one '.'
//     among them (at least one digit), and optionally an exponent: 'e' or
//     'E', an optional sign and digits. No "inf", "nan" or hexadecimal;
//   - an SSRC is a whole number or "0x" (or "0X") and one to eight hex
//     digits, as capture tools show it;
//   - a rate is a real number from 0 to 1, or one from 0 to 100 followed by
//     '%' ("5%" is 0.05).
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

// An SSRC, 0 to 4294967295, in decimal or hex. On failure `value` stays as
// it was.
bool parseSsrc(std::string_view text, std::uint32_t& value);

// A rate as a fraction from 0 to 1 or a percentage from 0% to 100%; the
// value is the fraction. On failure `value` stays as it was.
bool parseRate(std::string_view text, double& value);

}  // namespace rtpsim

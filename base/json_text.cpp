/*
 * Formats doubles through std::to_chars, so the locale cannot change the decimal point.
 */
#include "base/json_text.h"

#include <charconv>

namespace rtpsim {

std::string jsonNumber(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace rtpsim

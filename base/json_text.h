// Numbers as the companion programs write them in JSON.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

namespace rtpsim {

// Returns the shortest decimal form that reads back as the same double:
// 0.05, 1, 1e-05, 132.
std::string jsonNumber(double value);

// Returns "null" for a figure that does not exist, else the figure: a
// double by jsonNumber, a whole number in decimal.
template <class T>
std::string jsonOptional(const std::optional<T>& value) {
  if (!value) {
    return "null";
  }
  if constexpr (std::is_floating_point_v<T>) {
    return jsonNumber(*value);
  } else {
    return std::to_string(*value);
  }
}

}  // namespace rtpsim

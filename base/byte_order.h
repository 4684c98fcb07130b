// Fixed-size integers in a chosen byte order, independent of the host's:
// appended to a byte buffer, stored at a pointer or loaded from one. A store
// or a load is one copy of the number, its bytes turned round where the
// host's order is the other one.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rtpsim {

namespace byte_order_detail {

inline std::uint16_t reversed(std::uint16_t v) {
  return __builtin_bswap16(v);
}

inline std::uint32_t reversed(std::uint32_t v) {
  return __builtin_bswap32(v);
}

// `v` as the host holds a number whose bytes are in `order`.
template <class T>
T inOrder(T v, std::endian order) {
  return order == std::endian::native ? v : reversed(v);
}

template <class T>
void store(std::uint8_t* p, T v, std::endian order) {
  const T ordered = inOrder(v, order);
  std::memcpy(p, &ordered, sizeof(T));
}

template <class T>
T load(const std::uint8_t* p, std::endian order) {
  T v = 0;
  std::memcpy(&v, p, sizeof(T));
  return inOrder(v, order);
}

}  // namespace byte_order_detail

inline void storeLe16(std::uint8_t* p, std::uint16_t v) {
  byte_order_detail::store(p, v, std::endian::little);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
  byte_order_detail::store(p, v, std::endian::little);
}

inline void storeBe16(std::uint8_t* p, std::uint16_t v) {
  byte_order_detail::store(p, v, std::endian::big);
}

inline void storeBe32(std::uint8_t* p, std::uint32_t v) {
  byte_order_detail::store(p, v, std::endian::big);
}

inline void appendBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

inline void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

inline std::uint16_t loadLe16(const std::uint8_t* p) {
  return byte_order_detail::load<std::uint16_t>(p, std::endian::little);
}

inline std::uint32_t loadLe32(const std::uint8_t* p) {
  return byte_order_detail::load<std::uint32_t>(p, std::endian::little);
}

inline std::uint16_t loadBe16(const std::uint8_t* p) {
  return byte_order_detail::load<std::uint16_t>(p, std::endian::big);
}

inline std::uint32_t loadBe32(const std::uint8_t* p) {
  return byte_order_detail::load<std::uint32_t>(p, std::endian::big);
}

}  // namespace rtpsim

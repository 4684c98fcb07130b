// A G.192 source for the fuzz targets that reads bytes in memory as a pipe
// would deliver them, at most `piece` bytes a read (0: as many as asked
// for), through blocks of `blockSize` bytes (at least two largest frames),
// so that frames cross the ends of reads and of blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "input/g192_bitstream.h"

namespace rtpsim::fuzz {

class SmallReads : public G192Bytes {
 public:
  SmallReads(std::span<const std::uint8_t> bytes, std::size_t piece, std::size_t blockSize)
      : G192Bytes(bytes, "memory"), piece_(piece), blockSize_(blockSize) {}

  ssize_t read(std::uint8_t* p, std::size_t size) override {
    return G192Bytes::read(p, piece_ == 0 ? size : std::min(size, piece_));
  }

  std::size_t blockSize() const override { return blockSize_; }

 private:
  std::size_t piece_;
  std::size_t blockSize_;
};

// Two largest frames: a frame's 4 header bytes and 10000 words each.
inline constexpr std::size_t kTwoLargestFrames = 2 * (4 + 2 * std::size_t{kMaxG192Words});

}  // namespace rtpsim::fuzz

// Memory for the bytes of a long stream, taken in blocks that start on a
// page. A read of whole pages of a file then lands at the same place in a
// page as it stood in the file: on some processors the system's copy is
// five times slower when the two places are a few bytes apart. A block of
// 2 MiB or more is aligned to 2 MiB and asks for transparent huge pages:
// with 4 KiB pages the first touch of fresh memory, one fault per page,
// costs more than copying the bytes into it. Where the system declines,
// nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace rtpsim {

inline constexpr std::size_t kPageSize = std::size_t{1} << 12;
inline constexpr std::size_t kHugePageSize = std::size_t{1} << 21;

struct ByteBlockDeleter {
  std::size_t alignment = kPageSize;
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{alignment}); }
};
using ByteBlock = std::unique_ptr<std::uint8_t[], ByteBlockDeleter>;

// Returns a block of `size` bytes, not initialised, on a page (on a huge
// page from 2 MiB on). Throws std::bad_alloc when the memory cannot be had.
ByteBlock allocateByteBlock(std::size_t size);

}  // namespace rtpsim

/*
 * Allocates with aligned operator new[] and keeps the alignment in the deleter, because the
 * matching delete must be given the same one.
 */
#include "base/byte_block.h"

#include <sys/mman.h>

namespace rtpsim {

ByteBlock allocateByteBlock(std::size_t size) {
  const std::size_t alignment = size < kHugePageSize ? kPageSize : kHugePageSize;
  auto* p = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{alignment}));
  // Only whole huge pages are advised: 4 MiB of a 5 MiB block.
  if (alignment == kHugePageSize) {
    ::madvise(p, size & ~(kHugePageSize - 1), MADV_HUGEPAGE);
  }
  return ByteBlock(p, ByteBlockDeleter{alignment});
}

}  // namespace rtpsim

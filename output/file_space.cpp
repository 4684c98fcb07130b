#include "output/file_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace rtpsim {

namespace {

// Cutting a file to its own size frees the blocks past its end.
void freePastEnd(int fd, std::uint64_t reserved) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) < reserved) {
    static_cast<void>(::ftruncate(fd, status.st_size));
  }
}

}  // namespace

std::uint64_t reserveFileSpace(std::FILE* file, std::uint64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
  const int fd = ::fileno(file);
  struct stat status {};
  if (size == 0 || fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return 0;
  }
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    // A file system short of room may have set aside part of it.
    freePastEnd(fd, size);
    return 0;
  }
  return size;
#else
  static_cast<void>(file);
  static_cast<void>(size);
  return 0;
#endif
}

void releaseFileSpace(std::FILE* file, std::uint64_t& reserved) {
  if (reserved != 0) {
    const int fd = ::fileno(file);
    if (fd >= 0) {
      freePastEnd(fd, reserved);
    }
  }
  reserved = 0;
}

}  // namespace rtpsim

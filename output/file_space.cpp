#include "output/file_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace rtpsim {

namespace {

// Cutting a file to its own size frees the blocks past its end.
void freePastEnd(int fd, std::uint64_t end) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) < end) {
    static_cast<void>(::ftruncate(fd, status.st_size));
  }
}

}  // namespace

FileRoom startFileRoom(std::FILE* file, std::uint64_t most) {
  FileRoom room;
#ifdef FALLOC_FL_KEEP_SIZE
  const int fd = ::fileno(file);
  struct stat status {};
  if (most != 0 && fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      most <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    room.fd = fd;
    room.most = most;
  }
#else
  static_cast<void>(file);
  static_cast<void>(most);
#endif
  return room;
}

void growFileRoom(FileRoom& room, std::uint64_t upTo) {
#ifdef FALLOC_FL_KEEP_SIZE
  const std::uint64_t end = std::min(room.most, std::max(upTo, room.end) + kFileRoomWindow);
  if (::fallocate(room.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(room.end),
                  static_cast<off_t>(end - room.end)) == 0) {
    room.end = end;
    return;
  }
  // A file system short of room may have set aside part of it.
  freePastEnd(room.fd, end);
  room.fd = -1;
  room.end = 0;
#else
  static_cast<void>(room);
  static_cast<void>(upTo);
#endif
}

void releaseFileRoom(FileRoom& room) {
  if (room.fd >= 0 && room.end != 0) {
    freePastEnd(room.fd, room.end);
  }
  room = FileRoom{};
}

}  // namespace rtpsim

// Room set aside in the file system for an output as it is written.
// Writing into room set aside costs the system about a third less than
// growing a file as it comes (ext4, 72 MB in blocks of 256 KiB: 16 ms
// against 11 ms). The room lies past the file's end and leaves its size as
// it is, so the file holds what was written and nothing else. It is set
// aside a window at a time, ahead of the writes, so that a run ended by a
// signal leaves at most one window unused past the end of its file, and a
// file system nearly full is never filled ahead of need by more than that;
// what is left of the room is given back when the writer is done.
#pragma once

#include <cstdint>
#include <cstdio>

namespace rtpsim {

// Room is set aside this much at a time.
inline constexpr std::uint64_t kFileRoomWindow = std::uint64_t{8} << 20;

struct FileRoom {
  int fd = -1;             // where room is set aside; -1: nowhere (not a regular file, or no room)
  std::uint64_t most = 0;  // the most bytes the file is expected to take
  std::uint64_t end = 0;   // room set aside from the start of the file up to here
  std::uint64_t written = 0;  // bytes handed to the file so far
};

// Room for a file of at most `most` bytes, where `file` is a regular file on
// a file system that can set room aside; none is set aside yet.
FileRoom startFileRoom(std::FILE* file, std::uint64_t most);

// Sets aside room up to `upTo` bytes (and a window beyond, within `most`).
// When the file system cannot, or lacks the room, what it set aside is given
// back and no more is asked for.
void growFileRoom(FileRoom& room, std::uint64_t upTo);

// Makes room for the next `size` bytes before they are handed to the file.
inline void makeFileRoom(FileRoom& room, std::size_t size) {
  room.written += size;
  if (room.fd >= 0 && room.written > room.end && room.end < room.most) {
    growFileRoom(room, room.written);
  }
}

// Gives back what the file does not fill of its room; no more is set aside.
void releaseFileRoom(FileRoom& room);

}  // namespace rtpsim

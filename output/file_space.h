// Room set aside in the file system for an output before it is written.
// Writing into room set aside costs the system about a third less than
// growing a file as it comes (ext4, 72 MB in blocks of 256 KiB: 16 ms
// against 11 ms). The room lies past the file's end and leaves its size as
// it is, so the file holds what was written and nothing else; what is left
// of the room is given back when the writer is done with the file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace rtpsim {

// Sets aside `size` bytes from the start of `file` where it is a regular
// file on a file system that can; returns the bytes set aside, 0 when none
// (no room is then held, not even part of it).
std::uint64_t reserveFileSpace(std::FILE* file, std::uint64_t size);

// Gives back what the file does not fill of the `reserved` bytes set aside,
// and sets `reserved` to 0.
void releaseFileSpace(std::FILE* file, std::uint64_t& reserved);

}  // namespace rtpsim

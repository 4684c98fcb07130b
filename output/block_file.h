// A file written in whole blocks: the one way both outputs of a run reach
// their files. Bytes are put into a block in memory; whenever the block is
// full its first kBlockFileSize bytes go to the file in one write, so that
// every write starts at a multiple of the block size in the file, where the
// system can take large pages for it, and the bytes past the block move to
// its front. Room is set aside in the file system ahead of the writes
// (output/file_space.h).
//
// A regular file is written to a temporary file beside it, which takes its
// place once the file is closed and the run has found it good
// (output/output_target.h); until then, and on any failure, an older file
// stays as it was. Opening takes the block's memory first. A write that
// fails is remembered, and the file keeps being written; closing tells
// whether every byte reached the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "output/file_space.h"
#include "output/output_target.h"

namespace rtpsim {

// Blocks of 512 KiB wrote a one-hour run's packet file 3 % faster and the
// trace of the worst case 3 % faster than blocks of 256 KiB; larger ones
// were no faster still.
inline constexpr std::size_t kBlockFileSize = std::size_t{1} << 19;

// Invariants, from open (or attach) to close: `file` is open, `block`
// holds kBlockFileSize bytes and room past them for the longest piece a
// writer puts in at once, and its first `used` bytes (fewer than
// kBlockFileSize between the writers' pieces) are not in the file yet;
// `failed` is set once any write has failed.
struct BlockFile {
  OutputTarget target;  // where the file goes, until it is in place
  FileHandle file;
  std::string path;  // names the file in messages
  std::vector<std::uint8_t> block;
  std::size_t used = 0;
  bool failed = false;
  FileRoom room;

  BlockFile() = default;
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;
  // A file not put in place, by a run that failed, gives back the room set
  // aside past it; a temporary file is removed, a file written straight
  // keeps what was written.
  ~BlockFile();
};

// Creates the file for `path` (a temporary file beside it, or the file
// itself, truncated, as output/output_target.h tells), with a block whose
// room past kBlockFileSize is `spill` bytes, taken before the file is
// created, and room set aside for `sizeBound` bytes, at least the size the
// file will have (0: none). Returns false when the file cannot be created. Throws
// std::bad_alloc when the block cannot be had.
bool openBlockFile(BlockFile& file, const std::string& path, std::size_t spill,
                   std::uint64_t sizeBound);

// Starts a block file on a stream the caller opened (a memory stream, say),
// which closeBlockFile closes; `path` names it. Used by tests and the
// simulation fuzz target.
void attachBlockFile(BlockFile& file, std::FILE* stream, const std::string& path,
                     std::size_t spill);

// Hands the first kBlockFileSize bytes of the block, which holds at least
// as many, to the file and moves the rest to the front.
void writeBlock(BlockFile& file);

// Hands the rest of the block to the file and closes it. Returns true when
// every byte reached the file.
bool closeBlockFile(BlockFile& file);

// Puts a closed file at its path, renaming a temporary file over it.
// Returns false when it cannot, which removes the temporary file.
bool placeBlockFile(BlockFile& file);

}  // namespace rtpsim

#include "output/block_file.h"

#include <cstring>

namespace rtpsim {

namespace {

// Hands the first `size` bytes of the block to the file, in room set aside.
void writeBytes(BlockFile& file, std::size_t size) {
  makeFileRoom(file.room, size);
  if (std::fwrite(file.block.data(), 1, size, file.file.get()) != size) {
    file.failed = true;
  }
}

}  // namespace

BlockFile::~BlockFile() {
  if (file != nullptr) {
    releaseFileRoom(room);
  }
}

void attachBlockFile(BlockFile& file, std::FILE* stream, const std::string& path,
                     std::size_t spill) {
  releaseFileRoom(file.room);
  file.block.resize(kBlockFileSize + spill);
  file.file.reset(stream);
  file.path = path;
  file.used = 0;
  file.failed = false;
}

bool openBlockFile(BlockFile& file, const std::string& path, std::size_t spill,
                   std::uint64_t sizeBound) {
  // The memory comes first: running out of it must not leave an emptied
  // file in place of an older one.
  file.block.resize(kBlockFileSize + spill);
  std::FILE* stream = openOutputTarget(file.target, path);
  if (stream == nullptr) {
    return false;
  }
  // Whole blocks go to the file as they are, without a second copy.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  attachBlockFile(file, stream, path, spill);
  file.room = startFileRoom(stream, sizeBound);
  return true;
}

void writeBlock(BlockFile& file) {
  const std::size_t rest = file.used - kBlockFileSize;
  writeBytes(file, kBlockFileSize);
  std::memmove(file.block.data(), file.block.data() + kBlockFileSize, rest);
  file.used = rest;
}

bool closeBlockFile(BlockFile& file) {
  if (file.used != 0) {
    writeBytes(file, file.used);
    file.used = 0;
  }
  // The stream's error state covers writes that failed in ways a count
  // alone would not tell.
  const bool written =
      !file.failed && std::fflush(file.file.get()) == 0 && std::ferror(file.file.get()) == 0;
  releaseFileRoom(file.room);
  const bool closed = std::fclose(file.file.release()) == 0;
  return written && closed;
}

bool placeBlockFile(BlockFile& file) {
  return placeOutputTarget(file.target);
}

}  // namespace rtpsim

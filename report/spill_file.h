// Bytes put aside while a pass runs, for reading back later: held in memory
// up to 1 MiB, beyond that in a temporary file of its own that no name
// leads to (in $TMPDIR, else /tmp), which goes when the object does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace rtpsim::report {

class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  // Appends `size` bytes. On failure returns false with "cannot write
  // temporary file: DIR: REASON" in `message`.
  bool append(const void* data, std::size_t size, std::string& message) {
    if (size <= sizeof block_ - used_) {
      std::memcpy(block_ + used_, data, size);
      used_ += size;
      return true;
    }
    return appendBeyond(data, size, message);
  }

  // Copies up to `size` bytes from `offset` into `data`, setting `got` (0
  // at the end). Fails as append does ("cannot read temporary file").
  bool read(std::uint64_t offset, void* data, std::size_t size, std::size_t& got,
            std::string& message);

  std::uint64_t size() const { return written_ + buffer_.size() + used_; }

  // Empties it.
  void clear();

 private:
  bool appendBeyond(const void* data, std::size_t size, std::string& message);
  bool spill(std::string& message);

  int fd_ = -1;
  std::string dir_;
  std::uint64_t written_ = 0;  // bytes in the file; then buffer_, then block_
  std::string buffer_;
  char block_[4096];  // the newest bytes, moved to buffer_ when full
  std::size_t used_ = 0;
};

}  // namespace rtpsim::report

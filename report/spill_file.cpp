/*
 * Keeps the appended bytes in sequence across the file, buffer_ and block_. A full block moves to
 * the buffer, and a buffer that reaches kInMemory goes to the file. Reading empties the block into
 * the buffer first, so written_ alone decides whether an offset lies in the file or in memory.
 */
#include "report/spill_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error_message.h"
#include "base/temporary_file.h"

namespace rtpsim::report {

namespace {

constexpr std::size_t kInMemory = std::size_t{1} << 20;

}  // namespace

SpillFile::~SpillFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool SpillFile::spill(std::string& message) {
  if (fd_ < 0) {
    dir_ = temporaryFolder();
    fd_ = openUnnamedFile(dir_);
    if (fd_ < 0) {
      message = fileFault("cannot write temporary file", dir_, errno);
      return false;
    }
  }
  std::size_t done = 0;
  // pwrite may take only part of the bytes, so the rest is offered again. written_ and buffer_
  // change only once all are written, so after a failure they still describe the same contents.
  while (done < buffer_.size()) {
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                               static_cast<off_t>(written_ + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is reported as a full disk.
      message = fileFault("cannot write temporary file", dir_, n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += buffer_.size();
  buffer_.clear();
  return true;
}

bool SpillFile::appendBeyond(const void* data, std::size_t size, std::string& message) {
  // The block holds older bytes than `data`, so it has to go first.
  buffer_.append(block_, used_);
  used_ = 0;
  buffer_.append(static_cast<const char*>(data), size);
  return buffer_.size() < kInMemory || spill(message);
}

bool SpillFile::read(std::uint64_t offset, void* data, std::size_t size, std::size_t& got,
                     std::string& message) {
  got = 0;
  buffer_.append(block_, used_);
  used_ = 0;
  // A read stops where the file's part ends: with written_ at 1048576, 10 bytes asked at 1048570
  // give `got` = 6, and the caller reads on from there.
  if (offset < written_) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, written_ - offset));
    while (true) {
      const ssize_t n = ::pread(fd_, data, want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        message = fileFault("cannot read temporary file", dir_, n < 0 ? errno : EIO);
        return false;
      }
      got = static_cast<std::size_t>(n);
      return true;
    }
  }
  const std::uint64_t at = offset - written_;
  if (at < buffer_.size()) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_.size() - at));
    std::memcpy(data, buffer_.data() + at, got);
  }
  return true;
}

void SpillFile::clear() {
  buffer_.clear();
  used_ = 0;
  if (fd_ >= 0 && written_ > 0) {
    // Best effort: a file that cannot shrink is written over all the same.
    if (::ftruncate(fd_, 0) != 0) {
      errno = 0;
    }
  }
  // The descriptor stays open, and the next spill writes from the start of the file again.
  written_ = 0;
}

}  // namespace rtpsim::report

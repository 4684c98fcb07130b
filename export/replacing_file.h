// An output file that appears only when complete: the data goes to a new
// temporary file in the same folder, which replaces the target by a rename
// once everything has been written and closed. On failure, or when the
// object goes away uncommitted, the temporary file is removed and any older
// file at the target stays as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace rtpsim {

class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target) : target_(std::move(target)) {}
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Creates the temporary file. On failure returns false with one line in
  // `message` (no newline).
  bool open(std::string& message);

  // Appends `bytes`; on failure returns false with `message` set and
  // removes the temporary file.
  bool write(std::span<const std::uint8_t> bytes, std::string& message);

  // Closes the temporary file and renames it to the target. On failure
  // returns false with `message` set and removes the temporary file.
  bool commit(std::string& message);

  // The temporary file's path, empty while none exists.
  const std::string& temporaryPath() const { return temporary_; }

 private:
  void discard();

  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
};

}  // namespace rtpsim

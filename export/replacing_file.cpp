/*
 * Builds the output under a random hidden name beside the target, then renames it into place, so
 * the target never holds half-written data. A successful open must come before write or commit,
 * which both use its stream. Failures in write and commit go through discard, as does the
 * destructor, so only a commit that renamed the file leaves anything behind.
 */
#include "export/replacing_file.h"

#include <cerrno>
#include <filesystem>
#include <random>

namespace rtpsim {

namespace {

constexpr int kNameAttempts = 100;

// "DIR/.NAME.XXXXXX.tmp" next to "DIR/NAME", hidden from plain listings.
std::string temporaryName(const std::string& target, std::mt19937& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::filesystem::path path(target);
  std::string name = "." + path.filename().string() + ".";
  // Both bounds are inclusive and sizeof counts the terminating zero: 36 letters give sizeof 37,
  // so the last index is 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int k = 0; k < 6; ++k) {
    name += kLetters[pick(random)];
  }
  return (path.parent_path() / (name + ".tmp")).string();
}

}  // namespace

ReplacingFile::~ReplacingFile() {
  discard();
}

bool ReplacingFile::open(std::string& message) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = temporaryName(target_, random);
    // "x": fails rather than reuse a file that exists already.
    errno = 0;
    file_ = std::fopen(name.c_str(), "wbx");
    if (file_ != nullptr) {
      temporary_ = name;
      return true;
    }
    // Only a name already taken is worth another draw; other errors, such as a missing folder,
    // would meet the next name too.
    if (errno != EEXIST) {
      break;
    }
  }
  message = "cannot create output file: " + target_;
  return false;
}

bool ReplacingFile::write(std::span<const std::uint8_t> bytes, std::string& message) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    discard();
    message = "cannot write output file: " + target_;
    return false;
  }
  return true;
}

bool ReplacingFile::commit(std::string& message) {
  // An earlier buffered write may only fail when the rest is flushed.
  const bool written = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  // Cleared even when fclose failed, since a stream must not be closed twice and discard would do
  // so.
  file_ = nullptr;
  if (!written || !closed) {
    discard();
    message = "cannot write output file: " + target_;
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, target_, ec);
  if (ec) {
    discard();
    message = "cannot replace output file: " + target_;
    return false;
  }
  // With no name left, the destructor's discard has nothing to remove.
  temporary_.clear();
  return true;
}

void ReplacingFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace rtpsim

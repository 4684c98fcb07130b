/*
 * Reads a whole profile into memory, has readWholeDelayProfile() parse it, and prints the entry
 * count, delay range and share of losses. The figures are printed even when the parse reports
 * failure, and the parse result is what the caller gets back.
 */
#include "profilegen/profile_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/error_message.h"
#include "base/input_file.h"
#include "input/delay_profile_stop.h"

namespace rtpsim {

namespace {

// fread returns 0 both at the end of the file and on an error, so ferror decides which it was.
bool readAll(std::FILE* file, std::string& text) {
  std::vector<char> block(1 << 16);
  std::size_t got = 0;
  while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) {
    text.append(block.data(), got);
  }
  return std::ferror(file) == 0;
}

std::string formatFigures(const DelayProfile& profile) {
  const std::vector<std::int32_t>& entries = profile.entries;
  std::string text = "entries:  " + std::to_string(entries.size()) + "\n";
  // Returning here also keeps the share below from dividing by zero.
  if (entries.empty()) {
    return text;
  }
  std::uint64_t lost = 0;
  std::int32_t smallest = INT32_MAX;
  // Stays -1 until an entry that is not a loss is seen, which is how a profile of losses alone is
  // recognised.
  std::int32_t largest = -1;
  for (std::int32_t e : entries) {
    if (e < 0) {
      ++lost;
    } else {
      smallest = std::min(smallest, e);
      largest = std::max(largest, e);
    }
  }
  text += largest < 0 ? "delay:    none, every entry is a loss\n"
                      : "delay:    " + std::to_string(smallest) + " to " + std::to_string(largest) +
                            " ms\n";
  char share[32];
  // Three losses in eight entries print as 37.50.
  std::snprintf(share, sizeof share, "%.2f",
                100.0 * static_cast<double>(lost) / static_cast<double>(entries.size()));
  return text + "lost:     " + std::to_string(lost) + " (" + share + " %)\n";
}

}  // namespace

bool runProfileCheck(const std::string& path, std::string& message) {
  FileHandle file;
  if (!openInput(path, "profile", file, message)) {
    return false;
  }
  const std::string name = displayPath(path, true);
  std::string text;
  if (!readAll(file.get(), text)) {
    message = fileFault("cannot read profile", name, errno);
    return false;
  }
  DelayProfile profile;
  const bool whole = readWholeDelayProfile(text, name, profile, message);
  // The figures come before any message, wherever both streams go.
  std::fputs(formatFigures(profile).c_str(), stdout);
  // Standard output may be buffered, so without the flush a message the caller prints on standard
  // error could overtake the figures.
  std::fflush(stdout);
  return whole;
}

}  // namespace rtpsim

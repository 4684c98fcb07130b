#include "live/relay_profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/error_message.h"
#include "base/file_handle.h"
#include "base/input_file.h"
#include "input/delay_profile_stop.h"

namespace rtpsim {

namespace {

constexpr char kWhat[] = "profile";

// The bytes a profile's numbers and the white space between them are made
// of, as formatted extraction in the classic locale reads them.
bool numberByte(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::int32_t relayEntry(const DelayProfile& profile, std::uint64_t k, std::int32_t offset) {
  const std::uint32_t slot = static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(offset);
  return profile.entries[slot % profile.entries.size()];
}

std::size_t defaultQueueLimit(const DelayProfile& profile, std::uint64_t queueBytes) {
  const std::int32_t largest = *std::max_element(profile.entries.begin(), profile.entries.end());
  const std::uint64_t delay = largest > 0 ? static_cast<std::uint64_t>(largest) : 0;
  const std::uint64_t limit = std::min((delay + 1) * kDesignDatagramsPerMillisecond,
                                       queueBytes / kSmallestDatagramOfTheLimit);
  return static_cast<std::size_t>(std::max<std::uint64_t>(limit, 1));
}

bool loadRelayProfile(const std::string& path, DelayProfile& profile, std::string& message) {
  FileHandle file;
  if (!openInput(path, kWhat, file, message)) {
    return false;
  }
  // The text up to the first byte no number holds, and as much after it as
  // the message shows of where reading stops (never later than that byte),
  // with the byte that tells whether the line goes on.
  std::string text;
  char block[1 << 16];
  std::size_t enough = SIZE_MAX;
  while (text.size() < enough) {
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    const std::string_view read(block, got);
    if (const auto end = std::find_if_not(read.begin(), read.end(), numberByte);
        end != read.end() && enough == SIZE_MAX) {
      enough = text.size() + static_cast<std::size_t>(end - read.begin()) + kStopTextShown + 1;
    }
    text.append(read);
    if (got < sizeof block) {
      break;
    }
  }
  if (std::ferror(file.get()) != 0) {
    message = fileFault(std::string("cannot read ") + kWhat, displayPath(path, true), errno);
    return false;
  }
  profile.entries.clear();
  return readWholeDelayProfile(text, displayPath(path, true), profile, message);
}

}  // namespace rtpsim

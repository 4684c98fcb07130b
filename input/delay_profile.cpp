#include "input/delay_profile.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "base/file_handle.h"

namespace rtpsim {

namespace {

constexpr int kEnd = -1;

// Bytes from memory or from an open file, read in blocks, so that reading
// stops where parsing stops: a profile followed by endless data (or a device
// such as /dev/zero) is read no further than its first bad token.
struct ByteSource {
  std::FILE* file = nullptr;
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  std::vector<char> block;
  bool readError = false;

  int peek() {
    if (pos == size && !refill()) {
      return kEnd;
    }
    return static_cast<unsigned char>(data[pos]);
  }
  void advance() { ++pos; }

  bool refill() {
    if (file == nullptr || readError) {
      return false;
    }
    if (block.empty()) {
      block.resize(1 << 16);
    }
    size = std::fread(block.data(), 1, block.size(), file);
    data = block.data();
    pos = 0;
    if (size == 0) {
      readError = std::ferror(file) != 0;
      return false;
    }
    return true;
  }
};

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

// One formatted extraction: white space, an optional sign, decimal digits.
// Fails at the end of input, at anything that cannot start a number and for
// a value outside the signed 32-bit range.
bool extractInt32(ByteSource& in, std::int32_t& value) {
  int c = in.peek();
  while (isSpace(c)) {
    in.advance();
    c = in.peek();
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.advance();
    c = in.peek();
  }
  if (!isDigit(c)) {
    return false;
  }
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; isDigit(c); in.advance(), c = in.peek()) {
    if (!overflow) {
      magnitude = magnitude * 10 + (c - '0');
      overflow = magnitude > kLimit;
    }
  }
  if (overflow || (!negative && magnitude == kLimit)) {
    return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool parseEntries(ByteSource& in, DelayProfile& profile) {
  std::int32_t value = 0;
  while (extractInt32(in, value)) {
    profile.entries.push_back(value);
  }
  return !profile.entries.empty();
}

}  // namespace

bool parseDelayProfile(std::string_view text, DelayProfile& profile) {
  ByteSource in;
  in.data = text.data();
  in.size = text.size();
  return parseEntries(in, profile);
}

std::size_t parseDelayProfilePrefix(std::string_view text, DelayProfile& profile) {
  ByteSource in;
  in.data = text.data();
  in.size = text.size();
  std::int32_t value = 0;
  for (;;) {
    while (in.pos < in.size && isSpace(static_cast<unsigned char>(in.data[in.pos]))) {
      in.advance();
    }
    const std::size_t start = in.pos;
    if (!extractInt32(in, value)) {
      return start;
    }
    profile.entries.push_back(value);
  }
}

bool loadDelayProfile(const std::string& path, DelayProfile& profile, std::string& message) {
  const std::string openFailed = "Failed to open delay and error profile: " + path + "\n";
  FileHandle file(std::fopen(path.c_str(), "r"));
  if (!file) {
    message = openFailed;
    return false;
  }
  try {
    ByteSource in;
    in.file = file.get();
    const bool any = parseEntries(in, profile);
    // A read error (a folder, a failing device) is not the end of the file.
    if (in.readError) {
      message = openFailed;
      return false;
    }
    if (!any) {
      message = "Failed to parse delay and error profile - file empty: " + path + "\n";
      return false;
    }
  } catch (const std::bad_alloc&) {
    message = "Out of memory loading delay and error profile: " + path + "\n";
    return false;
  }
  return true;
}

}  // namespace rtpsim

// Writes the example input that ships in examples/: a five-second G.192
// stream and a delay and error profile, both from a fixed seed, so that the
// same files come out on every machine.
//
//   rtpsim-make-example stream.g192 profile.txt
//
// The stream has 250 frames of 20 ms: speech frames of 264 soft bits, a
// stretch of discontinuous transmission (empty frames and a short frame of
// 48 bits every eighth frame), then speech again. The profile has 50 entries
// of 40 to 139 time units with a few losses, one of them a burst of two.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_order.h"

namespace {

// A small linear congruential generator: its output is fixed by the code
// alone, unlike the standard library's distributions.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

bool writeAll(const char* path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "rtpsim-make-example: cannot create %s\n", path);
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !ok) {
    std::fprintf(stderr, "rtpsim-make-example: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rtpsim-make-example stream.g192 profile.txt\n");
    return 1;
  }
  Lcg rng{20261222u};

  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 250; ++i) {
    std::uint16_t n = 264;
    if (i >= 100 && i < 150) {
      n = i % 8 == 0 ? 48 : 0;
    }
    rtpsim::appendLe16(stream, 0x6B21);
    rtpsim::appendLe16(stream, n);
    for (std::uint16_t k = 0; k < n; ++k) {
      rtpsim::appendLe16(stream, (rng.next() & 1u) != 0 ? 0x0081 : 0x007F);
    }
  }

  std::string profile;
  for (int k = 0; k < 50; ++k) {
    int entry = 40 + static_cast<int>(rng.next() % 100);
    if (k == 7 || k == 23 || k == 24 || k == 41) {
      entry = -1;
    }
    profile += std::to_string(entry) + "\n";
  }

  return writeAll(argv[1], stream.data(), stream.size()) &&
                 writeAll(argv[2], profile.data(), profile.size())
             ? 0
             : 1;
}

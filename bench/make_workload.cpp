// Writes one benchmark workload into a folder: NAME.g192 and profile.txt,
// or for D (A's stream under delays of up to an hour) profile-D.txt alone.
//
//   rtpsim-bench-workload NAME DIR     (NAME: A, B, C or D)
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/workload.h"

namespace {

constexpr char kUsage[] =
    "Usage: rtpsim-bench-workload NAME DIR\n"
    "  NAME: A (one hour), B (worst case), C (ten hours) or D (A's delays up to an hour)\n"
    "  DIR:  folder that receives NAME.g192 and profile.txt (for D: profile-D.txt)\n";

// Replaces what `path` held, since "wb" truncates; the folder must exist already, as fopen creates
// none.
bool writeAll(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "rtpsim-bench-workload: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, file) == size;
  // The close comes first in the test so that it also runs after a short write. It flushes the
  // buffered bytes, so a full disk may show up only here.
  if (std::fclose(file) != 0 || !ok) {
    std::fprintf(stderr, "rtpsim-bench-workload: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  rtpsim::bench::WorkloadShape shape;
  const bool hourDelays = argc == 3 && std::strcmp(argv[1], "D") == 0;
  // The argument count is tested first, which keeps argv[1] from being read when it is absent. D
  // never reaches workloadShape, so `shape` keeps its initial value and goes unused.
  if (argc != 3 || (!hourDelays && !rtpsim::bench::workloadShape(argv[1], shape))) {
    std::fputs("rtpsim-bench-workload: expected NAME (A, B, C or D) and DIR; see --help\n", stderr);
    return 1;
  }
  const std::string dir = argv[2];
  // Returns before a stream is built. The separate file name leaves a profile.txt from another
  // workload in the same folder untouched.
  if (hourDelays) {
    const std::string profile = rtpsim::bench::makeBenchProfile(rtpsim::bench::kHourDelays);
    return writeAll(dir + "/profile-D.txt", profile.data(), profile.size()) ? 0 : 1;
  }
  const std::vector<std::uint8_t> stream = rtpsim::bench::makeBenchStream(shape);
  const std::string profile = rtpsim::bench::makeBenchProfile();
  // A failed stream write skips the profile; status 0 means both files were written.
  return writeAll(dir + "/" + argv[1] + ".g192", stream.data(), stream.size()) &&
                 writeAll(dir + "/profile.txt", profile.data(), profile.size())
             ? 0
             : 1;
}

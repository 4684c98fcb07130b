// Replays a seed corpus through a fuzz target's checks without libFuzzer,
// so that every test run, with any compiler, runs them on the corpus:
//
//   TARGET_replay FOLDER_OR_FILE...
//
// Each file (a folder's files in name order) goes once to the target's
// LLVMFuzzerTestOneInput, which aborts on a failed check; its name is
// printed first, so that the input that failed is the last one named.
// Returns 0 once all have passed, 1 when a file cannot be read or none is
// given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes;
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (!error) {
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
  }
  if (error || !in || in.gcount() != static_cast<std::streamsize>(size)) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int k = 1; k < argc; ++k) {
    std::error_code error;
    if (std::filesystem::is_directory(argv[k], error)) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[k])) {
        if (entry.is_regular_file()) {
          files.push_back(entry.path());
        }
      }
    } else {
      files.emplace_back(argv[k]);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files given\n");
    return 1;
  }
  for (const auto& file : files) {
    if (!replay(file)) {
      return 1;
    }
  }
  std::printf("%zu inputs passed\n", files.size());
  return 0;
}

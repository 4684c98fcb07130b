#include "profilegen/profile_tool.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "profilegen/profile_generator.h"
#include "profilegen/profile_options.h"

namespace rtpsim {
namespace {

// Writes the entries one per line through a buffer of about this size.
constexpr std::size_t kBufferSize = 1 << 16;

bool writeEntries(const ProfileOptions& options, std::FILE* file) {
  std::string buffer;
  buffer.reserve(kBufferSize + 16);
  auto flush = [&buffer, file] {
    const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    buffer.clear();
    return ok;
  };
  const bool ok = generateProfile(options, [&](std::int32_t entry) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, entry);
    buffer.append(digits, result.ptr);
    buffer.push_back('\n');
    return buffer.size() < kBufferSize || flush();
  });
  return ok && flush();
}

int failWith(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  return 1;
}

}  // namespace

int rtpsimProfileMain(int argc, const char* const* argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ProfileOptions options;
  std::string message;
  switch (parseProfileOptions(args, options, message)) {
    case ParseOutcome::kHelp:
      std::fputs(std::string(profileUsage()).c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case ParseOutcome::kError:
      return failWith(message);
    case ParseOutcome::kRun:
      break;
  }

  if (options.outputPath.empty()) {
    const bool ok = writeEntries(options, stdout);
    if (std::fflush(stdout) != 0 || !ok || std::ferror(stdout) != 0) {
      return failWith("rtpsim-profile: cannot write to standard output\n");
    }
    return 0;
  }

  const std::string& path = options.outputPath;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return failWith("rtpsim-profile: cannot create " + path + "\n");
  }
  const bool written = writeEntries(options, file);
  // Closing decides: buffered data reaches the file only there.
  if (std::fclose(file) != 0 || !written) {
    // Only a file of our own making goes: the path may name a device.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      std::filesystem::remove(path, ec);
    }
    return failWith("rtpsim-profile: cannot write " + path + "\n");
  }
  return 0;
}

}  // namespace rtpsim

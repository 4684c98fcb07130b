#include "profilegen/profile_tool.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "base/command_line.h"
#include "base/output_file.h"
#include "capture/capture_tool.h"
#include "profilegen/profile_generator.h"
#include "profilegen/profile_options.h"
#include "profilegen/profile_stats.h"

namespace rtpsim {
namespace {

// Writes the entries one per line through a buffer of about this size.
constexpr std::size_t kBufferSize = 1 << 16;

bool writeEntries(const ProfileOptions& options, OutputFile& file, GeneratorCounts& counts,
                  ProfileStats& stats, std::string& message) {
  std::string buffer;
  buffer.reserve(kBufferSize + 16);
  auto flush = [&] {
    const bool ok = file.write(buffer, message);
    buffer.clear();
    return ok;
  };
  const bool ok = generateProfile(
      options,
      [&](std::int32_t entry) {
        if (options.stats) {
          addProfileEntry(stats, entry);
        }
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, entry);
        buffer.append(digits, result.ptr);
        buffer.push_back('\n');
        return buffer.size() < kBufferSize || flush();
      },
      &counts);
  return ok && flush();
}

// What the user should know of the profile just written: the delays the
// jitter term took below 0, and the summary when asked for. Standard error
// is only for messages, so a failure to write there changes nothing.
void printNotes(const ProfileOptions& options, const GeneratorCounts& counts,
                const ProfileStats& stats) {
  std::string notes = formatClippedShare(counts.clipped, options.count);
  if (options.stats) {
    notes += formatProfileStats(stats);
  }
  std::fputs(notes.c_str(), stderr);
}

}  // namespace

int rtpsimProfileMain(int argc, const char* const* argv) {
  return runCommandLine<ProfileOptions>(
      "rtpsim-profile", argc, argv, parseProfileOptions,
      [](ProfileOptions& options, std::string& message) {
        const std::string path = options.outputPath.empty() ? "-" : options.outputPath;
        if (!options.capture.capturePath.empty()) {
          options.capture.outputPath = path;
          return runFromCapture(options.capture, message);
        }
        OutputFile file;
        GeneratorCounts counts;
        ProfileStats stats;
        if (!file.open(path, "profile", message) ||
            !writeEntries(options, file, counts, stats, message) || !file.commit(message)) {
          return false;
        }
        printNotes(options, counts, stats);
        return true;
      });
}

}  // namespace rtpsim

#include "profilegen/profile_tool.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "base/command_line.h"
#include "base/output_file.h"
#include "capture/capture_tool.h"
#include "profilegen/profile_check.h"
#include "profilegen/profile_generator.h"
#include "profilegen/profile_options.h"
#include "profilegen/profile_stats.h"

namespace rtpsim {
namespace {

// Writes the entries one per line.
bool writeEntries(const ProfileOptions& options, OutputFile& file, GeneratorCounts& counts,
                  ProfileStats& stats, std::string& message) {
  return generateProfile(
      options,
      [&](std::int32_t entry) {
        if (options.stats) {
          addProfileEntry(stats, entry);
        }
        char line[16];
        char* end = std::to_chars(line, line + sizeof line - 1, entry).ptr;
        *end++ = '\n';
        return file.append(std::string_view(line, static_cast<std::size_t>(end - line)), message);
      },
      &counts);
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
        if (!options.checkPath.empty()) {
          return runProfileCheck(options.checkPath, message);
        }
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

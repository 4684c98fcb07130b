#include "capture/capture_tool.h"

#include <charconv>
#include <cstdio>

#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "capture/capture_file.h"
#include "capture/capture_summary.h"
#include "capture/stream_list.h"

namespace rtpsim {

namespace {

// The entries, one per line.
bool writeRuns(const std::vector<ProfileRun>& runs, OutputFile& file, std::string& message) {
  for (const ProfileRun& run : runs) {
    char line[16];
    char* end = std::to_chars(line, line + sizeof line - 1, run.entry).ptr;
    *end++ = '\n';
    const std::string_view text(line, static_cast<std::size_t>(end - line));
    for (std::uint64_t k = 0; k < run.count; ++k) {
      if (!file.append(text, message)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool runFromCapture(const CaptureToolOptions& options, std::string& message) {
  const std::string& path = options.capturePath;
  const char* const what = options.listStreams ? "stream list" : "profile";
  if (!checkNotInput(path, "capture", options.outputPath, what, message)) {
    return false;
  }
  FileHandle input;
  if (!openInput(path, "capture", input, message)) {
    return false;
  }
  CaptureContents contents;
  std::string reason;
  // libpcap takes the stream over and closes it.
  if (!readCapture(input.release(), contents, reason)) {
    message = fileFault("cannot read capture", displayPath(path, true), reason);
    return false;
  }

  OutputFile output;
  if (options.listStreams) {
    return output.open(options.outputPath, what, message) &&
           output.write(formatStreamList(contents), message) && output.commit(message);
  }
  std::size_t index = 0;
  CaptureProfile profile;
  const char* const fault = "cannot make a profile from capture";
  if (!selectStream(contents, options.ssrc, options.port, index, reason) ||
      !buildCaptureProfile(contents.streams[index], options.profile, profile, reason)) {
    message = fileFault(fault, displayPath(path, true), reason);
    return false;
  }
  if (!output.open(options.outputPath, what, message) ||
      !writeRuns(profile.runs, output, message) || !output.commit(message)) {
    return false;
  }
  const std::string summary =
      formatCaptureSummary(contents, contents.streams[index], profile.summary,
                           !options.ssrc && !options.port, options.profile.removeDrift);
  std::fputs(summary.c_str(), stderr);
  return true;
}

}  // namespace rtpsim

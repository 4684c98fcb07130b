#include "capture/capture_tool.h"

#include <charconv>
#include <cstdio>

#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "capture/capture_file.h"
#include "capture/capture_summary.h"
#include "capture/sent_stream.h"
#include "capture/stream_list.h"

namespace rtpsim {

namespace {

// A run of entries, one per line.
bool writeRun(const ProfileRun& run, OutputFile& file, std::string& message) {
  char line[16];
  char* end = std::to_chars(line, line + sizeof line - 1, run.entry).ptr;
  *end++ = '\n';
  const std::string_view text(line, static_cast<std::size_t>(end - line));
  for (std::uint64_t k = 0; k < run.count; ++k) {
    if (!file.append(text, message)) {
      return false;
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
  CaptureProfileSettings settings = options.profile;
  if (!options.streamPath.empty()) {
    std::vector<bool> slots;
    if (!checkNotInput(options.streamPath, "stream", options.outputPath, what, message) ||
        !readSentSlots(options.streamPath, options.framesPerPacket, slots, message)) {
      return false;
    }
    settings.sentSlots = std::move(slots);
  }
  FileHandle input;
  if (!openInput(path, "capture", input, message)) {
    return false;
  }
  CaptureContents contents;
  std::string reason;
  // Only the streams a profile may be made of keep their packets.
  PacketsKept kept;
  kept.any = !options.listStreams;
  kept.ssrc = options.ssrc;
  kept.port = options.port;
  // The reader takes the stream over and closes it.
  if (!readCapture(input.release(), path, kept, contents, reason)) {
    message = fileFault("cannot read capture", displayPath(path, true), reason);
    return false;
  }

  OutputFile output;
  if (options.listStreams) {
    return output.open(options.outputPath, what, message) &&
           output.write(formatStreamList(contents), message) && output.commit(message);
  }
  std::size_t index = 0;
  const char* const fault = "cannot make a profile from capture";
  if (!selectStream(contents, options.ssrc, options.port, index, reason)) {
    message = fileFault(fault, displayPath(path, true), reason);
    return false;
  }
  // The output is opened with the first entry, once the profile is known
  // to be whole: a refusal leaves no file.
  CaptureProfileSummary summary;
  bool opened = false;
  bool written = true;
  const ProfileEntries write = [&](const ProfileRun& run) {
    if (!opened) {
      opened = true;
      if (!output.open(options.outputPath, what, message)) {
        written = false;
        return false;
      }
    }
    written = writeRun(run, output, message);
    return written;
  };
  if (!makeCaptureProfile(contents.streams[index], settings, summary, write, reason)) {
    if (written) {
      message = fileFault(fault, displayPath(path, true), reason);
    }
    return false;
  }
  if ((!opened && !output.open(options.outputPath, what, message)) || !output.commit(message)) {
    return false;
  }
  const std::string text =
      formatCaptureSummary(contents, contents.streams[index], summary,
                           !options.ssrc && !options.port, options.profile.removeDrift);
  std::fputs(text.c_str(), stderr);
  return true;
}

}  // namespace rtpsim

#include "capture/capture_tool.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/error_message.h"
#include "base/input_file.h"
#include "base/output_file.h"
#include "capture/capture_file.h"
#include "capture/capture_summary.h"
#include "capture/sent_stream.h"
#include "capture/stream_list.h"

namespace rtpsim {

namespace {

// Runs of entries, one line per entry, gathered into blocks of text. An
// entry is formatted straight into the block; its repeats are copied as 16
// bytes each, the most a line takes ("-2147483648\n") and some, so that
// each copy is of a size fixed here.
bool writeRuns(std::span<const ProfileRun> runs, OutputFile& file, std::string& message) {
  constexpr std::size_t kLine = 16;
  char text[std::size_t{1} << 16];
  std::size_t used = 0;
  const auto makeRoom = [&] {
    if (used + kLine <= sizeof text) {
      return true;
    }
    const bool appended = file.append(std::string_view(text, used), message);
    used = 0;
    return appended;
  };
  for (const ProfileRun& run : runs) {
    if (!makeRoom()) {
      return false;
    }
    char* const start = text + used;
    char* end = std::to_chars(start, start + kLine - 1, run.entry).ptr;
    *end++ = '\n';
    const auto length = static_cast<std::size_t>(end - start);
    used += length;
    if (run.count > 1) {
      char line[kLine];
      std::memcpy(line, start, kLine);
      for (std::uint64_t k = 1; k < run.count; ++k) {
        if (!makeRoom()) {
          return false;
        }
        std::memcpy(text + used, line, kLine);
        used += length;
      }
    }
  }
  return file.append(std::string_view(text, used), message);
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
  const ProfileEntries write = [&](std::span<const ProfileRun> runs) {
    if (!opened) {
      opened = true;
      if (!output.open(options.outputPath, what, message)) {
        written = false;
        return false;
      }
    }
    written = writeRuns(runs, output, message);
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

#include "capture/sent_stream.h"

#include <unistd.h>

#include <cerrno>

#include "base/error_message.h"
#include "base/input_file.h"
#include "input/g192_bitstream.h"

namespace rtpsim {

bool readSentSlots(const std::string& path, std::uint32_t framesPerPacket, std::vector<bool>& slots,
                   std::string& message) {
  FileHandle file;
  if (!openInput(path, "stream", file, message)) {
    return false;
  }
  const std::string name = displayPath(path, true);
  // The reader owns a descriptor of its own, read once from where it is.
  G192Input input;
  input.path = name;
  input.fd = ::dup(::fileno(file.get()));
  if (input.fd < 0) {
    message = fileFault("cannot read stream", name, errno);
    return false;
  }
  WordCounts counts;
  std::string fault;
  if (!scanG192Bitstream(input, counts, fault)) {
    while (!fault.empty() && fault.back() == '\n') {
      fault.pop_back();
    }
    // A read error or a shortage of memory has the system's reason; a bad
    // frame has the reader's own words.
    const bool unreadable =
        fault.rfind("Failed to open", 0) == 0 || fault.rfind("Out of memory", 0) == 0;
    message = unreadable ? fileFault("cannot read stream", name, errno)
                         : fileFault("cannot read stream", name, fault);
    return false;
  }
  slots.clear();
  WordCountReader reader = readWordCounts(counts);
  std::uint32_t inSlot = 0;
  for (std::uint64_t i = 0; i < counts.frames; ++i) {
    const std::uint16_t n = nextWordCount(reader);
    if (inSlot == 0) {
      slots.push_back(false);
    }
    if (n != 0) {
      slots.back() = true;
    }
    inSlot = (inSlot + 1) % framesPerPacket;
  }
  return true;
}

}  // namespace rtpsim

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
  G192Reader reader;
  startG192Reader(reader, input, false);
  slots.clear();
  G192Frame frame;
  std::uint32_t inSlot = 0;
  for (;;) {
    std::string fault;
    const G192Read read = readG192Frame(reader, frame, fault);
    if (read == G192Read::end) {
      return true;
    }
    if (read != G192Read::frame) {
      while (!fault.empty() && fault.back() == '\n') {
        fault.pop_back();
      }
      message = read == G192Read::unreadable ? fileFault("cannot read stream", name, errno)
                                             : fileFault("cannot read stream", name, fault);
      return false;
    }
    if (inSlot == 0) {
      slots.push_back(false);
    }
    if (frame.n != 0) {
      slots.back() = true;
    }
    inSlot = (inSlot + 1) % framesPerPacket;
  }
}

}  // namespace rtpsim

// The G.192 stream that was sent, as rtpsim reads it, reduced to what a
// profile from a capture needs: which packet slots sent a packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtpsim {

// Reads the stream at `path` ("-": standard input) and sets `slots` to one
// flag per packet slot of `framesPerPacket` frames (1 or 2; a last slot
// that the stream leaves short counts too): true where any of its frames
// has words, which is where rtpsim sends a packet. On failure returns false
// with "cannot read stream: PATH: REASON" in `message`, REASON as rtpsim
// words the fault of the stream.
bool readSentSlots(const std::string& path, std::uint32_t framesPerPacket, std::vector<bool>& slots,
                   std::string& message);

}  // namespace rtpsim

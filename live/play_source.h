// What rtpsim-play sends: every packet of a packet file as the RTP datagram
// rtpsim-export would capture (the same header, marker bit included, and
// payload), in file order, read a window ahead of the play, so that a file
// of any length plays in bounded memory.
//
// A regular file (named, or on standard input) is read through twice before
// the first datagram leaves: once to check every record and packet and
// find its length, once for the marker bits (export/marker_planner.h). It must
// not change during the run; a change of its size, modification or change
// time is refused. Anything else (a pipe, a terminal) is read once, as it
// comes, and played as it is read: a malformed record or a packet too
// large ends the run when it is reached, and each marker bit is decided
// when its packet is sent.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "export/export_settings.h"
#include "live/marker_plan.h"
#include "live/packet_file_stream.h"

namespace rtpsim {

// One datagram built ahead of its time.
struct PlayDatagram {
  std::vector<std::uint8_t> bytes;
  std::uint32_t rcvTime = 0;
  PacketKey key;
};

struct PlaySource {
  FileHandle file;
  struct stat opened {};  // the regular file as it was when opened
  PacketFileStream stream;
  RtpSettings rtp;
  bool known = false;                // a regular file, read through before the play
  std::uint64_t packets = 0;         // its packets; read so far, for a stream read once
  std::uint32_t lastRcvTime = 0;     // the latest arrival time of a regular file
  std::vector<bool> markers;         // its marker bits, by packet
  LiveMarkers live;                  // for a stream read once
  std::vector<PlayDatagram> window;  // a ring of datagrams built ahead
  std::size_t first = 0;
  std::size_t count = 0;
  std::uint64_t built = 0;  // packets read into the window so far
  bool ended = false;       // the last packet is in the window
};

// Opens `path` ("-": standard input) and, for a regular file, reads it
// through. On failure returns false with the message: "cannot open packet
// file: PATH: REASON", "cannot read ...", "malformed packet file: PATH:
// FAULT", "packet too large: PATH: ...".
bool openPlaySource(const std::string& path, const RtpSettings& rtp, PlaySource& source,
                    std::string& message);

// Builds datagrams ahead without waiting, until the window is full or the
// file has no more bytes now. False with the message as above, or
// "packet file changed during the run: PATH".
bool readAhead(PlaySource& source, std::string& message);

// The descriptor to poll for input while the window has room and the file
// has more to come that is not there yet, or -1.
int descriptorToRead(const PlaySource& source);

// Datagram `i` of the window (i < source.count).
PlayDatagram& aheadDatagram(PlaySource& source, std::size_t i);

// Sets the marker bit of a datagram of the window that is about to be sent
// (for a stream read once, it is decided now).
void settleMarker(const PlaySource& source, PlayDatagram& datagram);

// Removes the first `n` datagrams of the window, sent.
void dropSent(PlaySource& source, std::size_t n);

}  // namespace rtpsim

/*
 * Turns the streams found in a capture into a text table, and picks one of them by SSRC, port or
 * packet count. The table is built in two passes, cells first and padding second, because no
 * column's width is known before its last cell. The choice is handed back as a position in
 * contents.streams, or as a message that uses the table's own SSRC and cut-short wording. Neither
 * path changes the capture's contents.
 */
#include "capture/stream_list.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace rtpsim {

namespace {

// The seconds from `origin` to `time` (both in ns) with six decimals,
// rounded to the nearest microsecond.
std::string formatSeconds(std::int64_t time, std::int64_t origin) {
  // The difference of two 64-bit times can need 65 bits, so it is taken in 128; its magnitude then
  // fits the unsigned 64-bit value below.
  const __int128 nanoseconds = __int128{time} - origin;
  const bool negative = nanoseconds < 0;
  const auto magnitude = static_cast<std::uint64_t>(negative ? -nanoseconds : nanoseconds);
  // Rounding works on the magnitude, so halves go away from zero on both sides: -1500 ns becomes 2
  // microseconds and prints as -0.000002.
  const std::uint64_t micro = (magnitude + 500) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%06" PRIu64, negative ? "-" : "", micro / 1000000,
                micro % 1000000);
  return text;
}

// Words the choice for selectStream's messages, such as "SSRC 0x0000ABCD and port 5004". With
// neither value set the text is empty, a case selectStream settles before it calls this.
std::string describeChoice(std::optional<std::uint32_t> ssrc, std::optional<std::uint16_t> port) {
  std::string text;
  if (ssrc) {
    text += "SSRC " + formatSsrc(*ssrc);
  }
  if (port) {
    text += (text.empty() ? "port " : " and port ") + std::to_string(*port);
  }
  return text;
}

}  // namespace

std::string formatSsrc(std::uint32_t ssrc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, ssrc);
  return text;
}

std::string formatStreamList(const CaptureContents& contents) {
  constexpr std::size_t kColumns = 8;
  std::vector<std::array<std::string, kColumns>> rows;
  rows.push_back({"source", "destination", "SSRC", "payload", "packets", "lost", "first", "last"});
  // Without a first capture time the table counts from 0; with no streams either, only the header
  // and a possible note are printed.
  const std::int64_t origin = contents.firstCaptureTime.value_or(0);
  for (const RtpStream& stream : contents.streams) {
    std::string types;
    for (const auto& [type, count] : stream.payloadTypes) {
      // Appended apart: g++ 12 warns falsely (-Wrestrict) on "literal" +
      // std::string&&.
      types += types.empty() ? "" : ",";
      types += std::to_string(type);
    }
    rows.push_back({formatEndpoint(stream.source), formatEndpoint(stream.destination),
                    formatSsrc(stream.ssrc), types, std::to_string(stream.received),
                    std::to_string(lostPackets(stream)),
                    formatSeconds(stream.firstCaptureTime, origin),
                    formatSeconds(stream.lastCaptureTime, origin)});
  }
  std::array<std::size_t, kColumns> width{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      width[c] = std::max(width[c], row[c].size());
    }
  }
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      text += row[c];
      // The last column gets no padding, so lines have no trailing blanks. Elsewhere a cell "12"
      // under the header "lost" gets 4 - 2 + 2 = 4 spaces.
      if (c + 1 < kColumns) {
        text += std::string(width[c] - row[c].size() + 2, ' ');
      }
    }
    text += '\n';
  }
  const std::string note = cutShortNote(contents.counts, "");
  return note.empty() ? text : text + note + "\n";
}

std::string cutShortNote(const CaptureCounts& counts, std::string_view lead) {
  if (counts.cutShort == 0) {
    return "";
  }
  return std::string(lead) + std::to_string(counts.cutShort) +
         (counts.cutShort == 1 ? " frame" : " frames") +
         " cut short by the capture's snapshot length";
}

// `index` is set only on success and `message` only on failure.
bool selectStream(const CaptureContents& contents, std::optional<std::uint32_t> ssrc,
                  std::optional<std::uint16_t> port, std::size_t& index, std::string& message) {
  const std::vector<RtpStream>& streams = contents.streams;
  if (streams.empty()) {
    message = "no RTP stream" + cutShortNote(contents.counts, "; ");
    return false;
  }
  if (!ssrc && !port) {
    index = 0;
    for (std::size_t i = 1; i < streams.size(); ++i) {
      // The strict comparison keeps the earliest of equals: packet counts 5, 9, 9 choose index 1.
      if (streams[i].received > streams[index].received) {
        index = i;
      }
    }
    return true;
  }
  std::vector<std::size_t> fits;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const RtpStream& s = streams[i];
    if ((!ssrc || s.ssrc == *ssrc) &&
        (!port || s.source.port == *port || s.destination.port == *port)) {
      fits.push_back(i);
    }
  }
  if (fits.empty()) {
    message =
        "no RTP stream with " + describeChoice(ssrc, port) + cutShortNote(contents.counts, "; ");
    return false;
  }
  if (fits.size() > 1) {
    // One option more may tell them apart; both given, only the list can.
    const std::string hint = ssrc && port ? ""
                             : ssrc       ? "; choose with --port"
                                          : "; choose with --ssrc";
    message = std::to_string(fits.size()) + " RTP streams with " + describeChoice(ssrc, port) +
              " (--list-streams shows them" + hint + ")";
    return false;
  }
  index = fits.front();
  return true;
}

}  // namespace rtpsim

/*
 * Turns argv into SimulationSettings, or into one complete message for the caller to print.
 * parseCommandLine checks the argument count, converts the numbers through convertIntArgument,
 * checks the frame count and only then copies the four paths. A failure can leave the settings
 * partly filled, so they are usable only after a true return.
 */
#include "app/command_line.h"

#include <limits>

namespace rtpsim {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool convertIntArgument(const char* text, std::int32_t& value) {
  const char* p = text;
  while (isSpace(*p)) {
    ++p;
  }
  bool negative = false;
  // White space is skipped only before the sign, so "- 5" stops at the blank and reads as 0.
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Accumulate the magnitude; anything beyond 2^31 is out of range either way.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Checking after each digit keeps the sum far inside 64 bits, however long the argument is.
    if (magnitude > kLimit) {
      return false;
    }
  }
  const std::int64_t result = negative ? -magnitude : magnitude;
  // A magnitude of exactly 2^31 passes the loop: "-2147483648" is the lowest valid value, while
  // "2147483648" is refused here.
  if (result > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(result);
  return true;
}

std::string usageText(const char* program) {
  std::string text = "Usage: ";
  text += program != nullptr ? program : "rtpsim";
  text +=
      " profile input output trace nFramesPerPacket [offset]\n"
      "  profile:          delay and error profile\n"
      "  input:            G.192 input bitstream file name\n"
      "  output:           RTP/G.192 output file name\n"
      "  trace:            trace output file name\n"
      "  nFramesPerPacket: number of frames per packet (1, 2)\n"
      "  offset:           shift/offset in delay and error profile in frames (default: 0)\n";
  return text;
}

bool parseCommandLine(int argc, const char* const* argv, SimulationSettings& settings,
                      std::string& message) {
  // argc counts the program name, so 6 means no offset and 7 means an offset was given.
  if (argc != 6 && argc != 7) {
    message = usageText(argc > 0 ? argv[0] : nullptr);
    return false;
  }
  // Both numbers are converted before either value is checked.
  for (int i = 5; i < argc; ++i) {
    // For "3 99999999999" the message is therefore about the offset's range, not about the 3.
    std::int32_t value = 0;
    if (!convertIntArgument(argv[i], value)) {
      message = "Number out of range: " + std::string(argv[i]) + "\n";
      return false;
    }
    (i == 5 ? settings.nFramesPerPacket : settings.offset) = value;
  }
  if (argc == 6) {
    settings.offset = 0;
  }
  if (settings.nFramesPerPacket != 1 && settings.nFramesPerPacket != 2) {
    message =
        "Unexpected number of frames per packet: " + std::to_string(settings.nFramesPerPacket) +
        "\n";
    return false;
  }
  settings.profile = argv[1];
  settings.input = argv[2];
  settings.output = argv[3];
  settings.trace = argv[4];
  return true;
}

}  // namespace rtpsim

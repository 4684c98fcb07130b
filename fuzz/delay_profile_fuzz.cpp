// The profile reader over arbitrary bytes. It stands in for formatted
// extraction of std::int32_t from a text stream in the classic locale, so
// it must yield exactly the values that extraction yields, and stop where
// it stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "input/delay_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  rtpsim::DelayProfile profile;
  const bool ok = rtpsim::parseDelayProfile(std::string_view(text), profile);

  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::vector<std::int32_t> expected;
  for (std::int32_t value = 0; in >> value;) {
    expected.push_back(value);
  }

  if (ok != !expected.empty() || profile.entries != expected) {
    std::abort();
  }
  return 0;
}

/*
 * Turns address text into socket addresses and checks the result by formatting it back, so parser
 * and formatter are tested against each other. Refused text is judged by its message instead. The
 * later tests build on the same round trip for names, listen addresses and host lists, and compare
 * hosts across the plain and IPv4-mapped forms.
 */
#include "live/socket_address.h"

#include <gtest/gtest.h>

namespace rtpsim {
namespace {

TEST(SocketAddress, ParsesNumericAddressesAndPorts) {
  struct Case {
    const char* text;
    bool anyPort;
    const char* formatted;  // nullptr: refused
    const char* message;    // the reason when refused
  };
  const Case cases[] = {
      {"127.0.0.1:5004", false, "127.0.0.1:5004", ""},
      {"[::1]:5004", false, "[::1]:5004", ""},
      {"[::ffff:127.0.0.1]:9", false, "[::ffff:127.0.0.1]:9", ""},
      {"10.1.2.3:65535", false, "10.1.2.3:65535", ""},
      {"0.0.0.0:0", true, "0.0.0.0:0", ""},
      {"127.0.0.1:0", false, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:65536", false, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:", false, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:+5", false, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:005004", false, "127.0.0.1:5004", ""},
      {"127.0.0.1:5004x", false, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:0", true, "127.0.0.1:0", ""},
      {"127.0.0.1", false, nullptr, "expected HOST:PORT"},
      {":5004", false, nullptr, "the host is missing"},
      {"[]:5004", false, nullptr, "the host is missing"},
      {"::1:5004", false, nullptr, "an IPv6 address takes brackets: [ADDRESS]:PORT"},
      {"[::1]5004", false, nullptr, "expected [ADDRESS]:PORT"},
      {"[::1", false, nullptr, "expected [ADDRESS]:PORT"},
      {"[127.0.0.1]:5004", false, nullptr, nullptr},  // brackets hold IPv6 only
  };
  for (const Case& c : cases) {
    SocketAddress address;
    std::string message;
    const bool ok = parseSocketAddress(c.text, c.anyPort, address, message);
    // A non-fatal check lets the remaining rows run after one fails.
    EXPECT_EQ(ok, c.formatted != nullptr) << c.text << ": " << message;
    // Text is compared only when the verdict was the expected one, so a wrong verdict is not
    // reported twice. A null message in a refused row leaves the reason unchecked.
    if (ok && c.formatted != nullptr) {
      EXPECT_EQ(formatAddress(address), c.formatted) << c.text;
    } else if (!ok && c.message != nullptr) {
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
}

TEST(SocketAddress, ResolvesNames) {
  SocketAddress address;
  std::string message;
  ASSERT_TRUE(parseSocketAddress("localhost:5004", false, address, message)) << message;
  const std::string text = formatAddress(address);
  // The name may resolve to either family first, depending on the host's configuration, so both
  // loopback forms pass.
  EXPECT_TRUE(text == "127.0.0.1:5004" || text == "[::1]:5004") << text;
}

TEST(SocketAddress, ListenAddressOfAPortAloneIsLoopback) {
  SocketAddress address;
  std::string message;
  ASSERT_TRUE(parseListenAddress("5004", address, message)) << message;
  EXPECT_EQ(formatAddress(address), "127.0.0.1:5004");
  ASSERT_TRUE(parseListenAddress("[::]:6000", address, message)) << message;
  EXPECT_EQ(formatAddress(address), "[::]:6000");
  EXPECT_EQ(addressFamily(address), AF_INET6);
  // There is no anyPort argument here, and port 0 is refused.
  EXPECT_FALSE(parseListenAddress("0", address, message));
  EXPECT_FALSE(parseListenAddress("70000", address, message));
}

TEST(SocketAddress, SameHostIgnoresPortsAndIpv4Mapping) {
  const auto at = [](const char* text) {
    SocketAddress address;
    std::string message;
    // This must be EXPECT: a fatal assertion returns without a value, which does not compile in a
    // lambda that returns an address.
    EXPECT_TRUE(parseSocketAddress(text, true, address, message)) << text;
    return address;
  };
  EXPECT_TRUE(sameHost(at("127.0.0.1:1"), at("127.0.0.1:2")));
  // The mapped form is tried on each side in turn, since a comparison that unwraps only one
  // argument would pass one order and fail the other.
  EXPECT_TRUE(sameHost(at("[::ffff:127.0.0.1]:1"), at("127.0.0.1:2")));
  EXPECT_TRUE(sameHost(at("127.0.0.1:1"), at("[::ffff:127.0.0.1]:2")));
  EXPECT_TRUE(sameHost(at("[::1]:1"), at("[::1]:2")));
  EXPECT_FALSE(sameHost(at("127.0.0.1:1"), at("127.0.0.2:1")));
  EXPECT_FALSE(sameHost(at("[::1]:1"), at("127.0.0.1:1")));
}

TEST(SocketAddress, ResolveHostTakesBracketsAndListsEachAddressOnce) {
  std::vector<SocketAddress> addresses;
  std::string message;
  ASSERT_TRUE(resolveHost("[::1]", 7, addresses, message)) << message;
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(formatAddress(addresses[0]), "[::1]:7");
  // The vector still holds [::1] from the call before. A size of 1 afterwards shows that results
  // replace the old contents instead of being appended.
  ASSERT_TRUE(resolveHost("127.0.0.1", 0, addresses, message)) << message;
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(formatHost(addresses[0]), "127.0.0.1");
  EXPECT_FALSE(resolveHost("", 0, addresses, message));
}

}  // namespace
}  // namespace rtpsim

/*
 * Checks how host and port texts are read and how hosts become socket addresses. Reading comes
 * first and gives an empty string on success or the reason for a refusal; the host and port it
 * yields then go to the resolver. Resolved addresses are turned back into text, so that one table
 * can hold the input beside the expected result. Apart from localhost, only numeric hosts are
 * resolved.
 */
#include "base/network_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace rtpsim {
namespace {

// The address as the resolver gave it: "127.0.0.1:5004", "[::1]:5004".
std::string shown(const NetworkAddress& address) {
  // INET6_ADDRSTRLEN is the longer of the two address lengths, so the buffer holds either family.
  char text[INET6_ADDRSTRLEN] = "";
  if (address.storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    std::string shown = "[";
    shown += text;
    // The port is stored in network byte order; without ntohs, 5004 would come out as 35859 on a
    // little-endian machine.
    return shown + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  // Any family other than AF_INET6 is read as IPv4, so callers must pass one of these two.
  const auto& in = reinterpret_cast<const sockaddr_in&>(address.storage);
  ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
}

// Expected word for word wherever an IPv4 spelling is refused, by readHostPort and by resolveHost
// alike.
const char kIpv4Rule[] = "an IPv4 address is four decimal numbers 0 to 255 without leading zeros";

// Every form of HOST:PORT, read and (when numeric) resolved without a
// name server: what is read, or why it is refused.
TEST(NetworkAddress, HostPortTable) {
  struct Case {
    const char* text;
    HostPortForm form;
    const char* host;    // nullptr: refused with `result`
    const char* result;  // the resolved address, or the reason
  };
  // The default form needs a host and a port of at least 1.
  const HostPortForm plain{};
  // The first value is the lowest port allowed, here 0, which also changes the refusal to "from 0
  // to 65535".
  const HostPortForm anyPort{0, false};
  const HostPortForm portAlone{1, true};
  const Case cases[] = {
      {"127.0.0.1:5004", plain, "127.0.0.1", "127.0.0.1:5004"},
      {"0.0.0.0:1", plain, "0.0.0.0", "0.0.0.0:1"},
      {"255.255.255.255:65535", plain, "255.255.255.255", "255.255.255.255:65535"},
      {"[::1]:5004", plain, "::1", "[::1]:5004"},
      {"[::ffff:127.0.0.1]:9", plain, "::ffff:127.0.0.1", "[::ffff:127.0.0.1]:9"},
      {"[2001:db8::1]:007", plain, "2001:db8::1", "[2001:db8::1]:7"},
      {"localhost:5004", plain, "localhost", nullptr},
      {"media-1.example:5004", plain, "media-1.example", nullptr},
      {"127.0.0.1:0", anyPort, "127.0.0.1", "127.0.0.1:0"},
      {"5004", portAlone, "127.0.0.1", "127.0.0.1:5004"},
      {"[::]:6000", portAlone, "::", "[::]:6000"},
      // The IPv4 rule: other spellings the resolver would take are refused.
      {"0127.0.0.1:5004", plain, nullptr, kIpv4Rule},
      {"0177.0.0.1:5004", plain, nullptr, kIpv4Rule},
      {"127.000.0.1:5004", plain, nullptr, kIpv4Rule},
      {"127.1:5004", plain, nullptr, kIpv4Rule},
      {"2130706433:5004", plain, nullptr, kIpv4Rule},
      {"0x7f.0.0.1:5004", plain, nullptr, kIpv4Rule},
      {"0x7f000001:5004", plain, nullptr, kIpv4Rule},
      {"127.0.0.256:5004", plain, nullptr, kIpv4Rule},
      {"1.2.3.4.5:5004", plain, nullptr, kIpv4Rule},
      {"1..3.4:5004", plain, nullptr, kIpv4Rule},
      // Form.
      {"127.0.0.1", plain, nullptr, "expected HOST:PORT"},
      {"5004", plain, nullptr, "expected HOST:PORT"},
      {":5004", plain, nullptr, "the host is missing"},
      {"[]:5004", plain, nullptr, "the host is missing"},
      {"::1:5004", plain, nullptr, "an IPv6 address takes brackets: [ADDRESS]:PORT"},
      {"[::1]5004", plain, nullptr, "expected [ADDRESS]:PORT"},
      {"[::1", plain, nullptr, "expected [ADDRESS]:PORT"},
      {"[127.0.0.1]:5004", plain, nullptr, "the address in brackets is not an IPv6 address"},
      {"[localhost]:5004", plain, nullptr, "the address in brackets is not an IPv6 address"},
      {"127.0.0.1:0", plain, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:65536", plain, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:+5", plain, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:", plain, nullptr, "the port must be a number from 1 to 65535"},
      {"127.0.0.1:65536", anyPort, nullptr, "the port must be a number from 0 to 65535"},
      {"0", portAlone, nullptr, "the port must be a number from 1 to 65535"},
      {"70000", portAlone, nullptr, "the port must be a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HostPort read;
    const std::string fault = readHostPort(c.text, c.form, read);
    if (c.host == nullptr) {
      // In a refused row the result column holds the reason, and there is nothing to resolve.
      EXPECT_EQ(fault, c.result);
      continue;
    }
    ASSERT_EQ(fault, "");
    EXPECT_EQ(read.host, c.host);
    if (c.result != nullptr) {
      std::vector<NetworkAddress> addresses;
      std::string reason;
      ASSERT_TRUE(resolveHost(read.host, read.port, addresses, reason)) << reason;
      // A numeric host must give exactly one address. getaddrinfo can list the same address once
      // per socket type, and such repeats would fail here.
      ASSERT_EQ(addresses.size(), 1u);
      EXPECT_EQ(shown(addresses[0]), c.result);
    }
  }
}

TEST(NetworkAddress, HostAloneTakesIpv6WithOrWithoutBrackets) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2"}, {"::1", "::1"},     {"[::1]", "::1"}, {"localhost", "localhost"},
      {"0127.0.0.1", nullptr},    {"127.1", nullptr}, {"", nullptr},    {"[127.0.0.1]", nullptr},
  };
  for (const Case& c : cases) {
    // A marker that no row expects from a successful read: it shows that a refused text leaves the
    // caller's host untouched.
    std::string host = "unchanged";
    const std::string fault = readHost(c.text, host);
    EXPECT_EQ(fault.empty(), c.host != nullptr) << c.text << ": " << fault;
    EXPECT_EQ(host, c.host != nullptr ? c.host : "unchanged") << c.text;
  }
}

TEST(NetworkAddress, ResolvingKeepsToTheFamilyAsked) {
  std::vector<NetworkAddress> addresses;
  std::string reason;
  // resolveHost takes the brackets too, so a host can be passed on with or without them.
  EXPECT_TRUE(resolveHost("[::1]", 7, addresses, reason, AF_INET6)) << reason;
  // A literal of the other family is refused with a reason and not mapped across.
  EXPECT_FALSE(resolveHost("::1", 7, addresses, reason, AF_INET));
  EXPECT_EQ(reason, "not an IPv4 address");
  EXPECT_FALSE(resolveHost("127.0.0.1", 7, addresses, reason, AF_INET6));
  EXPECT_EQ(reason, "not an IPv6 address");
  // Refused before the resolver sees it, which would read it as 127.0.0.1.
  EXPECT_FALSE(resolveHost("127.1", 7, addresses, reason));
  EXPECT_EQ(reason, kIpv4Rule);
  ASSERT_TRUE(resolveHost("localhost", 9, addresses, reason, AF_INET)) << reason;
  EXPECT_EQ(shown(addresses.front()), "127.0.0.1:9");
  EXPECT_EQ(literalFamily("10.0.0.1"), AF_INET);
  EXPECT_EQ(literalFamily("fe80::1"), AF_INET6);
  EXPECT_EQ(literalFamily("localhost"), AF_UNSPEC);
  EXPECT_EQ(literalFamily("010.0.0.1"), AF_UNSPEC);
}

}  // namespace
}  // namespace rtpsim

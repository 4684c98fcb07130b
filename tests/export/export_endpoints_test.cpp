/*
 * Checks how the text of --src and --dst becomes two endpoints. Each row first has to pass
 * endpointsFault, then resolveEndpoints fills source and destination, and shown turns them back
 * into text for comparison. Empty text stands for an option not given, which takes a loopback
 * address of the other side's family and its own default port, 5004 or 5006.
 */
#include "export/export_endpoints.h"

#include <gtest/gtest.h>

namespace rtpsim {
namespace {

std::string shown(const Endpoint& e) {
  std::string host = endpointHost(e);
  // Brackets keep the port apart from the colons of an IPv6 address, as in [::1]:7.
  if (e.ipv6) {
    host.insert(0, 1, '[');
    host += ']';
  }
  return host + ":" + std::to_string(e.port);
}

// What --src and --dst give, each row a pcap unless it says rtpdump. Names
// are those the hosts file holds, so that no row asks a name server.
TEST(ExportEndpoints, FamilyFromTheNumbersThenTheNames) {
  struct Case {
    const char* name;
    std::string src, dst;
    bool rtpdump;
    std::string source, destination;  // as shown
  };
  const std::vector<Case> cases = {
      {"defaults", "", "", false, "127.0.0.1:5004", "127.0.0.1:5006"},
      {"IPv6 source, the destination follows", "[::1]:7", "", false, "[::1]:7", "[::1]:5006"},
      {"IPv6 destination, the source follows", "", "[2001:db8::2]:9", false, "[::1]:5004",
       "[2001:db8::2]:9"},
      {"both IPv6", "[2001:db8::1]:1", "[::ffff:10.0.0.1]:2", false, "[2001:db8::1]:1",
       "[::ffff:10.0.0.1]:2"},
      {"a name as destination", "", "localhost:5006", false, "127.0.0.1:5004", "127.0.0.1:5006"},
      {"a name beside an IPv4 number", "localhost:1", "10.0.0.2:2", false, "127.0.0.1:1",
       "10.0.0.2:2"},
      {"rtpdump: an IPv4 source by name", "localhost:40000", "[::1]:1", true, "127.0.0.1:40000",
       "127.0.0.1:5006"},
  };
  for (const Case& c : cases) {
    ExportSettings settings;
    settings.source = c.src;
    settings.destination = c.dst;
    settings.format = c.rtpdump ? ExportFormat::rtpdump : ExportFormat::pcap;
    ASSERT_EQ(endpointsFault(settings), "") << c.name;
    Endpoint source;
    Endpoint destination;
    std::string message;
    const bool ok = resolveEndpoints(settings, source, destination, message);
    ASSERT_TRUE(ok) << c.name << ": " << message;
    EXPECT_EQ(shown(source), c.source) << c.name;
    EXPECT_EQ(shown(destination), c.destination) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim

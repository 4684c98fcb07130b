/*
 * Turns the source and destination texts of an export into two endpoints of one address family.
 * endpointsFault rejects impossible combinations from the texts alone, without a lookup, and is
 * meant to pass before resolveEndpoints looks names up. A numeric address decides the family, else
 * the first name given does, and an option left out becomes the loopback address of that family.
 */
#include "export/export_endpoints.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "base/error_message.h"
#include "base/network_address.h"

namespace rtpsim {

namespace {

constexpr std::uint16_t kDefaultSourcePort = 5004;
constexpr std::uint16_t kDefaultDestinationPort = 5006;

// The family an option's text fixes: AF_INET or AF_INET6 for a numeric
// address, AF_UNSPEC for a name or an option left out.
int givenFamily(const std::string& text) {
  HostPort read;
  // Text that cannot be read also counts as undecided here; resolveOne reads it again and reports
  // the reason.
  return text.empty() || !readHostPort(text, {}, read).empty() ? AF_UNSPEC
                                                               : literalFamily(read.host);
}

Endpoint loopback(int family, std::uint16_t port) {
  Endpoint endpoint;
  endpoint.ipv6 = family == AF_INET6;
  if (endpoint.ipv6) {
    // The IPv6 loopback address is fifteen zero bytes and a one, so this counts on a new Endpoint
    // holding zeros.
    endpoint.address[15] = 1;
  } else {
    endpoint.address = {127, 0, 0, 1};
  }
  endpoint.port = port;
  return endpoint;
}

// The address bytes are copied in network order, the order inet_ntop reads in endpointHost. IPv4
// fills only the first four.
Endpoint fromAddress(const NetworkAddress& address, std::uint16_t port) {
  Endpoint endpoint;
  endpoint.port = port;
  endpoint.ipv6 = address.storage.ss_family == AF_INET6;
  if (endpoint.ipv6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    std::memcpy(endpoint.address.data(), &in6.sin6_addr, 16);
  } else {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address.storage);
    std::memcpy(endpoint.address.data(), &in.sin_addr, 4);
  }
  return endpoint;
}

// One option's endpoint in `family` (AF_UNSPEC: the resolver's first).
bool resolveOne(const std::string& text, int family, std::uint16_t defaultPort, Endpoint& endpoint,
                std::string& message) {
  if (text.empty()) {
    endpoint = loopback(family == AF_UNSPEC ? AF_INET : family, defaultPort);
    return true;
  }
  HostPort read;
  std::string reason = readHostPort(text, {}, read);
  std::vector<NetworkAddress> addresses;
  // The lookup runs only if the text could be read, so `reason` holds the fault of whichever step
  // failed first.
  if (!reason.empty() || !resolveHost(read.host, read.port, addresses, reason, family)) {
    message = fileFault("cannot resolve address", text, reason);
    return false;
  }
  endpoint = fromAddress(addresses.front(), read.port);
  return true;
}

}  // namespace

std::string endpointsFault(const ExportSettings& settings) {
  const int source = givenFamily(settings.source);
  const int destination = givenFamily(settings.destination);
  if (settings.format == ExportFormat::rtpdump) {
    // A source given as a name passes here, and resolveEndpoints then looks it up as IPv4 only.
    return source == AF_INET6 ? "an rtpdump file names an IPv4 source only (--src)" : "";
  }
  if (source != AF_UNSPEC && destination != AF_UNSPEC && source != destination) {
    return "--src and --dst are addresses of different families (IPv4 and IPv6)";
  }
  return "";
}

bool resolveEndpoints(const ExportSettings& settings, Endpoint& source, Endpoint& destination,
                      std::string& message) {
  if (settings.format == ExportFormat::rtpdump) {
    // The destination is written nowhere in an rtpdump file.
    destination = loopback(AF_INET, kDefaultDestinationPort);
    return resolveOne(settings.source, AF_INET, kDefaultSourcePort, source, message);
  }
  int family = givenFamily(settings.source);
  if (family == AF_UNSPEC) {
    family = givenFamily(settings.destination);
  }
  // With no number to go by, the first name given decides.
  bool sourceDone = false;
  bool destinationDone = false;
  // For two names, the source is looked up freely and the destination must then have an address of
  // the family it got. With both options left out neither branch runs, and both ends become IPv4
  // loopback.
  if (family == AF_UNSPEC && !settings.source.empty()) {
    if (!resolveOne(settings.source, AF_UNSPEC, kDefaultSourcePort, source, message)) {
      return false;
    }
    sourceDone = true;
    family = source.ipv6 ? AF_INET6 : AF_INET;
  } else if (family == AF_UNSPEC && !settings.destination.empty()) {
    if (!resolveOne(settings.destination, AF_UNSPEC, kDefaultDestinationPort, destination,
                    message)) {
      return false;
    }
    destinationDone = true;
    family = destination.ipv6 ? AF_INET6 : AF_INET;
  }
  // An end resolved above is not looked up twice. If the source fails, the destination is not
  // tried, so `message` keeps the source's fault.
  return (sourceDone || resolveOne(settings.source, family, kDefaultSourcePort, source, message)) &&
         (destinationDone ||
          resolveOne(settings.destination, family, kDefaultDestinationPort, destination, message));
}

std::string endpointHost(const Endpoint& endpoint) {
  // Starts empty, so a failed conversion returns an empty string. INET6_ADDRSTRLEN has room for
  // either family.
  char text[INET6_ADDRSTRLEN] = "";
  ::inet_ntop(endpoint.ipv6 ? AF_INET6 : AF_INET, endpoint.address.data(), text, sizeof text);
  return text;
}

}  // namespace rtpsim

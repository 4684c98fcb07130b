/*
 * Parses, formats and compares socket addresses of both IP families. The family in the storage
 * decides how the bytes are read; in the accessors, anything other than AF_INET6 is read as IPv4.
 * Comparisons first reduce IPv4-mapped IPv6 addresses to plain IPv4, so that one host matches in
 * either notation. On top of these, reachesSocket judges whether sending to one address leads to a
 * socket bound to another.
 */
#include "live/socket_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <cstring>

namespace rtpsim {

namespace {

// The IPv4 address an IPv4-mapped IPv6 address stands for; any other
// address as it is.
SocketAddress unmapped(const SocketAddress& address) {
  if (addressFamily(address) != AF_INET6) {
    return address;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
  if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    return address;
  }
  SocketAddress v4;
  auto& in = reinterpret_cast<sockaddr_in&>(v4.storage);
  in.sin_family = AF_INET;
  in.sin_port = in6.sin6_port;
  // A mapped address is ::ffff:a.b.c.d: ten zero bytes, two of 0xff, then the IPv4 address from
  // byte 12 on, already in network order.
  std::memcpy(&in.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
  v4.length = sizeof(sockaddr_in);
  return v4;
}

bool isWildcard(const SocketAddress& address) {
  if (addressFamily(address) == AF_INET6) {
    return IN6_IS_ADDR_UNSPECIFIED(
        &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr);
  }
  return reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr.s_addr == INADDR_ANY;
}

bool isLoopback(const SocketAddress& address) {
  if (addressFamily(address) == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr);
  }
  return (ntohl(reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr.s_addr) >> 24) ==
         127;
}

// True when `address` is the address of one of this machine's interfaces.
bool isInterfaceAddress(const SocketAddress& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    // A failed listing counts as no match; the caller cannot tell it from an address that is not
    // local.
    return false;
  }
  bool found = false;
  for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    // An entry may have no address, or one of another family, which the two sizes below would not
    // fit.
    if (i->ifa_addr == nullptr ||
        (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) {
      continue;
    }
    SocketAddress local;
    const std::size_t size =
        i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::memcpy(&local.storage, i->ifa_addr, size);
    local.length = static_cast<socklen_t>(size);
    found = sameHost(local, address);
  }
  ::freeifaddrs(list);
  return found;
}

// HOST:PORT in `form`, as the first address the host resolves to.
bool parseAddress(std::string_view text, const HostPortForm& form, SocketAddress& address,
                  std::string& message) {
  HostPort hostPort;
  message = readHostPort(text, form, hostPort);
  std::vector<SocketAddress> addresses;
  // Text that cannot be read leaves its reason in message and is not looked up; front() below
  // relies on a successful lookup yielding at least one address.
  if (!message.empty() || !resolveHost(hostPort.host, hostPort.port, addresses, message)) {
    return false;
  }
  address = addresses.front();
  return true;
}

}  // namespace

int addressFamily(const SocketAddress& address) {
  return address.storage.ss_family;
}

std::uint16_t addressPort(const SocketAddress& address) {
  if (addressFamily(address) == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
}

bool parseSocketAddress(std::string_view text, bool anyPort, SocketAddress& address,
                        std::string& message) {
  return parseAddress(text, {anyPort ? std::uint16_t{0} : std::uint16_t{1}, false}, address,
                      message);
}

bool parseListenAddress(std::string_view text, SocketAddress& address, std::string& message) {
  return parseAddress(text, {1, true}, address, message);
}

std::string formatHost(const SocketAddress& address) {
  // Starts empty, so a failed conversion gives an empty string; the IPv6 length is enough for IPv4
  // too.
  char text[INET6_ADDRSTRLEN] = "";
  if (addressFamily(address) == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr, text,
                sizeof text);
  } else {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr, text,
                sizeof text);
  }
  return text;
}

std::string formatAddress(const SocketAddress& address) {
  const std::string host = formatHost(address);
  const std::string port = std::to_string(addressPort(address));
  // The brackets keep the port apart from the colons within an IPv6 address, as in [::1]:5004.
  return addressFamily(address) == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

bool sameHost(const SocketAddress& a, const SocketAddress& b) {
  const SocketAddress x = unmapped(a);
  const SocketAddress y = unmapped(b);
  if (addressFamily(x) != addressFamily(y)) {
    return false;
  }
  if (addressFamily(x) == AF_INET6) {
    const auto& p = reinterpret_cast<const sockaddr_in6&>(x.storage);
    const auto& q = reinterpret_cast<const sockaddr_in6&>(y.storage);
    return std::memcmp(&p.sin6_addr, &q.sin6_addr, sizeof p.sin6_addr) == 0;
  }
  const auto& p = reinterpret_cast<const sockaddr_in&>(x.storage);
  const auto& q = reinterpret_cast<const sockaddr_in&>(y.storage);
  return p.sin_addr.s_addr == q.sin_addr.s_addr;
}

bool reachesSocket(const SocketAddress& to, const SocketAddress& bound) {
  if (addressPort(to) != addressPort(bound)) {
    return false;
  }
  if (sameHost(to, bound)) {
    return true;
  }
  const SocketAddress target = unmapped(to);
  if (!isWildcard(bound) || (addressFamily(bound) == AF_INET && addressFamily(target) != AF_INET)) {
    return false;
  }
  return isWildcard(target) || isLoopback(target) || isInterfaceAddress(target);
}

}  // namespace rtpsim

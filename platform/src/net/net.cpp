/*
 * Derives the machine's short upper-case computer name from the host name, and lists the IPv4
 * addresses of interfaces that are up, with loopback addresses after all others. computer_name
 * feeds gethostname's result through netbios_name; local_ipv4_addresses walks the getifaddrs list
 * once and frees it before returning.
 */
#include "platform/net.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/errors.h"

namespace platform::net {

std::string netbios_name(std::string_view host_name) {
  // Keeps only the text before the first dot; with no dot, find returns npos and substr takes the
  // whole name. Example: "build-01.lab.local" becomes "BUILD-01".
  std::string name(host_name.substr(0, host_name.find('.')));
  if (name.size() > kMaxComputerNameLength) name.resize(kMaxComputerNameLength);
  for (char& c : name) {
    // Only ASCII letters are upper-cased; every other byte passes through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

DWORD computer_name(std::string& name) {
  char host[HOST_NAME_MAX + 1] = {};
  // One byte is held back from gethostname, so the zero-filled buffer stays terminated even when
  // the name is truncated.
  if (::gethostname(host, sizeof host - 1) != 0) return error_from_errno(errno);
  name = netbios_name(host);
  return kErrorSuccess;
}

std::optional<std::vector<Ipv4Address>> local_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<Ipv4Address> outside;
  std::vector<Ipv4Address> loopback;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)) continue;
    sockaddr_in address{};
    std::memcpy(&address, it->ifa_addr, sizeof address);
    Ipv4Address bytes{};
    std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());  // network order: first byte first
    ((it->ifa_flags & IFF_LOOPBACK) ? loopback : outside).push_back(bytes);
  }
  ::freeifaddrs(list);
  // Loopback addresses are appended last, so a caller taking the first address gets an outside one
  // when any interface has one.
  outside.insert(outside.end(), loopback.begin(), loopback.end());
  return outside;
}

}  // namespace platform::net

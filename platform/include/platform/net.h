#pragma once
// The computer's network identity as the suite asks for it: the computer name in its NetBIOS form
// and the local host's IPv4 addresses.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::net {

// Longest NetBIOS computer name, without its terminator.
inline constexpr std::size_t kMaxComputerNameLength = 15;

// The NetBIOS form of a host name: its first label, ASCII letters in upper case, cut to
// kMaxComputerNameLength bytes.
std::string netbios_name(std::string_view host_name);

// This computer's NetBIOS name; kErrorSuccess, or a system error code when the host name cannot be read.
DWORD computer_name(std::string& name);

using Ipv4Address = std::array<BYTE, 4>;  // first byte first, as written in dotted form

// The local host's IPv4 addresses, first the interfaces that are up and not loopback, in the order
// the system lists them, then the loopback ones; nothing when the interfaces cannot be read.
std::optional<std::vector<Ipv4Address>> local_ipv4_addresses();

}  // namespace platform::net

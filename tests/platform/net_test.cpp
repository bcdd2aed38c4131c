// The computer name in its NetBIOS form and the local IPv4 addresses.
#include "platform/net.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace {

namespace net = platform::net;

// One table row: the gtest name of the case, a host name, and its expected NetBIOS form.
struct NetbiosCase {
  const char* name;
  const char* host;
  const char* netbios;
};

// Makes gtest print a case by its name instead of dumping the struct.
void PrintTo(const NetbiosCase& c, std::ostream* os) { *os << c.name; }

class NetbiosNameTest : public ::testing::TestWithParam<NetbiosCase> {};

TEST_P(NetbiosNameTest, FirstLabelUpperCasedAndCut) {
  EXPECT_EQ(net::netbios_name(GetParam().host), GetParam().netbios);
}

// The label after the first dot is dropped, letters are upper-cased, and what is left is cut to
// fifteen characters, so abcdefghijklmnopqrst.lan gives ABCDEFGHIJKLMNO.
INSTANTIATE_TEST_SUITE_P(Hosts, NetbiosNameTest,
                         ::testing::Values(NetbiosCase{"Short", "nas01", "NAS01"},
                                           NetbiosCase{"DomainDropped", "nas01.example.local", "NAS01"},
                                           NetbiosCase{"FifteenKept", "abcdefghijklmno", "ABCDEFGHIJKLMNO"},
                                           NetbiosCase{"LongerCut", "abcdefghijklmnopqrst.lan", "ABCDEFGHIJKLMNO"},
                                           NetbiosCase{"DigitsAndHyphens", "Nas-2a", "NAS-2A"},
                                           NetbiosCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetTest, ComputerNameIsTheHostsNetbiosForm) {
  // Zeroed and one byte longer than the size passed to gethostname, so the name stays terminated
  // even if it is truncated.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string name;
  ASSERT_EQ(net::computer_name(name), platform::kErrorSuccess);
  EXPECT_EQ(name, net::netbios_name(host));
  // Whatever the host is called, the result never exceeds kMaxComputerNameLength.
  EXPECT_LE(name.size(), net::kMaxComputerNameLength);
}

TEST(NetTest, LoopbackComesAfterEveryOtherAddress) {
  const auto addresses = net::local_ipv4_addresses();
  ASSERT_TRUE(addresses.has_value());
  bool seen_loopback = false;
  for (const auto& address : *addresses) {
    // A first octet of 127 marks a loopback address.
    const bool loopback = address[0] == 127;
    // Once a loopback address has been seen, any later non-loopback address fails the test.
    EXPECT_FALSE(seen_loopback && !loopback) << "an outside address follows a loopback one";
    seen_loopback = seen_loopback || loopback;
  }
}

}  // namespace

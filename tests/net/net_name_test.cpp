// SPDX-License-Identifier: GPL-3.0-or-later
// The network port names: what is one at all, how each is taken apart, and
// the field each fault names.

#include "link/net/net_name.h"

#include <gtest/gtest.h>

#include <string>

namespace pelk::link {
namespace {

TEST(NetName, OnlyANameWithASchemeIsANetworkName) {
  struct Case {
    const char* name;
    bool net;
  };
  const Case cases[] = {
      {"tcp://plc", true},     {"rtu+tcp://a:1", true},
      {"FOO://x", true},       {"ftp://x", true},
      {"tcp://", true},        {"/dev/ttyUSB0", false},
      {"ttyS0", false},        {"COM3", false},
      {"\\\\.\\COM3", false},  {"./tcp://x", false},
      {"://x", false},         {"1tcp://x", false},
      {"/tmp/a b://c", false}, {"", false},
  };
  // Streaming the name tags each failure with its case, since one test covers the whole table.
  for (const Case& c : cases) EXPECT_EQ(IsNetName(c.name), c.net) << c.name;
}

// The scheme matches in any case and prints lower-case. "socket" is another spelling of the raw
// scheme and prints as "rtu+tcp". A bracketed IPv6 host loses its brackets in host, keeping its
// zone suffix, and gets them back in the text.
TEST(NetName, TakesEverySchemeApart) {
  struct Case {
    const char* name;
    NetScheme scheme;
    const char* host;
    std::uint16_t port;
    const char* text;
  };
  const Case cases[] = {
      {"tcp://plc.site", NetScheme::kModbusTcp, "plc.site", 502, "tcp://plc.site:502"},
      {"tcp://10.0.0.7:5020", NetScheme::kModbusTcp, "10.0.0.7", 5020, "tcp://10.0.0.7:5020"},
      {"TCP://Gw-1:1", NetScheme::kModbusTcp, "Gw-1", 1, "tcp://Gw-1:1"},
      {"tcp://[::1]:5020", NetScheme::kModbusTcp, "::1", 5020, "tcp://[::1]:5020"},
      {"tcp://[::1]", NetScheme::kModbusTcp, "::1", 502, "tcp://[::1]:502"},
      {"tcp://[fe80::1%eth0]:7", NetScheme::kModbusTcp, "fe80::1%eth0", 7,
       "tcp://[fe80::1%eth0]:7"},
      {"tcp://[::ffff:127.0.0.1]:9", NetScheme::kModbusTcp, "::ffff:127.0.0.1", 9,
       "tcp://[::ffff:127.0.0.1]:9"},
      {"rtu+tcp://127.0.0.1:4001", NetScheme::kRawTcp, "127.0.0.1", 4001,
       "rtu+tcp://127.0.0.1:4001"},
      {"socket://moxa_3:950", NetScheme::kRawTcp, "moxa_3", 950, "rtu+tcp://moxa_3:950"},
      {"rfc2217://localhost:65535", NetScheme::kRfc2217, "localhost", 65535,
       "rfc2217://localhost:65535"},
      {"tcp://h:00502", NetScheme::kModbusTcp, "h", 502, "tcp://h:502"},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<NetName> n = ParseNetName(c.name, why);
    // ASSERT, since n is dereferenced below; a bad case ends the test there, and the cases after
    // it go unchecked.
    ASSERT_TRUE(n.has_value()) << c.name << ": " << why;
    EXPECT_EQ(why, "") << c.name;
    EXPECT_EQ(n->scheme, c.scheme) << c.name;
    EXPECT_EQ(n->host, c.host) << c.name;
    EXPECT_EQ(n->port, c.port) << c.name;
    EXPECT_EQ(NetNameText(*n), c.text) << c.name;
  }
}

// Each fault names its field; the reason begins with the name as typed.
TEST(NetName, NamesTheFieldAtFault) {
  struct Case {
    const char* name;
    const char* names;  // a piece of the reason
  };
  // Port examples: 0 and 70000 fall outside what is taken, and a 20-digit port is still reported
  // as out of range. "-1" and "502/" are not numbers, so a sign or a trailing path never passes as
  // a port. The scheme in the reason is the lowered one: "Modbus" shows as "modbus".
  const Case cases[] = {
      {"tcp://", "no host"},
      {"tcp://:502", "no host"},
      {"rtu+tcp://", "no host"},
      {"tcp://host:70000", "the port 70000 is out of range"},
      {"tcp://host:99999999999999999999", "is out of range"},
      {"tcp://host:0", "the port 0 is out of range"},
      {"tcp://host:", "the port is missing"},
      {"tcp://host:5o2", "the port \"5o2\" is not a number"},
      {"tcp://host:-1", "the port \"-1\" is not a number"},
      {"tcp://host:502/", "the port \"502/\" is not a number"},
      {"rtu+tcp://host", "the port is missing"},
      {"socket://host", "the port is missing"},
      {"rfc2217://host", "the port is missing"},
      {"udp://host:502", "the scheme \"udp\" is not known"},
      {"Modbus://host:502", "the scheme \"modbus\" is not known"},
      {"tcp://[::1:502", "bracket is not closed"},
      {"tcp://[::1]502", "after the host's bracket"},
      {"tcp://[]:502", "no IPv6 address"},
      {"tcp://[plc]:502", "no IPv6 address"},
      {"tcp://::1:502", "IPv6 host goes in brackets"},
      {"tcp://pl c:502", "the host \"pl c\""},
      {"tcp://a/b:502", "the host \"a/b\""},
      {"/dev/ttyS0", "not a network name"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseNetName(c.name, why).has_value()) << c.name;
    // rfind from position 0 returns 0 only when why starts with the typed name and ": ".
    EXPECT_EQ(why.rfind(std::string(c.name) + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(c.names), std::string::npos) << c.name << " -> " << why;
  }
}

}  // namespace
}  // namespace pelk::link

// SPDX-License-Identifier: GPL-3.0-or-later
// The names of ports behind a network, as the port box and the command line
// take them beside the serial devices:
//
//   tcp://HOST[:PORT]     a MODBUS TCP server or gateway (MBAP), port 502 by default
//   rtu+tcp://HOST:PORT   the bytes as on the line, over a plain TCP stream
//   socket://HOST:PORT    the same (the name other serial tools give it)
//   rfc2217://HOST:PORT   a serial port on a network server (Telnet COM-PORT-OPTION)
//
// HOST is a name or an address; an IPv6 address goes in brackets
// ("tcp://[::1]:5020"). Pure: nothing is resolved here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::link {

enum class NetScheme : std::uint8_t {
  kModbusTcp,  // tcp://
  kRawTcp,     // rtu+tcp://, socket://
  kRfc2217,    // rfc2217://
};

inline constexpr std::uint16_t kModbusTcpPort = 502;

struct NetName {
  NetScheme scheme = NetScheme::kModbusTcp;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  bool operator==(const NetName&) const = default;
};

// Whether name has a scheme ("letters://") and so is a network name, known
// or not; a device path never has one.
bool IsNetName(std::string_view name);

// The name taken apart; nullopt with why naming the field at fault (the
// scheme, the host, the port) otherwise.
std::optional<NetName> ParseNetName(std::string_view name, std::string& why);

// "host:port", with an IPv6 address in brackets: for reasons and the record.
std::string HostPort(const NetName& name);
// The name as it is written back: the scheme's own spelling (socket:// as
// rtu+tcp://), the port always given.
std::string NetNameText(const NetName& name);

}  // namespace pelk::link

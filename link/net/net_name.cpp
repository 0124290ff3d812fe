// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net/net_name.h"

#include <cstddef>

namespace pelk::link {

namespace {

constexpr std::string_view kSeparator = "://";

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A scheme as URLs have it: a letter, then letters, digits, '+', '-', '.'.
bool IsScheme(std::string_view s) {
  if (s.empty() || !IsAsciiLetter(s[0])) return false;
  for (const char c : s) {
    if (!IsAsciiLetter(c) && !IsDecimalDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

struct KnownScheme {
  std::string_view text;
  NetScheme scheme;
  bool portRequired;
};
constexpr KnownScheme kSchemes[] = {
    {"tcp", NetScheme::kModbusTcp, false},
    {"rtu+tcp", NetScheme::kRawTcp, true},
    {"socket", NetScheme::kRawTcp, true},
    {"rfc2217", NetScheme::kRfc2217, true},
};

std::string_view SchemeText(NetScheme scheme) {
  switch (scheme) {
    case NetScheme::kModbusTcp:
      return "tcp";
    case NetScheme::kRawTcp:
      return "rtu+tcp";
    case NetScheme::kRfc2217:
      return "rfc2217";
  }
  // Reached only for a value outside the enum.
  return "tcp";
}

// Host names: letters, digits, '-', '.', '_' (some site networks use it).
bool IsHostName(std::string_view s) {
  for (const char c : s) {
    if (!IsAsciiLetter(c) && !IsDecimalDigit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}
// Inside brackets: hex digits, ':' and '.' (an embedded IPv4 address), and
// a zone after '%' ("fe80::1%eth0").
bool IsBracketedAddress(std::string_view s) {
  const std::size_t zone = s.find('%');
  const std::string_view address = s.substr(0, zone);
  if (address.find(':') == std::string_view::npos) return false;
  for (const char c : address) {
    const bool hex = IsDecimalDigit(c) || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f');
    if (!hex && c != ':' && c != '.') return false;
  }
  // For "fe80::1%eth0" the zone "eth0" must pass as a host name; a '%' with nothing after it
  // fails, since zone + 1 equals the size.
  return zone == std::string_view::npos || (zone + 1 < s.size() && IsHostName(s.substr(zone + 1)));
}

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

}  // namespace

bool IsNetName(std::string_view name) {
  const std::size_t at = name.find(kSeparator);
  return at != std::string_view::npos && IsScheme(name.substr(0, at));
}

std::optional<NetName> ParseNetName(std::string_view name, std::string& why) {
  why.clear();
  // Every message starts with the whole name as given.
  const std::string prefix = std::string(name) + ": ";
  const std::size_t at = name.find(kSeparator);
  if (at == std::string_view::npos || !IsScheme(name.substr(0, at))) {
    why = prefix + "not a network name (scheme://host:port)";
    return std::nullopt;
  }
  std::string scheme;
  for (const char c : name.substr(0, at)) scheme += AsciiLower(c);
  const KnownScheme* known = nullptr;
  for (const KnownScheme& k : kSchemes) {
    // The texts differ, so at most one row matches.
    if (k.text == scheme) known = &k;
  }
  if (known == nullptr) {
    why = prefix + "the scheme " + Quoted(scheme) +
          " is not known (tcp://, rtu+tcp://, socket://, rfc2217://)";
    return std::nullopt;
  }

  NetName out;
  out.scheme = known->scheme;
  std::string_view rest = name.substr(at + kSeparator.size());
  if (rest.empty()) {
    why = prefix + "no host given";
    return std::nullopt;
  }
  std::string_view host;
  std::optional<std::string_view> port;
  if (rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      why = prefix + "the host's bracket is not closed";
      return std::nullopt;
    }
    host = rest.substr(1, close - 1);
    if (!IsBracketedAddress(host)) {
      why = prefix + "the host " + Quoted(host) + " in brackets is no IPv6 address";
      return std::nullopt;
    }
    // After ']' comes either nothing or ':' and the port, so "[::1]x" fails and "[::1]" keeps the
    // default handling below.
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        why = prefix + "after the host's bracket only \":PORT\" may follow";
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port->find(':') != std::string_view::npos) {
        why = prefix + "an IPv6 host goes in brackets (tcp://[::1]:502)";
        return std::nullopt;
      }
    }
    if (host.empty()) {
      why = prefix + "no host given";
      return std::nullopt;
    }
    if (!IsHostName(host)) {
      why = prefix + "the host " + Quoted(host) + " is no host name or address";
      return std::nullopt;
    }
  }
  out.host = std::string(host);

  // Without a port, tcp takes kModbusTcpPort, while rtu+tcp, socket and rfc2217 fail.
  if (!port) {
    if (known->portRequired) {
      why = prefix + "the port is missing (" + scheme + "://HOST:PORT)";
      return std::nullopt;
    }
    out.port = kModbusTcpPort;
    return out;
  }
  if (port->empty()) {
    why = prefix + "the port is missing after ':'";
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : *port) {
    if (!IsDecimalDigit(c)) {
      why = prefix + "the port " + Quoted(*port) + " is not a number";
      return std::nullopt;
    }
    // Held above 65535 once past it, so that long digit strings cannot wrap.
    value = value > 65535 ? value : value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Zero is refused, so "0" and "000" fail. Values held above 65535 are also refused, so "70000"
  // and any longer run of digits fail.
  if (value == 0 || value > 65535) {
    why = prefix + "the port " + std::string(*port) + " is out of range (1 to 65535)";
    return std::nullopt;
  }
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

std::string HostPort(const NetName& name) {
  // A ':' in the host can only come from a bracketed address, so the brackets go back on: host
  // "::1" with port 502 gives "[::1]:502".
  const bool v6 = name.host.find(':') != std::string::npos;
  return (v6 ? "[" + name.host + "]" : name.host) + ":" + std::to_string(name.port);
}

std::string NetNameText(const NetName& name) {
  return std::string(SchemeText(name.scheme)) + "://" + HostPort(name);
}

}  // namespace pelk::link

// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP connection to a port behind a network: the name resolved with
// getaddrinfo and every address it gives tried in turn, each connect
// non-blocking under one time-out for the lot.
#pragma once

#include <cstdint>
#include <string>

#include "link/byte_stream.h"
#include "link/net/net_name.h"

namespace pelk::link {

inline constexpr std::uint32_t kDefaultConnectTimeoutMs = 3000;

// The connected socket (non-blocking, close-on-exec, TCP_NODELAY so that a
// request goes out at once, SO_KEEPALIVE so that a dead gateway shows in
// the end), or -1 with why:
//   the host does not resolve      kNoSuchDevice, naming the host
//   the connection is refused      kNoSuchDevice, naming host:port
//   no answer within timeoutMs     kOther, naming host:port and the time-out
//   anything else                  kOther, with the system's text
int ConnectTcp(const NetName& name, std::uint32_t timeoutMs, OpenFailure& why);

}  // namespace pelk::link

// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net/net_opener.h"

#include <optional>

#include "link/net/net_name.h"
#include "link/net/rfc2217_port.h"
#include "link/net/tcp_port.h"

namespace pelk::link {

std::unique_ptr<Port> NetPortOpener::Open(const std::string& name, OpenFailure& why) {
  why = {};
  std::string fault;
  const std::optional<NetName> parsed = ParseNetName(name, fault);
  if (!parsed) {
    why = {FailureKind::kNoSuchDevice, fault};
    return nullptr;
  }
  switch (parsed->scheme) {
    case NetScheme::kModbusTcp:
    case NetScheme::kRawTcp:
      return TcpPort::Connect(*parsed, connectTimeoutMs_, why);
    case NetScheme::kRfc2217:
      break;
  }
  return Rfc2217Port::Connect(*parsed, connectTimeoutMs_, why);
}

}  // namespace pelk::link

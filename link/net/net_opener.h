// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the ports behind a network by their names (net_name.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/net/tcp_connect.h"
#include "link/serial_port.h"

namespace pelk::link {

class NetPortOpener : public PortOpener {
 public:
  explicit NetPortOpener(std::uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs)
      : connectTimeoutMs_(connectTimeoutMs) {}

  void SetConnectTimeout(std::uint32_t ms) { connectTimeoutMs_ = ms; }
  std::uint32_t connectTimeoutMs() const { return connectTimeoutMs_; }

  using PortOpener::Open;
  // A name that does not parse fails with kNoSuchDevice and the reason
  // naming the field; one that does is connected (see ConnectTcp).
  std::unique_ptr<Port> Open(const std::string& name, OpenFailure& why) override;

 private:
  std::uint32_t connectTimeoutMs_;
};

}  // namespace pelk::link

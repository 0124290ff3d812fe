// SPDX-License-Identifier: GPL-3.0-or-later
// The opener of the programs: a name with a scheme (tcp://, rtu+tcp://,
// rfc2217://) goes to the network, before anything takes it for a path;
// every other name is a serial device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/net/net_opener.h"
#include "link/posix/posix_serial_port.h"

namespace pelk::link {

class SystemPortOpener : public PortOpener {
 public:
  explicit SystemPortOpener(std::uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs,
                            std::string devDir = "/dev")
      : net_(connectTimeoutMs), devices_(std::move(devDir)) {}

  NetPortOpener& net() { return net_; }
  PosixPortOpener& devices() { return devices_; }

  using PortOpener::Open;
  std::unique_ptr<Port> Open(const std::string& name, OpenFailure& why) override;

 private:
  NetPortOpener net_;
  PosixPortOpener devices_;
};

}  // namespace pelk::link

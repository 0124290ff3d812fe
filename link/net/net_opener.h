// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the ports behind a network by their names (net_name.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/net/tcp_connect.h"
#include "link/serial_port.h"
#include "protocol/framing.h"

namespace pelk::link {

class NetPortOpener : public PortOpener {
 public:
  explicit NetPortOpener(std::uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs)
      : connectTimeoutMs_(connectTimeoutMs) {}

  void SetConnectTimeout(std::uint32_t ms) { connectTimeoutMs_ = ms; }
  std::uint32_t connectTimeoutMs() const { return connectTimeoutMs_; }
  // Makes the MODBUS framing of each tcp:// port opened (MBAP, with the
  // transaction IDs of its connection).
  using FramingMaker = std::function<std::unique_ptr<protocol::Framing>()>;
  void SetModbusTcpFraming(FramingMaker make) { makeMbap_ = std::move(make); }

  using PortOpener::Open;
  // A name that does not parse fails with kNoSuchDevice and the reason
  // naming the field; one that does is connected (see ConnectTcp).
  std::unique_ptr<Port> Open(const std::string& name, OpenFailure& why) override;

 private:
  std::uint32_t connectTimeoutMs_;
  FramingMaker makeMbap_;
};

}  // namespace pelk::link

// SPDX-License-Identifier: GPL-3.0-or-later
// A port behind a network that carries frames over a plain TCP stream:
// MODBUS TCP (tcp://, the frames in MBAP) or the bytes as on the line
// (rtu+tcp://). There is no line to set: the gateway keeps its own
// settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/net/net_name.h"
#include "link/net/socket_stream.h"
#include "link/serial_port.h"
#include "protocol/framing.h"
#include "protocol/mbap.h"

namespace pelk::link {

class TcpPort : public Port {
 public:
  // Connects to name (tcp:// or rtu+tcp://) within connectTimeoutMs;
  // nullptr with why when it does not (see ConnectTcp).
  static std::unique_ptr<TcpPort> Connect(const NetName& name, std::uint32_t connectTimeoutMs,
                                          OpenFailure& why);

  const NetName& name() const { return name_; }
  NetScheme scheme() const { return name_.scheme; }

  // Read's interval: how long the stream may stay idle after a byte before
  // Read returns (the serial line's 2 ms by default).
  void SetReadInterval(std::uint32_t ms) { readIntervalMs_ = ms; }

  bool BytesWaiting(std::size_t& count) override;
  bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  bool ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  // Finds a connection that the server closed while nothing was in flight
  // and connects again, once, before the bytes go out (TakeReconnected).
  bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) override;
  // The bytes are with the kernel once written: TCP has no transmitter to
  // wait for.
  bool Drain() override { return Usable(); }
  int Descriptor() const override { return socket_.fd(); }
  const OpenFailure& LastFailure() const override { return failure_; }
  bool HungUp() override { return !Usable(); }

  const protocol::Framing* FramingOf(protocol::Protocol protocol) override;
  std::string Refusal(protocol::Protocol protocol) const override;
  std::string SettingsText() const override { return "set on the gateway"; }
  bool TakeReconnected() override;

 private:
  TcpPort(int fd, NetName name, std::uint32_t connectTimeoutMs);

  // False once the connection is gone; latched. A connection the server
  // closed while idle is not gone: the next Write connects again.
  bool Usable();
  // One poll without waiting; a reset it tells is marked.
  SocketStream::Look LookNow();
  // What a receive or a look told: the end of the stream is a hang-up while
  // a reply is awaited, else the idle close of a gateway.
  void Ended();
  void MarkHungUp(const std::string& why);
  // Receives once into dst; false when the stream ended or failed (marked).
  bool ReceiveOnce(std::uint8_t* dst, std::size_t max, std::size_t& got);

  SocketStream socket_;
  NetName name_;
  std::uint32_t connectTimeoutMs_;
  std::uint32_t readIntervalMs_ = 2;
  // tcp://: MODBUS in MBAP, with this connection's transaction IDs (they
  // go on across a reconnect: a late reply of the old connection cannot
  // come on the new one, and a server only echoes the ID).
  protocol::MbapFraming mbap_;
  OpenFailure failure_;
  bool hungUp_ = false;
  // The server closed the connection while nothing was awaited; the socket
  // is closed and the next Write connects again.
  bool closedIdle_ = false;
  // A request went out and not a byte has come back since. A server that
  // ends the connection then has dropped it under the request (a hang-up);
  // one that ends it after part of a reply leaves that reply cut, and the
  // next request connects again.
  bool awaiting_ = false;
  bool reconnected_ = false;
};

}  // namespace pelk::link

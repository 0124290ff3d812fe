// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net/tcp_port.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "link/net/tcp_connect.h"

namespace pelk::link {

std::unique_ptr<TcpPort> TcpPort::Connect(const NetName& name, std::uint32_t connectTimeoutMs,
                                          OpenFailure& why) {
  const int fd = ConnectTcp(name, connectTimeoutMs, why);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TcpPort>(new TcpPort(fd, name, connectTimeoutMs));
}

TcpPort::TcpPort(int fd, NetName name, std::uint32_t connectTimeoutMs)
    : socket_(fd), name_(std::move(name)), connectTimeoutMs_(connectTimeoutMs) {}

void TcpPort::MarkHungUp(const std::string& why) {
  if (hungUp_) return;
  hungUp_ = true;
  failure_ = Disconnected(name_, why);
}

void TcpPort::Ended() {
  if (awaiting_) {
    MarkHungUp("closed the connection");
    return;
  }
  // A gateway that closes idle connections: nothing is lost, and the socket
  // goes now so that no wait wakes again and again on its end.
  socket_.Close();
  closedIdle_ = true;
}

SocketStream::Look TcpPort::LookNow() {
  const SocketStream::Look look = socket_.Poll(0);
  if (look == SocketStream::Look::kFailed) MarkHungUp("reset the connection");
  return look;
}

bool TcpPort::Usable() {
  if (hungUp_) return false;
  if (closedIdle_) return true;
  if (LookNow() == SocketStream::Look::kInput && socket_.EndWaiting()) Ended();
  return !hungUp_;
}

bool TcpPort::ReceiveOnce(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  int error = 0;
  switch (socket_.Receive(dst, max, got, error)) {
    case SocketStream::Got::kData:
      awaiting_ = false;
      return true;
    case SocketStream::Got::kNothing:
      return true;
    case SocketStream::Got::kEnd:
      Ended();
      return false;
    case SocketStream::Got::kFailed:
      MarkHungUp(LossText(error));
      return false;
  }
  return false;
}

bool TcpPort::BytesWaiting(std::size_t& count) {
  count = 0;
  if (hungUp_) return false;
  if (closedIdle_) return true;
  if (LookNow() != SocketStream::Look::kInput) return !hungUp_;
  if (!socket_.Waiting(count)) {
    MarkHungUp("reset the connection");
    return false;
  }
  // Readable with nothing to read: the other end closed.
  if (count == 0) Ended();
  return !hungUp_;
}

bool TcpPort::Read(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  got = 0;
  if (hungUp_) return false;
  if (closedIdle_) return true;
  const int interval = static_cast<int>(std::min<std::uint32_t>(readIntervalMs_, INT_MAX));
  while (got < max && socket_.open()) {
    const SocketStream::Look look = socket_.Poll(interval);
    if (look == SocketStream::Look::kNothing) break;  // idle longer than the interval
    if (look == SocketStream::Look::kFailed) {
      MarkHungUp("reset the connection");
      break;
    }
    std::size_t n = 0;
    if (!ReceiveOnce(dst + got, max - got, n) || n == 0) break;
    got += n;
  }
  // What came before a hang-up is still handed over; the next call fails.
  return got > 0 || !hungUp_;
}

bool TcpPort::ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  got = 0;
  if (hungUp_) return false;
  if (closedIdle_) return true;
  if (max == 0) return Usable();
  // The receive first, as on the tty: after a wait that told of input it
  // brings the bytes in one call.
  ReceiveOnce(dst, max, got);
  return got > 0 || !hungUp_;
}

bool TcpPort::Write(const std::uint8_t* src, std::size_t n, std::size_t& written) {
  written = 0;
  if (hungUp_) return false;
  // Gateways close connections that stayed idle (often after a minute): seen
  // now, before the request, that costs nothing but a new connection.
  if (!closedIdle_ && socket_.Poll(0) == SocketStream::Look::kInput && socket_.EndWaiting()) {
    Ended();
    if (hungUp_) return false;
  }
  if (closedIdle_) {
    OpenFailure why;
    const int fd = ConnectTcp(name_, connectTimeoutMs_, why);
    if (fd < 0) {
      MarkHungUp("closed the connection, and it did not connect again: " + why.reason);
      return false;
    }
    socket_.Reset(fd);
    closedIdle_ = false;
    reconnected_ = true;
  }
  const int error = socket_.SendAll(src, n, written, kSendBudgetMs);
  if (error == 0) {
    awaiting_ = true;
    return true;
  }
  const OpenFailure why = SendFailure(name_, error, written, n, kSendBudgetMs);
  if (why.kind == FailureKind::kDisconnected) {
    MarkHungUp("reset the connection");
  } else {
    failure_ = why;
  }
  return false;
}

const protocol::Framing* TcpPort::FramingOf(protocol::Protocol protocol) {
  if (name_.scheme != NetScheme::kModbusTcp) return &protocol::LineFraming(protocol);
  return protocol == protocol::Protocol::kModbus ? &mbap_ : nullptr;
}

std::string TcpPort::Refusal(protocol::Protocol protocol) const {
  if (name_.scheme != NetScheme::kModbusTcp) return {};
  if (protocol == protocol::Protocol::kModbus) return {};
  return "the seven-byte protocol needs a serial line: use rtu+tcp:// or rfc2217://";
}

bool TcpPort::TakeReconnected() {
  return std::exchange(reconnected_, false);
}

}  // namespace pelk::link

// SPDX-License-Identifier: GPL-3.0-or-later
// An open port: a byte stream, and the serial line behind it where there is
// one. The POSIX port is a tty (both); the tests' simulated port talks to
// the controller model on virtual time.
#pragma once

#include <memory>
#include <string>

#include "link/byte_stream.h"
#include "link/serial_line.h"
#include "protocol/framing.h"
#include "protocol/names.h"

namespace pelk::link {

class Port : public ByteStream {
 public:
  // The line behind the stream; nullptr where the bytes go over no line
  // this program can set.
  virtual SerialLine* Line() { return nullptr; }

  // The framing each protocol goes out in on this port: the serial line's
  // unless the port says otherwise (a MODBUS TCP connection: MBAP, with
  // its transaction IDs); nullptr where the port cannot carry the protocol
  // at all, and Refusal says why.
  virtual const protocol::Framing* FramingOf(protocol::Protocol protocol) {
    return &protocol::LineFraming(protocol);
  }
  virtual std::string Refusal(protocol::Protocol /*protocol*/) const { return {}; }
  // Where there is no line: what the line settings are instead, for the
  // status bar, the record and pelk-cli ("set on the gateway"); with a line
  // on a server, what the server confirmed of them.
  virtual std::string SettingsText() const { return {}; }
  // Whether the port connected again since the last call (a gateway that
  // closed an idle connection): told once, for the record.
  virtual bool TakeReconnected() { return false; }
};

// A port on a serial line of its own: a tty, or a device on one.
class SerialPort : public Port, public SerialLine {
 public:
  SerialLine* Line() final { return this; }
};

// Opens ports by the name the operator typed or the scan listed. The open is
// exclusive: a port held by anyone (this process included) does not open.
// Destroying the returned port closes it and releases it.
// Subclasses override the two-argument Open and add `using PortOpener::Open;`
// so that the one-argument form stays visible through them.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // nullptr when the port does not open; why then says what went wrong.
  virtual std::unique_ptr<Port> Open(const std::string& name, OpenFailure& why) = 0;
  std::unique_ptr<Port> Open(const std::string& name) {
    OpenFailure ignored;
    return Open(name, ignored);
  }
};

}  // namespace pelk::link

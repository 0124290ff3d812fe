// SPDX-License-Identifier: GPL-3.0-or-later
// An open port: a byte stream, and the serial line behind it where there is
// one. The POSIX port is a tty (both); the tests' simulated port talks to
// the controller model on virtual time.
#pragma once

#include <memory>
#include <string>

#include "link/byte_stream.h"
#include "link/serial_line.h"

namespace pelk::link {

class Port : public ByteStream {
 public:
  // The line behind the stream; nullptr where the bytes go over no line
  // this program can set.
  virtual SerialLine* Line() { return nullptr; }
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

// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line behind a port, where there is one: rate and format, the
// time-outs of a Windows serial port, the modem lines and the kernel's
// RS-485 mode. A TCP connection has none; a tty has one.
#pragma once

#include <cstdint>

namespace pelk::link {

enum class Parity : std::uint8_t { kNone = 0, kOdd = 1, kEven = 2 };
enum class StopBits : std::uint8_t { kOne = 0, kTwo = 2 };

// The rates a port can be set to; SetState refuses any other.
inline constexpr std::uint32_t kSettableRates[] = {110,  300,   600,   1200,  2400,  4800,
                                                   9600, 19200, 38400, 57600, 115200};

struct LineState {
  std::uint32_t baudRate = 9600;
  std::uint8_t byteSize = 8;
  Parity parity = Parity::kNone;
  StopBits stopBits = StopBits::kOne;
  bool operator==(const LineState&) const = default;
};

// Milliseconds, with the meaning of the time-outs of a Windows serial port:
// a read returns once the line has been idle longer than readInterval after a
// byte; a write may take writeMultiplier per byte plus writeConstant.
struct Timeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readMultiplier = 0;
  std::uint32_t readConstant = 0;
  std::uint32_t writeMultiplier = 0;
  std::uint32_t writeConstant = 0;
  bool operator==(const Timeouts&) const = default;
};

// Each operation returns false when the device fails or refuses; the port's
// LastFailure says why for SetState, SetTimeouts and SetRs485.
class SerialLine {
 public:
  virtual ~SerialLine() = default;

  virtual bool GetState(LineState& state) = 0;
  virtual bool SetState(const LineState& state) = 0;
  virtual bool GetTimeouts(Timeouts& timeouts) = 0;
  virtual bool SetTimeouts(const Timeouts& timeouts) = 0;
  // Devices without modem lines (pseudo-terminals) refuse these.
  virtual bool RaiseDtr() = 0;
  virtual bool RaiseRts() = 0;
  // Drops RTS, which the driver raises at every open: an adapter that keys
  // its transmitter on RTS then never drives the line. Refused (false) where
  // the port has no way to drop it.
  virtual bool DropRts() { return false; }

  // The kernel's RS-485 mode, where the driver has it: the driver itself
  // raises RTS while sending and drops it after. Closing the port gives the
  // driver back the RS-485 setting it had before the open.
  virtual bool Rs485Supported() const = 0;
  virtual bool SetRs485(bool on) = 0;
};

}  // namespace pelk::link

// The serial-port operations the program relies on, behind a narrow interface:
// the POSIX implementation talks to a tty, the tests' simulated port to the
// controller model on virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pelk::link {

enum class Parity : std::uint8_t { kNone = 0, kOdd = 1, kEven = 2 };
enum class StopBits : std::uint8_t { kOne = 0, kTwo = 2 };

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

// One open port. Every operation returns false when the device fails (after
// a hang-up, for instance) and never blocks beyond its time-outs.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  virtual bool GetState(LineState& state) = 0;
  virtual bool SetState(const LineState& state) = 0;
  virtual bool GetTimeouts(Timeouts& timeouts) = 0;
  virtual bool SetTimeouts(const Timeouts& timeouts) = 0;
  virtual bool RaiseDtr() = 0;
  virtual bool RaiseRts() = 0;
  // Clears line errors and tells how many received bytes are waiting.
  virtual bool BytesWaiting(std::size_t& count) = 0;
  // Reads up to max bytes: returns once max bytes have come or the line has
  // been idle longer than the read interval; never waits longer than the
  // interval for a first byte.
  virtual bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) = 0;
  // Hands the bytes to the driver within the write time-out.
  virtual bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) = 0;
};

// Opens ports by the name the operator typed or the scan listed. The open is
// exclusive: a port held by anyone (this process included) does not open.
// Destroying the returned port closes it and releases it.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  virtual std::unique_ptr<SerialPort> Open(const std::string& name) = 0;
};

}  // namespace pelk::link

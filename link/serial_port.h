// SPDX-License-Identifier: GPL-3.0-or-later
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

// Why a port did not open or did not take a setting. The reason is one short
// sentence for the operator (a message box's informative text, the record,
// the command line's error), naming the device and, where it helps, the fix.
enum class FailureKind : std::uint8_t {
  kNone = 0,
  kNoSuchDevice,      // nothing at that path, or the hardware behind it is gone
  kPermissionDenied,  // the device exists, this user may not open it
  kInUse,             // another program (or this one) holds it
  kNotSerial,         // it opens but takes no line settings: a file, /dev/null
  kSettingsRefused,   // the driver refused the line settings or RS-485 mode
  kDisconnected,      // the open port hung up (adapter unplugged)
  kOther,             // any other error; the reason carries the system's text
};

struct OpenFailure {
  FailureKind kind = FailureKind::kNone;
  std::string reason;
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
  // Reads what has come, up to max, without waiting for more and without
  // the read interval: one look at the port. The fast exchange takes its
  // replies this way after each wait. False once the port has hung up
  // (nothing is read then); a hang-up that the read itself meets shows at
  // the next call.
  virtual bool ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) {
    got = 0;
    std::size_t waiting = 0;
    if (!BytesWaiting(waiting)) return false;
    if (waiting > 0) Read(dst, waiting < max ? waiting : max, got);
    return true;
  }
  // Hands the bytes to the driver within the write time-out.
  virtual bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) = 0;
  // Returns once every byte written has left the transmitter (tcdrain), so
  // that a response time counts from the request's last bit on the line.
  virtual bool Drain() { return true; }
  // The descriptor a wait for input watches (poll, a socket notifier); -1
  // where there is none, as for the tests' simulated port.
  virtual int Descriptor() const { return -1; }

  // Why the last failed SetState, SetTimeouts or SetRs485 failed, or
  // kDisconnected once any operation has seen the device hang up; kind kNone
  // while nothing has failed.
  virtual const OpenFailure& LastFailure() const = 0;
  // Whether the device has hung up (adapter unplugged, the other end of a
  // pseudo-terminal gone). It looks at the device now, without waiting, so a
  // timer may ask; latched: once true it stays true until the port is closed.
  virtual bool HungUp() = 0;

  // The kernel's RS-485 mode, where the driver has it: the driver itself
  // raises RTS while sending and drops it after. Closing the port gives the
  // driver back the RS-485 setting it had before the open.
  virtual bool Rs485Supported() const = 0;
  virtual bool SetRs485(bool on) = 0;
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
  virtual std::unique_ptr<SerialPort> Open(const std::string& name, OpenFailure& why) = 0;
  std::unique_ptr<SerialPort> Open(const std::string& name) {
    OpenFailure ignored;
    return Open(name, ignored);
  }
};

}  // namespace pelk::link

// SPDX-License-Identifier: GPL-3.0-or-later
// The byte stream of an open port: what an exchange needs of it, whatever
// carries the bytes (a tty, a TCP connection, the tests' simulated device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelk::link {

// Why a port did not open, did not take a setting, or failed a write. The
// reason is one short sentence for the operator (a message box's
// informative text, the record, the command line's error), naming the
// device and, where it helps, the fix.
enum class FailureKind : std::uint8_t {
  kNone = 0,
  kNoSuchDevice,      // nothing at that path, or the hardware behind it is gone
  kPermissionDenied,  // the device exists, this user may not open it
  kInUse,             // another program (or this one) holds it
  kNotSerial,         // it opens but takes no line settings: a file, /dev/null
  kSettingsRefused,   // the driver refused the line settings or RS-485 mode
  kDisconnected,      // the open port hung up (adapter unplugged)
  kWriteFailed,       // a write or drain failed or timed out
  kOther,             // any other error; the reason carries the system's text
};

struct OpenFailure {
  FailureKind kind = FailureKind::kNone;
  std::string reason;
};

// Every operation returns false when the stream fails (after a hang-up, for
// instance) and never blocks beyond its time-outs.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Tells how many received bytes are waiting (and clears a serial line's
  // errors).
  virtual bool BytesWaiting(std::size_t& count) = 0;
  // Reads up to max bytes: returns once max bytes have come or the stream
  // has been idle longer than the read interval; never waits longer than
  // the interval for a first byte.
  virtual bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) = 0;
  // Reads what has come, up to max, without waiting for more and without
  // the read interval: one look at the stream. The fast exchange takes its
  // replies this way after each wait. False once the stream has hung up
  // (nothing is read then); a hang-up that the read itself meets shows at
  // the next call.
  virtual bool ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) {
    got = 0;
    std::size_t waiting = 0;
    if (!BytesWaiting(waiting)) return false;
    if (waiting > 0) Read(dst, waiting < max ? waiting : max, got);
    return true;
  }
  // Hands the bytes over within the write time-out. On false, LastFailure
  // says why (kWriteFailed, or kDisconnected after a hang-up).
  virtual bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) = 0;
  // Returns once every byte written has left (tcdrain), so that a response
  // time counts from the request's last bit on the line. On false,
  // LastFailure says why.
  virtual bool Drain() { return true; }
  // The descriptor a wait for input watches (poll, a socket notifier); -1
  // where there is none, as for the tests' simulated port.
  virtual int Descriptor() const { return -1; }

  // Why the last failed operation that records one failed, or
  // kDisconnected once any operation has seen the stream hang up; kind
  // kNone while nothing has failed.
  virtual const OpenFailure& LastFailure() const = 0;
  // Whether the stream has hung up (adapter unplugged, the other end of a
  // pseudo-terminal gone, a connection closed). It looks now, without
  // waiting, so a timer may ask; latched: once true it stays true until the
  // port is closed.
  virtual bool HungUp() = 0;
};

}  // namespace pelk::link

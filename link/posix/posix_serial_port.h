// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on Linux: a tty opened nonblocking and held exclusively,
// driven in raw mode, with the Windows-style interval read time-out done by
// poll because termios counts VTIME in tenths of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/serial_port.h"

struct termios;

namespace pelk::link {

class Rs485Control;

class PosixSerialPort : public SerialPort {
 public:
  // Opens the device at path (no name mapping): O_NONBLOCK so that neither a
  // FIFO nor a line without carrier can hang the caller, never O_CREAT, and
  // an flock that keeps every other open out, root's and this process's too.
  // All or nothing: nullptr when the path does not open or is held, and why
  // says which. rs485 is the driver's RS-485 switch; it must outlive the port.
  static std::unique_ptr<PosixSerialPort> OpenPath(const std::string& path, OpenFailure& why,
                                                   Rs485Control& rs485);
  static std::unique_ptr<PosixSerialPort> OpenPath(const std::string& path);

  // Restores the line settings, driver flags and RS-485 setting found at
  // open, then closes.
  ~PosixSerialPort() override;

  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool GetState(LineState& state) override;
  bool SetState(const LineState& state) override;
  bool GetTimeouts(Timeouts& timeouts) override;
  bool SetTimeouts(const Timeouts& timeouts) override;
  bool RaiseDtr() override;
  bool RaiseRts() override;
  bool DropRts() override;
  bool BytesWaiting(std::size_t& count) override;
  bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  // One poll and, when it tells of input, one read: no FIONREAD, and no
  // second poll for more as Read has.
  bool ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) override;
  bool Drain() override;
  int Descriptor() const override { return fd_; }
  const OpenFailure& LastFailure() const override { return failure_; }
  bool HungUp() override { return !Usable(); }
  bool Rs485Supported() const override;
  // On: the driver raises RTS while it sends and drops it after, with the
  // delays the driver already had.
  bool SetRs485(bool on) override;

 private:
  struct Saved;  // termios, serial flags and RS-485 setting found at open

  PosixSerialPort(int fd, std::string path, Rs485Control& rs485);

  // False once the device is gone (hang-up, unplugged adapter); latched, so
  // that every later operation fails at once as well.
  bool Usable();
  // One poll, with no wait: whether input waits; a hang-up it tells is
  // marked (kHungUp).
  enum class Look { kNothing, kInput, kHungUp };
  Look LookForInput();
  void MarkHungUp();
  // Records why and returns false.
  bool Fail(FailureKind kind, std::string reason);
  // tcgetattr with its failure recorded: a hang-up, a device that is no
  // tty (kNotSerial), or else kind with why and the system's text.
  bool ReadTermios(termios& tio, FailureKind kind, const std::string& why);
  // A write or drain that failed with error: a hang-up where the device is
  // gone, else kWriteFailed with the system's text.
  bool WriteFailed(int error, const char* what);
  bool SetModemBits(int bits);

  int fd_ = -1;
  bool pty_ = false;  // a pseudo-terminal slave, with no line behind it
  bool hungUp_ = false;
  std::string path_;
  Rs485Control& rs485_;
  Timeouts timeouts_{};
  OpenFailure failure_;
  std::unique_ptr<Saved> saved_;
};

// Maps the typed name to a device path under devDir (see DevicePath) and
// opens it as a PosixSerialPort. rs485, when given, stands in for the
// kernel's RS-485 ioctls and must outlive every port opened.
class PosixPortOpener : public PortOpener {
 public:
  explicit PosixPortOpener(std::string devDir = "/dev", Rs485Control* rs485 = nullptr);
  using PortOpener::Open;
  std::unique_ptr<Port> Open(const std::string& name, OpenFailure& why) override;
  // The same, as the tty it is.
  std::unique_ptr<PosixSerialPort> OpenTty(const std::string& name, OpenFailure& why);
  std::unique_ptr<PosixSerialPort> OpenTty(const std::string& name) {
    OpenFailure ignored;
    return OpenTty(name, ignored);
  }

 private:
  std::string devDir_;
  Rs485Control& rs485_;
};

}  // namespace pelk::link

// The serial port on Linux: a tty opened nonblocking and held exclusively,
// driven in raw mode, with the Windows-style interval read time-out done by
// poll because termios counts VTIME in tenths of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/serial_port.h"

namespace pelk::link {

class PosixSerialPort : public SerialPort {
 public:
  // Opens the device at path (no name mapping): O_NONBLOCK so that neither a
  // FIFO nor a line without carrier can hang the caller, never O_CREAT, and
  // an flock that keeps every other open out, root's and this process's too.
  // All or nothing: nullptr when the path does not open or is held.
  static std::unique_ptr<PosixSerialPort> OpenPath(const std::string& path);

  // Restores the line settings and driver flags found at open, then closes.
  ~PosixSerialPort() override;

  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool GetState(LineState& state) override;
  bool SetState(const LineState& state) override;
  bool GetTimeouts(Timeouts& timeouts) override;
  bool SetTimeouts(const Timeouts& timeouts) override;
  bool RaiseDtr() override;
  bool RaiseRts() override;
  bool BytesWaiting(std::size_t& count) override;
  bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) override;

 private:
  struct Saved;  // termios and serial flags found at open; POSIX types stay in the .cpp

  explicit PosixSerialPort(int fd);

  // False once the device is gone (hang-up, unplugged adapter); latched, so
  // that every later operation fails at once as well.
  bool Usable();
  bool SetModemBits(int bits);

  int fd_ = -1;
  bool hungUp_ = false;
  Timeouts timeouts_{};
  std::unique_ptr<Saved> saved_;
};

// Maps the typed name to a device path under devDir (see DevicePath) and
// opens it as a PosixSerialPort.
class PosixPortOpener : public PortOpener {
 public:
  explicit PosixPortOpener(std::string devDir = "/dev");
  std::unique_ptr<SerialPort> Open(const std::string& name) override;

 private:
  std::string devDir_;
};

}  // namespace pelk::link

// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/posix_serial_port.h"

#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "link/port_names.h"
#include "link/posix/failure_reasons.h"
#include "link/posix/rs485_control.h"

namespace pelk::link {

namespace {

struct BaudCode {
  std::uint32_t baud;
  speed_t code;
};

// The termios codes of kSettableRates, in its order.
constexpr BaudCode kSettable[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200},
};
constexpr bool CodesFollowTheRates() {
  if (std::size(kSettable) != std::size(kSettableRates)) return false;
  for (std::size_t i = 0; i < std::size(kSettable); ++i) {
    if (kSettable[i].baud != kSettableRates[i]) return false;
  }
  return true;
}
static_assert(CodesFollowTheRates());

// What another program may have left on the line, so that GetState can tell
// it; a code missing here reads as 0.
constexpr BaudCode kReadable[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {134, B134},
    {150, B150},
    {200, B200},
    {1800, B1800},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
};

bool CodeForBaud(std::uint32_t baud, speed_t& code) {
  for (const BaudCode& b : kSettable) {
    if (b.baud == baud) {
      code = b.code;
      return true;
    }
  }
  return false;
}

std::uint32_t BaudForCode(speed_t code) {
  for (const BaudCode& b : kSettable) {
    if (b.code == code) return b.baud;
  }
  for (const BaudCode& b : kReadable) {
    if (b.code == code) return b.baud;
  }
  return 0;
}

constexpr short kHungUpEvents = POLLHUP | POLLERR | POLLNVAL;

// After a hang-up the tty answers EIO to everything; ENXIO and ENODEV come
// from a device that has been unplugged under an open descriptor.
bool DeviceGone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV;
}

// Write time-out when the caller set none: long enough for any frame at
// 110 baud, short enough that a stuck driver does not hang the window.
constexpr std::int64_t kDefaultWriteMs = 1000;

// multiplier * n + constant milliseconds, as Windows computes a total
// time-out, held to a day so that absurd values cannot overflow the clock.
std::int64_t TotalMs(std::uint32_t multiplier, std::size_t n, std::uint32_t constant) {
  constexpr std::uint64_t kDayMs = 24ull * 60 * 60 * 1000;
  const std::uint64_t perByte = std::uint64_t{multiplier} * std::min<std::uint64_t>(n, UINT32_MAX);
  return static_cast<std::int64_t>(std::min(perByte + constant, kDayMs));
}

// The end of a read's or a write's total time-out on the monotonic clock;
// a default-made one never ends.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  Deadline() = default;
  explicit Deadline(std::int64_t ms)
      : bounded_(true), end_(Clock::now() + std::chrono::milliseconds(ms)) {}

  // How long a poll may wait: cap, or what is left when that is less
  // (rounded up, so that a poll never wakes just before the end and spins);
  // nothing once the end has passed.
  std::optional<int> PollMs(int cap) const {
    if (!bounded_) return cap;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    return static_cast<int>(std::min<std::int64_t>(cap, left));
  }

 private:
  bool bounded_ = false;
  Clock::time_point end_{};
};

// A pseudo-terminal slave, told by the device's major: Unix98 ones
// (/dev/pts/N) and the legacy BSD kind. The name says nothing, as a port may
// be reached through a link of any name.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return m == PTY_SLAVE_MAJOR ||
         (m >= UNIX98_PTY_SLAVE_MAJOR && m < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

// The pty driver clears PARENB (and forces CS8) on every change, and the C
// library reads the settings back after the ioctl: when nothing it asked for
// took, it reports EINVAL although the driver refused nothing. That happens
// when the parity bit was the only change, as on opening again at odd
// parity a pty that a killed process left at odd parity. Success, then,
// when everything but the parity bits reads back as asked.
// Call only on a pseudo-terminal.
bool PtyTookAllButParity(int fd, const termios& asked) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  constexpr tcflag_t kParity = PARENB | PARODD | CMSPAR;
  return now.c_iflag == asked.c_iflag && now.c_oflag == asked.c_oflag &&
         now.c_lflag == asked.c_lflag && (now.c_cflag & ~kParity) == (asked.c_cflag & ~kParity) &&
         ::cfgetispeed(&now) == ::cfgetispeed(&asked) &&
         ::cfgetospeed(&now) == ::cfgetospeed(&asked) &&
         std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(asked.c_cc));
}

std::string LineText(const LineState& s) {
  const char parity = s.parity == Parity::kOdd ? 'O' : s.parity == Parity::kEven ? 'E' : 'N';
  return std::to_string(s.baudRate) + " baud, " + std::to_string(s.byteSize) + parity +
         (s.stopBits == StopBits::kTwo ? "2" : "1");
}

}  // namespace

struct PosixSerialPort::Saved {
  bool haveTermios = false;
  termios tio{};
  // Set when this open switched low latency on, so that close switches it
  // back off and leaves the driver as it was found.
  bool lowLatencySet = false;
  bool exclusiveSet = false;
  // The driver's RS-485 setting, when it has the mode; given back on close
  // once SetRs485 has changed it.
  bool haveRs485 = false;
  bool rs485Changed = false;
  serial_rs485 rs485{};
};

PosixSerialPort::PosixSerialPort(int fd, std::string path, Rs485Control& rs485)
    : fd_(fd),
      pty_(IsPseudoTerminal(fd)),
      path_(std::move(path)),
      rs485_(rs485),
      saved_(std::make_unique<Saved>()) {}

std::unique_ptr<PosixSerialPort> PosixSerialPort::OpenPath(const std::string& path) {
  OpenFailure ignored;
  return OpenPath(path, ignored, KernelRs485());
}

std::unique_ptr<PosixSerialPort> PosixSerialPort::OpenPath(const std::string& path,
                                                           OpenFailure& why, Rs485Control& rs485) {
  why = {};
  if (path.empty()) {
    why = {FailureKind::kNoSuchDevice, "No such device: no port name given"};
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = OpenErrorFailure(path, errno);
    return nullptr;
  }
  // TIOCEXCL does not stop root and does not stop this process; an flock on
  // our own open file description does both. LOCK_NB: a held port fails now.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked < 0 && errno == EINTR);
  if (locked < 0) {
    const int err = errno;
    ::close(fd);  // first, so that the search for holders does not find us
    why = err == EWOULDBLOCK
              ? InUseFailure(path)
              : OpenFailure{FailureKind::kOther, "Cannot lock " + path + ": " + ErrorText(err)};
    return nullptr;
  }

  std::unique_ptr<PosixSerialPort> port;
  try {
    port.reset(new PosixSerialPort(fd, path, rs485));
  } catch (...) {
    ::close(fd);  // also drops the lock
    why = {FailureKind::kOther, "Cannot open " + path + ": out of memory"};
    return nullptr;
  }
  // From here on the destructor owns the descriptor. Everything below is
  // best effort: a path that is not a terminal opens and then fails at
  // GetState/SetState.
  Saved& saved = *port->saved_;
  saved.exclusiveSet = ::ioctl(fd, TIOCEXCL) == 0;
  saved.haveTermios = ::tcgetattr(fd, &saved.tio) == 0;
  // USB adapters otherwise hold received bytes up to 16 ms (their latency
  // timer), which splits a reply across receive passes.
  serial_struct ser{};
  if (::ioctl(fd, TIOCGSERIAL, &ser) == 0 && (ser.flags & ASYNC_LOW_LATENCY) == 0) {
    ser.flags |= ASYNC_LOW_LATENCY;
    saved.lowLatencySet = ::ioctl(fd, TIOCSSERIAL, &ser) == 0;
  }
  saved.haveRs485 = rs485.Get(fd, saved.rs485) == 0;
  return port;
}

PosixSerialPort::~PosixSerialPort() {
  if (fd_ < 0) return;
  // After a hang-up these fail with EIO; nothing is left to restore then.
  if (saved_->haveTermios) ::tcsetattr(fd_, TCSANOW, &saved_->tio);
  if (saved_->lowLatencySet) {
    serial_struct ser{};
    if (::ioctl(fd_, TIOCGSERIAL, &ser) == 0) {
      ser.flags &= ~ASYNC_LOW_LATENCY;
      ::ioctl(fd_, TIOCSSERIAL, &ser);
    }
  }
  if (saved_->rs485Changed) rs485_.Set(fd_, saved_->rs485);
  // Exclusive mode outlives this descriptor on a pty slave: clear it, or the
  // next non-root open of the slave gets EBUSY.
  if (saved_->exclusiveSet) ::ioctl(fd_, TIOCNXCL);
  // Explicit unlock: a forked child may still share the open file description.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

bool PosixSerialPort::Usable() {
  if (fd_ < 0 || hungUp_) return false;
  // On a pty slave whose master closed, FIONREAD can still succeed with 0;
  // only poll tells (POLLHUP or POLLERR).
  LookForInput();
  return !hungUp_;
}

PosixSerialPort::Look PosixSerialPort::LookForInput() {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || (r > 0 && (p.revents & kHungUpEvents) != 0)) {
    MarkHungUp();
    return Look::kHungUp;
  }
  return r == 0 ? Look::kNothing : Look::kInput;
}

void PosixSerialPort::MarkHungUp() {
  if (hungUp_) return;
  hungUp_ = true;
  failure_ = {FailureKind::kDisconnected, "Disconnected: " + path_ + " hung up"};
}

bool PosixSerialPort::Fail(FailureKind kind, std::string reason) {
  failure_ = {kind, std::move(reason)};
  return false;
}

bool PosixSerialPort::ReadTermios(termios& tio, FailureKind kind, const std::string& why) {
  if (::tcgetattr(fd_, &tio) == 0) return true;
  const int err = errno;
  if (DeviceGone(err)) {
    MarkHungUp();
    return false;
  }
  if (err == ENOTTY || err == EINVAL) {
    failure_ = NotSerialFailure(path_, fd_);
    return false;
  }
  return Fail(kind, why + ": " + ErrorText(err));
}

bool PosixSerialPort::GetState(LineState& state) {
  if (!Usable()) return false;
  termios tio{};
  if (!ReadTermios(tio, FailureKind::kOther, path_ + ": the line settings could not be read")) {
    return false;
  }
  LineState s;
  s.baudRate = BaudForCode(::cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      s.byteSize = 5;
      break;
    case CS6:
      s.byteSize = 6;
      break;
    case CS7:
      s.byteSize = 7;
      break;
    default:
      s.byteSize = 8;
      break;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    s.parity = Parity::kNone;
  } else {
    s.parity = (tio.c_cflag & PARODD) != 0 ? Parity::kOdd : Parity::kEven;
  }
  s.stopBits = (tio.c_cflag & CSTOPB) != 0 ? StopBits::kTwo : StopBits::kOne;
  state = s;
  return true;
}

bool PosixSerialPort::SetState(const LineState& state) {
  const std::string refused = "The driver refused the settings (" + LineText(state) + ")";
  speed_t code;
  if (!CodeForBaud(state.baudRate, code)) return Fail(FailureKind::kSettingsRefused, refused);
  tcflag_t size;
  switch (state.byteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return Fail(FailureKind::kSettingsRefused, refused);
  }
  tcflag_t parity;
  switch (state.parity) {
    case Parity::kNone:
      parity = 0;
      break;
    case Parity::kOdd:
      parity = PARENB | PARODD;
      break;
    case Parity::kEven:
      parity = PARENB;
      break;
    default:
      return Fail(FailureKind::kSettingsRefused, refused);
  }
  tcflag_t stop;
  switch (state.stopBits) {
    case StopBits::kOne:
      stop = 0;
      break;
    case StopBits::kTwo:
      stop = CSTOPB;
      break;
    default:
      return Fail(FailureKind::kSettingsRefused, refused);
  }
  if (!Usable()) return false;

  termios tio{};
  if (!ReadTermios(tio, FailureKind::kSettingsRefused, refused)) return false;
  // Raw mode, every byte value passes both ways unchanged: no CR/LF mapping,
  // no stripping or parity marking, no XON/XOFF (0x11 and 0x13 are data in
  // MODBUS frames), no echo, no line editing, no signal characters.
  tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                   IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | XCASE);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL: an RS-485 adapter has no carrier to wait for or hang up on.
  tio.c_cflag |= CLOCAL | CREAD | size | parity | stop;
  // Reads never block in the driver; Read does its own waiting with poll.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, code) != 0 || ::cfsetospeed(&tio, code) != 0) {
    return Fail(FailureKind::kSettingsRefused, refused);
  }
  // Pseudo-terminals drop PARENB silently; that alone is no refusal (see
  // PtyTookAllButParity).
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    const int err = errno;
    if (DeviceGone(err)) {
      MarkHungUp();
      return false;
    }
    if (err != EINVAL || !pty_ || !PtyTookAllButParity(fd_, tio)) {
      return Fail(FailureKind::kSettingsRefused, refused + ": " + ErrorText(err));
    }
  }
  // Bytes that came before the line was set up (while nobody held the port,
  // say) are dropped, so they cannot pose as the first reply. The scan never
  // sets the line, so it leaves other programs' input alone. (TCSAFLUSH
  // would do both, but waits for output to drain, without a bound.)
  ::tcflush(fd_, TCIFLUSH);
  return true;
}

bool PosixSerialPort::GetTimeouts(Timeouts& timeouts) {
  if (!Usable()) return false;
  timeouts = timeouts_;
  return true;
}

bool PosixSerialPort::SetTimeouts(const Timeouts& timeouts) {
  if (!Usable()) return false;
  timeouts_ = timeouts;
  return true;
}

bool PosixSerialPort::SetModemBits(int bits) {
  if (!Usable()) return false;
  if (::ioctl(fd_, TIOCMBIS, &bits) != 0) {
    if (DeviceGone(errno)) MarkHungUp();
    return false;
  }
  return true;
}

// Pseudo-terminals have no modem lines and refuse both.
bool PosixSerialPort::RaiseDtr() {
  return SetModemBits(TIOCM_DTR);
}
bool PosixSerialPort::RaiseRts() {
  return SetModemBits(TIOCM_RTS);
}

bool PosixSerialPort::DropRts() {
  if (!Usable()) return false;
  int bits = TIOCM_RTS;
  if (::ioctl(fd_, TIOCMBIC, &bits) != 0) {
    if (DeviceGone(errno)) MarkHungUp();
    return false;
  }
  return true;
}

bool PosixSerialPort::BytesWaiting(std::size_t& count) {
  count = 0;
  if (fd_ < 0 || hungUp_) return false;
  // One poll tells a hang-up (see Usable) and whether anything waits, which
  // mostly nothing does: no count is asked for then.
  const Look look = LookForInput();
  if (look != Look::kInput) return look == Look::kNothing;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) {
    if (DeviceGone(errno)) MarkHungUp();
    return false;
  }
  count = n > 0 ? static_cast<std::size_t>(n) : 0;
  return true;
}

bool PosixSerialPort::Read(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  got = 0;
  // The poll below tells a hang-up as Usable would.
  if (fd_ < 0 || hungUp_) return false;
  // The total time-out, when set, bounds the whole call as on Windows; the
  // interval alone decides when to give up waiting for the next byte.
  const std::int64_t totalMs = TotalMs(timeouts_.readMultiplier, max, timeouts_.readConstant);
  const Deadline deadline = totalMs > 0 ? Deadline(totalMs) : Deadline();
  const int interval = static_cast<int>(std::min<std::uint32_t>(timeouts_.readInterval, INT_MAX));

  while (got < max) {
    const std::optional<int> wait = deadline.PollMs(interval);
    if (!wait) break;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, *wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      MarkHungUp();
      break;
    }
    if (r == 0) break;  // idle longer than the interval
    if ((p.revents & POLLIN) == 0) {
      // Only POLLHUP/POLLERR/POLLNVAL without data: the device is gone.
      MarkHungUp();
      break;
    }
    const ssize_t n = ::read(fd_, dst + got, max - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // taken by someone else
    // Readable yet 0 bytes with VMIN 0 means hang-up (or end of a non-tty
    // file); EIO is the tty after a hang-up. Either way, stop here rather
    // than spin on a descriptor that stays readable.
    MarkHungUp();
    break;
  }
  // What came before a hang-up is still handed over; the next call fails.
  return got > 0 || !hungUp_;
}

bool PosixSerialPort::ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  got = 0;
  if (fd_ < 0 || hungUp_) return false;
  if (max == 0) return Usable();
  // The read first: after a wait that told of input it brings the bytes in
  // one call. With VMIN 0 an empty queue reads 0 bytes, and so does a
  // hung-up tty: only then does a poll tell the two apart (BytesWaiting's).
  for (;;) {
    const ssize_t n = ::read(fd_, dst, max);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == 0) return LookForInput() != Look::kHungUp;
    if (DeviceGone(errno)) {  // EIO: a pty whose other end closed
      MarkHungUp();
      return false;
    }
    return true;
  }
}

// Write and Drain learn a hang-up from their calls' errors (EIO on a hung-up
// tty) rather than from a poll of their own before each.
bool PosixSerialPort::Drain() {
  if (fd_ < 0 || hungUp_) return false;
  // A pseudo-terminal has no transmitter: what was written is with the
  // other end already, and tcdrain would only wait on the kernel's own work.
  if (pty_) return true;
  for (;;) {
    if (::tcdrain(fd_) == 0) return true;
    if (errno == EINTR) continue;
    return WriteFailed(errno, "drain");
  }
}

bool PosixSerialPort::WriteFailed(int error, const char* what) {
  if (DeviceGone(error)) {
    MarkHungUp();
    return false;
  }
  return Fail(FailureKind::kWriteFailed,
              path_ + ": the " + what + " failed: " + std::strerror(error));
}

bool PosixSerialPort::Write(const std::uint8_t* src, std::size_t n, std::size_t& written) {
  written = 0;
  if (fd_ < 0 || hungUp_) return false;
  std::int64_t budgetMs = TotalMs(timeouts_.writeMultiplier, n, timeouts_.writeConstant);
  if (budgetMs == 0) budgetMs = kDefaultWriteMs;
  const Deadline deadline(budgetMs);

  while (written < n) {
    const ssize_t w = ::write(fd_, src + written, n - written);
    if (w > 0) {
      written += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteFailed(errno, "write");
    // The driver's buffer is full: wait for room within what is left.
    const std::optional<int> wait = deadline.PollMs(INT_MAX);
    if (!wait) {
      return Fail(FailureKind::kWriteFailed, path_ + ": the write did not finish within " +
                                                 std::to_string(budgetMs) + " ms (" +
                                                 std::to_string(written) + " of " +
                                                 std::to_string(n) + " bytes sent)");
    }
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, *wait);
    if (r < 0 && errno != EINTR) return WriteFailed(errno, "write");
    if (r > 0 && (p.revents & kHungUpEvents) != 0) {
      MarkHungUp();
      return false;
    }
  }
  return true;
}

bool PosixSerialPort::Rs485Supported() const {
  return saved_->haveRs485;
}

bool PosixSerialPort::SetRs485(bool on) {
  if (!Usable()) return false;
  if (!saved_->haveRs485) {
    return Fail(FailureKind::kSettingsRefused, "The driver of " + path_ + " has no RS-485 mode");
  }
  serial_rs485 conf = saved_->rs485;
  if (on) {
    conf.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    conf.flags &= ~SER_RS485_RTS_AFTER_SEND;
  } else {
    conf.flags &= ~SER_RS485_ENABLED;
  }
  const int err = rs485_.Set(fd_, conf);
  if (err != 0) {
    if (DeviceGone(err)) {
      MarkHungUp();
      return false;
    }
    return Fail(FailureKind::kSettingsRefused,
                "The driver refused RS-485 mode on " + path_ + ": " + ErrorText(err));
  }
  saved_->rs485Changed = true;
  // The driver writes back what it took; one that cannot drive RTS that way
  // may quietly leave the mode off.
  if (on && (conf.flags & SER_RS485_ENABLED) == 0) {
    return Fail(FailureKind::kSettingsRefused, "The driver refused RS-485 mode on " + path_);
  }
  return true;
}

PosixPortOpener::PosixPortOpener(std::string devDir, Rs485Control* rs485)
    : devDir_(std::move(devDir)), rs485_(rs485 != nullptr ? *rs485 : KernelRs485()) {}

std::unique_ptr<Port> PosixPortOpener::Open(const std::string& name, OpenFailure& why) {
  return OpenTty(name, why);
}

std::unique_ptr<PosixSerialPort> PosixPortOpener::OpenTty(const std::string& name,
                                                          OpenFailure& why) {
  return PosixSerialPort::OpenPath(DevicePath(name, devDir_), why, rs485_);
}

}  // namespace pelk::link

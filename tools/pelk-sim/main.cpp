// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim: the controller model behind a pseudo-terminal. pelk (or any
// MODBUS master) opens the slave side as it would an RS-485 adapter. With
// --port, the stations answer on a serial device instead, opened and set as
// pelk opens its port.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/posix/posix_serial_port.h"
#include "link/posix/rs485_control.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "sim/controller.h"
#include "tools/pelk-sim/animation.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/line.h"
#include "tools/pelk-sim/listener.h"
#include "tools/pelk-sim/map_file.h"
#include "tools/pelk-sim/net_server.h"
#include "tools/pelk-sim/options.h"

namespace pelk::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// A map file that cannot be used: the status of a bad command line in pelk
// and pelk-cli (EX_USAGE).
constexpr int kBadMapExit = 64;

int g_wakeFd = -1;  // write end of the self-pipe

extern "C" void OnSignal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t n = write(g_wakeFd, &b, 1);
  errno = saved;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "pelk-sim: %s\n", what.c_str());
}

bool MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

class Pty {
 public:
  ~Pty() { Close(); }

  // watchOpens: also tell when someone opens the slave (a listener that
  // opens the line hears it from then on).
  bool Open(std::string& error, bool watchOpens = false) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return Error("cannot open a pseudo-terminal: " + ErrnoText(), error);
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      return Error("cannot unlock the pseudo-terminal: " + ErrnoText(), error);
    }
    name_ = name;
    // Held for the whole run: without an open slave the master reads EIO
    // (a hang-up) each time pelk closes the port. No flock on it, so pelk's
    // exclusive open still succeeds.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return Error("cannot open " + name_ + ": " + ErrnoText(), error);
    // Raw on both sides before anyone connects: a fresh slave echoes, and the
    // echo of our replies would come back to us as requests.
    if (!MakeRaw(slave_) || !MakeRaw(master_) || !SetNonBlocking(master_)) {
      return Error("cannot set up " + name_ + ": " + ErrnoText(), error);
    }
    // Best effort: without the watch only non-root reopening suffers.
    closes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::uint32_t events = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | (watchOpens ? IN_OPEN : 0);
    if (closes_ >= 0 && inotify_add_watch(closes_, name, events) < 0) {
      close(closes_);
      closes_ = -1;
    }
    return true;
  }

  // Readable when someone closed the slave (or opened it, with
  // watchOpens); -1 without a watch.
  int closes() const { return closes_; }

  // A master that set TIOCEXCL and closed would leave the flag behind, since
  // our own descriptor keeps the terminal alive: every later open by a user
  // other than root would fail with EBUSY. Clear it once the port is closed.
  void OnClosed() {
    char buf[4096];
    while (read(closes_, buf, sizeof buf) > 0) {
    }
    ioctl(slave_, TIOCNXCL);
  }

  // Drops what waits for the slave's reader: bytes that nobody read before
  // it opened were on the line before it listened.
  void DropUnread() { tcflush(slave_, TCIFLUSH); }

  void Close() {
    if (closes_ >= 0) close(closes_);
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    closes_ = slave_ = master_ = -1;
  }

  int master() const { return master_; }
  const std::string& name() const { return name_; }

 private:
  bool Error(const std::string& what, std::string& error) {
    error = what;
    Close();
    return false;
  }

  int master_ = -1;
  int slave_ = -1;
  int closes_ = -1;  // inotify descriptor watching the slave for closes
  std::string name_;
};

// The symbolic link of --link, removed on exit unless someone replaced it.
class DeviceSymlink {
 public:
  ~DeviceSymlink() { Remove(); }

  bool Make(const std::string& path, const std::string& target, std::string& error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = "--link: " + path + " exists and is not a symbolic link";
        return false;
      }
      // Most likely left by an earlier run that was killed.
      if (unlink(path.c_str()) != 0) {
        error = "--link: cannot replace " + path + ": " + ErrnoText();
        return false;
      }
    }
    if (symlink(target.c_str(), path.c_str()) != 0) {
      error = "--link: cannot create " + path + ": " + ErrnoText();
      return false;
    }
    path_ = path;
    target_ = target;
    return true;
  }

  void Remove() {
    if (path_.empty()) return;
    char buf[256];
    const ssize_t n = readlink(path_.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target_) unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_, target_;
};

// Sleeps until the deadline on the monotonic clock (steady_clock's), to the
// microsecond and without spinning. False when a signal cut it short.
bool SleepUntil(TimePoint deadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  at.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  // EINTR comes only from the signals that end the program; any other
  // error is a deadline that cannot be waited for, so nothing to wait.
  return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != EINTR;
}

// A line that takes no time: every byte goes at once.
constexpr link::LineState kNoPace{.baudRate = 0};

class Simulator {
 public:
  // Where the stations answer: fd, the master side of pty, or a serial
  // device (pty nullptr) named device. listener: the second
  // pseudo-terminal of --bus; nullptr without one.
  Simulator(const Options& options, const std::vector<Preset>& presets, int fd, Pty* pty,
            std::string device, Pty* listener)
      : pty_(pty),
        listener_(listener),
        master_(fd),
        device_(std::move(device)),
        quiet_(options.quiet),
        echo_(options.echo),
        pace_(options.pace),
        garble_(options.garble),
        listening_(options.listening),
        start_(SteadyClock::now()),
        tap_(start_, std::chrono::milliseconds(options.chunkMs)),
        net_(bus_, NetOptionsOf(options),
             {[this](TimePoint now) { Animate(bus_, Seconds(now)); },
              [this](TimePoint t, const std::string& what, std::span<const std::uint8_t> bytes) {
                Log(t, what.c_str(), bytes);
              }}) {
    for (std::uint8_t id : options.stations) bus_.Add(id);
    bus_.Load(presets);
    bus_.set_strict(options.strict);
    bus_.faults() = options.faults;
    if (options.noise) noise_.emplace(options.seed.value_or(ClockSeed()));
  }

  // Opens what --tcp and --rtu-tcp ask for; the lines to print for them.
  bool Listen(std::vector<std::string>& lines, std::string& error) {
    if (!net_.Listen(error)) return false;
    lines = net_.ServingLines();
    return true;
  }

  // Serves until a byte arrives on wakeFd. Returns the exit code.
  int Run(int wakeFd) {
    std::vector<pollfd> fds;
    for (;;) {
      // A descriptor of -1 (no watch for closes) is left out by poll.
      fds = {{master_, POLLIN, 0},
             {wakeFd, POLLIN, 0},
             {pty_ ? pty_->closes() : -1, POLLIN, 0},
             {listener_ ? listener_->master() : -1, POLLIN, 0},
             {listener_ ? listener_->closes() : -1, POLLIN, 0}};
      if (!tx_.empty() && tx_.front().waitingForRoom) fds[0].events |= POLLOUT;
      net_.AddPollFds(fds);
      const int r = poll(fds.data(), fds.size(), Timeout());
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail("poll: " + ErrnoText());
        return 1;
      }
      if (fds[1].revents != 0) return 0;
      if (pty_ && pty_->closes() >= 0 && fds[2].revents != 0) pty_->OnClosed();
      if (listener_) ServeListener(fds[3].revents, fds[4].revents);
      if (fds[0].revents & POLLIN) {
        if (!Receive()) return 1;
      } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        LineFailed(nullptr, "");
        return 1;
      }
      if (!tx_.empty() && (fds[0].revents & POLLOUT)) tx_.front().waitingForRoom = false;
      // Paced, poll slept the whole milliseconds; the rest is slept here.
      if (pace_ && !SettleToNextDeadline()) continue;
      const TimePoint now = SteadyClock::now();
      if (!rx_.empty() && (now >= RequestDue() || rx_.size() >= kMaxFrame)) HandleFrame(now);
      if (!Transmit()) return 1;
      TapOut(SteadyClock::now());
      net_.Serve(std::span(fds).subspan(kPtyFds));
    }
  }

 private:
  // Bytes to write: byte k of them when the line would have carried
  // first + k + 1 characters since base (all at base when not paced).
  struct Pending {
    TimePoint base;
    std::vector<std::uint8_t> bytes;
    link::LineState line = kNoPace;
    std::size_t first = 0;
    const char* label = "tx";  // its log line; nullptr for none
    std::size_t offset = 0;    // bytes already written
    bool logged = false;
    bool waitingForRoom = false;
    bool noiseAfter = false;  // --noise may follow it: the last piece of an answer
    SeenLine seen{};          // the line it goes out on, as the request found it
    TimePoint Due(std::size_t k) const { return base + CharsTime(line, first + k + 1); }
  };

  // A request is whole when the line has been quiet kFrameGap; paced, not
  // before its characters could have arrived either.
  TimePoint RequestDue() const {
    const TimePoint quiet = lastRx_ + kFrameGap;
    if (!pace_) return quiet;
    return std::max(quiet, firstRx_ + CharsTime(line_, rx_.size()));
  }

  // The pseudo-terminal's descriptors in front of the network's in poll.
  static constexpr std::size_t kPtyFds = 5;

  static NetOptions NetOptionsOf(const Options& o) {
    return {o.tcpPort, o.rtuTcpPort, o.listenAddress, o.gateway, o.wrongTid, o.echo};
  }

  TimePoint NextDeadline() const {
    TimePoint next = net_.NextDeadline();
    if (!rx_.empty()) next = RequestDue();
    if (!tx_.empty() && !tx_.front().waitingForRoom) {
      next = std::min(next, tx_.front().Due(tx_.front().offset));
    }
    if (listener_) next = std::min(next, tap_.NextDeadline());
    return next;
  }

  // Milliseconds until the next thing to do; -1 (block) when nothing is
  // pending. Rounded up so that poll never returns early into a busy loop;
  // paced, rounded down, and SettleToNextDeadline sleeps the rest.
  int Timeout() const {
    const TimePoint next = NextDeadline();
    if (next == TimePoint::max()) return -1;
    const auto left = next - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return 0;
    if (pace_) return static_cast<int>(std::chrono::floor<std::chrono::milliseconds>(left).count());
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

  // False when a signal cut the sleep short.
  bool SettleToNextDeadline() {
    const TimePoint next = NextDeadline();
    if (next == TimePoint::max()) return true;
    if (next - SteadyClock::now() >= std::chrono::milliseconds(1)) return true;
    return SleepUntil(next);
  }

  bool Receive() {
    std::uint8_t buf[512];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        const TimePoint now = SteadyClock::now();
        if (rx_.empty()) StartRequest(now);
        if (listener_) TapRequest(std::span(buf, static_cast<std::size_t>(n)), now);
        if (echo_) {
          // The master's own adapter hears what it sends, whoever answers.
          tx_.push_back({pace_ ? firstRx_ : now, std::vector<std::uint8_t>(buf, buf + n), line_,
                         pace_ ? rx_.size() : 0, nullptr});
        }
        rx_.insert(rx_.end(), buf, buf + n);
        lastRx_ = now;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // A serial device set raw (VMIN and VTIME 0) reads 0 for nothing
      // waiting, O_NONBLOCK or not; only poll tells that from a hang-up.
      if (n == 0 && !pty_ && !HungUp()) return true;
      // We hold a pseudo-terminal's slave open, so its master never sees a
      // hang-up; a serial device does (an adapter unplugged, a line gone).
      LineFailed("reading", n == 0 ? std::string("end of file") : ErrnoText());
      return false;
    }
  }

  // The line as the master set it when the request began.
  void StartRequest(TimePoint now) {
    firstRx_ = now;
    termios t{};
    seen_ = tcgetattr(master_, &t) == 0 ? SeenFromTermios(t) : SeenLine{};
    line_ = pace_ ? PacedLine(seen_, listening_) : kNoPace;
  }

  void HandleFrame(TimePoint now) {
    Log(firstRx_, "rx", rx_);
    if (echo_) Log(firstRx_, "echo", rx_);
    const TimePoint received = pace_ ? RequestDue() : now;
    if (!Fits(seen_, listening_)) {
      NoteOtherLine(now);
      if (garble_) {
        tx_.push_back({received, Noise(rx_), line_});
        tx_.back().seen = seen_;
      }
      rx_.clear();
      return;
    }
    heardLine_ = true;
    // The moving registers are brought up to date only when someone asks.
    Animate(bus_, Seconds(now));
    TimePoint due = received;
    const std::size_t before = tx_.size();
    for (Chunk& c : bus_.Answer(rx_)) {
      due += std::chrono::milliseconds(c.delayMs);
      const std::size_t n = c.bytes.size();
      tx_.push_back({due, std::move(c.bytes), line_});
      tx_.back().seen = seen_;
      due += CharsTime(line_, n);
    }
    rx_.clear();
    // Noise goes between frames: after the answer, or after the request
    // where none comes.
    if (tx_.size() > before) {
      tx_.back().noiseAfter = true;
    } else {
      TapNoise(received);
    }
  }

  // Says once for each change of settings that the line is not heard.
  void NoteOtherLine(TimePoint now) {
    if (!heardLine_ && otherLine_ && *otherLine_ == seen_) return;
    heardLine_ = false;
    otherLine_ = seen_;
    if (quiet_) return;
    std::printf("%.3f line %s is not %s: not heard\n", Seconds(now), SeenText(seen_).c_str(),
                ListeningText(listening_).c_str());
  }

  bool Transmit() {
    while (!tx_.empty()) {
      Pending& p = tx_.front();
      if (p.waitingForRoom) return true;
      const bool paced = p.line.baudRate != 0;
      while (p.offset < p.bytes.size()) {
        const TimePoint due = p.Due(p.offset);
        const TimePoint now = SteadyClock::now();
        if (due > now) {
          // The first byte waits in poll (a reply delay may be long); the
          // others are a character time apart and are slept for here.
          if (p.offset == 0 && due - now >= std::chrono::milliseconds(1)) return true;
          if (!paced && p.offset == 0) return true;
          if (!SleepUntil(due)) return true;  // a signal: Run sees it
        }
        if (!p.logged && p.label != nullptr) Log(SteadyClock::now(), p.label, p.bytes);
        p.logged = true;
        const std::size_t want = paced ? 1 : p.bytes.size() - p.offset;
        const ssize_t n = write(master_, p.bytes.data() + p.offset, want);
        if (n > 0) {
          // What went on the line, but not the echo: that is the master's
          // own adapter.
          if (listener_ && p.label != nullptr) {
            TapBytes(SteadyClock::now(),
                     std::span(p.bytes).subspan(p.offset, static_cast<std::size_t>(n)), p.seen);
          }
          p.offset += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          p.waitingForRoom = true;  // nobody reads the slave: wait for room
          return true;
        } else {
          LineFailed("writing", ErrnoText());
          return false;
        }
      }
      if (p.noiseAfter) TapNoise(SteadyClock::now());
      tx_.pop_front();
    }
    return true;
  }

  // ---- the listener of --bus ----

  static std::uint32_t ClockSeed() {
    const auto t = SteadyClock::now().time_since_epoch().count();
    return static_cast<std::uint32_t>(t ^ (t >> 32) ^ getpid());
  }

  // Whether the listener's side is set as the line: where not, it hears
  // noise. The line is the master's as the request found it, not as it is
  // now: a master may have its reply and close, setting its old settings
  // back, before the last byte is handed to the listener. What a
  // pseudo-terminal keeps of the settings is compared (rate, stop bits, odd
  // parity: see line.h); unreadable settings count as different.
  bool ListenerHears(const SeenLine& line) const {
    termios listener{};
    return tcgetattr(listener_->master(), &listener) == 0 && SeenFromTermios(listener) == line;
  }

  std::vector<std::uint8_t> AsHeard(std::span<const std::uint8_t> bytes, const SeenLine& line) {
    if (ListenerHears(line)) return {bytes.begin(), bytes.end()};
    return Misheard(bytes, mishear_);
  }

  // The request's bytes as they came from the master; paced, byte k of the
  // request when the line would have carried it.
  void TapRequest(std::span<const std::uint8_t> bytes, TimePoint now) {
    const std::vector<std::uint8_t> heard = AsHeard(bytes, seen_);
    for (std::size_t i = 0; i < heard.size(); ++i) {
      tap_.Add(pace_ ? firstRx_ + CharsTime(line_, rx_.size() + i + 1) : now, heard[i]);
    }
  }

  void TapBytes(TimePoint now, std::span<const std::uint8_t> bytes, const SeenLine& line) {
    tap_.Add(now, AsHeard(bytes, line));
    TapOut(now);
  }

  void TapNoise(TimePoint now) {
    if (!listener_ || !noise_) return;
    const std::vector<std::uint8_t> burst = noise_->AfterFrame();
    if (burst.empty()) return;
    Log(now, "noise", burst);
    tap_.Add(now, AsHeard(burst, seen_));
  }

  // Hands the listener what is due. A listener that does not read loses
  // what finds no room, as on a line, which never waits for anyone.
  void TapOut(TimePoint now) {
    if (!listener_) return;
    const std::vector<std::uint8_t> out = tap_.Take(now);
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(listener_->master(), out.data() + done, out.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

  // A listener never sends: what it writes is read and dropped. When it
  // opens, it hears the line from then on.
  void ServeListener(short input, short opens) {
    if (input & POLLIN) {
      std::uint8_t buf[512];
      while (read(listener_->master(), buf, sizeof buf) > 0) {
      }
    }
    if (opens != 0) {
      listener_->OnClosed();
      listener_->DropUnread();
      tap_.Clear();
    }
  }

  // The line failed while doing what: on a serial device, a hang-up with
  // its reason.
  bool HungUp() const {
    pollfd p = {master_, POLLIN, 0};
    return poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  // doing nullptr: poll told of the failure.
  void LineFailed(const char* doing, const std::string& reason) {
    if (pty_ && doing == nullptr) {
      Fail("the pseudo-terminal failed");
    } else if (pty_) {
      Fail(std::string(doing) + " the pseudo-terminal: " + reason);
    } else if (doing == nullptr) {
      Fail(device_ + " hung up");
    } else {
      Fail(device_ + " hung up (" + doing + ": " + reason + ")");
    }
  }

  double Seconds(TimePoint t) const { return std::chrono::duration<double>(t - start_).count(); }

  void Log(TimePoint t, const char* dir, std::span<const std::uint8_t> bytes) {
    if (quiet_) return;
    const std::string hex = bytes.empty() ? "" : " " + protocol::BytesToHex(bytes);
    std::printf("%.3f %s%s\n", Seconds(t), dir, hex.c_str());
  }

  Pty* pty_;
  Pty* listener_;
  int master_;
  std::string device_;
  bool quiet_, echo_, pace_, garble_;
  Listening listening_;
  Bus bus_;
  TimePoint start_;
  std::vector<std::uint8_t> rx_;
  TimePoint firstRx_{}, lastRx_{};
  SeenLine seen_;                      // the line when the request began
  link::LineState line_ = kNoPace;     // what the request's characters take
  std::optional<SeenLine> otherLine_;  // the settings last said not to be heard
  bool heardLine_ = false;
  std::deque<Pending> tx_;
  BusTap tap_;
  std::optional<LineNoise> noise_;
  std::uint32_t mishear_ = 0;  // the noise of a listener at other settings
  NetServer net_;              // after bus_: it answers from it
};

bool InstallSignals(int pipeFds[2], std::string& error) {
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "pipe: " + ErrnoText();
    return false;
  }
  g_wakeFd = pipeFds[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A reader of our output that goes away must not kill us before the link
  // is removed.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// --port: the stations on a serial device, opened as pelk opens its port
// (exclusive, raw) and set to --baud and --format. The port's destructor
// sets back what the device had at open, however the run ends.
int ServeOnDevice(const Options& options, const std::vector<Preset>& presets, int wakeFd) {
  link::OpenFailure why;
  auto port = link::PosixSerialPort::OpenPath(options.portPath, why, link::KernelRs485());
  if (!port) {
    Fail("--port: " + why.reason);
    return 1;
  }
  const link::LineState line = DeviceLine(options.listening);
  if (!port->SetState(line)) {
    Fail("--port: " + port->LastFailure().reason);
    return 1;
  }
  std::string rs485;
  if (options.rs485) {
    if (!port->Rs485Supported()) {
      Fail("--rs485: the driver of " + options.portPath +
           " has no RS-485 mode; serving without it");
    } else if (!port->SetRs485(true)) {
      Fail("--rs485: " + port->LastFailure().reason);
      return 1;
    } else {
      rs485 = ", the driver's RS-485 mode on";
    }
  }
  Simulator sim(options, presets, port->Descriptor(), nullptr, options.portPath, nullptr);
  std::vector<std::string> serving;
  std::string error;
  if (!sim.Listen(serving, error)) {
    Fail(error);
    return 1;
  }
  std::printf("%s\n", DeviceServingLine(options.portPath, session::LineText(line) + rs485).c_str());
  for (const std::string& l : serving) std::printf("%s\n", l.c_str());
  std::fflush(stdout);
  const int code = sim.Run(wakeFd);
  std::fflush(stdout);
  return code;
}

int Main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    Fail(error);
    return 2;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }

  // Before the pseudo-terminal, so that a bad map leaves nothing behind.
  std::vector<Preset> presets;
  if (!options.mapPath.empty() && !LoadMap(options.mapPath, presets, error)) {
    Fail("--map: " + error);
    return kBadMapExit;
  }

  int wake[2];
  if (!InstallSignals(wake, error)) {
    Fail(error);
    return 1;
  }
  if (!options.portPath.empty()) return ServeOnDevice(options, presets, wake[0]);
  Pty pty;
  Pty listener;
  DeviceSymlink symlinkToPty;
  if (!pty.Open(error) || (options.bus && !listener.Open(error, true)) ||
      (!options.linkPath.empty() && !symlinkToPty.Make(options.linkPath, pty.name(), error))) {
    Fail(error);
    return 1;
  }
  Simulator sim(options, presets, pty.master(), &pty, pty.name(),
                options.bus ? &listener : nullptr);
  std::vector<std::string> serving;
  if (!sim.Listen(serving, error)) {
    Fail(error);
    return 1;
  }
  if (options.bus) {
    std::printf("%s\n%s\n", BusLine("master", pty.name()).c_str(),
                BusLine("listener", listener.name()).c_str());
  } else {
    std::printf("%s\n", BannerLine(pty.name()).c_str());
  }
  for (const std::string& line : serving) std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  const int code = sim.Run(wake[0]);
  std::fflush(stdout);
  return code;
}

}  // namespace
}  // namespace pelk::sim

int main(int argc, char** argv) {
  return pelk::sim::Main(argc, argv);
}

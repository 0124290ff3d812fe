// SPDX-License-Identifier: GPL-3.0-or-later
// The window programs ended by a signal: SIGTERM, SIGINT and SIGHUP close the
// window as its close does, the port's settings are restored, and then the
// program dies of that signal. The real pelk and pelk-basic run on Qt's
// offscreen platform against a pseudo-terminal, their buttons pressed by the
// test's input plugin (press_plugin.cpp). Every wait is a bounded number of
// looks at the pty or at the process; none measures how long anything took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace pelk::testing {
namespace {

// Bounds the looks at the pty and at the child; a healthy run needs few of
// them (the window's start under the sanitizers takes most).
constexpr int kLooks = 3000;
constexpr int kLookMs = 5;

void Pause() {
  ::poll(nullptr, 0, kLookMs);
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
         ::cfgetospeed(&a) == ::cfgetospeed(&b) &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// A window program started on the slave of a fresh pty, with the buttons
// named pressed once the form shows, and the signal ignored (none for 0), as
// nohup starts a program.
class Window {
 public:
  Window(const std::string& program, const std::string& buttons, int ignored) {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    char name[128];
    if (::ttyname_r(slave_, name, sizeof name) != 0) return;
    path_ = name;
    ::tcgetattr(slave_, &before_);
    char tmpl[] = "/tmp/pelk-signal-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    config_ = tmpl;

    // Made before the fork: the child only calls what is safe there.
    const std::string set[] = {"QT_QPA_PLATFORM=", "QT_PLUGIN_PATH=", "QT_QPA_GENERIC_PLUGINS=",
                               "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR="};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (std::none_of(std::begin(set), std::end(set),
                       [&v](const std::string& key) { return v.starts_with(key); })) {
        env.push_back(v);
      }
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back(std::string("QT_PLUGIN_PATH=") + PELK_TEST_PLUGIN_DIR);
    env.push_back("QT_QPA_GENERIC_PLUGINS=pelkpress:" + buttons);
    // The settings of the user who runs the tests stay out of it.
    env.push_back("XDG_CONFIG_HOME=" + config_);
    env.push_back("XDG_RUNTIME_DIR=" + config_);
    const std::vector<std::string> args = {program, "--port", path_};
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // The program starts with the signals' default actions, whatever the
      // test runner set, but for the one the row has it start ignoring.
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::close(master_);
      ::close(slave_);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~Window() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    std::error_code ec;
    if (!config_.empty()) std::filesystem::remove_all(config_, ec);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool started() const { return pid_ > 0; }
  const termios& before() const { return before_; }

  termios Now() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  // Until the window has set the line (raw, the settings of before gone);
  // false when the program ended first or the bound passed.
  bool WaitOpened() {
    for (int i = 0; i < kLooks; ++i) {
      if (!SameSettings(Now(), before_)) return true;
      if (Reaped()) return false;
      Pause();
    }
    return false;
  }

  // Until a byte of a request has come to the device.
  bool WaitRequest() {
    for (int i = 0; i < kLooks; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, kLookMs) > 0 && (p.revents & POLLIN) != 0) return true;
      if (Reaped()) return false;
    }
    return false;
  }

  void Signal(int sig) const { ::kill(pid_, sig); }

  // Whether the program ignores sig, as /proc tells (SigIgn, a mask in hex
  // whose bit sig - 1 stands for sig).
  bool Ignores(int sig) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("SigIgn:")) {
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (sig - 1) & 1) != 0;
      }
    }
    ADD_FAILURE() << "no SigIgn line";
    return false;
  }

  // The child's wait status once it has ended; false at the bound.
  bool WaitEnded(int& status) {
    for (int i = 0; i < kLooks; ++i) {
      if (Reaped()) {
        status = status_;
        return true;
      }
      Pause();
    }
    return false;
  }

 private:
  bool Reaped() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    pid_ = -1;
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string config_;
  termios before_{};
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST(WindowSignals, EndTheWindowAsItsCloseDoesAndRestoreThePort) {
  struct Case {
    const char* program;
    const char* buttons;
    int signal;
    bool inFlight = false;  // the signal comes while a sampling run waits for replies
    int ignored = 0;        // started ignoring it (nohup): it stays ignored
  } cases[] = {
      {PELK_FULL_PATH, "btnOpen", SIGTERM},
      {PELK_FULL_PATH, "btnOpen", SIGINT},
      {PELK_FULL_PATH, "btnOpen", SIGHUP},
      {PELK_FULL_PATH, "btnOpen+Button1", SIGTERM, true},
      {PELK_FULL_PATH, "btnOpen", SIGTERM, false, SIGHUP},
      {PELK_BASIC_PATH, "btnOpen", SIGTERM},
      {PELK_BASIC_PATH, "btnOpen", SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + strsignal(c.signal) + " " + c.buttons +
                 (c.ignored != 0 ? std::string(", ignoring ") + strsignal(c.ignored) : ""));
    Window w(c.program, c.buttons, c.ignored);
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(w.WaitOpened()) << "the window opened the port";
    if (c.inFlight) {
      ASSERT_TRUE(w.WaitRequest()) << "the sampling run sent a request";
    }
    if (c.ignored != 0) {
      EXPECT_TRUE(w.Ignores(c.ignored));
      EXPECT_FALSE(w.Ignores(c.signal));
    }
    w.Signal(c.signal);
    int status = 0;
    ASSERT_TRUE(w.WaitEnded(status)) << "the window ended";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                              : std::string("signal ") + strsignal(WTERMSIG(status)));
    EXPECT_TRUE(SameSettings(w.Now(), w.before())) << "the pty's settings were restored";
  }
}

}  // namespace
}  // namespace pelk::testing

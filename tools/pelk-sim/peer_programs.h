// SPDX-License-Identifier: GPL-3.0-or-later
// Programs by others that the tests and the bench run beside ours: finding
// them, a free port for a server that takes one, and ser2net in front of a
// serial device with its accepters on the loopback. Every wait is bounded;
// nothing measures time.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pelk-sim/child_process.h"

namespace pelk::sim {

// The program's path on PATH (and in the sbin folders, where Debian puts
// servers); empty when there is none.
inline std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// A port on 127.0.0.1 that nothing listened on a moment ago, for a server
// that takes its port as given; 0 when none could be had.
inline std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether something listens on 127.0.0.1:port (state 0A in /proc/net/tcp),
// told without connecting.
inline bool Listening(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

// ser2net run in the foreground on a YAML file of its own, one connection
// per accepter given, each to device at connectorSettings ("9600n81").
// ready() once every accepter listens; stopped by process id.
class Ser2net {
 public:
  struct Accepter {
    bool rfc2217 = false;  // telnet(rfc2217) rather than raw
    std::uint16_t port = 0;
  };
  // options: lines of each connection's "options:" map ("chardelay: false").
  Ser2net(const std::string& program, const std::string& device,
          const std::string& connectorSettings, const std::vector<Accepter>& accepters,
          const std::vector<std::string>& options = {}) {
    char tmpl[] = "/tmp/pelk-ser2net-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::ofstream yaml(dir_ + "/ser2net.yaml");
    int n = 0;
    for (const Accepter& a : accepters) {
      yaml << "connection: &c" << n++ << "\n"
           << "  accepter: " << (a.rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1,"
           << a.port << "\n"
           << "  connector: serialdev," << device << "," << connectorSettings << ",local\n";
      if (!options.empty()) yaml << "  options:\n";
      for (const std::string& o : options) yaml << "    " << o << "\n";
    }
    yaml.close();
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        program, "-n", "-d", "-c", dir_ + "/ser2net.yaml", "-P", dir_ + "/ser2net.pid"});
    for (int i = 0; i < 250 && !ready_; ++i) {
      ready_ = true;
      for (const Accepter& a : accepters) ready_ = ready_ && Listening(a.port);
      if (!ready_) ::usleep(20000);
    }
  }
  ~Ser2net() {
    if (process_) process_->Terminate(SIGTERM);
    if (!dir_.empty()) {
      ::unlink((dir_ + "/ser2net.yaml").c_str());
      ::unlink((dir_ + "/ser2net.pid").c_str());
      ::rmdir(dir_.c_str());
    }
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool ready() const { return ready_; }

 private:
  std::string dir_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

}  // namespace pelk::sim

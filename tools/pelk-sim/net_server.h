// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim's network side: MODBUS TCP (the MBAP header around each PDU, no
// CRC) and the line's bytes over TCP (RTU and seven-byte frames as on the
// pseudo-terminal, as a transparent serial server passes them), served to
// several clients at once from the same poll loop as the pseudo-terminal and
// the same stations. Each request is answered as it comes, in turn; a client
// that does not read its answers is not read from until it does.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/controller.h"

namespace pelk::sim {

struct NetOptions {
  std::optional<std::uint16_t> tcpPort;     // MODBUS TCP; 0 picks a free port
  std::optional<std::uint16_t> rtuTcpPort;  // the line's bytes
  std::string address = "127.0.0.1";
  bool gateway = false;   // exception 11 for unit IDs that are no station
  bool wrongTid = false;  // answers carry the previous transaction ID
  bool echo = false;      // the line's bytes: every request comes back first
};

class NetServer {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  struct Hooks {
    // Called before each answer (the moving registers are brought up to date).
    std::function<void(TimePoint)> beforeAnswer;
    // One line of traffic: what happened and the bytes, if any.
    std::function<void(TimePoint, const std::string&, std::span<const std::uint8_t>)> log;
  };

  NetServer(Bus& bus, NetOptions options, Hooks hooks);
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // Opens the listening sockets asked for. On failure none is left open and
  // error names the option and the reason.
  bool Listen(std::string& error);
  // One ServingLine for each listening socket, with the port it got.
  std::vector<std::string> ServingLines() const;

  // Appends the descriptors to poll; Serve takes the same back after poll.
  void AddPollFds(std::vector<pollfd>& fds) const;
  // Accepts, reads, answers and writes what poll reported in fds (as
  // AddPollFds gave them) and what is due by now.
  void Serve(std::span<const pollfd> fds);
  // When Serve has something to do without a descriptor being ready;
  // TimePoint::max() for nothing.
  TimePoint NextDeadline() const;

 private:
  enum class Service : std::uint8_t { kMbap, kLineBytes };
  struct Listener;
  struct Client;
  struct Outgoing;

  void Accept(const Listener& listener);
  void Receive(Client& c, TimePoint now);
  void TakeMbapRequests(Client& c, TimePoint now);
  void AnswerLineBytes(Client& c, TimePoint now);
  void Queue(Client& c, TimePoint received, std::vector<Chunk> chunks);
  void Transmit(Client& c, TimePoint now);
  void Log(TimePoint t, const std::string& what, std::span<const std::uint8_t> bytes = {}) const;

  Bus& bus_;
  NetOptions options_;
  Hooks hooks_;
  std::vector<Listener> listeners_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace pelk::sim

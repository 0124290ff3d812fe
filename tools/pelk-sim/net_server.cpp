// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/net_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "protocol/framing.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/line.h"
#include "tools/pelk-sim/mbap.h"

namespace pelk::sim {
namespace {

// Beyond this many clients at once a new connection is closed at once: a
// bound on what a runaway client costs, far above what a test or a bench
// opens.
constexpr std::size_t kMaxClients = 32;
constexpr int kBacklog = 16;

// Returns the text for the current errno. Call it right after the failing call, before anything
// else can change errno.
std::string ErrnoText() {
  return std::strerror(errno);
}

// "127.0.0.1:5020", "[::1]:5020".
std::string HostPort(const sockaddr* address, socklen_t length) {
  // Uses numeric forms only, so logging never triggers a name lookup; if the conversion fails the
  // whole result is "?".
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const bool v6 = address->sa_family == AF_INET6;
  return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
}

void SetOption(int fd, int level, int name) {
  const int on = 1;
  setsockopt(fd, level, name, &on, sizeof on);
}

}  // namespace

struct NetServer::Listener {
  int fd = -1;
  Service service = Service::kMbap;
  std::string url;
};

// One pending write. Its bytes are sent once due has passed, and offset counts the bytes the
// kernel has already taken when a send was partial.
struct NetServer::Outgoing {
  TimePoint due;
  std::vector<std::uint8_t> bytes;
  bool logged = false;  // an echo is logged when it is heard, not here
  std::size_t offset = 0;
};

// Per-connection state. rx holds bytes not yet taken as a request, lastRx is when the last bytes
// arrived (used for the RTU frame gap), tx holds the writes in due order, and closed marks the
// client for removal at the end of Serve.
struct NetServer::Client {
  int fd = -1;
  Service service = Service::kMbap;
  std::string name;  // the peer's address
  std::vector<std::uint8_t> rx;
  TimePoint lastRx{};
  std::deque<Outgoing> tx;
  // Set when send would block. The socket is then polled for POLLOUT instead of POLLIN until there
  // is room.
  bool waitingForRoom = false;
  bool closed = false;
  // The previous request's transaction ID, which the wrong-TID fault uses to answer with a stale
  // one.
  std::optional<std::uint16_t> lastTransaction;
};

NetServer::NetServer(Bus& bus, NetOptions options, Hooks hooks)
    : bus_(bus), options_(std::move(options)), hooks_(std::move(hooks)) {}

NetServer::~NetServer() {
  for (auto& c : clients_) close(c->fd);
  for (Listener& l : listeners_) close(l.fd);
}

bool NetServer::Listen(std::string& error) {
  struct Asked {
    const std::optional<std::uint16_t>& port;
    Service service;
    const char* option;
    const char* scheme;
  };
  // Each requested port gets one listener. An unset option is skipped, so with neither port set
  // Listen succeeds with nothing open.
  for (const Asked& a :
       {Asked{options_.tcpPort, Service::kMbap, "--tcp", "tcp://"},
        Asked{options_.rtuTcpPort, Service::kLineBytes, "--rtu-tcp", "rtu+tcp://"}}) {
    if (!a.port) continue;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // An address, never a name: nothing is looked up to decide where to listen.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(*a.port);
    if (const int rc = getaddrinfo(options_.address.c_str(), port.c_str(), &hints, &found);
        rc != 0) {
      error = "--listen: " + options_.address + ": " + gai_strerror(rc);
      return false;
    }
    Listener l{-1, a.service, ""};
    std::string why = "no address";
    // Tries each resolved address in turn and stops at the first that binds and listens; why keeps
    // the last failure for the error message.
    for (const addrinfo* ai = found; ai != nullptr && l.fd < 0; ai = ai->ai_next) {
      const int fd =
          socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        why = ErrnoText();
        continue;
      }
      SetOption(fd, SOL_SOCKET, SO_REUSEADDR);
      // ::1 means the IPv6 loopback alone, not the IPv4 one as well.
      if (ai->ai_family == AF_INET6) SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY);
      if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
        l.fd = fd;
      } else {
        why = ErrnoText();
        close(fd);
      }
    }
    freeaddrinfo(found);
    if (l.fd < 0) {
      error = std::string(a.option) + ": cannot listen on " + options_.address + " port " + port +
              ": " + why;
      // If the second port fails, the first is closed too, so a failed Listen leaves no listener
      // open.
      for (Listener& open : listeners_) close(open.fd);
      listeners_.clear();
      return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // The URL uses the bound address rather than the requested one, so port 0 shows the port the
    // kernel picked.
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&bound), &length);
    l.url = a.scheme + HostPort(reinterpret_cast<sockaddr*>(&bound), length);
    listeners_.push_back(std::move(l));
  }
  return true;
}

std::vector<std::string> NetServer::ServingLines() const {
  std::vector<std::string> lines;
  for (const Listener& l : listeners_) {
    lines.push_back(
        ServingLine(l.service == Service::kMbap ? "MODBUS TCP" : "RTU over TCP", l.url));
  }
  return lines;
}

void NetServer::AddPollFds(std::vector<pollfd>& fds) const {
  for (const Listener& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
  // A client whose answers wait for room is not read: its requests wait in
  // the kernel, and no buffer here grows.
  for (const auto& c : clients_) {
    fds.push_back({c->fd, static_cast<short>(c->waitingForRoom ? POLLOUT : POLLIN), 0});
  }
}

void NetServer::Serve(std::span<const pollfd> fds) {
  const TimePoint now = Clock::now();
  const std::size_t listening = listeners_.size();
  // fds holds the listeners first and then one entry per client, as AddPollFds laid them out.
  // known bounds the client loop when clients or fds are fewer: 2 listeners, 3 clients and 4 fds
  // give known 2.
  const std::size_t known = std::min(clients_.size(), fds.size() - std::min(fds.size(), listening));
  for (std::size_t i = 0; i < known; ++i) {
    Client& c = *clients_[i];
    const short revents = fds[listening + i].revents;
    if (revents & POLLOUT) c.waitingForRoom = false;
    // Hang-ups and errors are passed to Receive too; its recv then returns 0 or an error and marks
    // the client closed.
    if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(c, now);
  }
  for (auto& c : clients_) {
    // An RTU-over-TCP frame ends with silence: once kFrameGap has passed since the last byte,
    // whatever has gathered is answered as one frame.
    if (!c->closed && c->service == Service::kLineBytes && !c->rx.empty() &&
        now >= c->lastRx + kFrameGap) {
      AnswerLineBytes(*c, now);
    }
    if (!c->closed) Transmit(*c, now);
  }
  std::erase_if(clients_, [this, now](const std::unique_ptr<Client>& c) {
    if (!c->closed) return false;
    close(c->fd);
    Log(now, c->name + " closed");
    return true;
  });
  // Last, so that the clients above are the ones AddPollFds gave poll.
  for (std::size_t i = 0; i < std::min(listening, fds.size()); ++i) {
    if (fds[i].revents & POLLIN) Accept(listeners_[i]);
  }
}

// The earliest time Serve has work without a poll event, either a frame gap ending or a queued
// write falling due; TimePoint::max when there is none. Clients waiting for room are left to
// POLLOUT.
NetServer::TimePoint NetServer::NextDeadline() const {
  TimePoint next = TimePoint::max();
  for (const auto& c : clients_) {
    if (c->service == Service::kLineBytes && !c->rx.empty()) {
      next = std::min(next, c->lastRx + kFrameGap);
    }
    if (!c->tx.empty() && !c->waitingForRoom) next = std::min(next, c->tx.front().due);
  }
  return next;
}

void NetServer::Accept(const Listener& listener) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: all taken; anything else: the next poll tries again
    const std::string name = HostPort(reinterpret_cast<sockaddr*>(&peer), length);
    if (clients_.size() >= kMaxClients) {
      close(fd);
      Log(Clock::now(), name + " refused: " + std::to_string(kMaxClients) + " clients already");
      continue;
    }
    // An answer cut by --pause-after goes in two writes; Nagle would hold
    // the second back for the client's acknowledgement.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY);
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->service = listener.service;
    c->name = name;
    Log(Clock::now(), name + " connected to " + listener.url);
    clients_.push_back(std::move(c));
  }
}

void NetServer::Receive(Client& c, TimePoint now) {
  // One read per wake-up: a client that floods cannot starve the others.
  std::uint8_t buf[4096];
  const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // A return of 0 is an orderly shutdown, and any error other than the retryable ones is fatal;
  // both mark the client closed.
  if (n <= 0) {
    c.closed = true;  // closed or reset by the client
    return;
  }
  if (c.service == Service::kMbap) {
    // MODBUS TCP requests carry their own length, so bytes are appended and whole frames are cut
    // off at once, with no timing involved.
    c.rx.insert(c.rx.end(), buf, buf + n);
    TakeMbapRequests(c, now);
    return;
  }
  if (options_.echo) {
    // The master's own adapter at the server's far end hears what it sends.
    c.tx.push_back({now, std::vector<std::uint8_t>(buf, buf + n), true});
  }
  // Line bytes gather until a gap or until kMaxFrame bytes arrive; at that limit the frame is
  // answered at once instead of waiting for the gap.
  c.rx.insert(c.rx.end(), buf, buf + n);
  c.lastRx = now;
  if (c.rx.size() >= kMaxFrame) AnswerLineBytes(c, now);
}

void NetServer::TakeMbapRequests(Client& c, TimePoint now) {
  // used counts the bytes consumed by whole requests. They are erased together after the loop
  // because the spans point into rx.
  std::size_t used = 0;
  while (!c.closed) {
    const std::span<const std::uint8_t> rest = std::span(c.rx).subspan(used);
    const MbapRequest request = TakeMbapRequest(rest);
    if (request.take == MbapRequest::Take::kNeedMore) break;
    if (request.take == MbapRequest::Take::kBad) {
      // No length to trust, so no way to find the next request's start.
      Log(now, c.name + " rx bad header, closing", rest);
      c.closed = true;
      break;
    }
    used += request.size;
    Log(now, c.name + " rx", rest.first(request.size));
    if (hooks_.beforeAnswer) hooks_.beforeAnswer(now);

    // The stations answer an RTU frame; their answer loses its CRC again.
    const protocol::Framing& rtu = protocol::RtuFraming();
    // The unit and PDU become an RTU frame for the stations. A reply is used only if it is longer
    // than 3 bytes and its CRC checks; then the unit byte and the CRC are cut off, leaving the
    // PDU.
    const std::vector<std::uint8_t> reply = bus_.Unshaped(rtu.Wrap(request.unit, request.pdu));
    std::vector<std::uint8_t> pdu;
    if (reply.size() > 3 && rtu.Checks(protocol::Direction::kReply, reply)) {
      pdu.assign(reply.begin() + 1, reply.end() - 2);
    } else if (reply.empty() && options_.gateway && request.unit != 0 &&
               bus_.Find(request.unit) == nullptr) {
      // In gateway mode, silence from a nonzero unit ID with no station becomes exception 0x0B.
      // request.pdu holds at least the function code, because a length under 2 is kBad.
      pdu = {static_cast<std::uint8_t>(request.pdu[0] | 0x80), kGatewayTargetFailed};
    }
    const std::uint16_t previous =
        c.lastTransaction.value_or(static_cast<std::uint16_t>(request.transaction - 1));
    const std::uint16_t transaction = options_.wrongTid ? previous : request.transaction;
    c.lastTransaction = request.transaction;
    if (pdu.empty()) continue;

    Faults faults = bus_.faults();
    const bool shortLength = faults.badCheck;
    faults.badCheck = false;  // the header has no check: its length is broken instead
    // The remaining faults still shape the frame into timed chunks for Queue.
    Queue(c, now, Shape(faults, MbapFrame(transaction, request.unit, pdu, shortLength)));
  }
  c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(used));
}

void NetServer::AnswerLineBytes(Client& c, TimePoint now) {
  Log(now, c.name + " rx", c.rx);
  if (options_.echo) Log(now, c.name + " echo", c.rx);
  if (hooks_.beforeAnswer) hooks_.beforeAnswer(now);
  Queue(c, now, bus_.Answer(c.rx));
  c.rx.clear();
}

void NetServer::Queue(Client& c, TimePoint received, std::vector<Chunk> chunks) {
  TimePoint due = received;
  for (Chunk& chunk : chunks) {
    // Delays add up: chunks with delays of 5 and 20 ms fall due at received+5 and received+25.
    due += std::chrono::milliseconds(chunk.delayMs);
    c.tx.push_back({due, std::move(chunk.bytes)});
  }
}

void NetServer::Transmit(Client& c, TimePoint now) {
  while (!c.tx.empty() && !c.waitingForRoom) {
    Outgoing& o = c.tx.front();
    // Chunks go out in order, so one that is not yet due holds back every later one.
    if (o.due > now) return;
    if (!o.logged) Log(now, c.name + " tx", o.bytes);
    o.logged = true;
    const ssize_t n = send(c.fd, o.bytes.data() + o.offset, o.bytes.size() - o.offset,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      o.offset += static_cast<std::size_t>(n);
      if (o.offset == o.bytes.size()) c.tx.pop_front();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.waitingForRoom = true;
    } else if (!(n < 0 && errno == EINTR)) {
      c.closed = true;
    }
  }
}

void NetServer::Log(TimePoint t, const std::string& what,
                    std::span<const std::uint8_t> bytes) const {
  if (hooks_.log) hooks_.log(t, what, bytes);
}

}  // namespace pelk::sim

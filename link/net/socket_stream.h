// SPDX-License-Identifier: GPL-3.0-or-later
// The connected TCP socket under the network ports: one look, one receive,
// a bounded send, and the end of the connection told apart from a reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/byte_stream.h"
#include "link/net/net_name.h"

namespace pelk::link {

class SocketStream {
 public:
  explicit SocketStream(int fd = -1) : fd_(fd) {}
  ~SocketStream() { Close(); }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close();
  // Closes the socket held and takes fd instead.
  void Reset(int fd);

  enum class Look : std::uint8_t {
    kNothing,  // no input within the wait
    kInput,    // bytes, or the end of the stream, to receive
    kFailed,   // the connection was reset, or the socket failed
  };
  // One poll for input, waiting up to ms (0: a look without waiting).
  Look Poll(int ms) const;

  enum class Got : std::uint8_t {
    kData,     // got > 0 bytes
    kNothing,  // nothing waits
    kEnd,      // the other end closed the connection (orderly, FIN)
    kFailed,   // reset, or another error (error says which)
  };
  // One receive of up to max bytes, without waiting.
  Got Receive(std::uint8_t* dst, std::size_t max, std::size_t& got, int& error);
  // Whether the other end closed while nothing waits to be read: a peek,
  // without waiting; the bytes stay queued.
  bool EndWaiting() const;
  // How many bytes wait (FIONREAD); false when the socket fails.
  bool Waiting(std::size_t& count) const;

  // Sends every byte within budgetMs (never SIGPIPE). 0 when all went,
  // kSendTimedOut when the budget ran out, else the socket's error.
  static constexpr int kSendTimedOut = -1;
  int SendAll(const std::uint8_t* src, std::size_t n, std::size_t& written, std::int64_t budgetMs);

 private:
  int fd_ = -1;
};

// Errors that mean the connection is gone rather than a passing fault.
bool ConnectionLost(int error);
// How a receive that failed with error lost the connection, for the reason.
std::string LossText(int error);
// The hang-up of a network port: "Disconnected: tcp://plc:502 " + how.
OpenFailure Disconnected(const NetName& name, const std::string& how);
// Why SendAll failed with error (not 0), written of n bytes sent within
// budgetMs: kDisconnected where the connection is gone, else kWriteFailed.
OpenFailure SendFailure(const NetName& name, int error, std::size_t written, std::size_t n,
                        std::int64_t budgetMs);
// The budget of a send: long enough for any frame, short enough that a
// server that stopped reading does not hang the window (as the termios
// port's default write time-out).
inline constexpr std::int64_t kSendBudgetMs = 1000;

}  // namespace pelk::link

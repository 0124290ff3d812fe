// SPDX-License-Identifier: GPL-3.0-or-later
// Listening to a line that another master drives: the port the session
// opens for it, which is never written, and the times the heard bytes were
// read at. Times are microseconds of a monotonic clock: a 3.5-character gap
// is under 2 ms above 19200 baud, so milliseconds would not tell frames apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "link/serial_port.h"

namespace pelk::session {

// Why a command does not run while the port listens (the status bar's text).
inline constexpr std::string_view kListeningRefusal =
    "the port is listening to the line: stop listening first";

// The clock the heard bytes are timed by.
class MicroClock {
 public:
  virtual ~MicroClock() = default;
  // Microseconds since an arbitrary start, never going back.
  virtual std::int64_t NowUs() = 0;
};

// The system's monotonic clock (CLOCK_MONOTONIC on Linux).
class SteadyMicroClock final : public MicroClock {
 public:
  std::int64_t NowUs() override;
};

// The port of a listening session: the stream and the line of the port it
// holds, except that a write never reaches it. Every write fails, as a
// refused one, so that no path through the link can drive the line, even
// one that forgot to ask whether the port listens.
class ListeningPort final : public link::Port {
 public:
  explicit ListeningPort(std::unique_ptr<link::Port> port);

  bool BytesWaiting(std::size_t& count) override { return port_->BytesWaiting(count); }
  bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) override {
    return port_->Read(dst, max, got);
  }
  bool ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) override {
    return port_->ReadWaiting(dst, max, got);
  }
  bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) override;
  int Descriptor() const override { return port_->Descriptor(); }
  const link::OpenFailure& LastFailure() const override;
  bool HungUp() override { return port_->HungUp(); }

  link::SerialLine* Line() override { return port_->Line(); }
  const protocol::Framing* FramingOf(protocol::Protocol protocol) override {
    return port_->FramingOf(protocol);
  }
  std::string Refusal(protocol::Protocol protocol) const override {
    return port_->Refusal(protocol);
  }
  std::string SettingsText() const override { return port_->SettingsText(); }
  bool TakeReconnected() override { return port_->TakeReconnected(); }

 private:
  std::unique_ptr<link::Port> port_;
  link::OpenFailure refused_;  // set by a write, which is always refused
};

// Why a port cannot be listened to, empty where it can: a MODBUS TCP
// connection carries PDUs in MBAP, not the bytes of a line.
std::string ListenRefusal(const std::string& name, link::Port& port);

// What one wait for heard bytes ended with.
struct Heard {
  enum class Kind : std::uint8_t {
    kBytes,      // count bytes were read, at atUs
    kQuiet,      // the deadline passed with nothing read; atUs is now
    kHungUp,     // the port hung up (told to the port observers)
    kCancelled,  // the clock was cancelled (Ctrl-C, the window closing)
    kNotListening,
  };
  Kind kind = Kind::kQuiet;
  std::int64_t atUs = 0;
  std::size_t count = 0;
};

}  // namespace pelk::session

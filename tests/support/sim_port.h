// SPDX-License-Identifier: GPL-3.0-or-later
// A serial port on virtual time with the controller model behind it. Each
// Write is one request frame; the model's answer arrives in timed pieces.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "protocol/frames.h"
#include "protocol/mbap.h"
#include "sim/controller.h"
#include "tests/support/virtual_clock.h"

namespace pelk::testing {

// One device on the simulated bus, with what went over its wire.
struct SimDevice {
  explicit SimDevice(VirtualClock& clock) : clock(clock) {}

  VirtualClock& clock;
  sim::Controller controller;
  // Several stations on the line: when set, the bus answers instead of
  // controller (and its faults apply instead of the controller's).
  sim::Bus* bus = nullptr;
  bool answers = true;        // false: the model sees nothing (no device on the line)
  bool held = false;          // open by someone (the open is exclusive)
  bool unplugged = false;     // hung up: every operation fails
  bool flood = false;         // sends bytes without pause
  bool failSetState = false;  // the driver rejects line settings
  bool failSetTimeouts = false;
  bool failWrites = false;
  bool failGetState = false;     // the driver cannot tell its line settings
  bool failGetTimeouts = false;  // nor its time-outs
  bool hangUpOnDtr = false;      // the adapter goes as DTR is raised     // the driver fails every
                                 // write (EIO), the device still there
  bool rs485Capable = false;     // the driver has the kernel's RS-485 mode
  bool rs485 = false;            // that mode is on
  bool dtr = false, rts = false;
  link::LineState state{};
  link::Timeouts timeouts{};

  struct Frame {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Frame> written;  // every write, in order
  // Told of every write asked of the port, before anything else looks at
  // it: a test of a port that must never be written fails there.
  std::function<void(std::span<const std::uint8_t>)> onWrite;

  // Replies that answer the next writes instead of the model, in order.
  struct Scripted {
    std::vector<std::uint8_t> bytes;
    std::uint64_t delayMs = 5;
  };
  std::deque<Scripted> scripted;
  void Reply(const std::string& hex, std::uint64_t delayMs = 5);

  // Bytes scheduled to arrive, by arrival time.
  struct Arrival {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Arrival> pending;
  std::deque<std::uint8_t> queue;  // arrived and not read

  // A device set to one line: at any other setting of the port it makes
  // nothing of the requests, and with garbles what comes back is a few bytes
  // of noise (3 to 6, the same for the same request, never a good CRC).
  // Unset: every setting is heard.
  std::optional<link::LineState> hearsOnly;
  bool garbles = true;
  // Answers instead of the model where set (a gateway that answers every
  // station, say): the reply to one request, sent responderDelayMs after it;
  // empty for silence. Scripted replies still come first.
  std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)> responder;
  std::uint64_t responderDelayMs = 5;

  // Schedules bytes from the device, delayMs from now.
  void Send(std::vector<std::uint8_t> bytes, std::uint64_t delayMs = 0);
  // Moves every arrival that is due by now into the queue.
  void Deliver();
};

class SimPort : public link::SerialPort {
 public:
  explicit SimPort(SimDevice& device) : d_(device), rs485AtOpen_(device.rs485) { d_.held = true; }
  ~SimPort() override {
    d_.held = false;
    d_.rs485 = rs485AtOpen_;  // closing gives the driver its RS-485 setting back
  }

  bool GetState(link::LineState& state) override;
  bool SetState(const link::LineState& state) override;
  bool GetTimeouts(link::Timeouts& timeouts) override;
  bool SetTimeouts(const link::Timeouts& timeouts) override;
  bool RaiseDtr() override;
  bool RaiseRts() override;
  bool DropRts() override;
  bool BytesWaiting(std::size_t& count) override;
  bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) override;
  const link::OpenFailure& LastFailure() const override { return failure_; }
  bool HungUp() override { return d_.unplugged; }
  bool Rs485Supported() const override { return d_.rs485Capable; }
  bool SetRs485(bool on) override;

 private:
  bool Fail(link::FailureKind kind, const std::string& reason);

  SimDevice& d_;
  bool rs485AtOpen_;
  link::OpenFailure failure_;
};

// Opens simulated devices by name; a held or unknown name does not open.
class SimPortOpener : public link::PortOpener {
 public:
  explicit SimPortOpener(VirtualClock& clock) : clock_(clock) {}
  SimDevice& Add(const std::string& name);
  SimDevice* Find(const std::string& name);
  using link::PortOpener::Open;
  std::unique_ptr<link::Port> Open(const std::string& name, link::OpenFailure& why) override;

  // Every Open asked of it, whether a port opened or not.
  int opens = 0;

 private:
  VirtualClock& clock_;
  std::map<std::string, std::unique_ptr<SimDevice>> devices_;
};

}  // namespace pelk::testing

namespace pelk::testing {

// A MODBUS TCP connection on virtual time: the simulated device's stream,
// no serial line, the requests in MBAP frames (one framing, so one run of
// transaction IDs, a connection), the seven-byte protocol refused. The
// device answers by its responder; MbapAnswers gives it the controller's
// answers under the request's header.
class SimGatewayPort : public link::Port {
 public:
  explicit SimGatewayPort(SimDevice& device) : stream_(device) {}

  bool BytesWaiting(std::size_t& count) override { return stream_.BytesWaiting(count); }
  bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) override {
    return stream_.Read(dst, max, got);
  }
  bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) override {
    return stream_.Write(src, n, written);
  }
  const link::OpenFailure& LastFailure() const override { return stream_.LastFailure(); }
  bool HungUp() override { return stream_.HungUp(); }

  const protocol::Framing* FramingOf(protocol::Protocol p) override {
    return p == protocol::Protocol::kModbus ? &mbap_ : nullptr;
  }
  std::string Refusal(protocol::Protocol) const override {
    return "the seven-byte protocol needs a serial line: use rtu+tcp:// or rfc2217://";
  }
  std::string SettingsText() const override { return "set on the gateway"; }

 private:
  SimPort stream_;
  protocol::MbapFraming mbap_;
};

// The controller's answer to an MBAP request, under the request's header
// (the transaction ID as given, or shifted by tidShift for a gateway that
// answers with another); empty where the controller stays silent.
std::vector<std::uint8_t> MbapAnswer(sim::Controller& controller,
                                     std::span<const std::uint8_t> request, int tidShift = 0);

// Opens SimGatewayPorts for the names given, SimPorts for the rest.
class SimGatewayOpener : public link::PortOpener {
 public:
  explicit SimGatewayOpener(SimPortOpener& serial) : serial_(serial) {}
  using link::PortOpener::Open;
  std::unique_ptr<link::Port> Open(const std::string& name, link::OpenFailure& why) override {
    SimDevice* d = serial_.Find(name);
    if (d == nullptr || name.rfind("tcp://", 0) != 0 || d->held) return serial_.Open(name, why);
    why = {};
    return std::make_unique<SimGatewayPort>(*d);
  }

 private:
  SimPortOpener& serial_;
};

}  // namespace pelk::testing

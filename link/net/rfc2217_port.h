// SPDX-License-Identifier: GPL-3.0-or-later
// A serial port on a network server that speaks the Telnet COM-PORT-OPTION
// (RFC 2217): the bytes as on the line, and the line settings sent to the
// server, which answers with what it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/net/net_name.h"
#include "link/net/socket_stream.h"
#include "link/net/telnet.h"
#include "link/serial_port.h"

namespace pelk::link {

// How long the server may take to answer the negotiation and each setting.
inline constexpr std::uint32_t kDefaultAnswerWaitMs = 1000;

class Rfc2217Port : public SerialPort {
 public:
  // Connects (see ConnectTcp) and negotiates: the server must agree to take
  // the com-port commands within answerWaitMs, or the open fails naming it.
  static std::unique_ptr<Rfc2217Port> Connect(const NetName& name, std::uint32_t connectTimeoutMs,
                                              OpenFailure& why,
                                              std::uint32_t answerWaitMs = kDefaultAnswerWaitMs);

  // What the server confirmed, each as it answered; unset where it has not
  // (yet). Servers in front of a pseudo-terminal refuse DTR and RTS.
  struct Confirmed {
    std::optional<std::uint32_t> baudRate;
    std::optional<std::uint8_t> byteSize;
    std::optional<Parity> parity;
    std::optional<StopBits> stopBits;
    bool dtr = false;
    bool rts = false;
  };
  const Confirmed& confirmed() const { return confirmed_; }
  // For the status bar: "confirmed by the server: 19200 baud, 8N1; DTR and
  // RTS refused".
  std::string ConfirmedText() const;
  std::string SettingsText() const override { return ConfirmedText(); }
  const NetName& name() const { return name_; }

  bool GetState(LineState& state) override;
  // Sends rate, data bits, parity and stop bits, then waits (bounded) for
  // the server's answer to each. One that answers another value, or none,
  // is a refusal naming the setting (kSettingsRefused).
  bool SetState(const LineState& state) override;
  bool GetTimeouts(Timeouts& timeouts) override;
  bool SetTimeouts(const Timeouts& timeouts) override;
  // Sent without waiting for the answer, which confirmed() tells once it
  // came: a refusal is no failure.
  bool RaiseDtr() override;
  bool RaiseRts() override;
  bool DropRts() override;
  bool Rs485Supported() const override { return false; }
  bool SetRs485(bool on) override;

  bool BytesWaiting(std::size_t& count) override;
  bool Read(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  bool ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) override;
  bool Write(const std::uint8_t* src, std::size_t n, std::size_t& written) override;
  bool Drain() override { return !hungUp_; }
  int Descriptor() const override { return socket_.fd(); }
  const OpenFailure& LastFailure() const override { return failure_; }
  bool HungUp() override;

 private:
  Rfc2217Port(int fd, NetName name, std::uint32_t answerWaitMs);

  // One receive, through the Telnet decoder: data to the queue, the
  // negotiation answered, the com-port answers noted. False once the
  // connection is gone.
  bool Pump();
  // Pumps until done() or answerWaitMs_ has passed; false on a hang-up.
  template <typename Done>
  bool PumpUntil(Done done);
  bool SendRaw(const std::vector<std::uint8_t>& bytes);
  void Note(const telnet::ComPortAnswer& answer);
  void MarkHungUp(const std::string& why);
  bool Fail(FailureKind kind, std::string reason);
  // Hands over up to max queued data bytes.
  std::size_t TakeQueued(std::uint8_t* dst, std::size_t max);

  SocketStream socket_;
  NetName name_;
  std::uint32_t answerWaitMs_;
  telnet::Decoder decoder_;
  telnet::Options options_;
  std::vector<std::uint8_t> queued_;  // data received, not yet read
  std::size_t queuedAt_ = 0;          // where the unread data begins
  // The answers of the server since the last SetState, by com-port code.
  std::optional<std::uint32_t> answers_[telnet::kSetControl + 1];
  Confirmed confirmed_;
  LineState state_{};
  Timeouts timeouts_{};
  OpenFailure failure_;
  bool hungUp_ = false;
};

}  // namespace pelk::link

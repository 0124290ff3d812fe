// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one parsed command line: opens the port through the command layer,
// runs the command (again and again for --repeat), writes each record in the
// chosen format and returns the exit status. The clock and the port opener
// come from outside: the program's own, or the tests' virtual ones.
#pragma once

#include <cstdio>
#include <memory>

#include "link/clock.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "session/session.h"
#include "tools/pelk-cli/exchange_tap.h"
#include "tools/pelk-cli/format.h"
#include "tools/pelk-cli/options.h"

namespace pelk::cli {

class Runner : private link::ExchangeSettings,
               private session::SampleInputs,
               private session::SampleObserver {
 public:
  Runner(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
         std::FILE* err);

  // The exit status. When the clock was cancelled (Ctrl-C) the run stops at
  // once, the port is closed and restored, and the status covers what was
  // reported before; the caller decides what a cancellation returns.
  int Run();

 private:
  int RunOnPort();
  // One run of the command; false when the run must stop.
  bool RunOnce(session::Session& session);
  ExchangeRecord Record(const ExchangeTap::Entry& entry, const char* command,
                        std::uint16_t address) const;
  void Report(const ExchangeRecord& record);
  void Emit(const std::string& text);
  void Problem(const std::string& line);

  // What an exchange looks at while it runs.
  int ReceivePasses() override { return o_.passes; }
  bool ModbusChecked() override { return o_.modbus; }
  // What the sampling run looks at before each read.
  std::uint8_t Id() override { return o_.id; }
  std::uint16_t Count() override { return 1; }
  session::Protocol Proto() override;
  void SampleStarted(int counter) override;
  void SampleTaken(const session::Sample& sample) override;

  const Options& o_;
  link::Clock& clock_;
  link::PortOpener& ports_;
  std::FILE* out_;
  std::FILE* err_;
  std::unique_ptr<Format> format_;
  ExchangeTap tap_;
  Outcome worst_ = Outcome::kOk;
  bool outputGone_ = false;
  bool sampleSeenGood_ = false;  // a sample of this run read both registers
  std::uint64_t csvRun_ = 0;     // --csv: the run being written
  std::uint32_t csvRunStartMs_ = 0;
};

}  // namespace pelk::cli

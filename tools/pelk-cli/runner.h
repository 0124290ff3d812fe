// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one parsed command line: opens the port through the command layer,
// runs the command (again and again for --repeat), writes each record in the
// chosen format and returns the exit status. Every exchange is judged once,
// by the traffic record, whose entries the runner reads as they are
// appended. The clock, the port opener and what the scan looks at come from
// outside: the program's own, or the tests' virtual ones.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "session/session.h"
#include "tools/pelk-cli/format.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/scan.h"
#include "traffic/record.h"

namespace pelk::cli {

class Runner : private link::ExchangeSettings,
               private session::SampleInputs,
               private session::SampleObserver,
               private session::PortObserver,
               private traffic::RecordListener {
 public:
  Runner(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
         std::FILE* err, ScanSources scan = {});

  // The exit status. When the clock was cancelled (Ctrl-C) the run stops at
  // once, the port is closed and restored, and the status covers what was
  // reported before; the caller decides what a cancellation returns. A port
  // that hangs up, an output or a --log file that cannot be written stop the
  // run the same way.
  int Run();

 private:
  // An exchange as the record judged it, with the values the link decoded.
  struct Taken {
    ExchangeRecord record;
    std::vector<std::int16_t> read;  // the registers of a good read
  };

  int RunScan();
  int RunOnPort();
  // One run of the command; false when the run must stop.
  bool RunOnce(session::Session& session);
  // One exchange of the command (read: count registers from address; the
  // others: their own values at address), as the window makes it or, for a
  // command the window has no button for, as one request of the fast kind.
  // nullopt when it was cut short and nothing is to be reported.
  std::optional<ExchangeRecord> Exchange(session::Session& session, std::uint16_t address,
                                         std::uint16_t count);
  std::optional<ExchangeRecord> Transaction(session::Session& session, std::uint16_t address,
                                            std::uint16_t count);
  // One run of read --type: its exchanges, each value reported; false when
  // the run must stop.
  bool RunTypedRead(session::Session& session);
  // identify: the station's objects, reported once; false when the run must
  // stop.
  bool RunIdentify(session::Session& session);
  void Report(const ExchangeRecord& record);
  void ReportValue(const ValueRecord& value);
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
  // The port's life.
  void PortHungUp() override;
  // Every entry of the record, as it is appended.
  void EntryAppended(const traffic::Entry& entry) override;

  const Options& o_;
  link::Clock& clock_;
  link::PortOpener& ports_;
  std::FILE* out_;
  std::FILE* err_;
  ScanSources scan_;
  std::unique_ptr<Format> format_;
  session::Session* session_ = nullptr;  // while the port is open
  std::vector<Taken> taken_;             // the exchanges of the command under way
  Outcome worst_ = Outcome::kOk;
  int identifyStatus_ = kStatusOk;  // identify's, which has no one exchange to judge
  bool outputGone_ = false;
  bool logFailed_ = false;
  bool hungUp_ = false;
  std::string writeFailure_;     // the first write that failed, as the record says it
  bool sampleSeenGood_ = false;  // a sample of this run was taken
  std::uint64_t csvRun_ = 0;     // --csv: the run being written
  std::uint32_t csvRunStartMs_ = 0;
};

}  // namespace pelk::cli

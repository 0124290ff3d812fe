// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's cycle: every request of the plan once, the fast way
// (Session::Transact), each reply judged by the traffic record's judge, and
// what each row read kept beside it. The poller never waits for the line:
// it sends only while the line is free (Session::LineBusy), and it goes one
// request at a time when asked (Step), so that a window can hand the line to
// a form command between two requests. pelk-cli, which owns the line, runs
// whole cycles (RunCycle).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/link.h"
#include "session/fixed_point_read.h"
#include "session/session.h"
#include "traffic/entry.h"
#include "watch/decode.h"
#include "watch/plan.h"
#include "watch/row.h"

namespace pelk::watch {

// What the poller knows of one row.
struct RowState {
  // Why the row is not polled (Validate); empty for a row that is.
  std::vector<Problem> problems;
  bool polled() const { return problems.empty(); }

  // The latest read that succeeded: kept while later reads fail, so that the
  // value stays in sight with its age.
  bool hasValue = false;
  std::vector<std::uint16_t> registers;  // the row's order (decode.h)
  int registerCount = 0;                 // registers.size()
  Reading reading;
  std::optional<std::uint32_t> readAtMs;  // clock tick of that read

  // The latest read, whether it succeeded or not.
  bool attempted = false;  // some read of this row has been made
  bool ok = false;
  traffic::Outcome outcome = traffic::Outcome::kOk;
  std::uint8_t exceptionCode = 0;  // with kException
  // Read in the cycle under way, or in the last one when none is: what the
  // record's line of that cycle holds (a value when ok as well).
  bool readThisCycle = false;

  // Response times of the row's requests (every frame of a seven-byte fixed
  // row counts): the latest (absent when it had no reply), the least, the most.
  std::optional<std::uint32_t> responseMs;
  std::optional<std::uint32_t> lowestMs;
  std::optional<std::uint32_t> highestMs;
  std::uint64_t okCount = 0;
  std::uint64_t failedCount = 0;
};

// The record's word for an outcome, with the exception code after
// "exception": "ok", "no reply", "exception 2" (traffic::OutcomeWord).
std::string OutcomeText(traffic::Outcome outcome, std::uint8_t exceptionCode);
// The row's outcome as OutcomeText says it; "not polled" for an invalid
// row, empty before its first read.
std::string OutcomeText(const RowState& state);
// Milliseconds since the row's latest good read, on the same clock; absent
// before one.
std::optional<std::uint32_t> AgeMs(const RowState& state, std::uint32_t nowMs);

struct CycleReport {
  enum class End : std::uint8_t {
    kComplete,    // every request of the plan went out
    kCancelled,   // the clock was cancelled (the window closing, Ctrl-C)
    kPortClosed,  // no port open, or it hung up: the rows not reached keep what they had
  };
  std::uint64_t number = 0;  // 1 for the first cycle
  End end = End::kComplete;
  std::uint32_t startMs = 0;     // clock ticks
  std::uint32_t durationMs = 0;  // first request written to last reply judged
  std::size_t requests = 0;      // frames written
  std::size_t failed = 0;        // of them, those that did not end ok
};
// How far a cycle ran beyond the period: absent when it ended within it.
std::optional<std::uint32_t> LateByMs(const CycleReport& cycle, std::uint32_t periodMs);

// A write of one row and how it went.
struct WriteOutcome {
  // Why it was refused before anything went out, or why it stopped part-way
  // (the port closed between two frames); empty otherwise.
  std::string problem;
  bool cancelled = false;
  traffic::Outcome outcome = traffic::Outcome::kOk;  // the first frame that failed, else the last
  std::uint8_t exceptionCode = 0;
  std::size_t frames = 0;  // written
  // Sent and not refused: ok, or "not awaited" for the seven-byte writes
  // the controller does not answer.
  bool ok() const;
  // The problem, or OutcomeText, or "cancelled".
  std::string Text() const;
};

// The seven-byte frames that read one value, one register each: the
// register, or for a fixed value its two registers as the sampling run reads
// them (session::FixedPointRead; Take's fixed is the row's type == kFixed).
using SevenByteRead = session::FixedPointRead;

// A read of one row outside the cycle (Poller::ReadRow) and how it went.
struct ReadOutcome {
  // Why nothing was read: refused before anything went out (no such row, a
  // row that is not polled, the line busy, no port open), or the read came
  // to nothing (the port closed during it, the rows were replaced inside
  // its wait); empty otherwise.
  std::string problem;
  bool cancelled = false;
  traffic::Outcome outcome = traffic::Outcome::kOk;  // the first frame that failed, else ok
  std::uint8_t exceptionCode = 0;
  std::size_t frames = 0;  // written
  bool ok() const;
  // The problem, or OutcomeText, or "cancelled".
  std::string Text() const;
};

class Poller {
 public:
  // session and clock must outlive the poller.
  explicit Poller(session::Session& session, const link::FastTiming& timing = {});

  void SetTiming(const link::FastTiming& timing) { timing_ = timing; }
  const link::FastTiming& timing() const { return timing_; }

  // The rows to watch, validated and planned. A row equal to one of the rows
  // before keeps that row's state (the first such row not taken yet); every
  // other starts afresh. A cycle under way is dropped: the next Step starts
  // a new one. It may be called inside the wait of a Step (the window's
  // event loop runs there): that Step then drops its reply and returns kMore.
  void SetRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<RowState>& states() const { return states_; }
  const Plan& plan() const { return plan_; }
  // Counts and response times back to none; values stay.
  void ResetCounts();

  enum class StepResult : std::uint8_t {
    kMore,       // one request went out; the cycle goes on with the next Step (or
                 // a new one, where SetRows dropped it)
    kCycleDone,  // the cycle ended (see lastCycle); the next Step starts another
    kLineBusy,   // nothing sent: another exchange holds the line; try again when free
  };
  // One request: starts a cycle when none is under way, then sends the
  // cycle's next request and takes its reply. A cycle with nothing to send
  // (no valid rows, the port closed, the clock cancelled) ends at once.
  StepResult Step();
  // Steps to the end of a cycle. nullopt when the line was busy at some
  // step: the cycle is left where it stood, for the next call to go on.
  std::optional<CycleReport> RunCycle();
  bool InCycle() const { return inCycle_; }
  const CycleReport& lastCycle() const { return lastCycle_; }
  std::uint64_t cycles() const { return lastCycle_.number; }

  // Encodes value into the row (Encode) and writes it, refused while the
  // line is busy or no port is open. Between two Steps, or outside a cycle.
  WriteOutcome Write(std::size_t row, double value);
  WriteOutcome WriteText(std::size_t row, std::string_view text);

  // Reads the one row now, with the poller's timing, as a cycle reads it (a
  // seven-byte fixed row with its second look at the integer part), and
  // keeps what it gave in the row's state: the value, the outcome, the
  // counts, the response times. Refused while the line is busy or no port is
  // open. Between two Steps, or outside a cycle: the cycle under way goes on
  // where it stood, and its report does not count these frames.
  ReadOutcome ReadRow(std::size_t row);

 private:
  struct Frame {
    bool cancelled = false;
    bool dropped = false;   // SetRows ran inside the exchange's wait
    bool portGone = false;  // the port closed or hung up during the exchange
    traffic::Outcome outcome = traffic::Outcome::kOk;
    std::uint8_t exceptionCode = 0;
    std::optional<std::uint32_t> responseMs;
    std::vector<std::uint8_t> reply;
  };
  // Sends one request; inCycle: counted in the cycle's report.
  Frame Send(const protocol::Framing& framing, std::span<const std::uint8_t> request,
             bool inCycle = true);
  // The open port's MODBUS framing (RTU on a serial line, MBAP over TCP).
  const protocol::Framing& ModbusFraming();
  bool PortGone();
  void StartCycle();
  StepResult EndCycle(CycleReport::End end);
  StepResult Advance();  // on to the next request of the plan
  void StepModbus(const Request& request, const Frame& frame);
  void Good(std::size_t row, std::uint16_t first, std::uint16_t second);
  void Good(std::size_t row, std::span<const std::uint16_t> registers);
  void Failed(std::size_t row, traffic::Outcome outcome, std::uint8_t exceptionCode);
  void Responded(std::size_t row, const std::optional<std::uint32_t>& ms);
  WriteOutcome Write(std::size_t row, const Encoded& encoded);

  session::Session& session_;
  link::FastTiming timing_;
  std::vector<Row> rows_;
  std::vector<RowState> states_;
  Plan plan_;
  std::uint64_t generation_ = 0;  // counts SetRows

  bool inCycle_ = false;
  CycleReport cycle_;      // the one under way
  CycleReport lastCycle_;  // the last ended
  std::size_t next_ = 0;   // the plan's request to send next
  SevenByteRead seven_;    // of the seven-byte row the cycle is at
};

}  // namespace pelk::watch

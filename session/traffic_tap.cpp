// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/traffic_tap.h"

#include <chrono>

#include "session/line_choice.h"

namespace pelk::session {

namespace {
traffic::WallTime Now() {
  return std::chrono::system_clock::now();
}
}  // namespace

TrafficTap::~TrafficTap() {
  Detach();
}

// Detaching first keeps the tap on at most one session and never adds it twice to the same one.
void TrafficTap::Attach(Session& session) {
  Detach();
  session_ = &session;
  session.AddFrameObserver(this);
  session.AddPortObserver(this);
}

void TrafficTap::Detach() {
  if (session_ == nullptr) return;
  session_->RemoveFrameObserver(this);
  session_->RemovePortObserver(this);
  session_ = nullptr;
}

// A failed write is recorded on its own line first, and then also as the request's exchange
// (marked not sent, or passed to the pending list like any other).
void TrafficTap::FrameWritten(const link::WrittenFrame& frame) {
  if (!frame.sent) {
    // The port's reason names its device.
    record_.AddWriteFailed(Now(), frame.atMs, frame.failure);
  }
  // A frame that awaits no reply is a whole exchange already, so it is recorded at once and never
  // joins the pending list.
  if (!frame.awaitsReply) {
    traffic::Exchange e;
    e.request = frame.bytes;
    e.askedBy = frame.framing;
    e.awaited = false;
    e.notSent = !frame.sent;
    e.wall = Now();
    e.writtenMs = frame.atMs;
    record_.AddExchange(e);
    return;
  }
  // A poll cut short by a closing window never reports; such requests stay
  // below and are dropped with the next port event.
  waiting_.push_back({std::vector<std::uint8_t>(frame.bytes.begin(), frame.bytes.end()),
                      frame.framing, Now(), frame.atMs});
}

// The reply is paired with the most recently written pending request (last in, first out); a reply
// with nothing pending is dropped.
void TrafficTap::ReplyRead(const link::ReadReply& reply) {
  if (waiting_.empty()) return;
  const Pending p = std::move(waiting_.back());
  waiting_.pop_back();
  traffic::Exchange e;
  e.request = p.request;
  e.reply = reply.bytes;
  e.askedBy = p.framing;
  e.judgedBy = reply.framing;
  e.notSent = reply.notSent;
  e.rxResult = reply.rxResult;
  e.decoded = reply.decoded;
  e.echo = reply.echo;
  e.cut = reply.cut;
  e.wall = p.wall;
  e.writtenMs = p.writtenMs;
  e.replyDoneMs = reply.completeMs;
  record_.AddExchange(e);
}

void TrafficTap::LateBytes(std::span<const std::uint8_t> bytes, std::uint32_t atMs) {
  record_.AddLateBytes(Now(), atMs, bytes);
}

// Pending requests from before this open can never be answered on this port, so they are dropped
// here.
void TrafficTap::PortOpened(const std::string& name, const link::LineState& line) {
  waiting_.clear();
  port_ = name;
  record_.AddOpened(
      Now(), clock_.TickMs(),
      name + " " + (session_ != nullptr ? session_->SettingsText(line) : LineText(line)));
}

// For kNone and kCancelled BoxFor gives null text, so "not opened" stands in; the port layer's
// reason, when present, follows in parentheses.
void TrafficTap::PortOpenFailed(const std::string& name, const OpenOutcome& outcome) {
  const FailureBox box = BoxFor(outcome.failure);
  std::string why = name + ": " + (box.text != nullptr ? box.text : "not opened");
  if (!outcome.reason.empty()) why += " (" + outcome.reason + ")";
  record_.AddOpenFailed(Now(), clock_.TickMs(), why);
}

void TrafficTap::PortClosed() {
  waiting_.clear();
  record_.AddClosed(Now(), clock_.TickMs(), port_);
}

void TrafficTap::PortNotice(const std::string& text) {
  record_.AddNotice(Now(), clock_.TickMs(), text);
}

// The hang-up is recorded under the name of the port last opened.
void TrafficTap::HungUp() {
  record_.AddHangUp(Now(), clock_.TickMs(), port_);
}

}  // namespace pelk::session

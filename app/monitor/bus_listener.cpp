// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/bus_listener.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <span>

#include "monitor/latency.h"

namespace pelk::monitor_window {

BusListener::BusListener(session::Session& session, traffic::Record& record, link::Clock& clock,
                         QObject* parent)
    : QObject(parent), session_(session), record_(record), clock_(clock) {
  buffer_.resize(4096);
  deadline_ = new QTimer(this);
  deadline_->setSingleShot(true);
  deadline_->setTimerType(Qt::PreciseTimer);  // a gap of a few ms ends a frame
  connect(deadline_, &QTimer::timeout, this, &BusListener::Pump);
  poll_ = new QTimer(this);
  poll_->setInterval(kPollMs);
  connect(poll_, &QTimer::timeout, this, &BusListener::Pump);
  session_.AddPortObserver(this);
}

BusListener::~BusListener() {
  session_.RemovePortObserver(this);
}

void BusListener::SetMicroClock(session::MicroClock* clock) {
  micro_ = clock != nullptr ? clock : &steady_;
}

monitor::Settings BusListener::SettingsFor(const link::LineState& line,
                                           monitor::Protocols protocols) {
  monitor::Settings s;
  s.protocols = protocols;
  s.baud = static_cast<int>(line.baudRate);
  s.bitsPerChar = 1 + line.byteSize + (line.parity != link::Parity::kNone ? 1 : 0) +
                  (line.stopBits == link::StopBits::kTwo ? 2 : 1);
  return s;
}

QString BusListener::Start(const session::LineChoice& choice, monitor::Protocols protocols) {
  if (listening_) Stop();
  // The port the form holds open is the one to listen to, most of the
  // time; the open is exclusive, so it closes first.
  if (session_.IsOpen()) session_.Close();
  starting_ = true;
  const session::OpenOutcome outcome = session_.Listen(choice);
  starting_ = false;
  if (!outcome.ok()) {
    return outcome.reason.empty() ? tr("%1 did not open").arg(QString::fromStdString(choice.port))
                                  : QString::fromStdString(outcome.reason);
  }
  settings_ = SettingsFor(choice.line, protocols);
  latency_.clear();
  if (const std::optional<int> ms = monitor::LatencyTimerMs(choice.port)) {
    // The adapter holds bytes back: frames closer than that arrive joined.
    settings_.deliveryUs = std::max<std::int64_t>(settings_.deliveryUs, *ms * 1000LL);
    latency_ = QString::fromStdString(monitor::LatencyWarning(choice.port, *ms));
    if (!latency_.isEmpty()) {
      record_.AddNotice(std::chrono::system_clock::now(), clock_.TickMs(), latency_.toStdString());
    }
  }
  monitor_ = std::make_unique<monitor::Monitor>(settings_);
  base_ = {micro_->NowUs(), std::chrono::system_clock::now()};
  port_ = QString::fromStdString(choice.port);
  listening_ = true;
  const int fd = session_.link().hComm ? session_.link().hComm->Descriptor() : -1;
  if (fd >= 0) {
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &BusListener::Pump);
  } else {
    poll_->start();
  }
  emit listeningChanged(true);
  Pump();
  return {};
}

void BusListener::StopWatching() {
  delete notifier_;
  notifier_ = nullptr;
  poll_->stop();
  deadline_->stop();
}

void BusListener::Finish(const QString& why) {
  if (!listening_) return;
  StopWatching();
  fresh_.clear();
  monitor_->Flush(micro_->NowUs(), fresh_);
  Take(fresh_);
  listening_ = false;
  port_.clear();
  emit listeningChanged(false);
  if (!why.isEmpty()) emit ended(why);
}

void BusListener::Stop() {
  if (!listening_) return;
  if (session_.Listening()) Pump();  // what came before the stop is heard
  Finish(QString());
  stopping_ = true;
  if (session_.Listening()) session_.Close();
  stopping_ = false;
}

void BusListener::Pump() {
  if (!listening_) return;
  fresh_.clear();
  std::size_t read = 0;
  bool hungUp = false;
  while (read < kMaxBytesPerTurn) {
    // A deadline of 0 has passed: one look at the stream, no wait.
    const session::Heard heard = session_.WaitHeard(*micro_, 0, buffer_);
    if (heard.kind == session::Heard::Kind::kBytes) {
      monitor_->Feed(heard.atUs, std::span<const std::uint8_t>(buffer_.data(), heard.count),
                     fresh_);
      read += heard.count;
      continue;
    }
    hungUp = heard.kind == session::Heard::Kind::kHungUp;
    break;
  }
  monitor_->Tick(micro_->NowUs(), fresh_);
  Take(fresh_);
  if (hungUp) {
    // The session has told the record; the port stays open for Close.
    Finish(tr("%1 hung up: listening ended").arg(port_));
    return;
  }
  if (read >= kMaxBytesPerTurn) {
    // More may be waiting: the next turn reads it, after the loop has run.
    QTimer::singleShot(0, this, &BusListener::Pump);
  }
  ArmDeadline();
}

void BusListener::ArmDeadline() {
  const std::optional<std::int64_t> at = monitor_->NextDeadlineUs();
  if (!at) {
    deadline_->stop();
    return;
  }
  // Rounded up: a wake before the deadline would end nothing.
  const std::int64_t ms = std::max<std::int64_t>(0, (*at - micro_->NowUs() + 999) / 1000);
  deadline_->start(static_cast<int>(std::min<std::int64_t>(ms, 60000)));
}

void BusListener::Take(std::vector<monitor::Entry>& fresh) {
  if (fresh.empty()) return;
  frames_.Add(fresh, base_);
  for (const monitor::Entry& e : fresh) {
    stations_.Add(e);
    registers_.Add(e);
  }
  monitor::AddToRecord(record_, fresh, base_);
  fresh.clear();
  emit entriesAdded();
}

monitor::Counts BusListener::counts() const {
  return monitor_ ? monitor_->counts() : monitor::Counts{};
}

void BusListener::Clear() {
  frames_.Clear();
  stations_.Clear();
  registers_.Clear();
  emit entriesAdded();
}

void BusListener::PortOpened(const std::string&, const link::LineState&) {
  // Another open replaced the listening port.
  if (!starting_ && listening_) Finish(tr("the port was opened for commands: listening ended"));
}

void BusListener::PortClosed() {
  if (!stopping_ && listening_) Finish(tr("the port was closed: listening ended"));
}

}  // namespace pelk::monitor_window

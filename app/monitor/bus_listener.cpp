// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/bus_listener.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <span>

namespace pelk::monitor_window {

BusListener::BusListener(session::Session& session, traffic::Record& record, QObject* parent)
    : QObject(parent), session_(session), record_(record) {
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
  monitor::Settings settings;
  settings.protocols = protocols;
  settings_ = session::MonitorSettingsFor(choice.line, settings);
  // It tells the adapter's latency warning as a notice: the record and the
  // status bar have it.
  heard_ = std::make_unique<session::Listener>(session_, *micro_, settings_, &record_);
  latency_ = QString::fromStdString(heard_->latencyWarning());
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
  heard_->Flush(fresh_);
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

std::uint64_t BusListener::BytesRead() const {
  return heard_ ? heard_->monitor().counts().bytesRead : 0;
}

void BusListener::Pump() {
  if (!listening_) return;
  fresh_.clear();
  const std::uint64_t start = BytesRead();
  session::Listener::End end = session::Listener::End::kUntil;
  for (;;) {
    // A deadline reached already: each run reads once, or lets the silence
    // so far end what it ends, and never waits.
    const std::uint64_t before = BytesRead();
    end = heard_->Run(micro_->NowUs(), fresh_);
    if (end != session::Listener::End::kUntil && end != session::Listener::End::kEntries) break;
    if (BytesRead() == before || BytesRead() - start >= kMaxBytesPerTurn) break;
  }
  Take(fresh_);
  switch (end) {
    case session::Listener::End::kHungUp:
      // The session has told the record; the port stays open for Close.
      Finish(tr("%1 hung up: listening ended").arg(port_));
      return;
    case session::Listener::End::kNotListening:
    case session::Listener::End::kCancelled:
      Finish(QString());
      return;
    default:
      break;
  }
  if (BytesRead() - start >= kMaxBytesPerTurn) {
    // More may be waiting: the next turn reads it, after the loop has run.
    QTimer::singleShot(0, this, &BusListener::Pump);
  }
  ArmDeadline();
}

void BusListener::ArmDeadline() {
  const std::optional<std::int64_t> at = heard_->monitor().NextDeadlineUs();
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
  frames_.Add(fresh, heard_->timeBase());
  for (const monitor::Entry& e : fresh) {
    stations_.Add(e);
    registers_.Add(e);
  }
  fresh.clear();
  emit entriesAdded();
}

monitor::Counts BusListener::counts() const {
  return heard_ ? heard_->monitor().counts() : monitor::Counts{};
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

// SPDX-License-Identifier: GPL-3.0-or-later
// Listening to the line in the window: the form's session opens the port
// for listening, and the session's Listener feeds the bytes heard to the
// bus monitor and its entries into the traffic record; here they go on into
// the frames kept, the stations and the registers seen.
//
// Nothing here blocks the event loop or spins: a socket notifier on the
// port's descriptor says when bytes have come, each turn reads what is
// there without waiting (the Listener run to a deadline already reached),
// and a single-shot timer wakes the monitor at its next deadline (a frame
// ended by silence, a request past its time-out). A silent line costs
// nothing. A port without a descriptor (the tests' simulated one) is
// looked at on a slow timer instead.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor/frame_store.h"
#include "monitor/heard.h"
#include "monitor/models.h"
#include "monitor/monitor.h"
#include "session/line_choice.h"
#include "session/listener.h"
#include "session/listening.h"
#include "session/session.h"
#include "traffic/record.h"

class QSocketNotifier;
class QTimer;

namespace pelk::monitor_window {

class BusListener : public QObject, private session::PortObserver {
  Q_OBJECT

 public:
  // The session and the record must outlive the listener.
  BusListener(session::Session& session, traffic::Record& record, QObject* parent = nullptr);
  ~BusListener() override;

  // The clock the heard bytes are timed by: the monotonic one unless a test
  // gives its own. Set before Start.
  void SetMicroClock(session::MicroClock* clock);
  std::int64_t NowUs() { return micro_->NowUs(); }

  // Opens the chosen port for listening at the chosen line settings (a
  // port the session holds open is closed first). Returns the reason when
  // it did not open; empty when it listens.
  QString Start(const session::LineChoice& choice, monitor::Protocols protocols);
  // Everything the monitor holds goes out, and the port closes.
  void Stop();
  bool Listening() const { return listening_; }

  // Reads what has come, feeds it to the monitor, lets silence end what it
  // ends, and sets the wake-up for the next deadline. The notifier and the
  // timers call it; tests on virtual time call it after moving time on.
  void Pump();

  FrameStore& frames() { return frames_; }
  const monitor::Stations& stations() const { return stations_; }
  const monitor::RegistersSeen& registers() const { return registers_; }
  // Of the latest listening (they stay after Stop until the next Start).
  monitor::Counts counts() const;
  const monitor::Settings& settings() const { return settings_; }
  // The adapter's latency warning, empty when there is none.
  const QString& latencyWarning() const { return latency_; }
  // The port listened to, empty when none.
  const QString& port() const { return port_; }
  // Frames, stations and registers forgotten; the counts stay the monitor's.
  void Clear();

  // How many bytes one turn reads at most before it lets the event loop
  // run again: some 500 frames, about 10 ms of the monitor's work, so that
  // even a backlog (the window held up by a dialog) keeps the loop turning.
  static constexpr std::size_t kMaxBytesPerTurn = 8 * 1024;
  // The look at a port without a descriptor.
  static constexpr int kPollMs = 20;

 signals:
  void listeningChanged(bool listening);
  // Entries were added by a turn (the views collect them in batches).
  void entriesAdded();
  // Listening ended by itself: the port hung up, or another open took it.
  void ended(const QString& why);

 private:
  // PortObserver
  void PortOpened(const std::string& name, const link::LineState& line) override;
  void PortClosed() override;

  void Take(std::vector<monitor::Entry>& fresh);
  std::uint64_t BytesRead() const;
  void ArmDeadline();
  void Finish(const QString& why);
  void StopWatching();

  session::Session& session_;
  traffic::Record& record_;
  session::SteadyMicroClock steady_;
  session::MicroClock* micro_ = &steady_;
  monitor::Settings settings_;
  // Kept after listening ends, for its counts, until the next start.
  std::unique_ptr<session::Listener> heard_;
  FrameStore frames_;
  monitor::Stations stations_;
  monitor::RegistersSeen registers_;
  std::vector<monitor::Entry> fresh_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* deadline_ = nullptr;
  QTimer* poll_ = nullptr;
  QString latency_;
  QString port_;
  bool listening_ = false;
  bool starting_ = false;  // the open under way is ours
  bool stopping_ = false;  // the close under way is ours
};

}  // namespace pelk::monitor_window

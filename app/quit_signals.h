// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP (a desktop logout) end the window as its close
// does: the command under way ends, and the port is closed the normal way,
// its settings restored. Then the program dies of the signal itself
// (RaiseCaught), as the one who sent it expects. The handler only writes a
// byte to a pipe; a socket notifier on the other end calls the close from the
// event loop, where the window may be touched.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class QuitSignals {
 public:
  // Installs the handlers; one such object per process, made once the
  // application object is. close runs in the event loop for each signal
  // that comes. A signal the program was started with ignored (nohup, a
  // background job of a script) stays ignored.
  explicit QuitSignals(std::function<void()> close);
  // Puts the handlers found back.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Where a signal came, raises it again with its default action, which ends
  // the process; returns at once where none came.
  void RaiseCaught() const;

 private:
  void Came();

  std::function<void()> close_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// Port > Find controllers…: the search for controllers of unknown station ID
// and line settings (find/search.h) over the form's session. The ID range,
// the rates, formats and protocols to try and the probe; Start and Stop, the
// progress with the time left; one row per device found, and the notes
// below. "Use" puts a row's port, rate, format, ID and protocol into the
// form's controls.
//
// With the form's port open, the search uses that port at its settings (only
// IDs and protocols are tried) and leaves it open; with none open, it opens
// the port named in the form itself at each setting checked and closes it
// again. The search waits in the event loop: the window stays responsive,
// and the form is disabled while it runs, so that nothing else goes out.
//
// "Listen only" sends nothing: the form's port is listened to at each rate
// and format checked for the dwell (find/listen.h), and a row is added for
// each setting at which the frames heard check, with the stations heard.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "find/listen.h"
#include "find/search.h"
#include "session/listening.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TForm1;

class FindDialog : public QDialog,
                   private pelk::find::Observer,
                   private pelk::find::ListenObserver {
  Q_OBJECT

 public:
  explicit FindDialog(TForm1& form, QWidget* parent = nullptr);
  ~FindDialog() override;

  // The controls, for the tests as for the operator.
  QSpinBox* firstId = nullptr;
  QSpinBox* lastId = nullptr;
  QListWidget* rates = nullptr;    // checkable, one item per rate of the edition
  QListWidget* formats = nullptr;  // checkable, one item per line format
  QCheckBox* sevenByte = nullptr;
  QCheckBox* modbus = nullptr;
  QSpinBox* sevenByteRegister = nullptr;
  QComboBox* modbusFunction = nullptr;  // 3, 4, 17
  QSpinBox* modbusAddress = nullptr;
  QSpinBox* timeoutMs = nullptr;
  QCheckBox* listenOnly = nullptr;  // send nothing: listen at each setting
  QSpinBox* dwellMs = nullptr;      // how long each setting is listened to
  QLabel* portLabel = nullptr;      // what the search does with the port
  QPushButton* startButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* useButton = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* timeLeft = nullptr;
  QTableWidget* results = nullptr;  // port, rate, format, protocol, ID, reply
  QPlainTextEdit* notes = nullptr;

  bool running() const { return search_.has_value() || listening_; }
  const std::vector<pelk::find::Found>& found() const { return found_; }
  // The settings at which frames checked, of a listening run.
  const std::vector<pelk::find::HeardAt>& heard() const { return heard_; }

  // The plan the controls make now.
  pelk::find::Plan MakePlan();
  pelk::find::ListenPlan MakeListenPlan();
  // The clock the heard bytes are timed by: the monotonic one unless a test
  // gives its own.
  void SetMicroClock(pelk::session::MicroClock* clock);
  // Runs the search once the line is free: at once when it is (the search
  // waits in the event loop), else when the exchange under way ends.
  void Start();
  void Stop();
  // Puts the found row's settings into the form's controls.
  void Use(int row);

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void Run();
  void RunListen();
  void UpdatePortLabel();
  void UpdateListenControls();
  void UpdateButtons();
  void ShowProgress(const pelk::find::Progress& p);
  void AddNote(const QString& text);
  // Observer
  void Started(const pelk::find::Progress& p) override { ShowProgress(p); }
  void Probed(const pelk::find::Progress& p) override { ShowProgress(p); }
  void Discovered(const pelk::find::Found& f) override;
  void Noted(const pelk::find::Note& n) override;
  // ListenObserver
  void Heard(const pelk::find::HeardAt& heard) override;
  void AddRow(const QString (&cells)[6]);  // one per column of the results

  TForm1& form_;
  std::optional<pelk::find::Search> search_;
  bool pending_ = false;  // waiting for the line to be free
  std::vector<pelk::find::Found> found_;
  std::vector<pelk::find::HeardAt> heard_;
  bool listening_ = false;      // a listening run is under way
  bool stopListen_ = false;     // Stop was pressed during it
  bool heardRows_ = false;      // the results are of a listening run
  std::size_t listenDone_ = 0;  // settings listened to so far
  std::size_t listenTotal_ = 0;
  pelk::session::SteadyMicroClock steady_;
  pelk::session::MicroClock* micro_ = &steady_;
};

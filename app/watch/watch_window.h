// SPDX-License-Identifier: GPL-3.0-or-later
// The watch window of the full edition: a table of watched values, read
// over the port the form opened, one request per turn of the event loop so
// that the form's commands get the line between them. It never sends while
// another exchange holds the line, polls on a timer (no CPU while idle),
// writes a value typed into a register row, records a CSV line per cycle and
// hands rows to the trend window. What is read and how lives in the watch
// library; this is its adapter.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/line_appender.h"
#include "session/session.h"
#include "trend/sample.h"
#include "watch/poller.h"
#include "watch/watch_file.h"

class QAction;
class QLabel;
class QSpinBox;
class QTableView;
class QTimer;
class TForm1;

namespace pelk::trend_window {
class TrendWindow;
}

namespace pelk::watch_window {

class WatchModel;

class WatchWindow : public QMainWindow, private session::PortObserver {
  Q_OBJECT

 public:
  // A top-level window even with a parent (the parent only owns it). The
  // form must outlive the window's use of it; the window observes its
  // session's port.
  explicit WatchWindow(TForm1& form, QWidget* parent = nullptr);
  ~WatchWindow() override;

  // How the dialogs are shown; tests replace them.
  // The value typed for a write; a null string when cancelled.
  std::function<QString(const QString& title, const QString& label, const QString& text)> askValue;
  // A file to open or save; empty when cancelled.
  std::function<QString(const QString& title)> openPath;
  std::function<QString(const QString& title)> savePath;
  // The same for register maps, which are CSV files.
  std::function<QString(const QString& title)> openMapPath;
  std::function<QString(const QString& title)> saveMapPath;
  std::function<void(const QString& title, const QString& text)> warn;
  // The trend window the plotted rows go to (made on first use).
  std::function<trend_window::TrendWindow&()> trend;

  WatchModel& model() { return *model_; }
  watch::Poller& poller() { return poller_; }
  QTableView* table() const { return table_; }

  // Polling: Start needs an open port; it reads at once, then every period.
  bool Start();
  void Stop();
  bool Polling() const { return polling_; }
  void SetPeriodMs(std::uint32_t ms);
  std::uint32_t PeriodMs() const;
  // Does at once what the polling timer would do next (a step, or the next
  // cycle's first step); false when not polling.
  bool StepNow();

  // The watch file: loads it into the table (and the period); a bad file
  // gives one message box and changes nothing; warnings go to the status bar.
  bool OpenWatchList(const QString& path);
  bool SaveWatchList(const QString& path);
  void OpenWatchListDialog();
  void SaveWatchListDialog();
  // A register map (CSV): its rows replace the table's, as opening a watch
  // file does, and the period, port and line stay; a bad map gives one
  // message box and changes nothing. Export writes the table's rows.
  bool ImportRegisterMap(const QString& path);
  bool ExportRegisterMap(const QString& path);
  void ImportRegisterMapDialog();
  void ExportRegisterMapDialog();
  // The file last opened or saved; empty before.
  const QString& watchListPath() const { return listPath_; }
  // What a watch file of the list holds now (the port and line as the form has them).
  watch::WatchFile CurrentFile() const;

  // Writes the typed text into the row (EncodeText: the type's range, scale
  // and offset), then reads the row back. Returns the reason when refused or
  // failed; empty when written. Waits for the line when a watch exchange
  // holds it.
  QString WriteRow(int row, const QString& text);
  // Asks for the value (askValue) and writes it; a refusal is a message box.
  void WriteRowDialog(int row);

  // Appends a line per cycle to path after the record's header lines.
  QString StartRecording(const QString& path);
  void StopRecording();
  bool Recording() const { return appender_.isOpen(); }

  // The rows given to the trend window, one series each.
  void PlotRows(const std::vector<int>& rows);
  void PlotSelected();

  // Appends rows to the list (the bus monitor's registers seen) and selects them.
  void AppendRows(const std::vector<watch::Row>& rows);

  std::vector<int> SelectedRows() const;
  // The status bar's lasting text ("polling, cycle 12", "stopped") and its
  // latest message ("cycle 12 was 350 ms late", "the port hung up: ...").
  QString StateText() const;
  QString Message() const;

  QAction* startAction = nullptr;
  QAction* stopAction = nullptr;
  QAction* addAction = nullptr;
  QAction* removeAction = nullptr;
  QAction* duplicateAction = nullptr;
  QAction* upAction = nullptr;
  QAction* downAction = nullptr;
  QAction* plotAction = nullptr;
  QAction* recordAction = nullptr;
  QAction* openAction = nullptr;
  QAction* saveAction = nullptr;
  QAction* importMapAction = nullptr;
  QAction* exportMapAction = nullptr;

 private:
  // PortObserver
  void PortClosed() override;
  void PortHungUp() override;

  session::Session& session();
  void BuildActions();
  QString WriteNow(int row, const QString& text);
  void Step();
  void WaitForLine();
  void ScheduleStep(std::uint32_t ms);
  void CycleDone();
  void FitColumns();      // to the texts now, and the readings again after the next cycle
  void FitColumnsSoon();  // FitColumns at the next turn of the event loop, once
  void Say(const QString& text);
  void UpdateState();
  void UpdateActions();
  void AddRow();
  void RemoveSelected();
  void DuplicateSelected();
  void MoveSelected(int by);
  void RecordTriggered(bool on);
  void ShowContextMenu(const QPoint& at);

  TForm1& form_;
  watch::Poller poller_;
  WatchModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QSpinBox* period_ = nullptr;
  QLabel* state_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* refreshTimer_ = nullptr;  // the table's refresh within a cycle
  static constexpr int kRefreshMs = 50;
  bool polling_ = false;
  bool fitAfterCycle_ = true;  // the columns fit the values once the next cycle ends
  bool fitPending_ = false;    // a FitColumnsSoon is queued
  bool stepping_ = false;
  bool waitingForLine_ = false;
  QString listPath_;

  files::LineAppender appender_;
  std::chrono::system_clock::time_point recordStart_{};
  std::uint32_t recordStartMs_ = 0;

  struct Plotted {
    watch::Row row;  // followed by equality: the first row equal to it
    trend::RunId run = 0;
    int samples = 0;
    std::uint32_t startMs = 0;
  };
  std::vector<Plotted> plotted_;
  QPointer<trend_window::TrendWindow> plottedTo_;
};

}  // namespace pelk::watch_window

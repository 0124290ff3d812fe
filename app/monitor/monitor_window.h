// SPDX-License-Identifier: GPL-3.0-or-later
// View > Bus monitor (the full edition): what the listener hears, in three
// tabs. Frames: one row per frame or run of noise, following the end, with
// the traffic window's kind of filter. Stations: one row per station and
// function. Registers seen: every value the traffic carried, with its age;
// selected rows go to the watch list. The status bar gives frames per
// second, the bytes read, the noise and the adapter's latency warning.
// Views are brought up to date in batches (kRefreshMs), never per frame.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/monitor/bus_listener.h"
#include "watch/row.h"

class QAction;
class QComboBox;
class QLabel;
class QTabWidget;
class QTableView;
class QTimer;

namespace pelk::monitor_window {

class FramesModel;
class RegistersModel;
class StationsModel;

class MonitorWindow : public QMainWindow {
  Q_OBJECT

 public:
  // A top-level window even with a parent. The listener must outlive it;
  // listen is the main window's Port > Listen item, shown in the tool bar.
  MonitorWindow(BusListener& listener, QAction* listen, QWidget* parent = nullptr);

  static constexpr int kRefreshMs = 100;
  // How often the ages and the rate move while nothing else changes.
  static constexpr int kTickMs = 1000;

  // How the dialogs are shown, and where watch rows go; tests replace them.
  std::function<QString(const QString& title)> savePath;
  std::function<void(const QString& title, const QString& text)> warn;
  std::function<void(const std::vector<watch::Row>& rows)> addToWatch;

  FramesModel& frames() { return *frames_; }
  StationsModel& stations() { return *stations_; }
  RegistersModel& registers() { return *registers_; }
  QTabWidget* tabs() const { return tabs_; }
  QTableView* framesTable() const { return framesTable_; }
  QTableView* stationsTable() const { return stationsTable_; }
  QTableView* registersTable() const { return registersTable_; }
  QComboBox* protocolBox() const { return protocolBox_; }
  QComboBox* filterBox() const { return filterBox_; }

  // The protocols chosen for the next listening.
  monitor::Protocols Protocols() const;
  // Every view up to date now, instead of at the end of the batch.
  void Refresh();
  // The status bar's text.
  QString StatusText() const;

  // Writes the frames kept to a pcap file; the reason when it failed.
  QString SavePcap(const QString& path);
  // The selected registers' watch rows, handed to addToWatch.
  void AddSelectedToWatch();

  QAction* clearAction = nullptr;
  QAction* savePcapAction = nullptr;
  QAction* addToWatchAction = nullptr;
  QAction* copyAction = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void BuildActions(QAction* listen);
  QTableView* MakeTable(QAbstractItemModel* model);
  void EntriesAdded();
  void ListeningChanged(bool on);
  void RefreshShown();
  void UpdateStatus();
  void UpdateActions();
  void FilterChosen(int index);
  void ClearTriggered();
  void SavePcapDialog();
  void CopySelection();
  void ScrollRangeChanged(int min, int max);
  void ScrollValueChanged(int value);
  void Tick();

  BusListener& listener_;
  FramesModel* frames_ = nullptr;
  StationsModel* stations_ = nullptr;
  RegistersModel* registers_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTableView* framesTable_ = nullptr;
  QTableView* stationsTable_ = nullptr;
  QTableView* registersTable_ = nullptr;
  QComboBox* protocolBox_ = nullptr;
  QComboBox* filterBox_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* refresh_ = nullptr;
  QTimer* tick_ = nullptr;
  bool following_ = true;  // the frames table stays at the newest frame
  // The frame rate: the count and the time it was taken at, a second ago or more.
  std::uint64_t rateFrames_ = 0;
  std::int64_t rateUs_ = 0;
  double rate_ = 0;
};

}  // namespace pelk::monitor_window

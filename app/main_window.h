// SPDX-License-Identifier: GPL-3.0-or-later
// The program's main window: the form as it always was, with a menu bar
// above it and a status bar below it. Everything beyond the form hangs here:
// the traffic and trend windows, the guide, the About box, the port's state,
// the settings kept between runs.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "app/forms/tform1.h"
#include "session/session.h"
#include "session/traffic_tap.h"
#include "traffic/record.h"
#include "traffic/recording_file.h"

class QAction;
class QLabel;
class QSocketNotifier;
class QTimer;
class TrafficWindow;
class FindDialog;

namespace pelk::trend_window {
class TrendWindow;
}
namespace pelk::link {
class DeviceWatcher;
}
namespace pelk::watch_window {
class WatchWindow;
}
namespace pelk::monitor_window {
class BusListener;
class MonitorWindow;
}  // namespace pelk::monitor_window

class MainWindow : public QMainWindow,
                   private TForm1::RunObserver,
                   private pelk::session::PortObserver,
                   private pelk::traffic::RecordListener {
  Q_OBJECT

 public:
  MainWindow(const pelk::editions::Edition& edition, TForm1::Platform platform,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  TForm1& form() { return *form_; }
  pelk::traffic::Record& record() { return record_; }

  // How the file dialogs and the message boxes are shown; tests replace them.
  // saveFile returns the chosen path (empty: cancelled) and, through format,
  // the chosen kind.
  std::function<QString(const QString& title, pelk::traffic::FileFormat& format)> saveFile;
  std::function<void(const QString& title, const QString& text)> warn;

  QAction* saveTrafficAction = nullptr;
  QAction* recordTrafficAction = nullptr;
  QAction* rememberAction = nullptr;  // File > Remember settings: off until turned on
  QAction* quitAction = nullptr;
  QAction* trafficAction = nullptr;
  QAction* trendAction = nullptr;  // the full edition's, which samples
  QAction* rs485Action = nullptr;
  QAction* findAction = nullptr;  // the full edition's: Port > Find controllers…
  // The full edition's watch window and its files.
  QAction* watchAction = nullptr;
  QAction* openWatchAction = nullptr;
  QAction* saveWatchAction = nullptr;
  // The full edition's bus monitor: Port > Listen to the line… (checked
  // while listening) and View > Bus monitor.
  QAction* listenAction = nullptr;
  QAction* monitorAction = nullptr;
  QAction* guideAction = nullptr;
  QAction* aboutAction = nullptr;

  // Rebuilds the port list when devices come and go (debounced), and looks
  // for the open port coming back after a hang-up.
  void WatchDevices(std::unique_ptr<pelk::link::DeviceWatcher> watcher);
  // Looks whether the open port has hung up; a timer does this twice a second.
  void CheckPort();
  TrafficWindow* trafficWindow() const { return traffic_; }
  pelk::trend_window::TrendWindow* trendWindow() const { return trend_; }
  FindDialog* findDialog() const { return find_; }  // made when first shown
  // The watch window, made on first use (full edition).
  pelk::watch_window::WatchWindow& Watch();
  void ShowWatch();
  // The bus monitor (full edition): the listener lives as long as the
  // window; its window is made on first use.
  pelk::monitor_window::BusListener* listener() const { return listener_; }
  pelk::monitor_window::MonitorWindow& Monitor();
  void ShowMonitor();
  // Listens to the line with the form's port and line settings, or stops.
  void Listen(bool on);

  // Once at start-up, after the port scan: while "Remember settings" is on,
  // takes back what the last run kept: the port box (when that port is
  // still present), the rate and format boxes, the ID, the MODBUS box, the
  // windows' places and, with withWatchList (the full edition, no watch list
  // named on the command line), the last watch list. It sets controls only:
  // no port opens, nothing is sent. The settings are Qt's for the program,
  // under its organisation and application names.
  void RestoreSettings(bool withWatchList = true);

  // The status bar's text: the open port and its settings, the counters.
  QString StatusText() const;
  // The sampling run's progress: "sampling 37/200", "sampling finished".
  QString SamplingText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // PortObserver
  void PortOpened(const std::string& name, const pelk::link::LineState& line) override;
  void PortClosed() override;
  void PortHungUp() override;
  void PortNotice(const std::string& text) override;
  // RecordListener: the counters take the record's verdict on each exchange.
  void EntryAppended(const pelk::traffic::Entry& entry) override;
  // RunObserver
  void RunStarted(int run) override;
  void RunSample(int run, const pelk::session::Sample& sample) override;
  void RunEnded(int run, bool finished) override;

  void BuildMenus();
  void ShowTraffic();
  void ShowTrend();
  void ShowFind();
  pelk::trend_window::TrendWindow& Trend();
  void UpdateRs485Action();
  void SaveTraffic();
  void RecordTraffic(bool on);
  void ShowGuide();
  void ShowAbout();
  void UpdateStatus();
  // "Remember settings": turned on, it is kept; turned off, everything kept
  // goes and only that it is off stays.
  void RememberToggled(bool on);
  // At quit while the option is on.
  void SaveSettings();
  // A window made now takes the place it was kept at.
  void Place(QWidget* window, const QString& key);
  bool PortPresent(const QString& name) const;

  const pelk::editions::Edition& edition_;
  pelk::traffic::Record record_;
  std::unique_ptr<pelk::session::TrafficTap> tap_;  // outlives the form's session
  std::unique_ptr<TForm1> form_;
  pelk::traffic::RecordingFile recording_{record_};
  QLabel* status_ = nullptr;
  QLabel* sampling_ = nullptr;
  TrafficWindow* traffic_ = nullptr;
  pelk::trend_window::TrendWindow* trend_ = nullptr;
  FindDialog* find_ = nullptr;
  pelk::watch_window::WatchWindow* watch_ = nullptr;
  pelk::monitor_window::BusListener* listener_ = nullptr;
  pelk::monitor_window::MonitorWindow* monitor_ = nullptr;
  struct TrendRun {
    std::uint64_t id;       // the trend's
    std::uint32_t startMs;  // the link clock's tick
  };
  std::map<int, TrendRun> trendRuns_;     // by the form's run number
  std::map<QString, QByteArray> places_;  // kept places of the windows made later
  std::unique_ptr<pelk::link::DeviceWatcher> watcher_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* rescanTimer_ = nullptr;
  QTimer* portTimer_ = nullptr;
  // The counters' text, which every exchange changes, shows at most once
  // every kStatusMs and at most kStatusMs late: at once for the first
  // exchange after a quiet spell (a command), at the end of the interval
  // for a stream of them (a watch list, many a second). Counters are read,
  // not watched: four times a second is as often as one can read them.
  QTimer* statusTimer_ = nullptr;
  QElapsedTimer statusShown_;
  static constexpr int kStatusMs = 250;
  QString port_;                           // "/dev/ttyUSB0 9600 O_81", empty when none is open
  std::string portName_;                   // as typed
  pelk::link::LineState openLine_;         // the open port's settings
  static constexpr int kNoticeMs = 10000;  // how long a notice stays in the status bar
  enum class Line { kUp, kDisconnected, kBack } line_ = Line::kUp;
  // What the file dialog is asked for: a file to replace, or one to append to.
  enum class Ask { kReplace, kAppend } asking_ = Ask::kReplace;
  bool vanished_ = false;  // the device node went away after the hang-up
  struct Counts {
    int exchanges = 0, ok = 0, noReply = 0, bad = 0, exceptions = 0;
  } counts_;
};

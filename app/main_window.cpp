// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "app/find/find_dialog.h"
#include "app/monitor/bus_listener.h"
#include "app/monitor/monitor_window.h"
#include "app/traffic/traffic_window.h"
#include "app/trend/trend_dialogs.h"
#include "app/trend/trend_window.h"
#include "app/watch/watch_window.h"
#include "app/widgets/steady_label.h"
#include "link/port_names.h"
#include "link/posix/device_watcher.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "traffic/save.h"

namespace {

// What "Remember settings" keeps, by key.
const QString kRemember = QStringLiteral("remember");
// Each "form/" key holds one part of the form's line choice. SaveSettings writes all of them;
// RestoreSettings treats each as optional, so a key that is missing leaves that box as the
// start-up scan set it.
const QString kPort = QStringLiteral("form/port");
const QString kBaud = QStringLiteral("form/baud");
const QString kFormat = QStringLiteral("form/format");
const QString kId = QStringLiteral("form/id");
const QString kModbus = QStringLiteral("form/modbus");
const QString kWatchList = QStringLiteral("watch/list");
// The "windows/" keys hold saveGeometry bytes. The main window's place is restored at once; the
// others wait in places_ until Place applies them when each window is first made.
const QString kMainPlace = QStringLiteral("windows/main");
const QString kTrafficPlace = QStringLiteral("windows/traffic");
const QString kTrendPlace = QStringLiteral("windows/trend");
const QString kWatchPlace = QStringLiteral("windows/watch");
const QString kMonitorPlace = QStringLiteral("windows/monitor");

// A window that was shown at some time of this run has a place worth keeping.
bool WasShown(const QWidget* window) {
  // windowHandle() stays null until the widget gets a native window, which showing it creates. A
  // window that was made but never shown therefore keeps its earlier place instead of saving a
  // default.
  return window != nullptr && window->windowHandle() != nullptr;
}

}  // namespace

// The window owns the form, and through it the session. The record, the traffic tap, the optional
// bus listener and the status bar are hung off that session here, in this order.
MainWindow::MainWindow(const pelk::editions::Edition& edition, TForm1::Platform platform,
                       QWidget* parent)
    : QMainWindow(parent), edition_(edition) {
  // The clock is taken before platform is moved into the form, because the tap below needs it.
  pelk::link::Clock& clock = platform.clock;
  form_ = std::make_unique<TForm1>(edition, std::move(platform), this);
  // The form keeps its size and every control its place: the bars go above
  // and below it.
  form_->setFixedSize(form_->size());
  setCentralWidget(form_.get());
  setWindowTitle(form_->windowTitle());
  form_->session().AddPortObserver(this);
  record_.AddListener(this);
  // The tap copies the session's exchanges into record_, stamped by the same clock that times the
  // link's waits; the destructor detaches it before the session goes.
  tap_ = std::make_unique<pelk::session::TrafficTap>(record_, clock);
  tap_->Attach(form_->session());
  // The filter starts as the CSV entry and comes back as the one the operator picked. Only an
  // exact match with the CSV entry gives kCsv; any other filter gives kText.
  saveFile = [this](const QString& title, pelk::traffic::FileFormat& format) {
    const QString csv = tr("CSV (*.csv)");
    QString filter = csv;
    // A recording is appended to: choosing a file that exists asks nothing.
    const QString path = pelk::trend_window::AskSaveFileName(this, title, QString(),
                                                             csv + ";;" + tr("Text (*.txt *.log)"),
                                                             &filter, asking_ == Ask::kAppend);
    format = filter == csv ? pelk::traffic::FileFormat::kCsv : pelk::traffic::FileFormat::kText;
    return path;
  };
  warn = [this](const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text);
  };
  // Unchecking the action is not blocked, so RecordTraffic(false) runs. It calls Stop only if the
  // recording still says it is recording.
  recording_.onFailure = [this](const std::string& reason) {
    recordTrafficAction->setChecked(false);
    warn(tr("Recording stopped"), QString::fromStdString(reason));
  };
  // The listener exists only in the full edition. Listen, StatusText and the destructor allow for
  // a null one, and Monitor() must not be called without it.
  if (edition_.auxiliaryCommands) {
    listener_ = new pelk::monitor_window::BusListener(form_->session(), record_, this);
  }
  // BuildMenus connects listener_'s signals, so it must come after the listener is made.
  BuildMenus();
  status_ = new QLabel(this);
  pelk::widgets::MakeSteady(*status_);
  statusBar()->addWidget(status_, 1);
  sampling_ = new QLabel(this);
  statusBar()->addPermanentWidget(sampling_);
  // The window learns of every sampling run, so it can show progress and feed the trend window.
  form_->AddRunObserver(this);
  // The single-shot timer delays a status refresh that would come too soon after the last one;
  // EntryAppended starts it.
  statusTimer_ = new QTimer(this);
  statusTimer_->setSingleShot(true);
  connect(statusTimer_, &QTimer::timeout, this, &MainWindow::UpdateStatus);
  // The first showing has no port open, and it also starts statusShown_, so later refreshes can be
  // measured against it.
  UpdateStatus();
  // Started by PortOpened and stopped by PortClosed, this timer polls the open port twice a second
  // for a hang-up or a device that comes back.
  portTimer_ = new QTimer(this);
  portTimer_->setInterval(500);
  connect(portTimer_, &QTimer::timeout, this, &MainWindow::CheckPort);
  // adjustSize fits the frame around the fixed-size form and the bars. RestoreSettings may later
  // replace this place with a kept one.
  adjustSize();
  move(edition_.left, edition_.top);
}

MainWindow::~MainWindow() {
  // The traffic window reads the record, which goes before the children do.
  delete traffic_;
  // The form's session goes before the tap and the children: those that
  // observe it let go of it while it lives.
  delete watch_;
  delete monitor_;
  delete listener_;
  tap_->Detach();
  // form_ is destroyed only after this body, so the session would still be alive to call back into
  // this window; unregistering stops that.
  form_->session().RemovePortObserver(this);
}

// The trend window is shared by the watch window, through its trend callback, and by every
// sampling run.
pelk::trend_window::TrendWindow& MainWindow::Trend() {
  // Made with the first run or the first look: Qt Charts costs start-up time.
  if (trend_ == nullptr) {
    trend_ = new pelk::trend_window::TrendWindow(this);
    Place(trend_, kTrendPlace);
  }
  return *trend_;
}

void MainWindow::ShowTrend() {
  Trend().show();
  trend_->raise();
  trend_->activateWindow();
}

// One find dialog is made and reused, so its state is still there when it is shown again.
void MainWindow::ShowFind() {
  if (find_ == nullptr) {
    find_ = new FindDialog(*form_, this);
  }
  find_->show();
  find_->raise();
  find_->activateWindow();
}

pelk::watch_window::WatchWindow& MainWindow::Watch() {
  if (watch_ == nullptr) {
    watch_ = new pelk::watch_window::WatchWindow(*form_, this);
    // The watch window reaches the trend window through this callback, so the trend window is not
    // made until the watch window first needs it.
    watch_->trend = [this]() -> pelk::trend_window::TrendWindow& { return Trend(); };
    Place(watch_, kWatchPlace);
  }
  return *watch_;
}

void MainWindow::ShowWatch() {
  Watch().show();
  watch_->raise();
  watch_->activateWindow();
}

pelk::monitor_window::MonitorWindow& MainWindow::Monitor() {
  if (monitor_ == nullptr) {
    // Dereferencing listener_ requires the full edition; the menu entries that lead here exist
    // only in that edition.
    monitor_ = new pelk::monitor_window::MonitorWindow(*listener_, listenAction, this);
    monitor_->addToWatch = [this](const std::vector<pelk::watch::Row>& rows) {
      Watch().AppendRows(rows);
      ShowWatch();
    };
    Place(monitor_, kMonitorPlace);
  }
  return *monitor_;
}

void MainWindow::ShowMonitor() {
  Monitor().show();
  monitor_->raise();
  monitor_->activateWindow();
}

// Connected to the action's triggered signal, so on is the action's new checked state.
void MainWindow::Listen(bool on) {
  if (listener_ == nullptr) return;
  if (!on) {
    listener_->Stop();
    return;
  }
  const pelk::monitor::Protocols protocols =
      monitor_ != nullptr ? monitor_->Protocols() : pelk::monitor::Protocols::kAuto;
  const QString why = listener_->Start(form_->Choice(), protocols);
  if (!why.isEmpty()) {
    // Undoing the check with the action's signals blocked keeps the undo from reaching this slot
    // or its other connections.
    const QSignalBlocker quiet(listenAction);
    listenAction->setChecked(false);  // the trigger checked it
    statusBar()->showMessage(tr("Not listening: %1").arg(why), kNoticeMs);
    return;
  }
  ShowMonitor();
}

void MainWindow::RunStarted(int run) {
  // The basic edition has no trend window. No entry goes into trendRuns_, so RunSample and
  // RunEnded do nothing past the sampling label.
  if (!edition_.auxiliaryCommands) return;
  const pelk::session::LineChoice choice = form_->Choice();
  // While a port is open, the header names it and its line as they were opened. Otherwise it names
  // the box's port and has no line.
  pelk::trend::RunHeader header = pelk::trend::MakeRunHeader(
      portName_.empty() ? choice.port : portName_, port_.isEmpty() ? nullptr : &openLine_,
      choice.id, choice.protocol);
  if (!port_.isEmpty()) {
    header.lineSettings = form_->session().SettingsText(openLine_);
    header.protocol = form_->session().RunProtocolText(choice.protocol);
  }
  // The run's trend id and its starting tick are kept under the form's run number, for RunSample
  // to compute elapsed time and for RunEnded to close the run.
  trendRuns_[run] = {Trend().StartRun(header), form_->link().clock().TickMs()};
}

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  saveTrafficAction = file->addAction(tr("&Save traffic…"), this, &MainWindow::SaveTraffic);
  saveTrafficAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  recordTrafficAction = file->addAction(tr("&Record traffic to file…"));
  recordTrafficAction->setCheckable(true);
  connect(recordTrafficAction, &QAction::toggled, this, &MainWindow::RecordTraffic);
  file->addSeparator();
  // RestoreSettings sets this check with its signals blocked. That keeps start-up from calling
  // RememberToggled, which would rewrite or clear the file.
  rememberAction = file->addAction(tr("Re&member settings"));
  rememberAction->setCheckable(true);
  connect(rememberAction, &QAction::toggled, this, &MainWindow::RememberToggled);
  if (edition_.auxiliaryCommands) {
    file->addSeparator();
    // watch_ may still be null here; ShowWatch makes it first.
    openWatchAction = file->addAction(tr("&Open watch list…"), this, [this] {
      ShowWatch();
      watch_->OpenWatchListDialog();
    });
    saveWatchAction = file->addAction(tr("Sa&ve watch list…"), this, [this] {
      ShowWatch();
      watch_->SaveWatchListDialog();
    });
  }
  file->addSeparator();
  // Quit goes through close(), so closeEvent saves the settings and shuts the form down just as
  // the close button does.
  quitAction = file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
  quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* view = menuBar()->addMenu(tr("&View"));
  trafficAction = view->addAction(tr("&Traffic"), this, &MainWindow::ShowTraffic);
  trafficAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  if (edition_.auxiliaryCommands) {
    trendAction = view->addAction(tr("T&rend"), this, &MainWindow::ShowTrend);
    trendAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    watchAction = view->addAction(tr("&Watch"), this, &MainWindow::ShowWatch);
    watchAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    monitorAction = view->addAction(tr("&Bus monitor"), this, &MainWindow::ShowMonitor);
    monitorAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  }

  QMenu* port = menuBar()->addMenu(tr("&Port"));
  rs485Action = port->addAction(tr("RS-485 mode (the driver switches the transmitter)"));
  rs485Action->setCheckable(true);
  // The choice is only stored in the form; it takes effect at the next Open.
  connect(rs485Action, &QAction::toggled, this, [this](bool on) { form_->SetRs485(on); });
  // Availability is refreshed each time the menu opens, as well as when a port opens or closes.
  connect(port, &QMenu::aboutToShow, this, &MainWindow::UpdateRs485Action);
  if (edition_.auxiliaryCommands) {
    findAction = port->addAction(tr("&Find controllers…"), this, &MainWindow::ShowFind);
    // Opens the form's port at the form's settings and sends nothing; checked
    // while it listens, unchecked to stop.
    listenAction = port->addAction(tr("&Listen to the line…"));
    listenAction->setCheckable(true);
    listenAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    listenAction->setToolTip(tr("Hear what another master and the controllers say; send nothing"));
    // triggered fires only for the operator's click. listeningChanged sets the check silently, so
    // the listener's own starts and stops never call Listen again.
    connect(listenAction, &QAction::triggered, this, &MainWindow::Listen);
    connect(listener_, &pelk::monitor_window::BusListener::listeningChanged, this, [this](bool on) {
      const QSignalBlocker quiet(listenAction);
      listenAction->setChecked(on);
      UpdateStatus();
    });
    connect(listener_, &pelk::monitor_window::BusListener::ended, this,
            [this](const QString& why) { statusBar()->showMessage(why, kNoticeMs); });
  }

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  guideAction = help->addAction(tr("&Operator's guide"), this, &MainWindow::ShowGuide);
  guideAction->setShortcut(QKeySequence::HelpContents);
  aboutAction = help->addAction(tr("&About pelk"), this, &MainWindow::ShowAbout);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Settings are saved before Shutdown, because Shutdown quits the application.
  if (rememberAction->isChecked()) SaveSettings();
  // As closing the form alone always did: every wait under way ends, nothing
  // more goes out, the program ends.
  form_->Shutdown();
  event->accept();
}

// ---- status bar ----

void MainWindow::PortOpened(const std::string& name, const pelk::link::LineState& line) {
  // Everything about the previous port is reset here. That includes the counters, which count only
  // this opening, and the vanished flag that CheckPort uses.
  port_ = QString::fromStdString(name + " " + form_->session().SettingsText(line));
  portName_ = name;
  openLine_ = line;
  line_ = Line::kUp;
  vanished_ = false;
  counts_ = {};
  portTimer_->start();
  UpdateRs485Action();
  UpdateStatus();
}

void MainWindow::PortHungUp() {
  line_ = Line::kDisconnected;
  UpdateStatus();
}

void MainWindow::PortNotice(const std::string& text) {
  statusBar()->showMessage(QString::fromStdString(text), kNoticeMs);
}

void MainWindow::PortClosed() {
  port_.clear();
  portName_.clear();
  line_ = Line::kUp;
  portTimer_->stop();
  UpdateRs485Action();
  UpdateStatus();
}

// The line moves between three states. kUp asks the session to look for a hang-up. After
// PortHungUp sets kDisconnected, the device node must first disappear and then exist again before
// kBack is shown. Unplug and replug gives kUp, kDisconnected, a tick with the node absent, then
// kBack.
void MainWindow::CheckPort() {
  if (!form_->session().IsOpen()) return;
  if (line_ == Line::kUp) {
    // Commands go on, and find no reply; the operator closes and reopens.
    // The session tells PortHungUp once, and the record gets the event.
    form_->session().CheckHangUp();
    return;
  }
  // Nothing reopens by itself: the status bar only says the device is back.
  const bool present =
      QFileInfo::exists(QString::fromStdString(pelk::link::DevicePath(portName_, "/dev")));
  if (!present) vanished_ = true;
  if (line_ == Line::kDisconnected && vanished_ && present) {
    line_ = Line::kBack;
    UpdateStatus();
  }
}

void MainWindow::EntryAppended(const pelk::traffic::Entry& entry) {
  // The counters count the exchanges that await a reply, since the port opened.
  using pelk::traffic::Outcome;
  // Events, frames heard while listening, and frames that await no reply are not counted, and
  // nothing is counted while no port is open.
  if (port_.isEmpty() || entry.isEvent || entry.heard || entry.outcome == Outcome::kNotAwaited) {
    return;
  }
  ++counts_.exchanges;
  switch (entry.outcome) {
    case Outcome::kOk:
      ++counts_.ok;
      break;
    case Outcome::kNoReply:
      ++counts_.noReply;
      break;
    case Outcome::kException:
      ++counts_.exceptions;
      break;
    default:  // bad check, too short, answers another request
      ++counts_.bad;
      break;
  }
  // Refreshes are limited to one per kStatusMs. An entry that comes a quarter of that interval
  // after the last showing starts the timer for the remaining three quarters; later entries then
  // find the timer active and add nothing.
  if (statusTimer_->isActive()) return;  // a showing is due already
  const qint64 since = statusShown_.isValid() ? statusShown_.elapsed() : kStatusMs;
  if (since >= kStatusMs) {
    UpdateStatus();
  } else {
    statusTimer_->start(static_cast<int>(kStatusMs - since));
  }
}

QString MainWindow::StatusText() const {
  if (port_.isEmpty()) return tr("no port open");
  QString shown = port_;
  const QString name = QString::fromStdString(portName_);
  // A disconnected or returned device replaces the port and line text, but the counters stay on
  // show after it.
  if (line_ == Line::kDisconnected) shown = tr("%1: disconnected").arg(name);
  if (line_ == Line::kBack) shown = tr("%1: back again; press Close, then OPEN").arg(name);
  if (listener_ != nullptr && listener_->Listening()) {
    // Heard frames are no exchanges of ours: the monitor's status counts them.
    return tr("%1   listening, nothing is sent").arg(shown);
  }
  return tr("%1   exchanges %2   ok %3   no reply %4   bad %5   exceptions %6")
      .arg(shown)
      .arg(counts_.exchanges)
      .arg(counts_.ok)
      .arg(counts_.noReply)
      .arg(counts_.bad)
      .arg(counts_.exceptions);
}

void MainWindow::UpdateStatus() {
  // Stopping the timer here cancels a refresh that is due, because this one shows the latest
  // counts already.
  statusTimer_->stop();
  statusShown_.start();
  // Every exchange changes the counters: the label keeps its size.
  pelk::widgets::SetSteadyText(*status_, StatusText());
}

QString MainWindow::SamplingText() const {
  return sampling_->text();
}

void MainWindow::RunSample(int run, const pelk::session::Sample& sample) {
  // The sample counter starts at 0, so the first sample reads as 1 of kSamples.
  sampling_->setText(tr("sampling %1/%2").arg(sample.counter + 1).arg(pelk::session::kSamples));
  const auto it = trendRuns_.find(run);
  if (it == trendRuns_.end()) return;
  // The link's clock: virtual in the tests, like every wait of the run.
  const double elapsed =
      static_cast<std::uint32_t>(form_->link().clock().TickMs() - it->second.startMs) / 1000.0;
  // trend_ exists here, because RunStarted made it through Trend() before putting the run in the
  // map.
  trend_->AddSample(it->second.id, pelk::trend::FromSession(sample, elapsed));
}

void MainWindow::RunEnded(int run, bool finished) {
  // A cancelled run leaves its last "sampling n/N" text showing.
  if (finished) sampling_->setText(tr("sampling finished"));
  const auto it = trendRuns_.find(run);
  if (it == trendRuns_.end()) return;
  trend_->EndRun(it->second.id,
                 finished ? pelk::trend::RunEnd::kFinished : pelk::trend::RunEnd::kCancelled);
  trendRuns_.erase(it);
}

// ---- traffic ----

void MainWindow::ShowTraffic() {
  if (traffic_ == nullptr) {
    traffic_ = new TrafficWindow(record_, this);
    // The traffic window has a parent but is shown as a window of its own, not inside the main
    // window.
    traffic_->setWindowFlag(Qt::Window);
    Place(traffic_, kTrafficPlace);
  }
  traffic_->show();
  traffic_->raise();
  traffic_->activateWindow();
}

void MainWindow::SaveTraffic() {
  pelk::traffic::FileFormat format = pelk::traffic::FileFormat::kCsv;
  const QString path = saveFile(tr("Save traffic"), format);
  if (path.isEmpty()) return;
  const std::string error = pelk::traffic::SaveRecord(record_, path.toStdString(), format);
  if (!error.empty()) warn(tr("Traffic not saved"), QString::fromStdString(error));
}

void MainWindow::RecordTraffic(bool on) {
  if (!on) {
    if (recording_.recording()) {
      const std::string error = recording_.Stop();
      if (!error.empty()) warn(tr("Recording stopped"), QString::fromStdString(error));
    }
    return;
  }
  pelk::traffic::FileFormat format = pelk::traffic::FileFormat::kCsv;
  // Append mode is set only while the dialog is open, so Save traffic still asks before replacing
  // a file.
  asking_ = Ask::kAppend;
  const QString path = saveFile(tr("Record traffic to file"), format);
  asking_ = Ask::kReplace;
  std::string error;
  if (!path.isEmpty()) error = recording_.Start(path.toStdString(), format);
  if (path.isEmpty() || !error.empty()) {
    // Unchecking with signals blocked keeps the toggled signal from calling RecordTraffic(false)
    // for a recording that never started.
    const QSignalBlocker quiet(recordTrafficAction);
    recordTrafficAction->setChecked(false);
    if (!error.empty()) warn(tr("Traffic not recorded"), QString::fromStdString(error));
  }
}

// ---- ports ----

void MainWindow::UpdateRs485Action() {
  // Nothing is opened to ask: with no port open the entry can always be
  // chosen (Open says, in the status bar and the record, when the driver
  // has no such mode); with one open it shows what that port's driver said.
  rs485Action->setEnabled(form_->Rs485Available());
}

void MainWindow::WatchDevices(std::unique_ptr<pelk::link::DeviceWatcher> watcher) {
  watcher_ = std::move(watcher);
  // Without a watcher descriptor there is no hot-plug handling; the port list is rebuilt only when
  // it drops down.
  if (watcher_->fd() < 0) return;
  rescanTimer_ = new QTimer(this);
  rescanTimer_->setSingleShot(true);
  // Each burst of device events restarts the 100 ms timer, so the list is rebuilt once the burst
  // ends. CheckPort also runs then, so a returned device is noticed without waiting for the port
  // timer.
  rescanTimer_->setInterval(100);  // a hub of adapters is one rescan
  connect(rescanTimer_, &QTimer::timeout, this, [this] {
    form_->Rescan();
    CheckPort();
  });
  notifier_ = new QSocketNotifier(watcher_->fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // Drain reads the pending events and asks for a rescan only when it returns true.
    if (watcher_->Drain()) rescanTimer_->start();
  });
}

// ---- settings kept between runs ----

void MainWindow::RememberToggled(bool on) {
  // QSettings with no arguments uses the organisation and application names set at start-up.
  QSettings settings;
  if (!on) {
    // The next start is as if nothing had ever been kept.
    settings.clear();
    places_.clear();
  }
  settings.setValue(kRemember, on);
  settings.sync();
  // sync writes the file at once, so a folder that cannot be written is reported when the operator
  // ticks the box, not only at quit.
  if (settings.status() != QSettings::NoError) {
    statusBar()->showMessage(tr("The settings cannot be kept in %1").arg(settings.fileName()),
                             kNoticeMs);
  }
}

void MainWindow::SaveSettings() {
  QSettings settings;
  const pelk::session::LineChoice choice = form_->Choice();
  // Writing remember again keeps the file consistent with itself even if it was cleared by hand.
  settings.setValue(kRemember, true);
  settings.setValue(kPort, QString::fromStdString(choice.port));
  settings.setValue(kBaud, QString::number(choice.line.baudRate));
  settings.setValue(kFormat, QString::fromLatin1(pelk::session::FormatName(choice.line)));
  settings.setValue(kId, static_cast<int>(choice.id));
  settings.setValue(kModbus, choice.protocol == pelk::protocol::Protocol::kModbus);
  if (edition_.auxiliaryCommands) {
    // Kept as an absolute path: the next start may be from another folder.
    const QString list = watch_ != nullptr ? watch_->watchListPath() : QString();
    if (list.isEmpty()) {
      settings.remove(kWatchList);
    } else {
      // An empty path removes the key above, so the next start opens no stale list.
      settings.setValue(kWatchList, QFileInfo(list).absoluteFilePath());
    }
  }
  settings.setValue(kMainPlace, saveGeometry());
  // A window not shown in this run keeps the place it was kept at before.
  if (WasShown(traffic_)) settings.setValue(kTrafficPlace, traffic_->saveGeometry());
  if (WasShown(trend_)) settings.setValue(kTrendPlace, trend_->saveGeometry());
  if (WasShown(watch_)) settings.setValue(kWatchPlace, watch_->saveGeometry());
  if (WasShown(monitor_)) settings.setValue(kMonitorPlace, monitor_->saveGeometry());
}

// withWatchList is false when the command line names a watch list; that list is then opened after
// this, instead of the kept one.
void MainWindow::RestoreSettings(bool withWatchList) {
  QSettings settings;
  const bool on = settings.value(kRemember, false).toBool();
  {
    const QSignalBlocker quiet(rememberAction);
    rememberAction->setChecked(on);
  }
  // With remembering off, nothing is applied, not even the window places.
  if (!on) return;
  for (const QString& key : {kTrafficPlace, kTrendPlace, kWatchPlace, kMonitorPlace}) {
    if (settings.contains(key)) places_[key] = settings.value(key).toByteArray();
  }
  if (settings.contains(kMainPlace)) restoreGeometry(settings.value(kMainPlace).toByteArray());

  QStringList notes;
  // This is the port the start-up scan selected, used when the kept one is gone.
  const std::string scanned = form_->Choice().port;
  if (edition_.auxiliaryCommands && withWatchList) {
    const QString list = settings.value(kWatchList).toString();
    if (!list.isEmpty() && QFileInfo::exists(list)) {
      // The watch list is opened before the form's own choice is set, so the form ends as it was
      // at quit.
      Watch().OpenWatchList(list);
    } else if (!list.isEmpty()) {
      notes << tr("Remembered watch list %1 is not present").arg(list);
    }
  }
  // The form as it was at quit, whatever port and line the watch list names;
  // what was not kept, or is not in the lists, stays as it is.
  pelk::session::LineChoice choice = form_->Choice();
  const QString port = settings.value(kPort).toString();
  if (port.contains(QStringLiteral("://"))) {
    // A network port is there whenever its server is: it heads the list.
    choice.port = port.toStdString();
    form_->RememberNetworkPort(choice.port);
  } else if (!port.isEmpty() && PortPresent(port)) {
    choice.port = port.toStdString();
  } else {
    if (!port.isEmpty()) notes << tr("Remembered port %1 is not present").arg(port);
    choice.port = scanned;
  }
  const QString baud = settings.value(kBaud).toString();
  // An unparsable rate reads as 0 here. SetChoice then leaves the rate box as it is, because no
  // item of the edition matches.
  if (!baud.isEmpty()) choice.line.baudRate = baud.toUInt();
  const auto format = pelk::session::LineFromValues(
      choice.line.baudRate, settings.value(kFormat).toString().toStdString());
  // If the kept format is unknown, the line keeps its current format with the kept rate.
  if (format) choice.line = *format;
  // Only the low 8 bits are kept: a stored 300 becomes ID 44.
  if (settings.contains(kId)) choice.id = static_cast<std::uint8_t>(settings.value(kId).toInt());
  if (settings.contains(kModbus)) {
    choice.protocol = settings.value(kModbus).toBool() ? pelk::protocol::Protocol::kModbus
                                                       : pelk::protocol::Protocol::kSevenByte;
  }
  form_->SetChoice(choice);
  if (!notes.isEmpty()) statusBar()->showMessage(notes.join(QStringLiteral("; ")), kNoticeMs);
}

void MainWindow::Place(QWidget* window, const QString& key) {
  const auto it = places_.find(key);
  // A window with no kept place opens where Qt puts it.
  if (it != places_.end()) window->restoreGeometry(it->second);
}

bool MainWindow::PortPresent(const QString& name) const {
  // Listed by the scan, or a device node that exists (a pseudo-terminal, a
  // port the scan does not try).
  if (form_->PortListed(name)) return true;
  // DevicePath turns the port name into its node under /dev, so a port the scan skipped still
  // counts as present when its node exists.
  return QFileInfo::exists(
      QString::fromStdString(pelk::link::DevicePath(name.toStdString(), "/dev")));
}

// ---- help ----

void MainWindow::ShowGuide() {
  // The installed copy first, then the source tree's.
  QString path;
  // If neither copy exists, path stays empty and the dialog explains where it looked.
  for (const char* candidate : {PELK_GUIDE_INSTALLED, PELK_GUIDE_SOURCE}) {
    if (QFileInfo::exists(candidate)) {
      path = candidate;
      break;
    }
  }
  // Every call makes a new dialog, which deletes itself on close, so several guides may be open at
  // once.
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(tr("pelk: operator's guide"));
  auto* browser = new QTextBrowser(dialog);
  browser->setOpenExternalLinks(true);
  QFile file(path);
  if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
    // The search path lets relative image links in the guide resolve beside the file.
    browser->setSearchPaths({QFileInfo(path).absolutePath()});
    browser->setMarkdown(QString::fromUtf8(file.readAll()));
  } else {
    browser->setPlainText(tr("The operator's guide was not found (looked for %1 and %2).")
                              .arg(PELK_GUIDE_INSTALLED, PELK_GUIDE_SOURCE));
  }
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(browser);
  dialog->resize(720, 640);
  dialog->show();
}

void MainWindow::ShowAbout() {
  // The edition's name, the build version and the layout, full or basic, fill the three
  // placeholders.
  QMessageBox::about(
      this, tr("About pelk"),
      tr("<p><b>%1</b> %2, the %3 edition</p>"
         "<p>A test tool for process controllers on an RS-485 line: the controller's "
         "seven-byte protocol and MODBUS RTU.</p>"
         "<p>Free software under the GNU General Public License, version 3 or any later "
         "version (GPL-3.0-or-later). There is no warranty.</p>")
          .arg(edition_.programName, PELK_VERSION,
               edition_.layout == pelk::editions::Layout::kFull ? tr("full") : tr("basic")));
}

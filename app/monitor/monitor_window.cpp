// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/monitor_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "app/monitor/frames_model.h"
#include "app/monitor/registers_model.h"
#include "app/monitor/stations_model.h"
#include "app/traffic/traffic_delegate.h"
#include "app/widgets/steady_label.h"
#include "monitor/pcap.h"

namespace pelk::monitor_window {

namespace {

// A filter's label in the combo box with its predicate; a null predicate lets the model show every
// frame.
struct FilterChoice {
  const char* label;
  FramesModel::Filter filter;
};

FramesModel::Filter OutcomeIs(traffic::Outcome outcome) {
  return [outcome](const monitor::Entry& e) { return e.outcome == outcome; };
}

// Every outcome except ok and not awaited counts as a failure: the same two the frames table
// leaves without a tint.
bool Failed(const monitor::Entry& e) {
  return e.outcome != traffic::Outcome::kOk && e.outcome != traffic::Outcome::kNotAwaited;
}

// Built once on first use. Its order must match filterBox_'s items, since FilterChosen picks the
// predicate by the combo box's index.
const std::vector<FilterChoice>& FilterChoices() {
  using traffic::Outcome;
  static const std::vector<FilterChoice> choices = {
      {"all", nullptr},
      {"failures only", Failed},
      {"frames only", [](const monitor::Entry& e) { return e.kind != monitor::Kind::kNoise; }},
      {"ok", OutcomeIs(Outcome::kOk)},
      {"no reply", OutcomeIs(Outcome::kNoReply)},
      {"bad check", OutcomeIs(Outcome::kBadCheck)},
      {"too short", OutcomeIs(Outcome::kTooShort)},
      {"exception", OutcomeIs(Outcome::kException)},
      {"not awaited", OutcomeIs(Outcome::kNotAwaited)},
      {"reply without request", OutcomeIs(Outcome::kReplyWithoutRequest)},
      {"noise", OutcomeIs(Outcome::kNoise)},
  };
  return choices;
}

struct ProtocolChoice {
  const char* label;
  monitor::Protocols protocols;
};

// Order matches protocolBox_'s items; Protocols() reads this table by the box's index.
constexpr ProtocolChoice kProtocolChoices[] = {
    {"MODBUS RTU", monitor::Protocols::kModbus},
    {"seven-byte", monitor::Protocols::kSevenByte},
    {"both", monitor::Protocols::kAuto},
};

}  // namespace

// Models are built over the listener's containers first, then the tables, toolbar, status and
// timers, and only then are the signals connected. listen may be null, and the toolbar then goes
// without it.
MonitorWindow::MonitorWindow(BusListener& listener, QAction* listen, QWidget* parent)
    : QMainWindow(parent, Qt::Window), listener_(listener) {
  setWindowTitle(tr("Bus monitor"));
  frames_ = new FramesModel(listener_.frames(), this);
  stations_ = new StationsModel(listener_.stations(), this);
  // The registers model reads time through the listener, so ages follow the same clock as the
  // heard bytes, a test's one included.
  registers_ = new RegistersModel(
      listener_.registers(), [this] { return listener_.NowUs(); }, this);

  framesTable_ = MakeTable(frames_);
  framesTable_->setItemDelegate(new TrafficDelegate(framesTable_));
  const QFontMetrics fm = fontMetrics();
  // Column width is the sample text's advance plus 16 pixels of room.
  const auto width = [&fm](const char* sample) { return fm.horizontalAdvance(sample) + 16; };
  // Wide enough for what each column holds most of the time.
  const std::pair<int, const char*> samples[] = {
      {FramesModel::kTime, "00:00:00.000"},
      {FramesModel::kDirection, "request"},
      {FramesModel::kStation, "Station"},
      {FramesModel::kFunction, "Function"},
      {FramesModel::kAddress, "Address"},
      {FramesModel::kCount, "Count"},
      {FramesModel::kValues, "00000 00000 00000 00000 00000"},
      {FramesModel::kTurnaround, "Turnaround (ms)"},
      {FramesModel::kOutcome, "reply without request"},
  };
  // kBytes gets no width here: it is the last column, which MakeTable stretches to fill the view.
  for (const auto& [column, sample] : samples) framesTable_->setColumnWidth(column, width(sample));
  stationsTable_ = MakeTable(stations_);
  stationsTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  registersTable_ = MakeTable(registers_);
  registersTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

  tabs_ = new QTabWidget(this);
  tabs_->addTab(framesTable_, tr("&Frames"));
  tabs_->addTab(stationsTable_, tr("&Stations"));
  tabs_->addTab(registersTable_, tr("&Registers seen"));
  setCentralWidget(tabs_);

  protocolBox_ = new QComboBox(this);
  for (const ProtocolChoice& c : kProtocolChoices) protocolBox_->addItem(tr(c.label));
  // Index 2 is "both" (kAuto), the default until the user picks another.
  protocolBox_->setCurrentIndex(2);
  protocolBox_->setToolTip(
      tr("The protocols the line speaks; \"both\" takes each frame as the "
         "protocol it checks in. Chosen before listening starts."));
  filterBox_ = new QComboBox(this);
  for (const FilterChoice& c : FilterChoices()) filterBox_->addItem(tr(c.label));
  BuildActions(listen);

  status_ = new QLabel(this);
  pelk::widgets::MakeSteady(*status_);
  statusBar()->addWidget(status_, 1);

  refresh_ = new QTimer(this);
  refresh_->setSingleShot(true);
  refresh_->setInterval(kRefreshMs);
  connect(refresh_, &QTimer::timeout, this, &MonitorWindow::Refresh);
  tick_ = new QTimer(this);
  tick_->setInterval(kTickMs);
  connect(tick_, &QTimer::timeout, this, &MonitorWindow::Tick);

  connect(&listener_, &BusListener::entriesAdded, this, &MonitorWindow::EntriesAdded);
  connect(&listener_, &BusListener::listeningChanged, this, &MonitorWindow::ListeningChanged);
  connect(&listener_, &BusListener::ended, this,
          [this](const QString& why) { statusBar()->showMessage(why, 10000); });
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    RefreshShown();
    UpdateActions();
  });
  connect(filterBox_, &QComboBox::currentIndexChanged, this, &MonitorWindow::FilterChosen);
  connect(registersTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MonitorWindow::UpdateActions);
  QScrollBar* scroll = framesTable_->verticalScrollBar();
  connect(scroll, &QScrollBar::rangeChanged, this, &MonitorWindow::ScrollRangeChanged);
  connect(scroll, &QScrollBar::valueChanged, this, &MonitorWindow::ScrollValueChanged);

  // The dialogs sit behind these members, and SavePcapDialog calls savePath and warn instead of
  // the dialogs themselves.
  savePath = [this](const QString& title) {
    return QFileDialog::getSaveFileName(this, title, QString(), tr("pcap (*.pcap)"));
  };
  warn = [this](const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text);
  };
  // Run once by hand so the protocol box, the tick timer and the status match a listener that is
  // already listening when the window is built.
  ListeningChanged(listener_.Listening());
  resize(1100, 560);
}

QTableView* MonitorWindow::MakeTable(QAbstractItemModel* model) {
  auto* table = new QTableView(this);
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Fixed row heights: nothing is measured per row, so 100 000 frames
  // scroll and grow as cheaply as ten.
  QHeaderView* rows = table->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // One fixed height for all rows: the font's line height plus 6 pixels.
  rows->setDefaultSectionSize(fontMetrics().height() + 6);
  rows->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

void MonitorWindow::BuildActions(QAction* listen) {
  QToolBar* bar = addToolBar(tr("Monitor"));
  bar->setObjectName("monitorToolBar");
  bar->setMovable(false);
  if (listen != nullptr) bar->addAction(listen);
  bar->addWidget(new QLabel(tr(" Protocol: "), bar));
  bar->addWidget(protocolBox_);
  bar->addSeparator();
  bar->addWidget(new QLabel(tr(" Outcome: "), bar));
  bar->addWidget(filterBox_);
  clearAction = bar->addAction(tr("Clear"), this, &MonitorWindow::ClearTriggered);
  clearAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  clearAction->setToolTip(tr("Forget the frames, stations and registers heard (Ctrl+K)"));
  bar->addSeparator();
  savePcapAction = bar->addAction(tr("Save as pcap…"), this, &MonitorWindow::SavePcapDialog);
  savePcapAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  addToWatchAction =
      bar->addAction(tr("Add to watch list"), this, &MonitorWindow::AddSelectedToWatch);
  addToWatchAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
  addToWatchAction->setToolTip(
      tr("Watch the selected registers (station, function, address; u16) once the line is free"));

  copyAction = new QAction(tr("Copy"), this);
  copyAction->setShortcut(QKeySequence::Copy);
  // Ctrl+C copies frames only while focus is inside the frames table, so it does not take the
  // shortcut from other widgets.
  copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  framesTable_->addAction(copyAction);
  framesTable_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(copyAction, &QAction::triggered, this, &MonitorWindow::CopySelection);
  registersTable_->addAction(addToWatchAction);
  registersTable_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Falls back to kAuto when no item is chosen (index -1).
monitor::Protocols MonitorWindow::Protocols() const {
  const int k = protocolBox_->currentIndex();
  return k >= 0 && k < static_cast<int>(std::size(kProtocolChoices)) ? kProtocolChoices[k].protocols
                                                                     : monitor::Protocols::kAuto;
}

// Two batches run side by side: the model's own timer brings in rows, and refresh_ updates the
// other tabs and the status. Each is started only when idle.
void MonitorWindow::EntriesAdded() {
  frames_->StoreChanged();
  if (!refresh_->isActive()) refresh_->start();
}

// Stopping refresh_ first means a direct call is not followed by another refresh when its timer
// ends. frames_->Sync runs before the status is written.
void MonitorWindow::Refresh() {
  refresh_->stop();
  frames_->Sync();
  RefreshShown();
  UpdateStatus();
}

void MonitorWindow::RefreshShown() {
  // The other tabs cost nothing while hidden: they catch up when shown.
  if (tabs_->currentWidget() == stationsTable_) stations_->Refresh();
  if (tabs_->currentWidget() == registersTable_) registers_->Refresh();
}

void MonitorWindow::Tick() {
  // The ages move with time alone.
  if (tabs_->currentWidget() == registersTable_) registers_->Refresh();
  UpdateStatus();
}

// On start the rate counts from the frames and time of this moment, so the first rate covers only
// this listening. The tick runs only while the window is visible.
void MonitorWindow::ListeningChanged(bool on) {
  protocolBox_->setEnabled(!on);
  if (on) {
    rateFrames_ = listener_.counts().frames;
    rateUs_ = listener_.NowUs();
    rate_ = 0;
    if (isVisible()) tick_->start();
  } else {
    tick_->stop();
    rate_ = 0;
  }
  Refresh();
}

// Everything skipped while hidden catches up here; the tick resumes only if the listener is
// listening.
void MonitorWindow::showEvent(QShowEvent* event) {
  Refresh();
  if (listener_.Listening()) tick_->start();
  QMainWindow::showEvent(event);
}

void MonitorWindow::hideEvent(QHideEvent* event) {
  tick_->stop();
  QMainWindow::hideEvent(event);
}

QString MonitorWindow::StatusText() const {
  const monitor::Counts c = listener_.counts();
  QStringList parts;
  if (listener_.Listening()) {
    parts << tr("listening to %1").arg(listener_.port());
    parts << tr("%1 frames/s").arg(rate_, 0, 'f', 1);
  } else {
    parts << tr("not listening");
  }
  parts << tr("frames %1").arg(c.frames);
  parts << tr("bytes read %1 (in entries %2)").arg(c.bytesRead).arg(c.bytesInEntries);
  parts << tr("noise bytes %1").arg(c.noiseBytes);
  if (!listener_.latencyWarning().isEmpty()) parts << listener_.latencyWarning();
  // Bytes come, but nothing checks: the line speaks at other settings.
  if (c.noiseBytes > 0 && c.frames == c.badChecks) {
    parts << tr("only noise: try Port > Find controllers > listen");
  }
  return parts.join(QStringLiteral("   "));
}

void MonitorWindow::UpdateStatus() {
  if (listener_.Listening()) {
    const std::int64_t now = listener_.NowUs();
    const std::uint64_t frames = listener_.counts().frames;
    // The rate changes at most once a second; until then the last rate stays shown. For example,
    // 230 frames over 1.15 s give 200.0 frames/s.
    if (now - rateUs_ >= 1000000) {
      rate_ = static_cast<double>(frames - rateFrames_) * 1e6 / static_cast<double>(now - rateUs_);
      rateFrames_ = frames;
      rateUs_ = now;
    }
  }
  pelk::widgets::SetSteadyText(*status_, StatusText());
  UpdateActions();
}

// The watch action needs the registers tab, a selected row and an addToWatch callback. Saving
// needs at least one frame kept.
void MonitorWindow::UpdateActions() {
  addToWatchAction->setEnabled(tabs_->currentWidget() == registersTable_ &&
                               !registersTable_->selectionModel()->selectedRows().isEmpty() &&
                               addToWatch != nullptr);
  savePcapAction->setEnabled(listener_.frames().size() > 0);
}

// A new filter turns following back on, so after the reset the view jumps to the newest rows.
void MonitorWindow::FilterChosen(int index) {
  const auto& choices = FilterChoices();
  if (index < 0 || static_cast<std::size_t>(index) >= choices.size()) return;
  following_ = true;
  frames_->SetFilter(choices[static_cast<std::size_t>(index)].filter);
}

// Stations and registers are refreshed here whichever tab is shown, because Refresh only updates
// the visible tab and the cleared ones would otherwise keep old rows.
void MonitorWindow::ClearTriggered() {
  following_ = true;
  listener_.Clear();
  Refresh();
  stations_->Refresh();
  registers_->Refresh();
}

// Writes every frame still kept, timed by its wall time in microseconds since the epoch. Returns
// empty on success, otherwise the writer's error text from the step that failed (open, add or
// commit).
QString MonitorWindow::SavePcap(const QString& path) {
  monitor::PcapWriter writer;
  if (!writer.Open(path.toStdString())) return QString::fromStdString(writer.error().text());
  const FrameStore& store = listener_.frames();
  for (std::uint64_t i = store.firstIndex(); i < store.nextIndex(); ++i) {
    const Frame* f = store.Find(i);
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(f->wall.time_since_epoch()).count();
    if (!writer.Add(us, f->entry)) return QString::fromStdString(writer.error().text());
  }
  if (!writer.Commit()) return QString::fromStdString(writer.error().text());
  return {};
}

void MonitorWindow::SavePcapDialog() {
  const QString path = savePath(tr("Save as pcap"));
  if (path.isEmpty()) return;
  const QString error = SavePcap(path);
  if (!error.isEmpty()) {
    warn(tr("Capture not saved"), error);
  } else {
    statusBar()->showMessage(tr("%1 frames saved to %2").arg(listener_.frames().size()).arg(path),
                             10000);
  }
}

// WatchRows may give nothing for the rows chosen; then neither the callback nor the message runs.
void MonitorWindow::AddSelectedToWatch() {
  if (!addToWatch) return;
  std::vector<int> rows;
  for (const QModelIndex& index : registersTable_->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  const std::vector<watch::Row> watched = registers_->WatchRows(std::move(rows));
  if (watched.empty()) return;
  addToWatch(watched);
  statusBar()->showMessage(tr("%1 rows added to the watch list").arg(watched.size()), 10000);
}

// The clipboard is left untouched when nothing selected yields text, for example when every
// selected frame has been dropped.
void MonitorWindow::CopySelection() {
  std::vector<int> rows;
  for (const QModelIndex& index : framesTable_->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  const QString text = frames_->RowsText(std::move(rows));
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// While following, each growth of the table keeps the view at its bottom, so new frames stay in
// sight.
void MonitorWindow::ScrollRangeChanged(int, int max) {
  if (following_) framesTable_->verticalScrollBar()->setValue(max);
}

// Following stays on only while the view is scrolled to the bottom. Scrolling up stops it, and
// scrolling back down starts it again.
void MonitorWindow::ScrollValueChanged(int value) {
  following_ = value >= framesTable_->verticalScrollBar()->maximum();
}

}  // namespace pelk::monitor_window

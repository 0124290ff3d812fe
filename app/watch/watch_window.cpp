// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/watch/watch_window.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/forms/tform1.h"
#include "app/trend/trend_window.h"
#include "app/watch/watch_delegate.h"
#include "app/watch/watch_model.h"
#include "app/widgets/steady_label.h"
#include "session/line_choice.h"
#include "watch/record.h"
#include "watch/register_map.h"

namespace pelk::watch_window {

namespace {

// Converts a library string for display and messages; QString::fromStdString reads the bytes as
// UTF-8.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Used by Say, so every status message clears itself after ten seconds unless a newer one replaces
// it first.
constexpr int kMessageMs = 10000;  // how long a message stays in the status bar

}  // namespace

WatchWindow::WatchWindow(TForm1& form, QWidget* parent)
    : QMainWindow(parent), form_(form), poller_(form.session()) {
  // Makes the window a top-level window of its own even though it may be given a parent widget.
  setWindowFlag(Qt::Window);
  setWindowTitle(tr("pelk: watch"));
  // The clock is read through session() on each call, so the age of every value follows the tick
  // of the form's current link.
  model_ = new WatchModel(
      poller_, [this] { return session().link().clock().TickMs(); }, this);
  table_ = new QTableView(this);
  table_->setModel(model_);
  // The delegate is parented to the table, so Qt deletes it along with the table.
  table_->setItemDelegate(new WatchDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Editing starts from the edit key, a click on an already selected cell, or typing, as well as
  // from the double-click handler below.
  table_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::AnyKeyPressed);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Columns fit their contents when the list changes and after the cycle
  // that follows, not at every reading: that would measure every row's
  // texts again each time one request is answered.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Queued: removing many rows tells rowsRemoved for each, and the fit
  // measures every row; it is done once, when they are all gone.
  connect(model_, &QAbstractItemModel::modelReset, this, &WatchWindow::FitColumnsSoon);
  // Each signal only queues a fit; FitColumnsSoon runs one fit for however many rows were inserted
  // or removed in the same event-loop turn.
  connect(model_, &QAbstractItemModel::rowsInserted, this, &WatchWindow::FitColumnsSoon);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &WatchWindow::FitColumnsSoon);
  // Rows are six pixels taller than a line of the table's font.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  setCentralWidget(table_);
  connect(table_, &QTableView::customContextMenuRequested, this, &WatchWindow::ShowContextMenu);
  // A double-click on the value opens the write dialog. Columns up to kUnit start an in-place
  // edit. kLength and the other reading columns come after kUnit, so a double-click on them starts
  // nothing.
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.column() == WatchModel::kValue) {
      WriteRowDialog(index.row());
    } else if (index.column() <= WatchModel::kUnit) {
      table_->edit(index);
    }
  });

  // Single-shot: every Step or CycleDone schedules the next one itself, so a step never starts
  // while the previous one is still running. The precise type keeps the period to the millisecond.
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &WatchWindow::Step);
  // Within a cycle the table shows what came at most every kRefreshMs: a
  // repaint for each request would cost more than the requests.
  refreshTimer_ = new QTimer(this);
  // Single-shot and started by Step only when idle, so during a cycle the model is refreshed at
  // most once per kRefreshMs however many requests are answered.
  refreshTimer_->setSingleShot(true);
  refreshTimer_->setInterval(kRefreshMs);
  connect(refreshTimer_, &QTimer::timeout, model_, &WatchModel::Refresh);

  period_ = new QSpinBox(this);
  // The period is limited to the same bounds that OpenWatchList clamps a file's period to.
  period_->setRange(static_cast<int>(watch::kMinPeriodMs), static_cast<int>(watch::kMaxPeriodMs));
  // The default period of one second, used until a list is opened or SetPeriodMs is called.
  period_->setValue(1000);
  period_->setSuffix(tr(" ms"));
  period_->setToolTip(tr("How often the list is read"));

  // Must come after period_ exists, because the toolbar takes the spin box. It must also come
  // before UpdateActions, which uses the action pointers it sets.
  BuildActions();
  state_ = new QLabel(this);
  // MakeSteady stops the label from shrinking, so the bar does not jump as the polling state text
  // changes every cycle.
  widgets::MakeSteady(*state_);
  // At the bar's right end, where it stays when it grows (SetSteadyText).
  state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusBar()->addPermanentWidget(state_);
  // The selection model exists only once setModel has run, which is why this connection comes
  // after the model is set.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &WatchWindow::UpdateActions);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &WatchWindow::UpdateActions);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &WatchWindow::UpdateActions);
  connect(model_, &QAbstractItemModel::modelReset, this, &WatchWindow::UpdateActions);

  // Returns a null QString on cancel. WriteRowDialog uses isNull to tell a cancel apart from an
  // empty text that was confirmed.
  askValue = [this](const QString& title, const QString& label, const QString& text) {
    bool ok = false;
    const QString typed = QInputDialog::getText(this, title, label, QLineEdit::Normal, text, &ok);
    return ok ? typed : QString();
  };
  const QString filter = tr("Watch lists (*.json);;All files (*)");
  // Every file dialog goes through these function members, so the rest of the window never calls
  // QFileDialog or QMessageBox directly.
  openPath = [this, filter](const QString& title) {
    return QFileDialog::getOpenFileName(this, title, QString(), filter);
  };
  savePath = [this, filter](const QString& title) {
    // Starts at the last list opened or saved. RecordTriggered uses this same member too, so the
    // record file dialog also starts there and shows the watch-list filter.
    return QFileDialog::getSaveFileName(this, title, listPath_, filter);
  };
  const QString mapFilter = tr("Register maps (*.csv);;All files (*)");
  openMapPath = [this, mapFilter](const QString& title) {
    return QFileDialog::getOpenFileName(this, title, QString(), mapFilter);
  };
  saveMapPath = [this, mapFilter](const QString& title) {
    return QFileDialog::getSaveFileName(this, title, QString(), mapFilter);
  };
  warn = [this](const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text);
  };

  // Registers for the session's port events (PortClosed, PortHungUp). The destructor removes the
  // registration.
  form_.session().AddPortObserver(this);
  UpdateState();
  UpdateActions();
  // The initial size, wide enough for most of the eighteen columns.
  resize(1100, 360);
}

// The form and its session outlive this window (the main window deletes it
// before its form goes).
WatchWindow::~WatchWindow() {
  // Without this the session would keep calling a deleted window on the next port event.
  form_.session().RemovePortObserver(this);
}

// Always the form's session, so a session the form replaces is used from then on.
session::Session& WatchWindow::session() {
  return form_.session();
}

void WatchWindow::BuildActions() {
  QToolBar* bar = addToolBar(tr("Watch"));
  bar->setObjectName("watchToolBar");
  // A lambda because Start returns a bool, which the action's slot does not take.
  startAction = bar->addAction(tr("Start"), this, [this] { Start(); });
  stopAction = bar->addAction(tr("Stop"), this, &WatchWindow::Stop);
  bar->addWidget(new QLabel(tr(" every "), this));
  bar->addWidget(period_);
  bar->addSeparator();
  addAction = bar->addAction(tr("Add"), this, &WatchWindow::AddRow);
  addAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  removeAction = bar->addAction(tr("Remove"), this, &WatchWindow::RemoveSelected);
  removeAction->setShortcut(QKeySequence::Delete);
  duplicateAction = bar->addAction(tr("Duplicate"), this, &WatchWindow::DuplicateSelected);
  duplicateAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  upAction = bar->addAction(tr("Up"), this, [this] { MoveSelected(-1); });
  upAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
  downAction = bar->addAction(tr("Down"), this, [this] { MoveSelected(1); });
  downAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
  bar->addSeparator();
  plotAction = bar->addAction(tr("Plot selected rows"), this, &WatchWindow::PlotSelected);
  // Checkable. Code that unchecks the action also blocks its signals, so RecordTriggered runs only
  // on the user's toggles.
  recordAction = bar->addAction(tr("Record to file…"));
  recordAction->setCheckable(true);
  connect(recordAction, &QAction::toggled, this, &WatchWindow::RecordTriggered);
  // The same action objects serve the toolbar and the File menu, so both always share one enabled
  // state.
  openAction = new QAction(tr("Open watch list…"), this);
  connect(openAction, &QAction::triggered, this, &WatchWindow::OpenWatchListDialog);
  saveAction = new QAction(tr("Save watch list…"), this);
  connect(saveAction, &QAction::triggered, this, &WatchWindow::SaveWatchListDialog);
  bar->addSeparator();
  bar->addAction(openAction);
  bar->addAction(saveAction);
  importMapAction = new QAction(tr("Import register map…"), this);
  connect(importMapAction, &QAction::triggered, this, &WatchWindow::ImportRegisterMapDialog);
  exportMapAction = new QAction(tr("Export register map…"), this);
  connect(exportMapAction, &QAction::triggered, this, &WatchWindow::ExportRegisterMapDialog);
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(openAction);
  file->addAction(saveAction);
  file->addSeparator();
  file->addAction(importMapAction);
  file->addAction(exportMapAction);
  // These five actions share the table's keys (Delete, Ctrl+arrows). Their shortcuts are narrowed
  // from the default window-wide context to the widgets they are added to and those widgets'
  // children.
  for (QAction* a : {addAction, removeAction, duplicateAction, upAction, downAction}) {
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
  // Only a wait between cycles is rescheduled: mid-cycle, the next wait is computed by CycleDone
  // with the new period anyway.
  connect(period_, &QSpinBox::valueChanged, this, [this] {
    // A cycle waiting for its time starts by the new period.
    if (polling_ && timer_->isActive() && !poller_.InCycle()) {
      // Unsigned tick arithmetic stays right across clock wrap. Example: the cycle started 300 ms
      // ago and the period becomes 500, so the wait is 200 ms; at a period of 200 the step runs at
      // once.
      const std::uint32_t since = session().link().clock().TickMs() - poller_.lastCycle().startMs;
      ScheduleStep(since >= PeriodMs() ? 0 : PeriodMs() - since);
    }
    UpdateState();
  });
}

// The menu reuses the toolbar's actions, so their enabled state and shortcuts come from
// UpdateActions as they are.
void WatchWindow::ShowContextMenu(const QPoint& at) {
  QMenu menu(this);
  menu.addAction(addAction);
  menu.addAction(duplicateAction);
  menu.addAction(removeAction);
  menu.addSeparator();
  menu.addAction(upAction);
  menu.addAction(downAction);
  menu.addSeparator();
  menu.addAction(plotAction);
  // customContextMenuRequested reports the position in viewport coordinates, so it is mapped from
  // the viewport.
  menu.exec(table_->viewport()->mapToGlobal(at));
}

// selectedIndexes gives one index per cell, so the set removes duplicate rows and sorts them
// ascending. With nothing selected, the current cell's row counts as the selection.
std::vector<int> WatchWindow::SelectedRows() const {
  std::set<int> rows;
  for (const QModelIndex& i : table_->selectionModel()->selectedIndexes()) rows.insert(i.row());
  if (rows.empty() && table_->currentIndex().isValid()) rows.insert(table_->currentIndex().row());
  return {rows.begin(), rows.end()};
}

void WatchWindow::UpdateActions() {
  const bool any = !SelectedRows().empty();
  removeAction->setEnabled(any);
  duplicateAction->setEnabled(any);
  upAction->setEnabled(any);
  downAction->setEnabled(any);
  plotAction->setEnabled(any);
  // Start and Stop are each enabled only in the state where they change something.
  startAction->setEnabled(!polling_);
  stopAction->setEnabled(polling_);
}

// ---- rows ----

void WatchWindow::AddRow() {
  // The new row goes right after the last selected row, or at the end when nothing is selected.
  const std::vector<int> sel = SelectedRows();
  watch::Row row;
  // A new row follows the last selected one's station and protocol, or the form's.
  if (!sel.empty()) {
    const watch::Row& like = model_->rows()[static_cast<std::size_t>(sel.back())];
    row.station = like.station;
    row.protocol = like.protocol;
    row.function = watch::DefaultFunction(like.protocol);
    // Continues past the copied row's registers. Example: a row at address 100 whose type takes
    // two registers gives a new row at 102.
    row.address = like.address + watch::RegisterCount(like.type);
  } else {
    // With nothing selected the row keeps watch::Row's defaults except for its station.
    row.station = 1;
  }
  const int at = sel.empty() ? model_->rowCount() : sel.back() + 1;
  model_->InsertRow(at, row);
  table_->selectRow(at);
}

// Inserts one row at a time at the end, then selects exactly the added block, so each row is one
// rowsInserted signal while the column fit runs only once.
void WatchWindow::AppendRows(const std::vector<watch::Row>& rows) {
  if (rows.empty()) return;
  const int first = model_->rowCount();
  for (const watch::Row& row : rows) model_->InsertRow(model_->rowCount(), row);
  table_->clearSelection();
  // A range on column 0 with the Rows flag selects the whole rows.
  table_->selectionModel()->select(
      QItemSelection(model_->index(first, 0), model_->index(model_->rowCount() - 1, 0)),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void WatchWindow::RemoveSelected() {
  model_->RemoveRows(SelectedRows());
}

// SelectedRows is ascending and each inserted copy pushes later rows down one place, so shift
// counts the copies made so far. Example: selection {2, 5} copies row 2 to 3, and then the old row
// 5, now at 6, to 7.
void WatchWindow::DuplicateSelected() {
  const std::vector<int> sel = SelectedRows();
  int shift = 0;
  for (int r : sel) {
    const watch::Row copy = model_->rows()[static_cast<std::size_t>(r + shift)];
    model_->InsertRow(r + shift + 1, copy);
    ++shift;
  }
}

void WatchWindow::MoveSelected(int by) {
  const std::vector<int> sel = SelectedRows();
  // Moving is done only with exactly one row selected; a move off either end is ignored.
  if (sel.size() != 1) return;
  const int to = sel[0] + by;
  if (to < 0 || to >= model_->rowCount()) return;
  model_->MoveRow(sel[0], by);
  table_->selectRow(to);
}

// ---- polling ----

void WatchWindow::SetPeriodMs(std::uint32_t ms) {
  // QSpinBox clamps the value to its range, and its valueChanged handler reschedules a waiting
  // cycle.
  period_->setValue(static_cast<int>(ms));
}

std::uint32_t WatchWindow::PeriodMs() const {
  return static_cast<std::uint32_t>(period_->value());
}

// Returns true if polling is already under way, and false with a status message when no port is
// open.
bool WatchWindow::Start() {
  if (polling_) return true;
  if (!session().IsOpen()) {
    Say(tr("No port is open: open one in the form first."));
    return false;
  }
  polling_ = true;
  // The timing is derived from the form's current line and period each time polling starts, so
  // line changes made in the form since take effect.
  poller_.SetTiming(watch::TimingOf(CurrentFile()));
  UpdateActions();
  UpdateState();
  // The first request goes out on the next event-loop turn rather than inside this call.
  ScheduleStep(0);
  return true;
}

void WatchWindow::Stop() {
  // Clearing polling_ is enough to stop a pending WaitForLine callback or an exchange still under
  // way: both check it before stepping again.
  polling_ = false;
  timer_->stop();
  UpdateActions();
  UpdateState();
}

// Runs one step immediately in place of the pending timer. Returns false when not polling.
bool WatchWindow::StepNow() {
  if (!polling_) return false;
  timer_->stop();
  Step();
  return true;
}

void WatchWindow::ScheduleStep(std::uint32_t ms) {
  // Caps the wait at kMaxPeriodMs before the cast to the int that QTimer takes.
  timer_->start(static_cast<int>(std::min<std::uint32_t>(ms, watch::kMaxPeriodMs)));
}

// Only one line-free callback is pending at a time. The QPointer lets the callback notice that the
// window was deleted before the line freed.
void WatchWindow::WaitForLine() {
  if (waitingForLine_) return;
  waitingForLine_ = true;
  QPointer<WatchWindow> self(this);
  session().WhenLineFree([self] {
    if (self == nullptr) return;
    self->waitingForLine_ = false;
    // Not inside the stack of the exchange that just ended: a turn later.
    QTimer::singleShot(0, self, [self] {
      if (self != nullptr && self->polling_ && !self->stepping_) self->Step();
    });
  });
}

// stepping_ keeps out a nested Step, from a timer or a line-free callback, that could run while
// the poller waits on an exchange.
void WatchWindow::Step() {
  if (!polling_ || stepping_) return;
  if (session().LineBusy()) {
    WaitForLine();
    return;
  }
  stepping_ = true;
  const watch::Poller::StepResult result = poller_.Step();
  stepping_ = false;
  // A finished cycle is shown at once and cancels the throttled refresh. Other results leave any
  // running throttle as it is, so repaints stay at most one per kRefreshMs.
  if (result == watch::Poller::StepResult::kCycleDone) {
    refreshTimer_->stop();
    model_->Refresh();
  } else if (!refreshTimer_->isActive()) {
    refreshTimer_->start();
  }
  // The refresh above still runs, so what was read before the port closed is shown.
  if (!polling_) return;  // stopped inside the exchange: the port closed
  switch (result) {
    case watch::Poller::StepResult::kMore:
      ScheduleStep(0);  // the next request a turn later, so that the form gets the line
      break;
    case watch::Poller::StepResult::kLineBusy:
      WaitForLine();
      break;
    case watch::Poller::StepResult::kCycleDone:
      CycleDone();
      break;
  }
}

// fitPending_ folds every request of one event-loop turn into a single fit.
void WatchWindow::FitColumnsSoon() {
  if (fitPending_) return;
  fitPending_ = true;
  QTimer::singleShot(0, this, [this] {
    fitPending_ = false;
    FitColumns();
  });
}

// Fits all columns to the definitions now, and marks the reading columns to be fitted again once
// the next cycle has filled them.
void WatchWindow::FitColumns() {
  table_->resizeColumnsToContents();
  fitAfterCycle_ = true;
}

void WatchWindow::CycleDone() {
  const watch::CycleReport& cycle = poller_.lastCycle();
  using End = watch::CycleReport::End;
  // HungUp is read before Stop, which may change what the session reports.
  if (cycle.end == End::kPortClosed) {
    const bool hungUp = session().HungUp();
    Stop();
    Say(hungUp ? tr("The port hung up: the watch stopped.")
               : tr("The port is closed: the watch stopped."));
    return;
  }
  if (cycle.end == End::kCancelled) {
    Stop();
    return;
  }
  if (fitAfterCycle_) {
    // Now with the values the list's first cycle read; the definitions'
    // columns fitted when the list changed, and a cycle changes no text of
    // theirs (measuring them again would take tens of milliseconds at 1000
    // rows).
    for (int c = WatchModel::kValue; c < WatchModel::kColumns; ++c) {
      table_->resizeColumnToContents(c);
    }
    fitAfterCycle_ = false;
  }
  // Each finished cycle appends one line. Elapsed time is a wrapped tick difference: start
  // 4294967000 and now 704 gives 1000 ms, that is 1.0 s.
  if (Recording()) {
    const auto now = std::chrono::system_clock::now();
    const double elapsed =
        static_cast<std::uint32_t>(session().link().clock().TickMs() - recordStartMs_) / 1000.0;
    if (!appender_.Append(watch::RecordLine(now, elapsed, poller_.states()))) {
      const QString why = Q(appender_.error().text());
      appender_.Close();
      {
        // Blocked so that unchecking does not run RecordTriggered again for a recording that is
        // already closed.
        const QSignalBlocker quiet(recordAction);
        recordAction->setChecked(false);
      }
      Say(tr("Recording stopped: %1").arg(why));
      warn(tr("Recording stopped"), why);
    }
  }
  // Plotted rows: a point each, a gap where the read failed.
  if (!plotted_.empty() && plottedTo_ != nullptr) {
    const auto& rows = poller_.rows();
    std::vector<bool> used(rows.size(), false);
    for (Plotted& p : plotted_) {
      if (p.run == 0) continue;
      std::size_t i = 0;
      while (i < rows.size() && (used[i] || !(rows[i] == p.row))) ++i;
      if (i == rows.size()) {
        plottedTo_->EndRun(p.run, trend::RunEnd::kFinished);
        p.run = 0;
        continue;
      }
      used[i] = true;
      const watch::RowState& s = poller_.states()[i];
      // A row left unread this cycle but polled before adds no point. A row never polled adds one
      // point with ok false, which shows as a gap.
      if (!s.readThisCycle && s.polled()) continue;
      trend::Sample sample;
      sample.time = std::chrono::system_clock::now();
      sample.elapsedSeconds =
          static_cast<std::uint32_t>(session().link().clock().TickMs() - p.startMs) / 1000.0;
      sample.number = p.samples++;
      // A reading that is not finite counts as failed even if the exchange succeeded.
      sample.ok = s.ok && s.readThisCycle && std::isfinite(s.reading.value);
      sample.value = static_cast<float>(s.reading.value);
      const trend::Run* run = plottedTo_->Model().Find(p.run);
      // The sample carries the run's extremes so far, widened by its own value when the read is
      // good. The fixed -1000 and 1000 stand in only when neither the run nor the sample gives
      // one.
      const auto high = run != nullptr ? run->Highest() : std::nullopt;
      const auto low = run != nullptr ? run->Lowest() : std::nullopt;
      sample.highest = high ? *high : -1000;
      sample.lowest = low ? *low : 1000;
      if (sample.ok) {
        sample.highest = high ? std::max(*high, sample.value) : sample.value;
        sample.lowest = low ? std::min(*low, sample.value) : sample.value;
      }
      plottedTo_->AddSample(p.run, sample);
    }
  }
  // Example: with a period of 1000 a cycle taking 300 ms waits 700 ms before the next. A late
  // cycle is reported, and the next one starts at once.
  const auto late = watch::LateByMs(cycle, PeriodMs());
  if (late) {
    Say(tr("Cycle %1 took %2 ms: %3 ms late for the period; the next started at once.")
            .arg(cycle.number)
            .arg(cycle.durationMs)
            .arg(*late));
    ScheduleStep(0);
  } else {
    ScheduleStep(PeriodMs() - cycle.durationMs);
  }
  UpdateState();
}

// Observer callback from the session. It does nothing while stopped, because then there is nothing
// to stop or report.
void WatchWindow::PortClosed() {
  if (!polling_) return;
  Stop();
  Say(tr("The port is closed: the watch stopped."));
}

void WatchWindow::PortHungUp() {
  if (!polling_) return;
  Stop();
  Say(tr("The port hung up: the watch stopped."));
}

// ---- status ----

void WatchWindow::Say(const QString& text) {
  // Replaces whatever message is showing. The polling state stays in the permanent label on the
  // right.
  statusBar()->showMessage(text, kMessageMs);
}

// The status message showing now, or an empty text once it has expired.
QString WatchWindow::Message() const {
  return statusBar()->currentMessage();
}

QString WatchWindow::StateText() const {
  return state_->text();
}

// Shows the period and the poller's cycle count while polling, or "stopped" otherwise.
void WatchWindow::UpdateState() {
  if (!polling_) {
    widgets::SetSteadyText(*state_, tr("stopped"));
    return;
  }
  // Every cycle changes it: the label keeps its size.
  widgets::SetSteadyText(*state_,
                         tr("polling every %1 ms, cycle %2").arg(PeriodMs()).arg(poller_.cycles()));
}

// ---- files ----

watch::WatchFile WatchWindow::CurrentFile() const {
  // A snapshot of what a saved list holds: the form's port and line, the period, the poller's
  // response timeout and a copy of the rows.
  const session::LineChoice choice = form_.Choice();
  watch::WatchFile f;
  f.port = choice.port;
  f.baud = choice.line.baudRate;
  f.format = std::string(session::FormatName(choice.line));
  f.periodMs = PeriodMs();
  f.timeoutMs = poller_.timing().responseTimeoutMs;
  f.rows = model_->rows();
  return f;
}

// Returns false after a warning if the file cannot be read; the current list, period and timing
// then stay unchanged.
bool WatchWindow::OpenWatchList(const QString& path) {
  const watch::WatchFileRead read = watch::ReadWatchFile(path.toStdString());
  if (!read.file) {
    warn(tr("Watch list not opened"), Q(read.error));
    return false;
  }
  const watch::WatchFile& f = *read.file;
  model_->SetRows(f.rows);
  // A period outside the allowed bounds is moved to the nearer bound before it reaches the spin
  // box.
  SetPeriodMs(std::clamp(f.periodMs, watch::kMinPeriodMs, watch::kMaxPeriodMs));
  poller_.SetTiming(watch::TimingOf(f));
  // The port and line the file names go into the form's boxes while no port
  // is open; an open port stays as it is.
  if (!session().IsOpen()) {
    session::LineChoice choice = form_.Choice();
    if (!f.port.empty()) choice.port = f.port;
    if (const auto line = watch::LineOf(f)) choice.line = *line;
    form_.SetChoice(choice);
  }
  listPath_ = path;
  // Read warnings replace the "Opened" message, joined into a single status line.
  QStringList warnings;
  for (const std::string& w : read.warnings) warnings << Q(w);
  Say(warnings.isEmpty() ? tr("Opened %1").arg(path) : warnings.join(QStringLiteral("; ")));
  return true;
}

// On success the path becomes the start of the next save dialog.
bool WatchWindow::SaveWatchList(const QString& path) {
  const files::Error error = watch::SaveWatchFile(path.toStdString(), CurrentFile());
  if (error) {
    warn(tr("Watch list not saved"), Q(error.text()));
    return false;
  }
  listPath_ = path;
  Say(tr("Saved %1").arg(path));
  return true;
}

// An empty path means the dialog was cancelled.
void WatchWindow::OpenWatchListDialog() {
  const QString path = openPath(tr("Open watch list"));
  if (!path.isEmpty()) OpenWatchList(path);
}

void WatchWindow::SaveWatchListDialog() {
  const QString path = savePath(tr("Save watch list"));
  if (!path.isEmpty()) SaveWatchList(path);
}

// Replaces only the rows. The period, timing, form line and list path stay as they are.
bool WatchWindow::ImportRegisterMap(const QString& path) {
  const watch::WatchFileRead read = watch::ReadRegisterMap(path.toStdString());
  if (!read.file) {
    warn(tr("Register map not imported"), Q(read.error));
    return false;
  }
  model_->SetRows(read.file->rows);
  QStringList warnings;
  for (const std::string& w : read.warnings) warnings << Q(w);
  Say(warnings.isEmpty()
          ? tr("Imported %n row(s) from %1", nullptr, static_cast<int>(read.file->rows.size()))
                .arg(path)
          : warnings.join(QStringLiteral("; ")));
  return true;
}

// The message counts model_'s rows, the same rows that were just written.
bool WatchWindow::ExportRegisterMap(const QString& path) {
  const files::Error error = watch::SaveRegisterMap(path.toStdString(), model_->rows());
  if (error) {
    warn(tr("Register map not exported"), Q(error.text()));
    return false;
  }
  Say(tr("Exported %n row(s) to %1", nullptr, model_->rowCount()).arg(path));
  return true;
}

void WatchWindow::ImportRegisterMapDialog() {
  const QString path = openMapPath(tr("Import register map"));
  if (!path.isEmpty()) ImportRegisterMap(path);
}

void WatchWindow::ExportRegisterMapDialog() {
  const QString path = saveMapPath(tr("Export register map"));
  if (!path.isEmpty()) ExportRegisterMap(path);
}

// ---- writing ----

QString WatchWindow::WriteRow(int row, const QString& text) {
  if (row < 0 || row >= model_->rowCount()) return tr("no such row");
  const auto index = static_cast<std::size_t>(row);
  const watch::Row r = model_->rows()[index];
  if (watch::IsReadOnly(r)) {
    return tr("%1 is read-only: function %2 reads what no request writes")
        .arg(Q(watch::RowLabel(r, index)), Q(watch::FunctionText(r.protocol, r.function)));
  }
  // The encoding first: a value out of range is refused before any wait.
  const watch::Encoded encoded = watch::EncodeText(r, text.toStdString());
  if (!encoded.ok()) return Q(encoded.problem);
  if (!session().IsOpen()) return tr("no port is open");
  if (session().LineBusy()) {
    // A watch exchange under way (the dialog ran inside its wait) ends
    // first; the write goes out a turn later, and tells how it went.
    QPointer<WatchWindow> self(this);
    // The caller has already returned by the time this runs, so a problem goes to warn. WriteNow
    // checks the row number again because the list may have changed in the meantime.
    session().WhenLineFree([self, row, text] {
      QTimer::singleShot(0, self, [self, row, text] {
        if (self == nullptr) return;
        const QString problem = self->WriteNow(row, text);
        if (!problem.isEmpty()) self->warn(tr("Not written"), problem);
      });
    });
    Say(tr("The write waits for the exchange under way."));
    return {};
  }
  return WriteNow(row, text);
}

// Writes through the poller, then reads the same row back at once into its own state and refreshes
// the table, so the new value shows without waiting for the next cycle.
QString WatchWindow::WriteNow(int row, const QString& text) {
  if (row < 0 || row >= model_->rowCount()) return tr("no such row");
  const auto index = static_cast<std::size_t>(row);
  // A copy, so the label still names the row that was written.
  const watch::Row r = model_->rows()[index];
  const watch::WriteOutcome out = poller_.WriteText(index, text.toStdString());
  if (!out.ok()) return Q(out.Text());
  // Read back: the row alone, at once, into its own state.
  const watch::ReadOutcome back = poller_.ReadRow(index);
  model_->Refresh();
  if (back.ok()) {
    Say(tr("Wrote %1 to %2; read back %3")
            .arg(text.trimmed(), Q(watch::RowLabel(r, index)),
                 Q(poller_.states()[index].reading.text)));
  } else {
    Say(tr("Wrote %1 to %2; the read back gave %3")
            .arg(text.trimmed(), Q(watch::RowLabel(r, index)), Q(back.Text())));
  }
  return {};
}

void WatchWindow::WriteRowDialog(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  const auto index = static_cast<std::size_t>(row);
  const watch::Row& r = model_->rows()[index];
  const QString label = Q(watch::RowLabel(r, index));
  if (watch::IsReadOnly(r)) {
    // For a read-only row WriteRow returns its explanation without writing; that text is shown as
    // the warning.
    warn(tr("Not written"), WriteRow(row, QString()));
    return;
  }
  // The last number read, if any, is offered as the text to start from.
  const watch::RowState& s = poller_.states()[index];
  const QString typed =
      askValue(tr("Write %1").arg(label),
               r.unit.empty() ? tr("New value:") : tr("New value (%1):").arg(Q(r.unit)),
               s.hasValue ? Q(s.reading.number) : QString());
  // A null text means the dialog was cancelled; a confirmed empty text still goes on to WriteRow.
  if (typed.isNull()) return;
  const QString problem = WriteRow(row, typed);
  if (!problem.isEmpty()) warn(tr("Not written"), problem);
}

// ---- recording ----

QString WatchWindow::StartRecording(const QString& path) {
  if (!appender_.Open(path.toStdString())) return Q(appender_.error().text());
  watch::RecordInfo info;
  const auto open = session().Opened();
  // Names the open port, or the form's chosen port when none is open; line settings are written
  // only for an open port.
  info.port = open ? open->name : form_.Choice().port;
  if (open) info.lineSettings = session().SettingsText(open->line.value_or(link::LineState{}));
  info.periodMs = PeriodMs();
  recordStart_ = std::chrono::system_clock::now();
  info.start = recordStart_;
  // The tick that CycleDone measures elapsed seconds from, taken together with the wall time
  // above.
  recordStartMs_ = session().link().clock().TickMs();
  if (!appender_.Append(watch::RecordHeader(info, model_->rows()))) {
    const QString why = Q(appender_.error().text());
    appender_.Close();
    return why;
  }
  Say(tr("Recording to %1").arg(path));
  return {};
}

// Does nothing unless a file is open, so it is harmless to call twice. Unchecks the action quietly
// for calls that come from elsewhere.
void WatchWindow::StopRecording() {
  if (!appender_.isOpen()) return;
  if (!appender_.Close()) Say(tr("Recording: %1").arg(Q(appender_.error().text())));
  const QSignalBlocker quiet(recordAction);
  recordAction->setChecked(false);
}

// Checking the action asks for a path; a cancel or a failed start unchecks it again without a
// signal.
void WatchWindow::RecordTriggered(bool on) {
  if (!on) {
    StopRecording();
    return;
  }
  const QString path = savePath(tr("Record to file"));
  QString why;
  if (!path.isEmpty()) why = StartRecording(path);
  if (path.isEmpty() || !why.isEmpty()) {
    const QSignalBlocker quiet(recordAction);
    recordAction->setChecked(false);
    if (!why.isEmpty()) warn(tr("Not recording"), why);
  }
}

// ---- plot ----

void WatchWindow::PlotSelected() {
  PlotRows(SelectedRows());
}

// Does nothing unless a trend window is provided. Switching to a different window drops the runs
// plotted so far. Each valid row starts a run that CycleDone feeds.
void WatchWindow::PlotRows(const std::vector<int>& rows) {
  if (!trend || rows.empty()) return;
  trend_window::TrendWindow& window = trend();
  if (plottedTo_ != &window) plotted_.clear();
  plottedTo_ = &window;
  const std::uint32_t now = session().link().clock().TickMs();
  const auto open = session().Opened();
  const std::string port = open ? open->name : form_.Choice().port;
  for (int r : rows) {
    if (r < 0 || r >= model_->rowCount()) continue;
    const auto index = static_cast<std::size_t>(r);
    const watch::Row& row = model_->rows()[index];
    // The station's low eight bits are passed on, and every protocol other than Modbus maps to the
    // seven-byte protocol.
    trend::RunHeader header = trend::MakeRunHeader(
        port, open && open->line ? &*open->line : nullptr, static_cast<int>(row.station & 0xFF),
        row.protocol == watch::Protocol::kModbus ? session::Protocol::kModbus
                                                 : session::Protocol::kSevenByte);
    if (open) {
      header.lineSettings = session().SettingsText(open->line.value_or(link::LineState{}));
      header.protocol = session().RunProtocolText(row.protocol);
    }
    header.name = watch::RowLabel(row, index);
    header.samples = 0;  // as long as the watch goes
    // Each entry keeps the row's definition for matching, the run id, a sample counter and the
    // start tick for elapsed time.
    plotted_.push_back({row, window.StartRun(header), 0, now});
  }
  // Brings the trend window to the front so the new runs can be seen.
  window.show();
  window.raise();
}

}  // namespace pelk::watch_window

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/find/find_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "app/forms/tform1.h"
#include "session/line_choice.h"

namespace {

// The results table, column by column.
enum ResultColumn {
  // The column order must match the header labels set in the constructor and the cells arrays
  // built in Heard and Discovered. kResultColumns, the count, is 6, which AddRow's parameter in
  // the header writes as a literal.
  kPortColumn,
  kRateColumn,
  kFormatColumn,
  kProtocolColumn,
  kIdColumn,
  kReplyColumn,
  kResultColumns
};

constexpr int kNoteLines = 4;  // the notes box's height

// With NoSelection, a click only toggles an item's check box and never leaves a highlighted row.
QListWidget* CheckList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  return list;
}

void AddCheckItem(QListWidget* list, const QString& text, bool checked) {
  auto* item = new QListWidgetItem(text, list);
  // The flags leave out ItemIsSelectable, so an item changes only through its check state.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// "1:05", "1:02:05".
QString ClockText(std::uint32_t ms) {
  // The time is rounded up to whole seconds, so 1 ms shows as "0:01". 65000 ms gives "1:05".
  // 3725000 ms is 3725 s: 3725/3600 = 1, 3725/60%60 = 2 and 3725%60 = 5, giving "1:02:05". Minutes
  // are zero-padded only when hours are shown.
  const std::uint32_t s = (ms + 999) / 1000;
  if (s >= 3600) {
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
  }
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// Every protocol other than kModbus is shown as seven-byte.
QString ProtocolText(pelk::find::Protocol p) {
  return p == pelk::find::Protocol::kModbus ? QStringLiteral("MODBUS")
                                            : QStringLiteral("seven-byte");
}

}  // namespace

FindDialog::FindDialog(TForm1& form, QWidget* parent) : QDialog(parent), form_(form) {
  setWindowTitle(tr("Find controllers"));
  auto* top = new QVBoxLayout(this);

  portLabel = new QLabel(this);
  portLabel->setWordWrap(true);
  top->addWidget(portLabel);

  auto* settings = new QHBoxLayout;
  top->addLayout(settings);

  auto* idBox = new QGroupBox(tr("IDs and probe"), this);
  auto* idForm = new QFormLayout(idBox);
  firstId = new QSpinBox(idBox);
  lastId = new QSpinBox(idBox);
  // The 0 to 255 range keeps the uint8_t casts in MakePlan from truncating.
  for (QSpinBox* s : {firstId, lastId}) s->setRange(0, 255);
  firstId->setValue(1);
  lastId->setValue(247);
  auto* range = new QHBoxLayout;
  range->addWidget(firstId);
  range->addWidget(new QLabel(tr("to"), idBox));
  range->addWidget(lastId);
  // A row whose field is a layout gets a label without a buddy, which would
  // show its ampersand instead of taking Alt+I.
  auto* idsLabel = new QLabel(tr("Station &IDs:"), idBox);
  idsLabel->setBuddy(firstId);
  idForm->addRow(idsLabel, range);
  sevenByte = new QCheckBox(tr("&Seven-byte"), idBox);
  modbus = new QCheckBox(tr("&MODBUS RTU"), idBox);
  sevenByte->setChecked(true);
  modbus->setChecked(true);
  auto* protocols = new QHBoxLayout;
  protocols->addWidget(sevenByte);
  protocols->addWidget(modbus);
  idForm->addRow(tr("Protocols:"), protocols);
  sevenByteRegister = new QSpinBox(idBox);
  sevenByteRegister->setRange(0, 65535);
  // The probe register and the time-out below start at the defaults of a default-built Probe and
  // Plan.
  sevenByteRegister->setValue(pelk::find::Probe{}.sevenByteRegister);
  idForm->addRow(tr("Seven-byte probe: \"R\" of register"), sevenByteRegister);
  modbusFunction = new QComboBox(idBox);
  // The item data is the MODBUS function code, which MakePlan and UpdateListenControls read back
  // through currentData.
  modbusFunction->addItem(tr("3: read holding register"), 3);
  modbusFunction->addItem(tr("4: read input register"), 4);
  modbusFunction->addItem(tr("17: report server ID"), 17);
  modbusAddress = new QSpinBox(idBox);
  modbusAddress->setRange(0, 65535);
  idForm->addRow(tr("MODBUS probe: function"), modbusFunction);
  idForm->addRow(tr("at address"), modbusAddress);
  // Function 17 is sent without an address, so the address box is greyed while it is chosen.
  connect(modbusFunction, &QComboBox::currentIndexChanged, this,
          [this] { modbusAddress->setEnabled(modbusFunction->currentData().toInt() != 17); });
  timeoutMs = new QSpinBox(idBox);
  timeoutMs->setRange(1, 10000);
  timeoutMs->setSuffix(tr(" ms"));
  timeoutMs->setValue(static_cast<int>(pelk::find::Plan{}.timing.responseTimeoutMs));
  idForm->addRow(tr("Reply time-out:"), timeoutMs);
  settings->addWidget(idBox);

  auto* rateBox = new QGroupBox(tr("&Rates"), this);
  auto* rateLayout = new QVBoxLayout(rateBox);
  rates = CheckList(rateBox);
  // One item per baud rate of the edition. Only 9600 and 19200 start checked, if the edition has
  // them.
  for (std::uint32_t r : form_.session().edition().baudRates)
    AddCheckItem(rates, QString::number(r), r == 9600 || r == 19200);
  rateLayout->addWidget(rates);
  settings->addWidget(rateBox);

  auto* formatBox = new QGroupBox(tr("F&ormats"), this);
  auto* formatLayout = new QVBoxLayout(formatBox);
  formats = CheckList(formatBox);
  // Item k stands for kLineFormats[k]. MakePlan and MakeListenPlan rely on this to map checked
  // items back to format names, so items must not be reordered or skipped.
  for (std::string_view f : pelk::session::kLineFormats)
    AddCheckItem(formats, QString::fromLatin1(f.data(), static_cast<int>(f.size())),
                 f == "O_81" || f == "E_81" || f == "N_81");
  formatLayout->addWidget(formats);
  settings->addWidget(formatBox);

  auto* listen = new QHBoxLayout;
  listenOnly =
      new QCheckBox(tr("&Listen only: send nothing, listen at each rate and format for"), this);
  listenOnly->setToolTip(
      tr("For a line that another master drives: the settings at which the "
         "frames heard check are found without disturbing it"));
  dwellMs = new QSpinBox(this);
  dwellMs->setRange(100, 60000);
  dwellMs->setSingleStep(500);
  dwellMs->setSuffix(tr(" ms"));
  dwellMs->setValue(static_cast<int>(pelk::find::kDefaultDwellMs));
  listen->addWidget(listenOnly);
  listen->addWidget(dwellMs);
  listen->addStretch(1);
  top->addLayout(listen);
  // Listen only changes both what the port label says and which controls apply.
  connect(listenOnly, &QCheckBox::toggled, this, [this] {
    UpdatePortLabel();
    UpdateListenControls();
  });

  auto* run = new QHBoxLayout;
  startButton = new QPushButton(tr("S&tart"), this);
  stopButton = new QPushButton(tr("Sto&p"), this);
  progress = new QProgressBar(this);
  timeLeft = new QLabel(this);
  run->addWidget(startButton);
  run->addWidget(stopButton);
  run->addWidget(progress, 1);
  run->addWidget(timeLeft);
  top->addLayout(run);
  connect(startButton, &QPushButton::clicked, this, &FindDialog::Start);
  connect(stopButton, &QPushButton::clicked, this, &FindDialog::Stop);

  results = new QTableWidget(0, kResultColumns, this);
  results->setHorizontalHeaderLabels(
      {tr("Port"), tr("Rate"), tr("Format"), tr("Protocol"), tr("ID"), tr("Reply")});
  results->horizontalHeader()->setStretchLastSection(true);
  results->setSelectionBehavior(QAbstractItemView::SelectRows);
  results->setSelectionMode(QAbstractItemView::SingleSelection);
  results->setEditTriggers(QAbstractItemView::NoEditTriggers);
  results->verticalHeader()->hide();
  top->addWidget(results, 1);
  connect(results, &QTableWidget::itemSelectionChanged, this, &FindDialog::UpdateButtons);
  // A double-click acts like Use on that row.
  connect(results, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { Use(row); });

  auto* use = new QHBoxLayout;
  useButton = new QPushButton(tr("&Use"), this);
  useButton->setToolTip(tr("Put the row's port, rate, format, ID and protocol into the form"));
  use->addStretch(1);
  use->addWidget(useButton);
  top->addLayout(use);
  connect(useButton, &QPushButton::clicked, this, [this] { Use(results->currentRow()); });

  top->addWidget(new QLabel(tr("Notes:"), this));
  notes = new QPlainTextEdit(this);
  notes->setReadOnly(true);
  // Older lines are dropped once the notes pass 1000 lines.
  notes->setMaximumBlockCount(1000);
  // A few lines: the devices found take the room, and what the dialog
  // gains when it grows.
  notes->setFixedHeight(notes->fontMetrics().lineSpacing() * kNoteLines +
                        static_cast<int>(2 * notes->document()->documentMargin()) +
                        2 * notes->frameWidth());
  top->addWidget(notes);

  resize(760, 660);
  // The label, the enabled controls and the buttons are set once here, after every widget they
  // read exists.
  UpdatePortLabel();
  UpdateListenControls();
  UpdateButtons();
}

void FindDialog::SetMicroClock(pelk::session::MicroClock* clock) {
  // Passing null restores the built-in steady clock, so micro_ is never null.
  micro_ = clock != nullptr ? clock : &steady_;
}

void FindDialog::UpdateListenControls() {
  // Listening asks nothing: the IDs and the probe do not apply.
  const bool listen = listenOnly->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{firstId, lastId, sevenByteRegister,
                                                    modbusFunction, modbusAddress, timeoutMs}) {
    w->setEnabled(!listen);
  }
  // The loop above enables the address box unconditionally, so the function-17 rule is applied
  // again afterwards.
  if (!listen) modbusAddress->setEnabled(modbusFunction->currentData().toInt() != 17);
  dwellMs->setEnabled(listen);
}

FindDialog::~FindDialog() {
  // A search under way returns into this object: end it first (the form's
  // shutdown cancels its waits).
  if (search_) search_->Stop();
  // RunListen checks this flag before each setting, so a listening loop stops trying further
  // settings.
  stopListen_ = true;
}

void FindDialog::showEvent(QShowEvent* event) {
  // The form's port may have opened or closed while the dialog was hidden.
  UpdatePortLabel();
  QDialog::showEvent(event);
}

void FindDialog::reject() {
  // Escape or the close box stops any search, listening or pending start before the dialog hides.
  Stop();
  QDialog::reject();
}

void FindDialog::UpdatePortLabel() {
  const auto open = form_.session().Opened();
  // This also runs from the constructor and from toggled, so listenOnly is checked for null before
  // use.
  const bool listen = listenOnly != nullptr && listenOnly->isChecked();
  // Rates and formats are tried only when no port is open or when listening. An open port is used
  // at its current settings.
  rates->setEnabled(!open || listen);
  formats->setEnabled(!open || listen);
  // The text differs between a listen about to start, a listen under way, a search on the open
  // port, and a search that opens the port itself.
  if (listen && !listening_) {
    portLabel->setText(
        tr("Listening only: %1 (the form's port box) is opened for listening at each rate and "
           "format checked, for the dwell, and nothing is sent. A port open for commands is "
           "closed first.")
            .arg(QString::fromStdString(form_.Choice().port)));
  } else if (listen) {
    portLabel->setText(tr("Listening to %1 at each setting; nothing is sent.")
                           .arg(QString::fromStdString(form_.Choice().port)));
  } else if (open) {
    portLabel->setText(
        tr("The form's port %1 is open: the search uses it at its settings (the rates and formats "
           "are not tried) and leaves it open as it is.")
            .arg(QString::fromStdString(open->name)));
  } else {
    portLabel->setText(tr("No port is open: the search opens %1 (the form's port box) itself at "
                          "each rate and format checked, and closes it again.")
                           .arg(QString::fromStdString(form_.Choice().port)));
  }
}

void FindDialog::UpdateButtons() {
  // Start is disabled while a start waits for the line, and Stop stays enabled then so that the
  // wait can be cancelled.
  startButton->setEnabled(!running() && !pending_);
  stopButton->setEnabled(running() || pending_);
  // Use needs an idle dialog and a selected row.
  useButton->setEnabled(!running() && results->currentRow() >= 0);
}

pelk::find::ListenPlan FindDialog::MakeListenPlan() {
  pelk::find::ListenPlan plan;
  plan.port = form_.Choice().port;
  std::vector<std::uint32_t> r;
  for (int k = 0; k < rates->count(); ++k)
    if (rates->item(k)->checkState() == Qt::Checked) r.push_back(rates->item(k)->text().toUInt());
  std::vector<std::string_view> f;
  for (int k = 0; k < formats->count(); ++k)
    if (formats->item(k)->checkState() == Qt::Checked) f.push_back(pelk::session::kLineFormats[k]);
  plan.lines = pelk::find::LinesOf(r, f);
  // Exactly one checked protocol is passed on as that protocol. With both checked the monitor gets
  // kAuto. Start rejects the case where neither is checked before listening.
  if (sevenByte->isChecked() && !modbus->isChecked()) {
    plan.monitor.protocols = pelk::monitor::Protocols::kSevenByte;
  } else if (modbus->isChecked() && !sevenByte->isChecked()) {
    plan.monitor.protocols = pelk::monitor::Protocols::kModbus;
  } else {
    plan.monitor.protocols = pelk::monitor::Protocols::kAuto;
  }
  plan.dwellMs = static_cast<std::uint32_t>(dwellMs->value());
  return plan;
}

// With a port open, the plan holds only that port with reopen false, and its lines are not set
// from the check lists. Otherwise it holds the form's port box with the checked rates and formats.
pelk::find::Plan FindDialog::MakePlan() {
  pelk::find::Plan plan;
  const pelk::session::LineChoice choice = form_.Choice();
  if (const auto open = form_.session().Opened()) {
    plan.ports = {open->name};
    plan.reopen = false;
  } else {
    plan.ports = {choice.port};
    std::vector<std::uint32_t> r;
    for (int k = 0; k < rates->count(); ++k)
      if (rates->item(k)->checkState() == Qt::Checked) r.push_back(rates->item(k)->text().toUInt());
    std::vector<std::string_view> f;
    for (int k = 0; k < formats->count(); ++k)
      if (formats->item(k)->checkState() == Qt::Checked)
        f.push_back(pelk::session::kLineFormats[k]);
    plan.lines = pelk::find::LinesOf(r, f);
  }
  // RS-485 is required exactly when the form's RS-485 option is on.
  plan.rs485 = form_.Rs485() ? pelk::session::Rs485::kRequired : pelk::session::Rs485::kOff;
  // After clearing, only the checked protocols remain, seven-byte first and then MODBUS.
  plan.protocols.clear();
  if (sevenByte->isChecked()) plan.protocols.push_back(pelk::find::Protocol::kSevenByte);
  if (modbus->isChecked()) plan.protocols.push_back(pelk::find::Protocol::kModbus);
  plan.ids = pelk::find::IdRange{static_cast<std::uint8_t>(firstId->value()),
                                 static_cast<std::uint8_t>(lastId->value())};
  // The ID in the form is tried first.
  plan.firstIds = {choice.id};
  plan.probe.sevenByteRegister = static_cast<std::uint16_t>(sevenByteRegister->value());
  plan.probe.modbusFunction = static_cast<std::uint8_t>(modbusFunction->currentData().toInt());
  plan.probe.modbusAddress = static_cast<std::uint16_t>(modbusAddress->value());
  plan.timing.responseTimeoutMs = static_cast<std::uint32_t>(timeoutMs->value());
  return plan;
}

void FindDialog::Start() {
  // A second click while a run is under way or waiting does nothing.
  if (running() || pending_) return;
  if (listenOnly->isChecked()) {
    const pelk::find::ListenPlan plan = MakeListenPlan();
    // The listen run needs at least one checked rate and format and at least one protocol. Either
    // failure only adds a note.
    if (plan.lines.empty()) {
      AddNote(tr("No rate and format are checked: there is nothing to listen at."));
      return;
    }
    if (!sevenByte->isChecked() && !modbus->isChecked()) {
      AddNote(tr("No protocol is checked."));
      return;
    }
    results->setRowCount(0);
    found_.clear();
    heard_.clear();
    notes->clear();
    progress->setValue(0);
    timeLeft->clear();
    // pending_ is set before WhenLineFree, so the queued RunListen finds it. Stop clears it to
    // cancel the start.
    pending_ = true;
    UpdateButtons();
    form_.session().WhenLineFree([this] { RunListen(); });
    return;
  }
  // For example, 10 to 5 is refused here, before a plan is built.
  if (firstId->value() > lastId->value()) {
    AddNote(tr("The ID range is reversed: the first ID is above the last."));
    return;
  }
  const pelk::find::Plan plan = MakePlan();
  // Problem receives whether a port is open. Any message it returns blocks the start and is shown
  // as a note.
  if (const auto problem = pelk::find::Problem(plan, form_.session().IsOpen())) {
    AddNote(QString::fromStdString(*problem));
    return;
  }
  results->setRowCount(0);
  found_.clear();
  heard_.clear();
  // Results from this run come from the search, so Use reads found_ rather than heard_.
  heardRows_ = false;
  notes->clear();
  progress->setValue(0);
  timeLeft->clear();
  // Warnings are noted but do not stop the start.
  for (const std::string& w : pelk::find::Warnings(plan)) AddNote(QString::fromStdString(w));
  pending_ = true;
  UpdateButtons();
  // The form's exchange under way ends first.
  form_.session().WhenLineFree([this] { Run(); });
}

void FindDialog::Stop() {
  // Ending a search, ending a listen, and cancelling a start still waiting for the line are each
  // handled separately here, and more than one may apply.
  if (search_) search_->Stop();
  if (listening_) {
    // Closing the port ends the setting under way at once; no other follows.
    stopListen_ = true;
    // Only a port the session holds open for listening is closed here.
    if (form_.session().Listening()) form_.session().Close();
  }
  pending_ = false;  // a start still waiting for the line does not run
  UpdateButtons();
}

void FindDialog::Run() {
  // A start cancelled by Stop, or a form that is closing, ends here without searching.
  if (!pending_ || form_.closing()) return;
  pending_ = false;
  UpdatePortLabel();
  // Emplacing search_ makes running() true before the buttons are updated. The dialog is the
  // observer, so progress, rows and notes arrive through ShowProgress, Discovered and Noted during
  // Run.
  search_.emplace(form_.session(), MakePlan(), static_cast<pelk::find::Observer*>(this));
  UpdateButtons();
  form_.SetBusy(true);  // nothing else goes out meanwhile
  const pelk::find::Report report = search_->Run();
  form_.SetBusy(false);
  // Resetting search_ makes running() false again, so Start and Use become available.
  search_.reset();
  switch (report.end) {
    case pelk::find::End::kStopped:
      AddNote(tr("Stopped."));
      break;
    case pelk::find::End::kRefused:
      AddNote(QString::fromStdString(report.refused));
      break;
    default:
      break;
  }
  // "Nothing answered" is added after every end except a refusal, a stopped search included.
  if (report.end != pelk::find::End::kRefused && found_.empty()) AddNote(tr("Nothing answered."));
  // The bar is filled only when the search finished or stopped at a first find. A stopped search
  // keeps its partial progress.
  if (report.end == pelk::find::End::kDone || report.end == pelk::find::End::kFirstFound) {
    progress->setValue(progress->maximum());
    timeLeft->setText(tr("done"));
  }
  UpdateButtons();
  UpdatePortLabel();
}

void FindDialog::RunListen() {
  if (!pending_ || form_.closing()) return;
  pending_ = false;
  // The listening opens the port itself, at each setting.
  if (form_.session().IsOpen()) form_.session().Close();
  pelk::find::ListenPlan plan = MakeListenPlan();
  // The lines are copied because plan.lines is overwritten with a single setting on each pass.
  const std::vector<pelk::link::LineState> lines = plan.lines;
  listening_ = true;
  stopListen_ = false;
  heardRows_ = true;
  listenDone_ = 0;
  listenTotal_ = lines.size();
  UpdatePortLabel();
  UpdateButtons();
  form_.SetBusy(true);
  pelk::find::ListenReport::End end = pelk::find::ListenReport::End::kAll;
  std::string reason;
  // One setting at a time, so that Stop ends the run between two.
  for (const pelk::link::LineState& line : lines) {
    if (stopListen_ || form_.closing()) break;
    // For example, with 6 settings, a 2000 ms dwell and 2 done, the label shows ClockText(4 ×
    // 2000) = "0:08 left".
    progress->setMaximum(static_cast<int>(listenTotal_));
    progress->setValue(static_cast<int>(listenDone_));
    timeLeft->setText(tr("%1 left").arg(
        ClockText(static_cast<std::uint32_t>((listenTotal_ - listenDone_) * plan.dwellMs))));
    plan.lines = {line};
    const pelk::find::ListenReport report =
        pelk::find::ListenForSettings(form_.session(), *micro_, plan, this);
    ++listenDone_;
    // Any end other than kAll stops the loop, and its reason is kept for the note.
    if (report.end != pelk::find::ListenReport::End::kAll) {
      end = report.end;
      reason = report.reason;
      break;
    }
  }
  if (form_.closing()) return;  // the window goes: nothing here is touched again
  form_.SetBusy(false);
  listening_ = false;
  if (stopListen_) {
    AddNote(tr("Stopped."));
  } else if (end == pelk::find::ListenReport::End::kPortLost ||
             end == pelk::find::ListenReport::End::kRefused) {
    AddNote(QString::fromStdString(reason));
  }
  // Nothing is noted about frames when the run was stopped.
  if (heard_.empty() && !stopListen_) AddNote(tr("No frames checked at any setting tried."));
  // The bar is filled only when every setting was listened to.
  if (!stopListen_ && end == pelk::find::ListenReport::End::kAll) {
    progress->setValue(progress->maximum());
    timeLeft->setText(tr("done"));
  }
  UpdateButtons();
  UpdatePortLabel();
}

void FindDialog::Heard(const pelk::find::HeardAt& h) {
  // Only settings whose frames check become rows. heard_ and the rows grow together, so row k is
  // heard_[k].
  if (!h.Checks()) return;
  heard_.push_back(h);
  QStringList protocols;
  for (pelk::protocol::Protocol p : h.protocols) {
    protocols << (p == pelk::protocol::Protocol::kModbus ? QStringLiteral("MODBUS")
                                                         : QStringLiteral("seven-byte"));
  }
  QStringList stations;
  for (std::uint8_t s : h.stations) stations << QString::number(s);
  const std::string_view format = pelk::session::FormatName(h.line);
  const QString cells[kResultColumns] = {
      QString::fromStdString(h.port),
      QString::number(h.line.baudRate),
      QString::fromLatin1(format.data(), static_cast<int>(format.size())),
      protocols.join(QStringLiteral(", ")),
      stations.join(QStringLiteral(", ")),
      QString::fromStdString(pelk::find::HeardText(h))};
  AddRow(cells);
}

void FindDialog::AddRow(const QString (&cells)[kResultColumns]) {
  const int row = results->rowCount();
  results->insertRow(row);
  for (int c = 0; c < kResultColumns; ++c) results->setItem(row, c, new QTableWidgetItem(cells[c]));
  // The first row is selected automatically, which fires itemSelectionChanged and so enables Use.
  if (row == 0) results->selectRow(0);
}

void FindDialog::ShowProgress(const pelk::find::Progress& p) {
  // The maximum is kept at 1 or more, and done is clamped to total, so the bar never passes its
  // end.
  progress->setMaximum(static_cast<int>(std::max<std::size_t>(p.total, 1)));
  progress->setValue(static_cast<int>(std::min(p.done, p.total)));
  timeLeft->setText(tr("%1 left").arg(ClockText(p.timeLeftMs)));
}

void FindDialog::Discovered(const pelk::find::Found& f) {
  // found_ and the rows grow together, so row k is found_[k], which Use relies on.
  found_.push_back(f);
  QString reply = QString::fromStdString(pelk::find::ReplyText(f));
  QString id = QString::number(f.id);
  // A gateway row shows the number of IDs behind it and its FoundText instead of a single ID and
  // reply.
  if (f.gateway) {
    id = tr("%1 IDs").arg(f.gatewayIds);
    reply = QString::fromStdString(pelk::find::FoundText(f));
  }
  const std::string_view format = pelk::session::FormatName(f.line);
  const QString cells[kResultColumns] = {
      QString::fromStdString(f.port),
      QString::number(f.line.baudRate),
      QString::fromLatin1(format.data(), static_cast<int>(format.size())),
      ProtocolText(f.protocol),
      id,
      reply};
  AddRow(cells);
}

void FindDialog::Noted(const pelk::find::Note& n) {
  AddNote(QString::fromStdString(pelk::find::NoteText(n)));
}

void FindDialog::AddNote(const QString& text) {
  notes->appendPlainText(text);
}

void FindDialog::Use(int row) {
  if (running() || row < 0) return;
  // heardRows_ says which vector the rows came from. Any field a heard row lacks keeps the form's
  // current value.
  if (heardRows_) {
    // The first station heard, in the first protocol that checked.
    if (row >= static_cast<int>(heard_.size())) return;
    const pelk::find::HeardAt& h = heard_[static_cast<std::size_t>(row)];
    pelk::session::LineChoice choice = form_.Choice();
    choice.port = h.port;
    choice.line = h.line;
    if (!h.stations.empty()) choice.id = h.stations.front();
    if (!h.protocols.empty()) choice.protocol = h.protocols.front();
    form_.SetChoice(choice);
    return;
  }
  if (row >= static_cast<int>(found_.size())) return;
  const pelk::find::Found& f = found_[static_cast<std::size_t>(row)];
  // A rate missing from the form's list is only noted; the choice is still set.
  if (!pelk::session::BaudItem(form_.session().edition(), f.line.baudRate)) {
    AddNote(tr("%1 baud is not in the form's rate list.").arg(f.line.baudRate));
  }
  // The fields go in the order port, line, ID, protocol.
  form_.SetChoice({f.port, f.line, f.id, f.protocol});
}

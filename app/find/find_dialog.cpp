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
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "app/forms/tform1.h"
#include "session/line_choice.h"

namespace {

// The results table, column by column.
enum ResultColumn {
  kPortColumn,
  kRateColumn,
  kFormatColumn,
  kProtocolColumn,
  kIdColumn,
  kReplyColumn,
  kResultColumns
};

constexpr int kNoteLines = 4;  // the notes box's height

QListWidget* CheckList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  return list;
}

void AddCheckItem(QListWidget* list, const QString& text, bool checked) {
  auto* item = new QListWidgetItem(text, list);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// "1:05", "1:02:05".
QString ClockText(std::uint32_t ms) {
  const std::uint32_t s = (ms + 999) / 1000;
  if (s >= 3600) {
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
  }
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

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
  sevenByteRegister->setValue(pelk::find::Probe{}.sevenByteRegister);
  idForm->addRow(tr("Seven-byte probe: \"R\" of register"), sevenByteRegister);
  modbusFunction = new QComboBox(idBox);
  modbusFunction->addItem(tr("3: read holding register"), 3);
  modbusFunction->addItem(tr("4: read input register"), 4);
  modbusFunction->addItem(tr("17: report server ID"), 17);
  modbusAddress = new QSpinBox(idBox);
  modbusAddress->setRange(0, 65535);
  idForm->addRow(tr("MODBUS probe: function"), modbusFunction);
  idForm->addRow(tr("at address"), modbusAddress);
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
  for (std::uint32_t r : form_.session().edition().baudRates)
    AddCheckItem(rates, QString::number(r), r == 9600 || r == 19200);
  rateLayout->addWidget(rates);
  settings->addWidget(rateBox);

  auto* formatBox = new QGroupBox(tr("F&ormats"), this);
  auto* formatLayout = new QVBoxLayout(formatBox);
  formats = CheckList(formatBox);
  for (std::string_view f : pelk::session::kLineFormats)
    AddCheckItem(formats, QString::fromLatin1(f.data(), static_cast<int>(f.size())),
                 f == "O_81" || f == "E_81" || f == "N_81");
  formatLayout->addWidget(formats);
  settings->addWidget(formatBox);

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
  notes->setMaximumBlockCount(1000);
  // A few lines: the devices found take the room, and what the dialog
  // gains when it grows.
  notes->setFixedHeight(notes->fontMetrics().lineSpacing() * kNoteLines +
                        static_cast<int>(2 * notes->document()->documentMargin()) +
                        2 * notes->frameWidth());
  top->addWidget(notes);

  resize(760, 620);
  UpdatePortLabel();
  UpdateButtons();
}

FindDialog::~FindDialog() {
  // A search under way returns into this object: end it first (the form's
  // shutdown cancels its waits).
  if (search_) search_->Stop();
}

void FindDialog::showEvent(QShowEvent* event) {
  UpdatePortLabel();
  QDialog::showEvent(event);
}

void FindDialog::reject() {
  Stop();
  QDialog::reject();
}

void FindDialog::UpdatePortLabel() {
  const auto open = form_.session().Opened();
  rates->setEnabled(!open);
  formats->setEnabled(!open);
  if (open) {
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
  startButton->setEnabled(!running() && !pending_);
  stopButton->setEnabled(running() || pending_);
  useButton->setEnabled(!running() && results->currentRow() >= 0);
}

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
  plan.rs485 = form_.Rs485() ? pelk::session::Rs485::kRequired : pelk::session::Rs485::kOff;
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
  plan.identify = true;  // vendor, product and revision beside each MODBUS device
  return plan;
}

void FindDialog::Start() {
  if (running() || pending_) return;
  if (firstId->value() > lastId->value()) {
    AddNote(tr("The ID range is reversed: the first ID is above the last."));
    return;
  }
  const pelk::find::Plan plan = MakePlan();
  if (const auto problem = pelk::find::Problem(plan, form_.session().IsOpen())) {
    AddNote(QString::fromStdString(*problem));
    return;
  }
  results->setRowCount(0);
  found_.clear();
  notes->clear();
  progress->setValue(0);
  timeLeft->clear();
  for (const std::string& w : pelk::find::Warnings(plan)) AddNote(QString::fromStdString(w));
  pending_ = true;
  UpdateButtons();
  // The form's exchange under way ends first.
  form_.session().WhenLineFree([this] { Run(); });
}

void FindDialog::Stop() {
  if (search_) search_->Stop();
  pending_ = false;  // a start still waiting for the line does not run
  UpdateButtons();
}

void FindDialog::Run() {
  if (!pending_ || form_.closing()) return;
  pending_ = false;
  UpdatePortLabel();
  search_.emplace(form_.session(), MakePlan(), static_cast<pelk::find::Observer*>(this));
  UpdateButtons();
  form_.SetBusy(true);  // nothing else goes out meanwhile
  const pelk::find::Report report = search_->Run();
  form_.SetBusy(false);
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
  if (report.end != pelk::find::End::kRefused && found_.empty()) AddNote(tr("Nothing answered."));
  if (report.end == pelk::find::End::kDone || report.end == pelk::find::End::kFirstFound) {
    progress->setValue(progress->maximum());
    timeLeft->setText(tr("done"));
  }
  UpdateButtons();
  UpdatePortLabel();
}

void FindDialog::ShowProgress(const pelk::find::Progress& p) {
  progress->setMaximum(static_cast<int>(std::max<std::size_t>(p.total, 1)));
  progress->setValue(static_cast<int>(std::min(p.done, p.total)));
  timeLeft->setText(tr("%1 left").arg(ClockText(p.timeLeftMs)));
}

void FindDialog::Discovered(const pelk::find::Found& f) {
  found_.push_back(f);
  const int row = results->rowCount();
  results->insertRow(row);
  QString reply = QString::fromStdString(pelk::find::ReplyText(f));
  // What the device said of itself goes beside its reply.
  const std::string identity = pelk::find::IdentityText(f);
  if (!identity.empty()) reply += QStringLiteral(" (%1)").arg(QString::fromStdString(identity));
  QString id = QString::number(f.id);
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
  for (int c = 0; c < kResultColumns; ++c) results->setItem(row, c, new QTableWidgetItem(cells[c]));
  if (row == 0) results->selectRow(0);
}

void FindDialog::Noted(const pelk::find::Note& n) {
  AddNote(QString::fromStdString(pelk::find::NoteText(n)));
}

void FindDialog::AddNote(const QString& text) {
  notes->appendPlainText(text);
}

void FindDialog::Use(int row) {
  if (row < 0 || row >= static_cast<int>(found_.size()) || running()) return;
  const pelk::find::Found& f = found_[static_cast<std::size_t>(row)];
  if (!pelk::session::BaudItem(form_.session().edition(), f.line.baudRate)) {
    AddNote(tr("%1 baud is not in the form's rate list.").arg(f.line.baudRate));
  }
  form_.SetChoice({f.port, f.line, f.id, f.protocol});
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/forms/tform1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <algorithm>

#include "app/vcl/tcombobox.h"
#include "app/vcl/tcspinedit.h"
#include "app/vcl/tmemo.h"
#include "app/vcl/tstringgrid.h"
#include "link/port_names.h"
#include "session/line_choice.h"
#include "text/text_rules.h"
#include "ui_tform1.h"
#include "ui_tform1_basic.h"

using pelk::editions::Layout;
using pelk::session::Exchange;
using pelk::session::Protocol;

namespace {

std::int32_t Parse(const QLineEdit* edit) {
  return pelk::text::ParseNumber(edit->text().toStdString());
}

// Where a number box keeps the reason it is marked.
constexpr const char* kProblem = "pelkNumberProblem";

}  // namespace

TForm1::TForm1(const pelk::editions::Edition& edition, Platform platform, QWidget* parent)
    : QWidget(parent),
      edition_(edition),
      platform_(std::move(platform)),
      session_(edition, platform_.clock, platform_.ports, *this),
      monitor_(*this) {
  if (edition_.layout == Layout::kFull) {
    Ui::FullForm().setupUi(this);
  } else {
    Ui::BasicForm().setupUi(this);
  }
  move(edition_.left, edition_.top);  // the layouts give only the size
  BindControls();
  session_.AddFrameObserver(&monitor_);
  session_.AddFrameObserver(this);
  Connect();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BindControls() {
  static_cast<FormControls&>(*this) = FormControls::Of(*this);
  sgRT->Arrange(32, 24, 1);
  // Labels size themselves to their captions, whatever the font's metrics.
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
}

void TForm1::Connect() {
  connect(cbCom, &TComboBox::dropDown, this, &TForm1::Rescan);
  connect(btnOpen, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::btnOpenClick); });
  connect(btnClose, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::btnCloseClick); });
  connect(btnRead, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::btnReadClick); });
  connect(btnModify, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::btnModifyClick); });
  connect(btnWrite, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::btnWriteClick); });
  connect(Memo1, &TMemo::doubleClicked, this, &TForm1::Memo1DblClick);
  if (edition_.auxiliaryCommands) {
    connect(Button1, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::Button1Click); });
    connect(Button2, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::Button2Click); });
    connect(Button3, &QPushButton::clicked, this, [this] { OnLineTurn(&TForm1::Button3Click); });
  }
  // Only what the operator types is checked: the texts commands write
  // ("????", "error", a value read, a sample) never mark a box.
  for (QLineEdit* box : {EditAddr, EditData, EditData1, EditData2, EditData3}) {
    connect(box, &QLineEdit::textEdited, this, [this, box] { MarkNumberBox(box); });
  }
}

// A command pressed while a watch exchange holds the line starts when that
// exchange has ended, so that frames never interleave on the line.
void TForm1::OnLineTurn(void (TForm1::*handler)()) {
  if (session_.FastInFlight()) {
    session_.WhenLineFree([this, handler] { (this->*handler)(); });
    return;
  }
  (this->*handler)();
}

void TForm1::FormCreate() {
  ScanPorts();
  sgRT->SetCell(0, 0, "Tx");
  sgRT->SetCell(0, 1, "Rx");
}

void TForm1::Memo1DblClick() {
  Memo1->clear();
}

void TForm1::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

void TForm1::Shutdown() {
  // A command may be waiting below us: from now on every wait ends at once
  // and nothing more goes out, so the stack unwinds and the program ends.
  platform_.clock.Cancel();
  QCoreApplication::quit();
}

// ---- what the link looks at and shows ----

std::string TForm1::Cell(int col, int row) {
  return sgRT->Cell(col, row).toStdString();
}

void TForm1::SetCell(int col, int row, const std::string& text) {
  sgRT->SetCell(col, row, QString::fromStdString(text));
}

int TForm1::ReceivePasses() {
  return edition_.receivePasses > 0 ? edition_.receivePasses : spRP->Value();
}

bool TForm1::ModbusChecked() {
  return cbMB->isChecked();
}

void TForm1::MemoLine(const std::string& line) {
  Memo1->appendPlainText(QString::fromStdString(line));
}

void TForm1::WaitMs(std::uint32_t ms) {
  if (!closing()) platform_.clock.WaitMs(ms);
}

// ---- typed numbers ----

void TForm1::MarkNumberBox(QLineEdit* box) {
  const auto problem = pelk::text::NumberProblem(box->text().toStdString());
  ShowMark(box, problem ? QString::fromStdString(*problem) : QString());
}

void TForm1::ShowMark(QLineEdit* box, const QString& reason) {
  if (box->property(kProblem).toString() == reason) return;
  box->setProperty(kProblem, reason);
  if (!reason.isEmpty()) {
    // The error colours follow the palette: its base tinted towards red.
    QPalette p = box->palette();
    const QColor base = palette().color(QPalette::Base);
    const QColor red(220, 40, 40);
    p.setColor(QPalette::Base, QColor((base.red() * 6 + red.red() * 4) / 10,
                                      (base.green() * 6 + red.green() * 4) / 10,
                                      (base.blue() * 6 + red.blue() * 4) / 10));
    box->setPalette(p);
  } else {
    box->setPalette(QPalette());
  }
  box->setToolTip(reason);
}

bool TForm1::Marked(const QLineEdit* box) const {
  return !box->property(kProblem).toString().isEmpty();
}

void TForm1::SetBoxText(QLineEdit* box, const QString& text) {
  box->setText(text);
  box->setCursorPosition(0);  // a long text shows its start, not its end
  ShowMark(box, QString());   // the operator's text, and its mark, are gone
}

QString TForm1::BoxCaption(const QLineEdit* box) const {
  // The caption of the label beside the box, without its step number
  // ("12- XDATA" is XDATA); the three unlabelled value boxes below XDATA
  // are XDATA 2 to 4.
  const auto caption = [this](const char* label) {
    const QLabel* l = findChild<QLabel*>(label);
    QString text = l != nullptr ? l->text() : QString();
    static const QRegularExpression step(QStringLiteral("^[0-9.]+\\s*-\\s*"));
    return text.remove(step).trimmed();
  };
  if (box == EditAddr) return caption("Label4");
  for (int i = 0; i < 4; ++i) {
    if (box != EditVal[i]) continue;
    const QString data = caption("Label5");
    return i == 0 ? data : QStringLiteral("%1 %2").arg(data).arg(i + 1);
  }
  return box->objectName();
}

bool TForm1::Refused(const QLineEdit* box) {
  // An empty box still reads 0, as it always has; a number a command wrote
  // (a value read) may be written back as it stands.
  QString why;
  if (Marked(box)) {
    why = tr("%1 is not sent: %2").arg(BoxCaption(box), box->property(kProblem).toString());
  } else if (!box->text().isEmpty() && !pelk::text::ParseInteger(box->text().toStdString())) {
    why = tr("%1 holds no value to write: type one").arg(BoxCaption(box));
  }
  if (why.isEmpty()) return false;
  session_.Notice(why.toStdString());
  return true;
}

// ---- connection ----

void TForm1::ScanPorts() {
  const QString shown = cbCom->currentText();
  cbCom->clear();
  cbCom->setEditText(shown);  // the text stays, nothing is selected
  int index = cbCom->currentIndex();
  if (!platform_.listPorts) {
    for (const std::string& name : pelk::link::ScanPorts(platform_.ports)) {
      cbCom->addItem(QString::fromStdString(name));
      cbCom->setCurrentIndex(++index);  // the last port found ends up selected
    }
    return;
  }
  const std::vector<pelk::link::PortItem> items = platform_.listPorts(platform_.ports);
  FillPortList(items);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].tested) index = static_cast<int>(i);  // the last port that opened
  }
  if (index >= 0) cbCom->setCurrentIndex(index);
}

void TForm1::RememberNetworkPort(const std::string& name) {
  if (name.find("://") == std::string::npos) return;
  netPorts_.erase(std::remove(netPorts_.begin(), netPorts_.end(), name), netPorts_.end());
  netPorts_.insert(netPorts_.begin(), name);
  if (cbCom->findText(QString::fromStdString(name)) < 0) {
    const QSignalBlocker quiet(cbCom);
    const QString shown = cbCom->currentText();
    cbCom->insertItem(0, QString::fromStdString(name));
    cbCom->setEditText(shown);
  }
}

void TForm1::FillPortList(const std::vector<pelk::link::PortItem>& items) {
  // The network ports opened in this run come first, the devices after.
  for (const std::string& name : netPorts_) cbCom->addItem(QString::fromStdString(name));
  for (const pelk::link::PortItem& item : items) {
    cbCom->addItem(QString::fromStdString(item.name));
    // Device descriptions come from outside: shown as plain text.
    cbCom->setItemData(cbCom->count() - 1,
                       QString::fromStdString(item.tooltip).toHtmlEscaped().replace('\n', "<br>"),
                       Qt::ToolTipRole);
  }
}

void TForm1::Rescan() {
  std::vector<pelk::link::PortItem> items;
  if (platform_.relistPorts) {
    items = platform_.relistPorts();
  } else if (platform_.listPorts) {
    pelk::link::NoPortOpener none;
    items = platform_.listPorts(none);
  } else {
    return;
  }
  const QString shown = cbCom->currentText();
  const QSignalBlocker quiet(cbCom);
  cbCom->clear();
  FillPortList(items);
  cbCom->setCurrentIndex(-1);
  cbCom->setEditText(shown);
}

bool TForm1::PortListed(const QString& name) const {
  return cbCom->findText(name) >= 0;
}

std::uint8_t TForm1::ShownId() const {
  // The value property reads as Value() does, without resetting a text that
  // is no number: a look at the boxes changes none of them.
  return static_cast<std::uint8_t>(spID->property("value").toInt() & 0xFF);
}

pelk::session::LineChoice TForm1::Choice() const {
  pelk::session::LineChoice choice;
  choice.port = cbCom->currentText().toStdString();
  choice.line =
      pelk::session::LineFromItems(edition_, cbBaud->currentIndex(), cbDCB->currentIndex());
  choice.id = ShownId();
  choice.protocol = Proto();
  return choice;
}

void TForm1::SetChoice(const pelk::session::LineChoice& choice) {
  const QString port = QString::fromStdString(choice.port);
  if (cbCom->currentText() != port) cbCom->setEditText(port);
  if (const auto baud = pelk::session::BaudItem(edition_, choice.line.baudRate)) {
    cbBaud->setCurrentIndex(*baud);
  }
  cbDCB->setCurrentIndex(pelk::session::FormatItem(choice.line));
  // A typed ID that stands for this one (300 goes out as 44) stays as typed.
  if (ShownId() != choice.id) spID->setValue(choice.id);
  cbMB->setChecked(choice.protocol == pelk::protocol::Protocol::kModbus);
}

bool TForm1::Rs485Available() {
  const pelk::link::SerialLine* line = session_.Line();
  return line == nullptr || line->Rs485Supported();
}

void TForm1::btnOpenClick() {
  const pelk::session::OpenOutcome outcome = session_.Open(
      Choice(), rs485_ ? pelk::session::Rs485::kWhereSupported : pelk::session::Rs485::kOff);
  if (closing()) return;
  if (!outcome.ok()) {
    const pelk::session::FailureBox box = pelk::session::BoxFor(outcome.failure);
    if (platform_.reasonBox && !outcome.reason.empty()) {
      platform_.reasonBox(box.text, box.caption, QString::fromStdString(outcome.reason));
    } else {
      platform_.messageBox(box.text, box.caption);
    }
    return;
  }
  RememberNetworkPort(Choice().port);

  if (edition_.probeAfterOpen) {
    const Exchange e = session_.Probe(DeviceId());
    if (e.cancelled) return;
    Label3->setText(e.rxResult <= 0 ? QString("NOBADY") : QString::number(e.regVal[0]));
    Label3->adjustSize();
  }

  btnOpen->setEnabled(false);
  btnClose->setEnabled(true);
  btnRead->setEnabled(true);
  btnModify->setEnabled(true);
  btnWrite->setEnabled(true);
}

void TForm1::btnCloseClick() {
  session_.Close();
  btnOpen->setEnabled(true);
  btnClose->setEnabled(false);
  btnRead->setEnabled(false);
  btnModify->setEnabled(false);
  btnWrite->setEnabled(false);
}

// ---- inputs ----

Protocol TForm1::Proto() const {
  return cbMB->isChecked() ? Protocol::kModbus : Protocol::kSevenByte;
}

std::uint8_t TForm1::DeviceId() {
  return static_cast<std::uint8_t>(spID->Value() & 0xFF);
}

std::uint16_t TForm1::Address() {
  return static_cast<std::uint16_t>(Parse(EditAddr) & 0xFFFF);
}

int TForm1::RegisterCount() {
  return std::clamp(spNO->Value(), 1, 4);
}

int TForm1::GatherValues(std::uint16_t (&values)[4]) {
  const int count = RegisterCount();
  for (int i = 0; i < count; ++i)
    values[i] = static_cast<std::uint16_t>(Parse(EditVal[i]) & 0xFFFF);
  return count;
}

// ---- register commands ----

Exchange TForm1::ReadRegisters(std::uint8_t id, std::uint16_t address, std::uint16_t count) {
  return session_.Read(Proto(), id, address, count);
}

Exchange TForm1::WriteRegisters(std::uint8_t id, std::uint16_t address, const std::uint16_t* values,
                                std::uint16_t count) {
  return session_.Write(Proto(), id, address, std::span<const std::uint16_t>(values, count));
}

void TForm1::ShowResult(const Exchange& e) {
  // A frame without a check byte (MBAP) shows none: never an invented value.
  EditCHK->setText(e.hasCheck ? QString::number(e.check) : QStringLiteral("-"));
  if (e.rxResult == 0) {
    SetBoxText(EditData, "????");
  } else if (e.rxResult < 0) {
    SetBoxText(EditData, "error");
  } else {
    const int shown = std::min<std::int32_t>(e.rxResult, 4);
    for (int i = 0; i < shown; ++i) {
      SetBoxText(EditVal[i], QString::fromStdString(pelk::text::ValueText(
                                 e.regVal[static_cast<std::size_t>(i)], cbHex->isChecked())));
    }
  }
}

void TForm1::btnReadClick() {
  // Read is enabled again however the command ends, unless the window is
  // going away beneath it.
  struct Guard {
    TForm1& f;
    ~Guard() {
      if (f.edition_.readGuardsItself && !f.closing()) f.btnRead->setEnabled(true);
    }
  };
  if (edition_.readGuardsItself) btnRead->setEnabled(false);
  const Guard guard{*this};
  const std::uint16_t address = Address();
  const int count = RegisterCount();
  const std::uint8_t id = DeviceId();
  const Exchange e = ReadRegisters(id, address, static_cast<std::uint16_t>(count));
  if (e.cancelled) return;
  ShowResult(e);
}

void TForm1::btnModifyClick() {
  if (!cbMB->isChecked()) {
    // A typo, or "????" left by a read, must not go out as 0.
    if (Refused(EditAddr) || Refused(EditData)) return;
    const std::int32_t value = Parse(EditData);
    const std::int32_t address = Parse(EditAddr);
    const int id = spID->Value();
    session_.Modify(static_cast<std::uint8_t>(id & 0xFF),
                    static_cast<std::uint16_t>(address & 0xFFFF),
                    static_cast<std::uint16_t>(value & 0xFFFF));
    return;
  }
  // MODBUS mode: a CRC calculator over the bytes typed into the value boxes.
  std::uint8_t bytes[4];
  int n = 0;
  while (n < RegisterCount()) {
    bytes[n] = static_cast<std::uint8_t>(Parse(EditVal[n]) & 0xFF);
    ++n;
  }
  const std::uint16_t crc =
      session_.Crc(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(n)));
  EditCHK->setText(QString::fromStdString(pelk::text::CrcText(crc)));
}

void TForm1::btnWriteClick() {
  const bool modbus = cbMB->isChecked();
  // The boxes this write would send; one that holds no value stops it.
  const int sent = modbus ? RegisterCount() : 1;
  if (Refused(EditAddr)) return;
  for (int i = 0; i < sent; ++i) {
    if (Refused(EditVal[i])) return;
  }
  const std::uint16_t address = Address();
  std::uint16_t values[4] = {};
  const int count = GatherValues(values);
  WriteRegisters(DeviceId(), address, values, static_cast<std::uint16_t>(count));
}

// ---- auxiliary commands ----

void TForm1::Button2Click() {
  const Exchange e = session_.ReadLower(DeviceId(), Address());
  if (e.cancelled) return;
  ShowResult(e);
}

void TForm1::Button3Click() {
  if (Refused(EditAddr) || Refused(EditData)) return;
  const std::uint16_t address = Address();
  std::uint16_t values[4] = {};
  GatherValues(values);  // gathered as Write gathers them; only the first is sent
  session_.WriteLower(DeviceId(), address, values[0]);
}

QString TForm1::SampleText(float value) const {
  const std::string sep = QLocale::system().decimalPoint().toStdString();
  return QString::fromStdString(pelk::text::SampleText(static_cast<double>(value), sep));
}

// The sampling run's view: it looks at the boxes afresh before each read and
// writes the counter, the value and the extremes.
class TForm1::SampleRun : public pelk::session::SampleInputs, public pelk::session::SampleObserver {
 public:
  SampleRun(TForm1& form, int run) : f_(form), run_(run) {}
  std::uint8_t Id() override { return f_.DeviceId(); }
  std::uint16_t Count() override { return static_cast<std::uint16_t>(f_.RegisterCount()); }
  Protocol Proto() override { return f_.Proto(); }
  void SampleStarted(int counter) override { f_.SetBoxText(f_.EditData, QString::number(counter)); }
  void SampleTaken(const pelk::session::Sample& s) override {
    for (RunObserver* o : f_.runObservers_) o->RunSample(run_, s);
    if (!s.ok) {
      f_.SetBoxText(f_.EditData1, "????");
      return;
    }
    f_.SetBoxText(f_.EditData1, f_.SampleText(s.value));
    f_.SetBoxText(f_.EditData2, f_.SampleText(s.highest));
    f_.SetBoxText(f_.EditData3, f_.SampleText(s.lowest));
  }

 private:
  TForm1& f_;
  int run_;
};

void TForm1::Button1Click() {
  const int id = ++runs_;
  for (RunObserver* o : runObservers_) o->RunStarted(id);
  SampleRun run(*this, id);
  const bool finished = session_.RunSampling(run, run);
  if (closing()) return;
  for (RunObserver* o : runObservers_) o->RunEnded(id, finished);
}

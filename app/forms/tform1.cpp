#include "app/forms/tform1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <algorithm>

#include "text/text_rules.h"
#include "app/vcl/tcspinedit.h"
#include "app/vcl/tmemo.h"
#include "app/vcl/tstringgrid.h"
#include "link/port_names.h"
#include "ui_tform1.h"
#include "ui_tform1_basic.h"

using pelk::editions::Layout;
using pelk::link::LineState;
using pelk::link::Parity;
using pelk::link::StopBits;
using pelk::link::Timeouts;

namespace {

// By the item index of the line-format list divided by two.
constexpr Parity kParity[] = {Parity::kOdd, Parity::kEven, Parity::kNone};

// Read interval 2 ms, no total read time-out, write 2 ms per byte plus 3 ms.
constexpr Timeouts kTimeouts{.readInterval = 2,
                             .readMultiplier = 0,
                             .readConstant = 0,
                             .writeMultiplier = 2,
                             .writeConstant = 3};

std::int32_t Parse(const QLineEdit* edit) {
  return pelk::text::ParseNumber(edit->text().toStdString());
}

}  // namespace

TForm1::TForm1(const pelk::editions::Edition& edition, Platform platform, QWidget* parent)
    : QWidget(parent),
      edition_(edition),
      platform_(std::move(platform)),
      link_(*this, {.echoModbusWrites = edition.echoModbusWrites}) {
  if (edition_.layout == Layout::kFull) {
    Ui::FullForm().setupUi(this);
  } else {
    Ui::BasicForm().setupUi(this);
  }
  move(edition_.left, edition_.top);  // the layouts give only the size
  BindControls();
  Connect();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BindControls() {
  cbCom = findChild<QComboBox*>("cbCom");
  cbBaud = findChild<QComboBox*>("cbBaud");
  cbDCB = findChild<QComboBox*>("cbDCB");
  btnOpen = findChild<QPushButton*>("btnOpen");
  btnClose = findChild<QPushButton*>("btnClose");
  btnRead = findChild<QPushButton*>("btnRead");
  btnModify = findChild<QPushButton*>("btnModify");
  btnWrite = findChild<QPushButton*>("btnWrite");
  spID = findChild<TCSpinEdit*>("spID");
  EditAddr = findChild<QLineEdit*>("EditAddr");
  EditData = findChild<QLineEdit*>("EditData");
  EditData1 = findChild<QLineEdit*>("EditData1");
  EditData2 = findChild<QLineEdit*>("EditData2");
  EditData3 = findChild<QLineEdit*>("EditData3");
  EditCHK = findChild<QLineEdit*>("EditCHK");
  spNO = findChild<TCSpinEdit*>("spNO");
  cbMB = findChild<QCheckBox*>("cbMB");
  cbHex = findChild<QCheckBox*>("cbHex");
  spRP = findChild<TCSpinEdit*>("spRP");
  Button1 = findChild<QPushButton*>("Button1");
  Button2 = findChild<QPushButton*>("Button2");
  Button3 = findChild<QPushButton*>("Button3");
  sgRT = findChild<TStringGrid*>("sgRT");
  Memo1 = findChild<TMemo*>("Memo1");
  Label3 = findChild<QLabel*>("Label3");
  sgRT->Arrange(32, 24, 1);
  // Labels size themselves to their captions, whatever the font's metrics.
  for (QLabel* label : findChildren<QLabel*>()) label->adjustSize();
}

void TForm1::Connect() {
  connect(btnOpen, &QPushButton::clicked, this, &TForm1::btnOpenClick);
  connect(btnClose, &QPushButton::clicked, this, &TForm1::btnCloseClick);
  connect(btnRead, &QPushButton::clicked, this, &TForm1::btnReadClick);
  connect(btnModify, &QPushButton::clicked, this, &TForm1::btnModifyClick);
  connect(btnWrite, &QPushButton::clicked, this, &TForm1::btnWriteClick);
  connect(Memo1, &TMemo::doubleClicked, this, &TForm1::Memo1DblClick);
  if (edition_.auxiliaryCommands) {
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  }
}

void TForm1::FormCreate() {
  ScanPorts();
  EditVal[0] = EditData;
  EditVal[1] = EditData1;
  EditVal[2] = EditData2;
  EditVal[3] = EditData3;
  sgRT->SetCell(0, 0, "Tx");
  sgRT->SetCell(0, 1, "Rx");
}

void TForm1::Memo1DblClick() { Memo1->clear(); }

void TForm1::closeEvent(QCloseEvent* event) {
  // A command may be waiting below us: from now on every wait ends at once
  // and nothing more goes out, so the stack unwinds and the program ends.
  stopping_ = true;
  platform_.clock.Cancel();
  event->accept();
  QCoreApplication::quit();
}

// ---- the link's host ----

std::string TForm1::Cell(int col, int row) { return sgRT->Cell(col, row).toStdString(); }

void TForm1::SetCell(int col, int row, const std::string& text) {
  sgRT->SetCell(col, row, QString::fromStdString(text));
}

int TForm1::ReceivePasses() {
  return edition_.receivePasses > 0 ? edition_.receivePasses : spRP->Value();
}

bool TForm1::ModbusChecked() { return cbMB->isChecked(); }

void TForm1::AppendMemo(const std::string& line) {
  Memo1->appendPlainText(QString::fromStdString(line));
}

void TForm1::WaitMs(std::uint32_t ms) {
  if (!stopping_) platform_.clock.WaitMs(ms);
}

// ---- connection ----

void TForm1::ScanPorts() {
  const QString shown = cbCom->currentText();
  cbCom->clear();
  cbCom->setEditText(shown);  // the text stays, nothing is selected
  int index = cbCom->currentIndex();
  for (const std::string& name : pelk::link::ScanPorts(platform_.ports)) {
    cbCom->addItem(QString::fromStdString(name));
    cbCom->setCurrentIndex(++index);  // the last port found ends up selected
  }
}

void TForm1::btnOpenClick() {
  auto port = platform_.ports.Open(cbCom->currentText().toStdString());
  if (!port) {
    platform_.messageBox("Open com port error!!", "Comm Error");
    return;
  }
  link_.hComm = std::move(port);
  pelk::link::SerialPort& p = *link_.hComm;

  LineState state;
  p.GetState(state);
  const int baudIndex = cbBaud->currentIndex();
  const int dcbIndex = std::clamp(cbDCB->currentIndex(), 0, 5);
  state.baudRate = baudIndex >= 0 && static_cast<std::size_t>(baudIndex) < edition_.baudRates.size()
                       ? edition_.baudRates[static_cast<std::size_t>(baudIndex)]
                       : 0;
  state.byteSize = 8;
  state.parity = kParity[dcbIndex / 2];
  state.stopBits = (dcbIndex % 2) != 0 ? StopBits::kTwo : StopBits::kOne;
  if (!p.SetState(state)) {
    link_.hComm.reset();
    platform_.messageBox("com port set error!!", "Set Error");
    return;
  }

  Timeouts timeouts;
  p.GetTimeouts(timeouts);
  timeouts = kTimeouts;
  if (!p.SetTimeouts(timeouts)) {
    link_.hComm.reset();
    platform_.messageBox("com port timeouts error!!", "Timeouts Error");
    return;
  }

  p.RaiseDtr();
  p.RaiseRts();
  WaitMs(50);
  if (stopping_) return;

  if (edition_.probeAfterOpen) {
    link_.XRead('R', DeviceId(), pelk::editions::kProbeRegister);
    if (stopping_) return;
    Label3->setText(link_.RxResult <= 0 ? QString("NOBADY") : QString::number(link_.RegVal[0]));
    Label3->adjustSize();
  }

  btnOpen->setEnabled(false);
  btnClose->setEnabled(true);
  btnRead->setEnabled(true);
  btnModify->setEnabled(true);
  btnWrite->setEnabled(true);
}

void TForm1::btnCloseClick() {
  link_.hComm.reset();
  btnOpen->setEnabled(true);
  btnClose->setEnabled(false);
  btnRead->setEnabled(false);
  btnModify->setEnabled(false);
  btnWrite->setEnabled(false);
}

// ---- inputs ----

std::uint8_t TForm1::DeviceId() { return static_cast<std::uint8_t>(spID->Value() & 0xFF); }

std::uint16_t TForm1::Address() { return static_cast<std::uint16_t>(Parse(EditAddr) & 0xFFFF); }

int TForm1::RegisterCount() { return std::clamp(spNO->Value(), 1, 4); }

// ---- register commands ----

bool TForm1::ReadRegisters(std::uint8_t id, std::uint16_t address, std::uint16_t count) {
  if (cbMB->isChecked()) return link_.MbReadHolding(id, address, count);
  return link_.XRead('R', id, address);
}

bool TForm1::WriteRegisters(std::uint8_t id, std::uint16_t address, const std::uint16_t* values,
                            std::uint16_t count) {
  if (cbMB->isChecked()) return link_.MbWriteMultiple(id, address, values, count);
  return link_.XWrite('W', id, address, values[0]);
}

void TForm1::ShowResult() {
  EditCHK->setText(QString::number(link_.TxBuf[6]));
  if (link_.RxResult == 0) {
    EditData->setText("????");
  } else if (link_.RxResult < 0) {
    EditData->setText("error");
  } else {
    const int shown = std::min<std::int32_t>(link_.RxResult, 4);
    for (int i = 0; i < shown; ++i) {
      EditVal[i]->setText(
          QString::fromStdString(pelk::text::ValueText(link_.RegVal[i], cbHex->isChecked())));
    }
  }
}

void TForm1::btnReadClick() {
  if (edition_.readGuardsItself) btnRead->setEnabled(false);
  const std::uint16_t address = Address();
  const int count = RegisterCount();
  const std::uint8_t id = DeviceId();
  ReadRegisters(id, address, static_cast<std::uint16_t>(count));
  if (stopping_) return;
  ShowResult();
  if (edition_.readGuardsItself) btnRead->setEnabled(true);
}

void TForm1::btnModifyClick() {
  if (!cbMB->isChecked()) {
    const std::int32_t value = Parse(EditData);
    const std::int32_t address = Parse(EditAddr);
    const int id = spID->Value();
    link_.XModify(static_cast<std::uint8_t>(id & 0xFF), static_cast<std::uint16_t>(address & 0xFFFF),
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
  const std::uint16_t crc = link_.MbCrc(bytes, static_cast<std::size_t>(n));
  EditCHK->setText(QString::fromStdString(pelk::text::CrcText(crc)));
}

int TForm1::GatherValues(std::uint16_t (&values)[4]) {
  const int count = RegisterCount();
  for (int i = 0; i < count; ++i) values[i] = static_cast<std::uint16_t>(Parse(EditVal[i]) & 0xFFFF);
  return count;
}

void TForm1::btnWriteClick() {
  const std::uint16_t address = Address();
  std::uint16_t values[4] = {};
  const int count = GatherValues(values);
  WriteRegisters(DeviceId(), address, values, static_cast<std::uint16_t>(count));
}

// ---- auxiliary commands ----

void TForm1::Button2Click() {
  link_.XRead('r', DeviceId(), Address());
  if (stopping_) return;
  ShowResult();
}

void TForm1::Button3Click() {
  const std::uint16_t address = Address();
  std::uint16_t values[4] = {};
  GatherValues(values);  // gathered as Write gathers them; only the first is sent
  link_.XWrite('w', DeviceId(), address, values[0]);
}

QString TForm1::SampleText(float value) const {
  const std::string sep = QLocale::system().decimalPoint().toStdString();
  return QString::fromStdString(pelk::text::SampleText(static_cast<double>(value), sep));
}

void TForm1::Button1Click() {
  constexpr std::uint16_t kIntegerRegister = 156;
  constexpr std::uint16_t kFractionRegister = 155;
  constexpr int kSamples = 200;

  float highest = -1000.0f;
  float lowest = 1000.0f;
  for (int counter = 0; counter < kSamples; ++counter) {
    EditData->setText(QString::number(counter));
    int successes = 0;
    std::int16_t integerPart = 0;
    std::uint16_t fraction = 0;

    ReadRegisters(DeviceId(), kIntegerRegister, static_cast<std::uint16_t>(RegisterCount()));
    if (stopping_) return;
    if (link_.RxResult > 0) {
      ++successes;
      integerPart = link_.RegVal[0];
    }
    ReadRegisters(DeviceId(), kFractionRegister, static_cast<std::uint16_t>(RegisterCount()));
    if (stopping_) return;
    if (link_.RxResult > 0) {
      ++successes;
      fraction = static_cast<std::uint16_t>(link_.RegVal[0]);
    }

    if (successes == 2) {
      const float value = pelk::text::SampleValue(integerPart, fraction);
      EditData1->setText(SampleText(value));
      if (value > highest) highest = value;
      if (value < lowest) lowest = value;
      EditData2->setText(SampleText(highest));
      EditData3->setText(SampleText(lowest));
    } else {
      EditData1->setText("????");
    }
    WaitMs(500);
    if (stopping_) return;
  }
}

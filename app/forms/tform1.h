// The window of both editions: its controls come from the edition's layout,
// its handlers drive the link. It is the link's host: the monitor grid, the
// receive passes, the MODBUS box, the memo and the waits.
#pragma once

#include <QWidget>
#include <functional>

#include "editions/edition.h"
#include "link/clock.h"
#include "link/link.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TCSpinEdit;
class TMemo;
class TStringGrid;

class TForm1 : public QWidget, private pelk::link::LinkHost {
  Q_OBJECT

 public:
  // What the window needs from the machine: the clock behind WaitMs, the
  // ports, and the modal message box (text, caption) of the open errors.
  struct Platform {
    pelk::link::Clock& clock;
    pelk::link::PortOpener& ports;
    std::function<void(const QString& text, const QString& caption)> messageBox;
  };

  TForm1(const pelk::editions::Edition& edition, Platform platform, QWidget* parent = nullptr);
  ~TForm1() override;

  pelk::link::Link& link() { return link_; }
  bool closing() const { return stopping_; }

  // Controls, named as in the layouts; those the edition lacks are null.
  QComboBox* cbCom = nullptr;
  QComboBox* cbBaud = nullptr;
  QComboBox* cbDCB = nullptr;
  QPushButton* btnOpen = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnRead = nullptr;
  QPushButton* btnModify = nullptr;
  QPushButton* btnWrite = nullptr;
  TCSpinEdit* spID = nullptr;
  QLineEdit* EditAddr = nullptr;
  QLineEdit* EditData = nullptr;
  QLineEdit* EditData1 = nullptr;
  QLineEdit* EditData2 = nullptr;
  QLineEdit* EditData3 = nullptr;
  QLineEdit* EditCHK = nullptr;
  TCSpinEdit* spNO = nullptr;
  QCheckBox* cbMB = nullptr;
  QCheckBox* cbHex = nullptr;
  TCSpinEdit* spRP = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  TStringGrid* sgRT = nullptr;
  TMemo* Memo1 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* EditVal[4] = {};

  // Handlers.
  void FormCreate();
  void Memo1DblClick();
  void btnOpenClick();
  void btnCloseClick();
  void btnReadClick();
  void btnModifyClick();
  void btnWriteClick();
  void Button1Click();
  void Button2Click();
  void Button3Click();

  // Operations shared by the commands.
  void ScanPorts();
  void WaitMs(std::uint32_t ms) override;
  bool ReadRegisters(std::uint8_t id, std::uint16_t address, std::uint16_t count);
  bool WriteRegisters(std::uint8_t id, std::uint16_t address, const std::uint16_t* values,
                      std::uint16_t count);
  void ShowResult();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // LinkHost
  std::string Cell(int col, int row) override;
  void SetCell(int col, int row, const std::string& text) override;
  int ReceivePasses() override;
  bool ModbusChecked() override;
  void AppendMemo(const std::string& line) override;
  bool Stopping() override { return stopping_; }

  void BindControls();
  void Connect();
  std::uint8_t DeviceId();
  std::uint16_t Address();
  int RegisterCount();  // spNO bounded to the four value boxes
  int GatherValues(std::uint16_t (&values)[4]);  // the value boxes, RegisterCount() of them
  QString SampleText(float value) const;

  const pelk::editions::Edition& edition_;
  Platform platform_;
  pelk::link::Link link_;
  bool stopping_ = false;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// The window of both editions: its controls come from the edition's layout;
// its handlers read the controls, call the command layer and show what the
// commands left. It gives the link what an exchange looks at while it runs
// (the receive passes, the MODBUS box), the cells of the monitor grid and
// the memo.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "app/forms/form_controls.h"
#include "app/vcl/tcombobox.h"
#include "editions/edition.h"
#include "link/clock.h"
#include "link/frame_monitor.h"
#include "link/link.h"
#include "link/port_names.h"
#include "session/line_choice.h"
#include "session/session.h"

// The controls (FormControls, named as in the layouts) are the form's own:
// the windows around it read and set what the operator chose through
// Choice() and SetChoice(), and the few other things they need through the
// methods below.
class TForm1 : public QWidget,
               private FormControls,
               private pelk::link::ExchangeSettings,
               private pelk::link::MonitorCells,
               private pelk::link::FrameObserver {
  Q_OBJECT

 public:
  // What the window needs from the machine: the clock behind WaitMs, the
  // ports, and the modal message box (text, caption) of the open errors.
  struct Platform {
    pelk::link::Clock& clock;
    pelk::link::PortOpener& ports;
    std::function<void(const QString& text, const QString& caption)> messageBox;
    // The same box with the reason as its informative text; when empty, the
    // box above is shown without it.
    std::function<void(const QString& text, const QString& caption, const QString& why)>
        reasonBox = nullptr;
    // The port list at start-up, with the scan's opening test; when empty,
    // the scan's names alone (the devices the scan tries, those that open).
    std::function<std::vector<pelk::link::PortItem>(pelk::link::PortOpener&)> listPorts = nullptr;
    // The port list built again later (the list dropping down, devices
    // coming and going), opening nothing. When empty, listPorts serves,
    // handed an opener that opens nothing.
    std::function<std::vector<pelk::link::PortItem>()> relistPorts = nullptr;
  };

  TForm1(const pelk::editions::Edition& edition, Platform platform, QWidget* parent = nullptr);
  ~TForm1() override;

  pelk::link::Link& link() { return session_.link(); }
  pelk::session::Session& session() { return session_; }

  // Told of each sampling run "Button1" starts: runs are numbered from 1,
  // and a run started inside a run is told between that run's samples.
  class RunObserver {
   public:
    virtual ~RunObserver() = default;
    virtual void RunStarted(int /*run*/) {}
    virtual void RunSample(int /*run*/, const pelk::session::Sample&) {}
    // finished: all samples taken; false when the window closed first.
    virtual void RunEnded(int /*run*/, bool /*finished*/) {}
  };
  void AddRunObserver(RunObserver* observer) { runObservers_.push_back(observer); }
  bool closing() const { return session_.Cancelled(); }
  // Closing the window: every wait under way ends at once, nothing more goes
  // out, and the application quits.
  void Shutdown();

  // What the boxes say now: the port box's text, the line by the rate and
  // format items, the ID and, by the MODBUS box, the protocol.
  pelk::session::LineChoice Choice() const;
  // Sets the boxes to the choice; a box that shows it already is left as it
  // is, and so is the rate box for a rate the edition's list lacks.
  void SetChoice(const pelk::session::LineChoice& choice);
  // Whether the port list holds an item of that name.
  bool PortListed(const QString& name) const;

  // Switches the driver's RS-485 mode on at the next Open.
  void SetRs485(bool on) { rs485_ = on; }
  bool Rs485() const { return rs485_; }
  // Whether the RS-485 mode can be chosen: with no port open always (Open
  // tells when the driver lacks it), with one open as its driver said.
  bool Rs485Available();

  // While busy (a search runs over the session), the form takes no input,
  // so that nothing else goes out.
  void SetBusy(bool busy) { setEnabled(!busy); }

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
  // Builds the port list again, keeping the text in the box; opens nothing.
  void Rescan();
  void WaitMs(std::uint32_t ms);
  pelk::session::Exchange ReadRegisters(std::uint8_t id, std::uint16_t address,
                                        std::uint16_t count);
  pelk::session::Exchange WriteRegisters(std::uint8_t id, std::uint16_t address,
                                         const std::uint16_t* values, std::uint16_t count);
  // The exchange's outcome in EditCHK and the value boxes.
  void ShowResult(const pelk::session::Exchange& e);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class SampleRun;

  // ExchangeSettings
  int ReceivePasses() override;
  bool ModbusChecked() override;
  // MonitorCells
  std::string Cell(int col, int row) override;
  void SetCell(int col, int row, const std::string& text) override;
  // FrameObserver
  void MemoLine(const std::string& line) override;

  void BindControls();
  // Runs a button's handler now, or after the fast exchange under way.
  void OnLineTurn(void (TForm1::*handler)());
  void FillPortList(const std::vector<pelk::link::PortItem>& items);

 public:
  // A network port (a name with a scheme) that opened, or that a kept
  // setting names: it heads the port list for the rest of the run.
  void RememberNetworkPort(const std::string& name);

 private:
  void Connect();
  pelk::session::Protocol Proto() const;
  std::uint8_t DeviceId();
  std::uint8_t ShownId() const;  // the ID box's, read without touching the box
  std::uint16_t Address();
  int RegisterCount();  // spNO bounded to the four value boxes
  int GatherValues(std::uint16_t (&values)[4]);  // the value boxes, RegisterCount() of them
  QString SampleText(float value) const;
  // Writes a command's result into a box, shown from its first character.
  void SetBoxText(QLineEdit* box, const QString& text);
  // Marks a number box whose typed text is no number or does not fit 16 bits.
  void MarkNumberBox(QLineEdit* box);
  // Marks the box with the reason, or clears its mark for an empty one.
  void ShowMark(QLineEdit* box, const QString& reason);
  bool Marked(const QLineEdit* box) const;
  // The box as the form names it: "XADDR", "XDATA", "XDATA 2".
  QString BoxCaption(const QLineEdit* box) const;
  // Whether a command that sends the box must stop: its text is marked, or
  // is no number at all ("????", "error", a sample); the operator is told
  // in a notice (the status bar and the record).
  bool Refused(const QLineEdit* box);

  const pelk::editions::Edition& edition_;
  Platform platform_;
  bool rs485_ = false;
  pelk::session::Session session_;
  pelk::link::FrameMonitor monitor_;
  std::vector<RunObserver*> runObservers_;
  int runs_ = 0;
  std::vector<std::string> netPorts_;  // newest first
};

// SPDX-License-Identifier: GPL-3.0-or-later
// The window on Qt's offscreen platform, on virtual time, over simulated
// ports. Devices are added before the window is made (the scan runs then).
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/forms/form_controls.h"
#include "app/forms/tform1.h"
#include "app/vcl/tcspinedit.h"
#include "app/vcl/tmemo.h"
#include "app/vcl/tstringgrid.h"
#include "editions/edition.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"

namespace pelk::testing {

class Window {
 public:
  explicit Window(const editions::Edition& edition) : edition_(edition), ports(clock) {}

  SimDevice& AddDevice(const std::string& name) {
    SimDevice& d = ports.Add(name);
    d.controller.set_reg(128, 250);
    return d;
  }

  TForm1& Create() {
    form = std::make_unique<TForm1>(
        edition_, TForm1::Platform{clock, ports, [this](const QString& text, const QString& caption) {
                                     boxes.emplace_back(text.toStdString(), caption.toStdString());
                                   }});
    ui = FormControls::Of(*form);
    return *form;
  }

  // Makes the window with one device on COM1 and opens it.
  SimDevice& Opened() {
    SimDevice& d = AddDevice("COM1");
    Create();
    ui.cbCom->setEditText("COM1");
    ui.btnOpen->click();
    return d;
  }

  std::string Row(int row) const {
    std::string s;
    for (int c = 1; c <= 32; ++c) {
      const std::string cell = ui.sgRT->Cell(c, row).toStdString();
      if (cell.empty()) break;
      s += (s.empty() ? "" : " ") + cell;
    }
    return s;
  }
  std::string Text(const QLineEdit* e) const { return e->text().toStdString(); }
  static std::string Written(const SimDevice& d) {
    return d.written.empty() ? "" : protocol::BytesToHex(d.written.back().bytes);
  }
  // Types text into the box as the operator does (the box's own editing,
  // which the window tells from a command's setText), replacing what it held.
  static void Set(QLineEdit* e, const char* text) {
    e->selectAll();
    if (e->hasSelectedText()) e->del();
    e->insert(QString::fromUtf8(text));
  }

  const editions::Edition& edition_;
  VirtualClock clock;
  SimPortOpener ports;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::unique_ptr<TForm1> form;
  FormControls ui;  // the form's controls, found by their names
};

using protocol::WithCrc;

// Runs a test body against both editions.
class BothEditions : public ::testing::TestWithParam<const editions::Edition*> {
 protected:
  BothEditions() : w(*GetParam()) {}
  bool full() const { return GetParam()->layout == editions::Layout::kFull; }
  Window w;
};

inline std::string EditionName(const ::testing::TestParamInfo<const editions::Edition*>& info) {
  return info.param->layout == editions::Layout::kFull ? "full" : "basic";
}

}  // namespace pelk::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// The form's controls by the object names of the layouts, found as any
// program driving the window from outside finds them (the window tests, the
// bench, the screenshots). The form binds its own controls the same way; the
// window's code outside the form goes through TForm1's methods instead.
#pragma once

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TCSpinEdit;
class TComboBox;
class TMemo;
class TStringGrid;

struct FormControls {
  // The controls of the layout loaded into form; those it lacks stay null.
  static FormControls Of(const QWidget& form);

  TComboBox* cbCom = nullptr;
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
  // The four value boxes in order: EditData, EditData1, EditData2, EditData3.
  QLineEdit* EditVal[4] = {};
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/forms/form_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/vcl/tcombobox.h"
#include "app/vcl/tcspinedit.h"
#include "app/vcl/tmemo.h"
#include "app/vcl/tstringgrid.h"

// findChild searches all descendants, not only direct children. A name found with another widget
// type also yields null.
FormControls FormControls::Of(const QWidget& form) {
  FormControls c;
  c.cbCom = form.findChild<TComboBox*>("cbCom");
  c.cbBaud = form.findChild<QComboBox*>("cbBaud");
  c.cbDCB = form.findChild<QComboBox*>("cbDCB");
  c.btnOpen = form.findChild<QPushButton*>("btnOpen");
  c.btnClose = form.findChild<QPushButton*>("btnClose");
  c.btnRead = form.findChild<QPushButton*>("btnRead");
  c.btnModify = form.findChild<QPushButton*>("btnModify");
  c.btnWrite = form.findChild<QPushButton*>("btnWrite");
  c.spID = form.findChild<TCSpinEdit*>("spID");
  c.EditAddr = form.findChild<QLineEdit*>("EditAddr");
  c.EditData = form.findChild<QLineEdit*>("EditData");
  c.EditData1 = form.findChild<QLineEdit*>("EditData1");
  c.EditData2 = form.findChild<QLineEdit*>("EditData2");
  c.EditData3 = form.findChild<QLineEdit*>("EditData3");
  c.EditCHK = form.findChild<QLineEdit*>("EditCHK");
  c.spNO = form.findChild<TCSpinEdit*>("spNO");
  c.cbMB = form.findChild<QCheckBox*>("cbMB");
  c.cbHex = form.findChild<QCheckBox*>("cbHex");
  c.spRP = form.findChild<TCSpinEdit*>("spRP");
  c.Button1 = form.findChild<QPushButton*>("Button1");
  c.Button2 = form.findChild<QPushButton*>("Button2");
  c.Button3 = form.findChild<QPushButton*>("Button3");
  c.sgRT = form.findChild<TStringGrid*>("sgRT");
  c.Memo1 = form.findChild<TMemo*>("Memo1");
  c.Label3 = form.findChild<QLabel*>("Label3");
  // EditVal holds the same pointers as the four named boxes, set after the lookups so a missing
  // box leaves its slot null as well. Indexing EditVal[0] to EditVal[3] is therefore the same as
  // naming EditData to EditData3.
  c.EditVal[0] = c.EditData;
  c.EditVal[1] = c.EditData1;
  c.EditVal[2] = c.EditData2;
  c.EditVal[3] = c.EditData3;
  return c;
}

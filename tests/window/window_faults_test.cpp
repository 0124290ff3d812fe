// SPDX-License-Identifier: GPL-3.0-or-later
// Faults a bench sees: replies of every length, random presses during waits,
// the window closed inside every kind of wait, an adapter pulled mid-run.
#include <random>

#include "tests/support/rtu_frames.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

using editions::kFull;

// Covers both protocols and reply lengths 1 to 40, each with a good check and a check with one bit
// flipped. Each case checks how far the Rx row is filled, the RxResult value and the text shown in
// the data box.
TEST_P(BothEditions, RepliesOfEveryLengthWithGoodAndBadChecks) {
  SimDevice& d = w.Opened();
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  // Each read below is answered by the reply pushed onto scripted just before it.
  d.answers = false;
  for (bool modbus : {false, true}) {
    ui.cbMB->setChecked(modbus);
    for (std::size_t len = 1; len <= 40; ++len) {
      for (bool good : {true, false}) {
        std::vector<std::uint8_t> reply;
        if (modbus && len >= 3) {
          // Function 3 with the byte count the length allows, CRC last.
          std::vector<std::uint8_t> head = {2, 3, static_cast<std::uint8_t>(len >= 5 ? len - 5 : 0)};
          while (head.size() < len - 2) head.push_back(static_cast<std::uint8_t>(head.size()));
          // For len 9, head {2, 3, 4} is padded to the 7 bytes {2, 3, 4, 3, 4, 5, 6}, and the CRC
          // brings it to 9. For len 3 or 4, resize cuts the three-byte head down to len - 2.
          head.resize(len - 2);
          reply = WithCrc(head);
        } else {
          // Seven-byte replies use the bytes i * 7. From 8 bytes on, byte 7 carries Checksum8 of
          // bytes 1 to 6.
          for (std::size_t i = 0; i < len; ++i) reply.push_back(static_cast<std::uint8_t>(i * 7));
          if (len >= 8) reply[7] = protocol::Checksum8(std::span(reply).subspan(1, 6));
        }
        // Flipping bit 0 breaks the check byte: byte 7 of a seven-byte reply of 8 or more bytes,
        // otherwise the last byte.
        if (!good) reply[!modbus && len >= 8 ? 7 : len - 1] ^= 0x01;
        d.scripted.push_back({reply, 5});
        ui.btnRead->click();
        const std::string shown = w.Text(ui.EditData);
        const std::int32_t r = f.link().RxResult;
        const std::string where = std::to_string(len) + (modbus ? " modbus" : " seven-byte");
        // The monitor shows what fits RxBuf, never more.
        const int cells = static_cast<int>(std::min<std::size_t>(len, 32));
        // Cell(cells, 1) is the last byte cell filled. The cell after it must stay empty, unless
        // the row is already full at column 32.
        EXPECT_EQ(ui.sgRT->Cell(cells, 1).size(), 2u) << where;
        if (cells < 32) {
          EXPECT_EQ(ui.sgRT->Cell(cells + 1, 1), "") << where;
        }
        std::int32_t want;
        if (!modbus) {
          // A seven-byte read counts as 1 only with at least 8 bytes and a good check.
          want = good && len >= 8 ? 1 : -1;
        } else if (len > 32) {
          want = -1;  // cut at RxBuf: the CRC over what fits fails
        } else if (len >= 5) {
          // The register count is half the byte count, so len 9 gives (9 - 5) / 2 = 2.
          want = good ? static_cast<std::int32_t>((len - 5) / 2) : -1;
        } else {
          // Here r must be 0 or -1, and the shown text below must agree with whichever it is.
          want = r == 0 ? 0 : -1;  // too short to carry a function code's fields
        }
        EXPECT_EQ(r, want) << where;
        if (r == -1) {
          EXPECT_EQ(shown, "error") << where;
        } else if (r == 0) {
          EXPECT_EQ(shown, "????") << where;
        }
        EXPECT_TRUE(ui.btnRead->isEnabled());
      }
    }
  }
}

// The generator is seeded, so the same press sequence repeats on each run. Every press schedules
// the next one 1 to 60 ms later on the simulated clock. That places presses inside the waits of
// earlier commands, and the window must still open and read afterwards.
TEST_P(BothEditions, RandomPressesDuringWaitsLeaveTheWindowUsable) {
  SimDevice& d = w.Opened();
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  d.controller.faults().replyDelayMs = 7;
  std::mt19937 rng(20261215);
  std::vector<QAbstractButton*> controls = {ui.btnOpen,  ui.btnClose, ui.btnRead, ui.btnModify,
                                            ui.btnWrite, ui.cbMB,     ui.cbHex};
  if (full()) {
    controls.push_back(ui.Button1);
    controls.push_back(ui.Button2);
    controls.push_back(ui.Button3);
  }
  const char* texts[] = {"0", "128", "$FFFF", "-1", "x", "70000", "4", ""};
  int pressed = 0;
  // Presses scheduled inside one another's waits, a few thousand in all.
  std::function<void()> press = [&] {
    // The count stops the chain at exactly 3000 presses.
    if (pressed >= 3000) return;
    ++pressed;
    // There are controls.size() + 3 choices: click a control, set spNO to 0 to 5, type into the
    // address box, or type into one of the four value boxes.
    const auto pick = rng() % (controls.size() + 3);
    if (pick < controls.size()) {
      controls[pick]->click();
    } else if (pick == controls.size()) {
      ui.spNO->setValue(static_cast<int>(rng() % 6));
    } else {
      QLineEdit* box = pick == controls.size() + 1 ? ui.EditAddr : ui.EditVal[rng() % 4];
      box->setText(texts[rng() % std::size(texts)]);
    }
    w.clock.After(1 + rng() % 60, press);
  };
  // This starts the chain. The first loop below runs the clock until 3000 presses are made; the
  // second drains any events still scheduled.
  w.clock.After(1, press);
  while (pressed < 3000 && w.clock.HasEvents()) w.clock.WaitMs(1000);
  while (w.clock.HasEvents()) w.clock.WaitMs(1000);
  EXPECT_EQ(pressed, 3000);

  // Usable after: close if open, open, read.
  if (ui.btnClose->isEnabled()) ui.btnClose->click();
  // Leftover faults and queued replies are cleared so that only the final read's own reply reaches
  // it.
  d.controller.faults().replyDelayMs = 0;
  d.scripted.clear();
  d.pending.clear();
  d.queue.clear();
  ui.cbMB->setChecked(false);
  ui.EditAddr->setText("128");
  ui.btnOpen->click();
  ASSERT_TRUE(ui.btnRead->isEnabled());
  ui.btnRead->click();
  // The request row is the seven-byte read of address 128.
  EXPECT_EQ(w.Row(0), "52 02 00 80 00 00 d4");
  EXPECT_NE(w.Text(ui.EditData), "????");
}

// The window closed inside each kind of wait: nothing more is written, no
// wait lasts, and the command returns.
TEST_P(BothEditions, ClosedInsideEveryKindOfWait) {
  // Each case builds a fresh window with a silent device, starts a command, and closes the window
  // at closeAt, inside that command's wait.
  struct Case {
    const char* what;
    std::uint64_t closeAt;
    std::function<void(const FormControls&)> start;
  };
  const std::vector<Case> cases = {
      {"the wait after opening", 20, [](const FormControls& ui) { ui.btnOpen->click(); }},
      {"the reply poll", 15, [](const FormControls& ui) { ui.btnRead->click(); }},
      {"the wait after a modify frame", 30, [](const FormControls& ui) { ui.btnModify->click(); }},
      {"the wait after a write frame", 30, [](const FormControls& ui) { ui.btnWrite->click(); }},
      {"the wait after a MODBUS read request", 5,
       [](const FormControls& ui) {
         ui.cbMB->setChecked(true);
         ui.btnRead->click();
       }},
      {"the wait after a function-16 request", 15,
       [](const FormControls& ui) {
         ui.cbMB->setChecked(true);
         ui.spNO->setValue(3);
         ui.btnWrite->click();
       }},
  };
  for (const Case& c : cases) {
    Window one(*GetParam());
    SimDevice& d = one.AddDevice("COM1");
    d.controller.faults().silent = true;
    TForm1& f = one.Create();
    const FormControls ui = FormControls::Of(f);
    ui.cbCom->setEditText("COM1");
    // Every case except the open case starts with the port already open.
    if (std::string(c.what) != "the wait after opening") ui.btnOpen->click();
    const std::size_t before = d.written.size();
    const std::uint64_t start = one.clock.Now();
    one.clock.After(c.closeAt, [&] { f.close(); });
    c.start(ui);
    EXPECT_TRUE(f.closing()) << c.what;
    // The command must return no later than the moment the window closed.
    EXPECT_LE(one.clock.Now() - start, c.closeAt) << c.what;
    // At most one frame may be written: the one that started the wait.
    EXPECT_LE(d.written.size() - before, 1u) << c.what;
    if (std::string(c.what) == "the wait after opening") {
      EXPECT_TRUE(ui.btnOpen->isEnabled()) << "the buttons are not touched once closing";
    }
  }
}

// BothEditions is instantiated for both editions beside the connection tests.

TEST(Unplugged, MidPollAndMidRunGiveNoReplyAndCloseAndOpenStillWork) {
  // The adapter is unplugged at 25 ms, during a 30 ms reply delay, so the read gets no reply.
  // Button1's run then writes nothing. After Close, plugging back in, Open and a read, the form
  // works again and reads 250.
  Window w(kFull);
  SimDevice& d = w.Opened();
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  w.Set(ui.EditAddr, "128");
  d.controller.faults().replyDelayMs = 30;
  w.clock.After(25, [&] { d.unplugged = true; });
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "????");

  const std::size_t before = d.written.size();
  ui.Button1->click();  // the whole run on an unplugged adapter
  EXPECT_EQ(w.Text(ui.EditData), "199");
  EXPECT_EQ(w.Text(ui.EditData1), "????");
  EXPECT_EQ(d.written.size(), before) << "writes fail on a hung-up port";

  ui.btnClose->click();
  d.unplugged = false;  // plugged in again
  ui.btnOpen->click();
  ASSERT_TRUE(w.boxes.empty());
  d.controller.faults().replyDelayMs = 0;
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "250");
}

}  // namespace
}  // namespace pelk::testing

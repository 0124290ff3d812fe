// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor in the window, on virtual time over a simulated port:
// Port > Listen to the line, the commands refused while it listens, the
// frames, stations and registers heard, the watch rows made from them, and
// the basic edition without any of it.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMenuBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "app/find/find_dialog.h"
#include "app/main_window.h"
#include "app/monitor/bus_listener.h"
#include "app/monitor/frame_store.h"
#include "app/monitor/frames_model.h"
#include "app/monitor/monitor_window.h"
#include "app/monitor/registers_model.h"
#include "app/monitor/stations_model.h"
#include "app/traffic/traffic_model.h"
#include "app/watch/watch_model.h"
#include "app/watch/watch_window.h"
#include "monitor/pcap.h"
#include "protocol/frames.h"
#include "session/listening.h"
#include "tests/support/virtual_micro_clock.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

using monitor_window::FramesModel;
using monitor_window::RegistersModel;
using monitor_window::StationsModel;

// Fixture on the full edition, with a COM1 device and a MainWindow. The form's port is named but
// not opened. `micro` is declared after `w`, so `w.clock` already exists when `micro` is built
// from it.
class Monitor : public ::testing::Test {
 protected:
  Monitor() : w(editions::kFull) {
    device = &w.AddDevice("COM1");
    main = std::make_unique<MainWindow>(
        editions::kFull, TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
    ui = FormControls::Of(main->form());
    ui.cbCom->setEditText("COM1");
    // The listener takes its fine-grained time from `micro`, which follows `w.clock`, so frame
    // timing moves only when the tests advance the clock.
    main->listener()->SetMicroClock(&micro);
  }

  // Listens; from then on a write to the device fails the test.
  void Listen() {
    main->listenAction->trigger();
    ASSERT_TRUE(main->listener()->Listening());
    // Set only after listening has started, so the opening itself is not checked against this
    // hook.
    device->onWrite = [](std::span<const std::uint8_t> bytes) {
      ADD_FAILURE() << "a listening port was written " << protocol::BytesToHex(bytes);
    };
  }

  // Bytes on the line, heard atMs from now in one read.
  void Hear(const std::string& hex, std::uint64_t afterMs) {
    w.clock.AdvanceTo(w.clock.Now() + afterMs);
    device->Send(protocol::HexToBytes(hex));
    main->listener()->Pump();
  }
  // Time passes in silence, as the listener's deadline timer would wake it.
  void Quiet(std::uint64_t ms) {
    w.clock.AdvanceTo(w.clock.Now() + ms);
    main->listener()->Pump();
  }
  // The display text of one model cell, used to compare cells as plain strings.
  std::string Cell(QAbstractItemModel& model, int row, int column) {
    return model.index(row, column).data().toString().toStdString();
  }
  QString Status() const { return main->statusBar()->currentMessage(); }

  Window w;
  VirtualMicroClock micro{w.clock};
  SimDevice* device = nullptr;
  std::unique_ptr<MainWindow> main;
  FormControls ui;
};

// The choice is taken before listening starts, so it reflects the form's settings rather than
// anything listening changes. RTS is set high first, so the check below can see that listening
// lowered it.
TEST_F(Monitor, ListeningOpensTheFormsPortAtTheFormsSettingsAndStopsWhenUnchecked) {
  ui.cbCom->setEditText("COM1");
  const session::LineChoice choice = main->form().Choice();
  device->rts = true;
  Listen();
  EXPECT_TRUE(main->listenAction->isChecked());
  EXPECT_TRUE(main->form().session().Listening());
  EXPECT_EQ(device->state, choice.line);
  EXPECT_FALSE(device->rts) << "an adapter that keys on RTS must not drive the line";
  EXPECT_TRUE(main->Monitor().isVisible());
  EXPECT_EQ(main->listener()->settings().baud, static_cast<int>(choice.line.baudRate));

  // A second trigger toggles listening off. The session is closed and the device is no longer held
  // by the port.
  main->listenAction->trigger();
  EXPECT_FALSE(main->listener()->Listening());
  EXPECT_FALSE(main->listenAction->isChecked());
  EXPECT_FALSE(main->form().session().IsOpen());
  EXPECT_FALSE(device->held);
}

// No COM7 device was added, so opening fails. The item stays unchecked and the status bar gives
// the reason after "Not listening: ".
TEST_F(Monitor, APortThatDoesNotOpenLeavesTheItemUncheckedWithTheReason) {
  ui.cbCom->setEditText("COM7");  // no such device
  ASSERT_EQ(main->form().Choice().port, "COM7");
  main->listenAction->trigger();
  EXPECT_FALSE(main->listener()->Listening());
  EXPECT_FALSE(main->listenAction->isChecked());
  EXPECT_TRUE(Status().startsWith("Not listening: ")) << Status().toStdString();
}

// Every case must leave exactly the listening refusal text in the status bar, and listening must
// go on. Together with Listen's write hook, this also fails the test if any of these commands
// reaches the line.
TEST_F(Monitor, WhileListeningTheFormsCommandsTheWatchAndTheSearchRefuseWithTheReason) {
  // Opened for commands first, so that the form's buttons are live.
  ui.btnOpen->click();
  ASSERT_TRUE(ui.btnRead->isEnabled());
  Listen();

  // kListeningRefusal is used through data() and size(), so the QString is built from UTF-8 with
  // an explicit length.
  const QString reason = QString::fromUtf8(
      session::kListeningRefusal.data(), static_cast<qsizetype>(session::kListeningRefusal.size()));
  struct Case {
    const char* name;
    std::function<void()> press;
  } cases[] = {
      {"Read", [&] { ui.btnRead->click(); }},
      {"Modify", [&] { ui.btnModify->click(); }},
      {"Write", [&] { ui.btnWrite->click(); }},
      {"sampling run", [&] { ui.Button1->click(); }},
      {"r", [&] { ui.Button2->click(); }},
      {"w", [&] { ui.Button3->click(); }},
      {"watch",
       [&] {
         // A watch row for station 2, register 128. StepNow asks for one poll right away, so the
         // refusal shows up without waiting for the watch's timer.
         watch::Row row;
         row.station = 2;
         row.address = 128;
         main->Watch().AppendRows({row});
         main->Watch().Start();
         main->Watch().StepNow();
         main->Watch().Stop();
       }},
      {"search",
       [&] {
         // The search dialog is opened through the menu action before it is started, as an
         // operator would do it.
         main->findAction->trigger();
         main->findDialog()->Start();
       }},
  };
  for (const Case& c : cases) {
    // The message is cleared before each case, so a refusal left over from the previous case
    // cannot satisfy this one.
    main->statusBar()->clearMessage();
    // A refused read leaves "????" in the value boxes, which no write sends.
    ui.EditAddr->setText("128");
    for (QLineEdit* box : ui.EditVal) box->setText("5");
    c.press();
    EXPECT_EQ(Status().toStdString(), reason.toStdString()) << c.name;
    EXPECT_TRUE(main->listener()->Listening()) << c.name;
  }
}

TEST_F(Monitor, ClosingThePortEndsListeningAndTheItemUnchecks) {
  ui.btnOpen->click();
  Listen();
  ui.btnClose->click();
  EXPECT_FALSE(main->listener()->Listening());
  EXPECT_FALSE(main->listenAction->isChecked());
}

// With the device unplugged, the next pump finds the hang-up. The record is then searched from its
// first to its next sequence number for a kHangUp event.
TEST_F(Monitor, AHangUpEndsListeningAndIsRecorded) {
  Listen();
  device->unplugged = true;
  Quiet(5);
  EXPECT_FALSE(main->listener()->Listening());
  EXPECT_FALSE(main->listenAction->isChecked());
  bool recorded = false;
  for (std::uint64_t s = main->record().firstSeq(); s < main->record().nextSeq(); ++s) {
    const traffic::Entry* e = main->record().Find(s);
    recorded = recorded || (e->isEvent && e->event == traffic::Event::kHangUp);
  }
  EXPECT_TRUE(recorded);
}

// Returns hex with the RTU CRC appended. Hear turns it back into bytes.
std::string Rtu(const char* hex) {
  return protocol::BytesToHex(WithCrc(protocol::HexToBytes(hex)));
}

TEST_F(Monitor, FramesHeardFillTheFramesStationsAndRegistersSeen) {
  Listen();
  monitor_window::MonitorWindow& window = main->Monitor();
  // A master reads two registers of station 2, writes one of station 3, and
  // asks station 2 again, which stays silent past the time-out.
  Hear(Rtu("02 03 00 80 00 02"), 1);
  Hear(Rtu("02 03 04 00 fa 01 2c"), 20);
  Hear(Rtu("03 06 00 05 00 07"), 50);
  Hear(Rtu("03 06 00 05 00 07"), 20);
  Hear(Rtu("02 03 00 80 00 02"), 50);
  Quiet(1500);
  EXPECT_EQ(window.frames().rowCount(), 0) << "the table takes new frames in batches";
  window.Refresh();
  FramesModel& frames = window.frames();
  ASSERT_EQ(frames.rowCount(), 5);
  struct Expect {
    int row, column;
    const char* text;
  } cells[] = {
      {0, FramesModel::kDirection, "request"}, {0, FramesModel::kAddress, "128"},
      {0, FramesModel::kOutcome, "ok"},        {1, FramesModel::kDirection, "reply"},
      {1, FramesModel::kStation, "2"},         {1, FramesModel::kAddress, "128"},
      {1, FramesModel::kCount, "2"},           {1, FramesModel::kValues, "250 300"},
      {2, FramesModel::kValues, "7"},          {3, FramesModel::kFunction, "6"},
      {4, FramesModel::kOutcome, "no reply"},  {4, FramesModel::kTurnaround, ""},
  };
  for (const Expect& e : cells) {
    EXPECT_EQ(Cell(frames, e.row, e.column), e.text) << e.row << "," << e.column;
  }
  EXPECT_FALSE(Cell(frames, 1, FramesModel::kTurnaround).empty()) << "a pair has its turnaround";

  // Station 2 has two requests, one reply and one missing reply. For station 3 the echo of its
  // write counts as its reply.
  window.tabs()->setCurrentWidget(window.stationsTable());
  StationsModel& stations = window.stations();
  ASSERT_EQ(stations.rowCount(), 2);
  EXPECT_EQ(Cell(stations, 0, StationsModel::kStation), "2");
  EXPECT_EQ(Cell(stations, 0, StationsModel::kRequests), "2");
  EXPECT_EQ(Cell(stations, 0, StationsModel::kReplies), "1");
  EXPECT_EQ(Cell(stations, 0, StationsModel::kNoReply), "1");
  EXPECT_EQ(Cell(stations, 1, StationsModel::kStation), "3");
  EXPECT_EQ(Cell(stations, 1, StationsModel::kFunction), "6");
  EXPECT_EQ(Cell(stations, 1, StationsModel::kReplies), "1");

  window.tabs()->setCurrentWidget(window.registersTable());
  RegistersModel& registers = window.registers();
  ASSERT_EQ(registers.rowCount(), 3);
  // The reply's two values fill 128 and 129 of station 2. The write fills register 5 of station 3.
  // Rows are ordered by station and then address.
  const char* seen[][3] = {{"2", "128", "250"}, {"2", "129", "300"}, {"3", "5", "7"}};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(Cell(registers, row, RegistersModel::kStation), seen[row][0]);
    EXPECT_EQ(Cell(registers, row, RegistersModel::kAddress), seen[row][1]);
    EXPECT_EQ(Cell(registers, row, RegistersModel::kValue), seen[row][2]);
  }
  EXPECT_EQ(Cell(registers, 0, RegistersModel::kTable), "holding registers");

  // Every byte heard is in the status, and the pairs are in the record as heard.
  const monitor::Counts counts = main->listener()->counts();
  // Each request and each write frame is 6 bytes plus a 2-byte CRC, so 8. The read reply is 7
  // bytes plus CRC, so 9. In total 8 + 9 + 8 + 8 + 8 = 41.
  EXPECT_EQ(counts.bytesRead, 8u + 9u + 8u + 8u + 8u);
  EXPECT_TRUE(window.StatusText().contains(QString("bytes read %1").arg(counts.bytesRead)));
  int heard = 0;
  for (std::uint64_t s = main->record().firstSeq(); s < main->record().nextSeq(); ++s) {
    const traffic::Entry& e = *main->record().Find(s);
    if (!e.heard) continue;
    ++heard;
    // The traffic window marks them as the CSV does.
    EXPECT_EQ(TrafficModel::CellText(e, TrafficModel::kProtocol, false), "MODBUS heard");
  }
  // The record holds only what pairs up: the read and its reply, the write and its echo, and the
  // unanswered request. That makes 3 heard entries, not 5.
  EXPECT_EQ(heard, 3) << "two pairs and a request without a reply";
  EXPECT_EQ(main->StatusText(), "COM1 9600 O_81   listening, nothing is sent");
}

// Station 1's register sorts ahead of station 2's, which moves the selected row from 0 to 1. The
// selection must follow the row and still show station 2.
TEST_F(Monitor, NewRegistersJoinTheTableWithoutLosingTheSelection) {
  Listen();
  monitor_window::MonitorWindow& window = main->Monitor();
  window.tabs()->setCurrentWidget(window.registersTable());
  Hear(Rtu("02 03 00 80 00 01"), 1);
  Hear(Rtu("02 03 02 00 fa"), 20);
  window.Refresh();
  ASSERT_EQ(window.registers().rowCount(), 1);
  window.registersTable()->selectRow(0);
  // Station 1 sorts before the selected row of station 2.
  Hear(Rtu("01 03 00 10 00 01"), 50);
  Hear(Rtu("01 03 02 00 01"), 20);
  window.Refresh();
  ASSERT_EQ(window.registers().rowCount(), 2);
  const QModelIndexList selected = window.registersTable()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(Cell(window.registers(), selected[0].row(), RegistersModel::kStation), "2");
}

// The three registers 128, 129 and 130 are heard. Rows 0 and 2 are selected, so the watch gets two
// rows, 128 and 130, both MODBUS function 3 and U16.
TEST_F(Monitor, AddToWatchListMakesU16RowsOfTheSelectedRegisters) {
  Listen();
  monitor_window::MonitorWindow& window = main->Monitor();
  window.tabs()->setCurrentWidget(window.registersTable());
  Hear(Rtu("02 03 00 80 00 03"), 1);
  Hear(Rtu("02 03 06 00 fa 01 2c 00 01"), 20);
  window.Refresh();
  ASSERT_EQ(window.registers().rowCount(), 3);
  EXPECT_FALSE(window.addToWatchAction->isEnabled()) << "nothing selected";
  window.registersTable()->selectRow(0);
  window.registersTable()->selectionModel()->select(
      window.registers().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(window.addToWatchAction->isEnabled());
  window.addToWatchAction->trigger();
  const std::vector<watch::Row>& rows = main->Watch().model().rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::int64_t addresses[] = {128, 130};
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(rows[k].station, 2);
    EXPECT_EQ(rows[k].protocol, protocol::Protocol::kModbus);
    EXPECT_EQ(rows[k].function, 3);
    EXPECT_EQ(rows[k].address, addresses[k]);
    EXPECT_EQ(rows[k].type, watch::Type::kU16);
  }
  EXPECT_TRUE(main->Watch().isVisible());
}

// Bytes that form no frame count as noise, and the status suggests checking the line settings. One
// good pair is enough to remove that hint.
TEST_F(Monitor, OnlyNoiseSuggestsListeningForTheSettings) {
  Listen();
  Hear("ff 13 77 00 aa 5a c3", 1);
  Quiet(100);
  main->Monitor().Refresh();
  EXPECT_GT(main->listener()->counts().noiseBytes, 0u);
  EXPECT_TRUE(main->Monitor().StatusText().contains("only noise"))
      << main->Monitor().StatusText().toStdString();
  Hear(Rtu("02 03 00 80 00 01"), 50);
  Hear(Rtu("02 03 02 00 fa"), 20);
  main->Monitor().Refresh();
  EXPECT_FALSE(main->Monitor().StatusText().contains("only noise"));
}

// Find controllers in listen-only mode must never write, so the hook fails the test on any write,
// even before listening starts.
TEST_F(Monitor, FindControllersListeningFindsTheSettingsOfTheLineWithoutSending) {
  device->onWrite = [](std::span<const std::uint8_t> bytes) {
    ADD_FAILURE() << "listening wrote " << protocol::BytesToHex(bytes);
  };
  // Another master polls station 2 at 19200 E_81 every 50 ms; at any other
  // setting the port hears noise. Bounded: the line falls silent after 400 polls.
  const link::LineState line = *session::LineFromValues(19200, "E_81");
  int polls = 0;
  // Schedules itself every 50 ms on the virtual clock. It sends the real request and reply only
  // while the port is held at 19200 E_81, and noise while it is held at any other setting. After
  // 400 polls it stops rescheduling, so the clock finds no more work.
  std::function<void()> poll = [&] {
    if (device->held && device->state == line) {
      device->Send(protocol::HexToBytes(Rtu("02 03 00 80 00 01")));
      device->Send(protocol::HexToBytes(Rtu("02 03 02 00 fa")), 15);
    } else if (device->held) {
      device->Send(protocol::HexToBytes("ff 13 77 00 aa"));
    }
    if (++polls < 400) w.clock.After(50, poll);
  };
  w.clock.After(10, poll);
  // Opened for commands: listening closes it first.
  ui.btnOpen->click();
  main->findAction->trigger();
  FindDialog& d = *main->findDialog();
  d.SetMicroClock(&micro);
  // Checking 9600 and 19200 against E_81 and N_81 gives four settings. Only 19200 E_81 hears
  // frames, so exactly one result is expected.
  for (int k = 0; k < d.rates->count(); ++k) {
    const QString r = d.rates->item(k)->text();
    d.rates->item(k)->setCheckState(r == "9600" || r == "19200" ? Qt::Checked : Qt::Unchecked);
  }
  for (int k = 0; k < d.formats->count(); ++k) {
    const QString f = d.formats->item(k)->text();
    d.formats->item(k)->setCheckState(f == "E_81" || f == "N_81" ? Qt::Checked : Qt::Unchecked);
  }
  d.listenOnly->setChecked(true);
  EXPECT_FALSE(d.firstId->isEnabled()) << "listening asks no ID";
  d.dwellMs->setValue(500);
  // Start returns only when every setting has been tried, which is why running() is already false.
  d.Start();
  EXPECT_FALSE(d.running());
  ASSERT_EQ(d.heard().size(), 1u);
  EXPECT_EQ(d.heard()[0].line, line);
  ASSERT_EQ(d.results->rowCount(), 1);
  EXPECT_EQ(d.results->item(0, 1)->text(), "19200");
  EXPECT_EQ(d.results->item(0, 2)->text(), "E_81");
  EXPECT_EQ(d.results->item(0, 3)->text(), "MODBUS");
  EXPECT_EQ(d.results->item(0, 4)->text(), "2");
  EXPECT_FALSE(main->form().session().IsOpen()) << "each setting's port is closed again";
  // Using the result copies its line, station and protocol into the form's choice.
  d.Use(0);
  const session::LineChoice choice = main->form().Choice();
  EXPECT_EQ(choice.line, line);
  EXPECT_EQ(choice.id, 2);
  EXPECT_EQ(choice.protocol, protocol::Protocol::kModbus);
}

// Hand-made entries, as the monitor gives them out.
monitor::Entry Request(std::uint8_t station, std::uint16_t address, std::uint16_t count,
                       std::int64_t us) {
  // Fills only what the models read. The bytes are the same for every call whatever the station
  // and address, and lastUs is 8 ms after firstUs.
  monitor::Entry e;
  e.kind = monitor::Kind::kRequest;
  e.checks = true;
  e.station = station;
  e.function = 3;
  e.address = address;
  e.count = count;
  e.outcome = traffic::Outcome::kOk;
  e.firstUs = us;
  e.lastUs = us + 8000;
  e.bytes = protocol::HexToBytes("02 03 00 80 00 02 c5 e9");
  return e;
}

// The entries go into the store, but the model shows nothing until Sync. The default entry that
// holds only bytes is shown as noise, with blank station and function cells.
TEST(MonitorFrames, TheTableShowsEachFieldAndTakesNewFramesInBatches) {
  monitor_window::FrameStore store;
  FramesModel model(store);
  monitor::Entry reply = Request(2, 128, 2, 20000);
  reply.kind = monitor::Kind::kReply;
  reply.values = {250, 300};
  reply.turnaroundMs = 4.25;
  reply.turnaroundSpreadMs = 1;
  reply.bytes = protocol::HexToBytes("02 03 04 00 fa 01 2c 00 00");
  monitor::Entry exception = Request(2, 0, 1, 40000);
  exception.kind = monitor::Kind::kReply;
  exception.function = 0x83;
  exception.outcome = traffic::Outcome::kException;
  exception.exceptionCode = 2;
  monitor::Entry noise;
  noise.bytes = {0xff, 0x00};
  const std::vector<monitor::Entry> entries = {Request(2, 128, 2, 0), reply, exception, noise};
  store.Add(entries, {});
  EXPECT_EQ(model.rowCount(), 0) << "new frames wait for the batch";
  model.Sync();
  ASSERT_EQ(model.rowCount(), 4);
  const auto cell = [&model](int row, int column) {
    return model.index(row, column).data().toString().toStdString();
  };
  struct Expect {
    int row, column;
    const char* text;
  } cells[] = {
      {0, FramesModel::kDirection, "request"},
      {0, FramesModel::kStation, "2"},
      {0, FramesModel::kFunction, "3"},
      {0, FramesModel::kAddress, "128"},
      {0, FramesModel::kCount, "2"},
      {0, FramesModel::kOutcome, "ok"},
      {0, FramesModel::kBytes, "02 03 00 80 00 02 c5 e9"},
      {1, FramesModel::kDirection, "reply"},
      {1, FramesModel::kValues, "250 300"},
      {1, FramesModel::kTurnaround, "4.25"},
      {2, FramesModel::kFunction, "0x83"},
      {2, FramesModel::kOutcome, "exception 2"},
      {3, FramesModel::kDirection, "noise"},
      {3, FramesModel::kStation, ""},
      {3, FramesModel::kFunction, ""},
      {3, FramesModel::kOutcome, "noise"},
  };
  for (const Expect& e : cells) {
    EXPECT_EQ(cell(e.row, e.column), e.text) << e.row << "," << e.column;
  }
  // The tooltip combines turnaroundMs and turnaroundSpreadMs, both with two decimals.
  EXPECT_EQ(model.index(1, FramesModel::kTurnaround).data(Qt::ToolTipRole).toString(),
            "4.25 ± 1.00");
}

// A store capped at 3 is given five requests, addresses 0 to 4, in two batches. The two oldest are
// dropped, so the rows read addresses 2, 3 and 4 from the top.
TEST(MonitorFrames, TheCapDropsTheOldestRowsFromTheTop) {
  monitor_window::FrameStore store(3);
  FramesModel model(store);
  std::vector<monitor::Entry> entries;
  for (std::uint16_t k = 0; k < 5; ++k) entries.push_back(Request(1, k, 1, k * 10000));
  store.Add(std::span(entries).first(2), {});
  model.Sync();
  store.Add(std::span(entries).subspan(2), {});
  model.Sync();
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(store.dropped(), 2u);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(model.index(row, FramesModel::kAddress).data().toString(), QString::number(row + 2));
  }
  // Clear takes effect in the table only after the next Sync.
  store.Clear();
  model.Sync();
  EXPECT_EQ(model.rowCount(), 0);
}

// Each table maps to the function that reads it back: holding 3, input 4, coils 1, discrete inputs
// 2, and 'R' for the seven-byte protocol. Every resulting row must pass watch::Validate.
TEST(MonitorFrames, AWatchRowReadsWhatTheValueCameFrom) {
  struct Case {
    monitor::Table table;
    protocol::Protocol protocol;
    int function;
    watch::Type type;
  } cases[] = {
      {monitor::Table::kHoldingRegisters, protocol::Protocol::kModbus, 3, watch::Type::kU16},
      {monitor::Table::kInputRegisters, protocol::Protocol::kModbus, 4, watch::Type::kU16},
      // The watch reads bits only as bits.
      {monitor::Table::kCoils, protocol::Protocol::kModbus, 1, watch::Type::kBit},
      {monitor::Table::kDiscreteInputs, protocol::Protocol::kModbus, 2, watch::Type::kBit},
      {monitor::Table::kSevenByte, protocol::Protocol::kSevenByte, 'R', watch::Type::kU16},
  };
  for (const Case& c : cases) {
    monitor::SeenValue v;
    v.protocol = c.protocol;
    v.station = 7;
    v.table = c.table;
    v.address = 300;
    const watch::Row row = RegistersModel::WatchRow(v);
    EXPECT_EQ(row.station, 7);
    EXPECT_EQ(row.protocol, c.protocol);
    EXPECT_EQ(row.function, c.function);
    EXPECT_EQ(row.address, 300);
    EXPECT_EQ(row.type, c.type);
    EXPECT_TRUE(watch::Validate(row).empty()) << row.function;
  }
}

// The frames are added straight to the listener's store, so no listening is needed. SavePcap
// returns an empty string on success and a message on failure. The expected records use a zero
// time, so only the length and the header bytes are compared.
TEST_F(Monitor, SaveAsPcapWritesEveryFrameKept) {
  const std::vector<monitor::Entry> entries = {Request(2, 128, 2, 0), Request(3, 5, 1, 10000)};
  main->listener()->frames().Add(entries, {});
  QTemporaryDir dir;
  const QString path = dir.filePath("heard.pcap");
  EXPECT_EQ(main->Monitor().SavePcap(path), QString());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::string expected = monitor::PcapFileHeader();
  for (const monitor::Entry& e : entries) expected += monitor::PcapRecord(0, "mbrtu", e.bytes);
  EXPECT_EQ(bytes.size(), static_cast<qsizetype>(expected.size()));
  EXPECT_TRUE(bytes.startsWith(QByteArray::fromStdString(monitor::PcapFileHeader())));
  EXPECT_EQ(main->Monitor().SavePcap(dir.filePath("no/such/folder/x.pcap")).isEmpty(), false);
}

// In the basic edition the listener and both actions are null. No action's text mentions listening
// or the monitor either.
TEST(MonitorBasic, TheBasicEditionHasNoMonitor) {
  Window w(editions::kBasic);
  w.AddDevice("COM1");
  MainWindow m(editions::kBasic,
               TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
  EXPECT_EQ(m.listener(), nullptr);
  EXPECT_EQ(m.listenAction, nullptr);
  EXPECT_EQ(m.monitorAction, nullptr);
  for (QAction* a : m.findChildren<QAction*>()) {
    EXPECT_FALSE(a->text().contains("Listen")) << a->text().toStdString();
    EXPECT_FALSE(a->text().contains("monitor")) << a->text().toStdString();
  }
}

}  // namespace
}  // namespace pelk::testing

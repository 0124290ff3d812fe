// SPDX-License-Identifier: GPL-3.0-or-later
// The main window around the form: its menus, its status bar, and the
// programs' own command line.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/trend/trend_dialogs.h"
#include "app/trend/trend_window.h"
#include "session/line_choice.h"
#include "tests/sim/sim_process.h"
#include "tests/support/rtu_frames.h"
#include "tests/window/window_fixture.h"
#include "traffic/entry.h"

namespace pelk::testing {
namespace {

// Fixture for both editions that builds the whole MainWindow around the form, not a bare TForm1,
// on the clock and simulated ports of the BothEditions Window `w`. Its message-box callback
// discards everything. Each test calls Make at most once, because each call adds another COM1
// device.
class Main : public BothEditions {
 protected:
  MainWindow& Make() {
    // The device must exist before the MainWindow is built, because the form scans the ports when
    // it is made. AddDevice also presets register 128 to 250, which the reads below rely on.
    device = &w.AddDevice("COM1");
    main = std::make_unique<MainWindow>(
        *GetParam(), TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
    return *main;
  }
  // Points into the SimPortOpener's storage and stays null until Make runs.
  SimDevice* device = nullptr;
  std::unique_ptr<MainWindow> main;
};

// Builds a standalone form on the same clock and ports, then checks that every named child has a
// twin inside the main window's form with the same geometry. Unnamed widgets and Qt's internal
// "qt_" children are skipped. A missing twin ends the test at the first name that lacks one.
TEST_P(Main, TheFormKeepsItsSizeAndItsControlsTheirPlaces) {
  TForm1 alone(*GetParam(), TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
  MainWindow& m = Make();
  EXPECT_EQ(m.form().size(), alone.size());
  for (QWidget* c : alone.findChildren<QWidget*>()) {
    if (c->objectName().isEmpty() || c->objectName().startsWith("qt_")) continue;  // Qt's own parts
    QWidget* twin = m.form().findChild<QWidget*>(c->objectName());
    ASSERT_NE(twin, nullptr) << c->objectName().toStdString();
    EXPECT_EQ(twin->geometry(), c->geometry()) << c->objectName().toStdString();
  }
  EXPECT_TRUE(m.menuBar()->isVisibleTo(&m));
  EXPECT_TRUE(m.statusBar()->isVisibleTo(&m));
  EXPECT_EQ(m.windowTitle(), "Form1");
}

// Besides the shortcuts, checks that Quit goes through the form's own close path: after the
// trigger the form reports closing().
TEST_P(Main, MenuActionsHaveTheirShortcuts) {
  MainWindow& m = Make();
  EXPECT_EQ(m.quitAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_FALSE(m.guideAction->text().isEmpty());
  EXPECT_FALSE(m.aboutAction->text().isEmpty());
  m.show();
  m.quitAction->trigger();
  EXPECT_TRUE(m.form().closing()) << "Quit acts as closing the window does";
}

// The status text is split on three spaces: section 0 is the port and its line settings, and the
// rest holds the counters. Each fault flag is cleared before the next one is set, so each click
// adds exactly one outcome.
TEST_P(Main, StatusBarShowsThePortAndCountsItsExchanges) {
  MainWindow& m = Make();
  TForm1& f = m.form();
  const FormControls ui = FormControls::Of(f);
  EXPECT_EQ(m.StatusText(), "no port open");
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  EXPECT_EQ(m.StatusText().section("   ", 0, 0), "COM1 9600 O_81");
  ui.EditAddr->setText("128");
  ui.btnRead->click();  // ok
  device->controller.faults().silent = true;
  ui.btnRead->click();  // no reply
  device->controller.faults().silent = false;
  device->controller.faults().badCheck = true;
  ui.btnRead->click();  // bad
  device->controller.faults().badCheck = false;
  device->controller.faults().forcedException = 2;
  // The forced exception is read over MODBUS, so cbMB is checked for the last click only.
  ui.cbMB->setChecked(true);
  ui.btnRead->click();  // exception
  // The basic edition's probe after opening is an exchange too.
  EXPECT_EQ(m.StatusText().section("   ", 1).toStdString(),
            full() ? "exchanges 4   ok 1   no reply 1   bad 1   exceptions 1"
                   : "exchanges 5   ok 2   no reply 1   bad 1   exceptions 1");
  // Closing brings back the same text as before opening, so the counters are not shown without a
  // port.
  ui.btnClose->click();
  EXPECT_EQ(m.StatusText(), "no port open");
}

// A good reply to another request (another station, another register or
// address, as a late answer would be): the one verdict counts it as bad in
// the status bar, and the record says so.
TEST_P(Main, AReplyThatAnswersAnotherRequestCountsAsBad) {
  MainWindow& m = Make();
  TForm1& f = m.form();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  // Appends the CRC to hex-written bytes and returns hex again, in the same spacing that
  // BytesToHex uses for the recorded reply.
  const auto crc = [](const char* hex) {
    return protocol::BytesToHex(WithCrc(protocol::HexToBytes(hex)));
  };
  // The pointer-to-member `button` lets one table drive both Read and Write. The first two replies
  // are written out in full, CRC included. The MODBUS ones get their CRC from `crc`.
  const struct {
    const char* what;
    bool modbus;
    QPushButton* FormControls::*button;
    const char* address;
    std::string reply;
    const char* meaning;
  } cases[] = {
      {"station 3 answers a poll of station 2", false, &FormControls::btnRead, "128",
       "00 52 03 00 80 00 fa cf", "R id 2 reg 128; reply echoes R id 3 reg 128 → 250"},
      {"an echo of another register", false, &FormControls::btnRead, "128",
       "00 52 02 00 81 00 fa cf", "R id 2 reg 128; reply echoes R id 2 reg 129 → 250"},
      {"station 3 answers a MODBUS read", true, &FormControls::btnRead, "128",
       crc("03 03 02 00 fa"), "fn 3 id 2 reg 128 ×1; reply echoes fn 3 id 3 ×1 → 250"},
      {"a write echoing another address", true, &FormControls::btnWrite, "102",
       crc("02 06 00 67 00 01"), "fn 6 id 2 reg 102 ← 1; reply echoes fn 6 id 2 reg 103 ← 1"},
  };
  // Grows by one per case, so the counters below are cumulative over the loop.
  int bad = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ui.cbMB->setChecked(c.modbus);
    ui.EditAddr->setText(c.address);
    ui.EditData->setText("1");
    device->Reply(c.reply);
    (ui.*c.button)->click();
    ++bad;
    // The newest entry has sequence number nextSeq() - 1, which is the exchange that the click
    // just made.
    const traffic::Record& r = m.record();
    const traffic::Entry* last = r.Find(r.nextSeq() - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->isEvent);
    EXPECT_EQ(protocol::BytesToHex(last->reply()), c.reply);
    EXPECT_EQ(traffic::OutcomeText(*last), "answers another request");
    EXPECT_EQ(last->meaning, c.meaning);
    // For example, in the basic edition after the second case: "exchanges 3   ok 1   no reply 0
    // bad 2   exceptions 0". The probe is the only ok exchange in either edition.
    const int probe = full() ? 0 : 1;  // the basic edition's probe after opening
    EXPECT_EQ(m.StatusText().section("   ", 1).toStdString(),
              "exchanges " + std::to_string(bad + probe) + "   ok " + std::to_string(probe) +
                  "   no reply 0   bad " + std::to_string(bad) + "   exceptions 0");
  }
}

TEST_P(Main, SaveAndRecordTheTraffic) {
  MainWindow& m = Make();
  std::vector<std::string> warnings;
  // Collects warnings as text instead of showing a box, so the failures below can be counted.
  m.warn = [&](const QString&, const QString& text) { warnings.push_back(text.toStdString()); };
  // Both editions' runs may go at once: files of their own.
  const std::string dir = ::testing::TempDir() + "/pelk-" + GetParam()->programName + "-" +
                          std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::string next = dir + "/recorded.csv";
  // Takes the place of the file dialog. It always chooses CSV and returns whatever `next` holds at
  // the moment of the call. `next` is captured by reference, so reassigning it steers each later
  // save or record.
  m.saveFile = [&](const QString&, traffic::FileFormat& format) {
    format = traffic::FileFormat::kCsv;
    return QString::fromStdString(next);
  };
  // Removes any file left by an earlier run, so the rows read below come only from this recording.
  std::remove(next.c_str());
  m.recordTrafficAction->setChecked(true);
  ASSERT_TRUE(m.recordTrafficAction->isChecked());
  TForm1& f = m.form();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  ui.EditAddr->setText("128");
  ui.btnRead->click();
  // Reads the file line by line and cuts each line at its '\r', so CRLF rows compare equal to
  // plain strings.
  auto lines = [](const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(0, l.find('\r')));  // CRLF rows
    return out;
  };
  std::vector<std::string> recorded = lines(next);
  // The first row is the CSV header, and the read shows up as the last row.
  ASSERT_GE(recorded.size(), 3u) << "header, opened, the read";
  EXPECT_EQ(recorded[0], "time,elapsed_s,protocol,request,reply,outcome,response_ms,meaning");
  EXPECT_NE(recorded.back().find("52 02 00 80 00 00 d4"), std::string::npos);
  m.recordTrafficAction->setChecked(false);

  // Saving the whole record after recording has stopped must give the very same rows as the
  // recorded file.
  next = dir + "/saved.csv";
  m.saveTrafficAction->trigger();
  EXPECT_EQ(lines(next), recorded);
  EXPECT_TRUE(warnings.empty());

  // The folder does not exist, so both the save and the attempt to start recording fail. That
  // gives two warnings in total. The first comes from the save and carries the system's "No such
  // file" text.
  next = "/nonexistent-folder/x.csv";
  m.saveTrafficAction->trigger();
  m.recordTrafficAction->setChecked(true);
  EXPECT_FALSE(m.recordTrafficAction->isChecked()) << "a file that cannot be written stops recording";
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("No such file"), std::string::npos) << warnings[0];
  std::filesystem::remove_all(dir);
}

// Answers the next file dialog as an operator does: picks the filter (by its
// place in the list, -1: as it stands), types the name and presses Save.
void AnswerFileDialog(const QString& path, int filter = -1) {
  // The zero-delay timer runs only once the event loop turns. That happens inside the modal dialog
  // opened by the trigger that follows, so this must be called before the action is triggered.
  QTimer::singleShot(0, [path, filter] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // setCurrentIndex alone does not emit activated, which Qt sends only on the user's choice. The
    // two signals are therefore emitted by hand, so the dialog applies the filter as if it had
    // been picked. "fileTypeCombo" is the name of the combo box inside Qt's own dialog.
    if (filter >= 0) {
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      ASSERT_NE(types, nullptr);
      types->setCurrentIndex(filter);
      emit types->activated(filter);
      emit types->textActivated(types->itemText(filter));
    }
    dialog->selectFile(path);
    // accept is called through the meta-object, the way the Save button's click reaches it.
    QMetaObject::invokeMethod(dialog, "accept");  // the Save button
  });
}

// Covers the suffix rules in order. The first pattern of a filter is used (Text gives .txt). Any
// suffix the name already has is kept, even one the filter does not list. A dot in a folder name
// does not count as a suffix. "*" adds nothing, and an empty path stays empty.
TEST(SaveDialogs, TheChosenFiltersSuffixGoesOnANameWithoutOne) {
  using trend_window::WithFilterSuffix;
  const struct {
    const char* path;
    const char* filter;
    const char* saved;
  } cases[] = {
      {"/tmp/x", "CSV (*.csv)", "/tmp/x.csv"},
      {"/tmp/x", "Text (*.txt *.log)", "/tmp/x.txt"},
      {"/tmp/x.log", "Text (*.txt *.log)", "/tmp/x.log"},
      {"/tmp/x.txt", "CSV (*.csv)", "/tmp/x.txt"},  // a suffix of the operator's own
      {"/tmp/run.d/x", "PNG images (*.png)", "/tmp/run.d/x.png"},
      {"/tmp/x", "All files (*)", "/tmp/x"},
      {"", "CSV (*.csv)", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithFilterSuffix(c.path, c.filter).toStdString(), c.saved)
        << c.path << " " << c.filter;
  }
}

// Qt's own dialog (the offscreen platform has no other), as the windows use it.
TEST_P(Main, SaveDialogsAddTheSuffixOfTheChosenFilter) {
  MainWindow& m = Make();
  std::vector<std::string> warnings;
  m.warn = [&](const QString&, const QString& text) { warnings.push_back(text.toStdString()); };
  // gtest's TempDir usually ends in '/', so cleanPath removes the doubled slash. The paths the
  // dialogs return can then be compared as strings.
  const std::string dir =
      QDir::cleanPath(QString::fromStdString(::testing::TempDir() + "/pelk-dialog-" +
                                             GetParam()->programName + "-" +
                                             std::to_string(::getpid())))
          .toStdString();
  std::filesystem::create_directories(dir);
  const QString in = QString::fromStdString(dir) + "/";

  // With no filter chosen the dialog keeps its first filter, CSV, so "x" is saved as x.csv.
  AnswerFileDialog(in + "x");  // CSV, the first filter
  m.saveTrafficAction->trigger();
  // Filter 1 is Text, so "y" becomes y.txt, while "z.log" below keeps its own suffix.
  AnswerFileDialog(in + "y", 1);  // Text
  m.saveTrafficAction->trigger();
  AnswerFileDialog(in + "z.log", 1);
  m.saveTrafficAction->trigger();
  EXPECT_TRUE(std::filesystem::exists(dir + "/x.csv"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/y.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/z.log"));
  std::ifstream csv(dir + "/x.csv");
  std::string header;
  std::getline(csv, header);
  // rfind(prefix, 0) == 0 is a starts-with test. It checks that the file saved under the CSV
  // filter is written as CSV, not just named .csv.
  EXPECT_EQ(header.rfind("time,elapsed_s,", 0), 0u) << "the CSV filter writes CSV";

  // Starting a recording asks for its file through the same dialog, so the CSV suffix is added
  // there too.
  AnswerFileDialog(in + "recorded");
  m.recordTrafficAction->setChecked(true);
  EXPECT_TRUE(m.recordTrafficAction->isChecked());
  m.recordTrafficAction->setChecked(false);
  EXPECT_TRUE(std::filesystem::exists(dir + "/recorded.csv"));

  // The trend window's dialogs, the same way.
  const trend_window::TrendDialogs trend = trend_window::TrendDialogs::Standard();
  const QString filters = "CSV files (*.csv);;All files (*)";
  AnswerFileDialog(in + "run");
  // The trend window's default filter is its first, CSV, so "run" becomes run.csv.
  EXPECT_EQ(trend.saveFileName(&m, "Save run", in + "pelk-run-1.csv", filters, false),
            in + "run.csv");
  AnswerFileDialog(in + "run", 1);
  // Filter 1 is "All files (*)", which adds no suffix, so the name comes back as typed.
  EXPECT_EQ(trend.saveFileName(&m, "Save run", in + "pelk-run-1.csv", filters, false), in + "run");
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  std::filesystem::remove_all(dir);
}

// Runs every Main test once per edition, named "full" or "basic" by EditionName.
INSTANTIATE_TEST_SUITE_P(Editions, Main, ::testing::Values(&editions::kFull, &editions::kBasic),
                         EditionName);

// The observer reads the status bar when the sample with counter 36 arrives. The text then shows
// 37 of the run's 200 samples. The last expectation shows that the click returns only after the
// whole run has finished on virtual time.
TEST(StatusBar, ShowsTheSamplingRunsProgress) {
  Window w(editions::kFull);
  w.AddDevice("COM1");
  MainWindow m(editions::kFull, TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
  const FormControls ui = FormControls::Of(m.form());
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  struct Watch : TForm1::RunObserver {
    MainWindow* m;
    std::string midway;
    void RunSample(int, const session::Sample& s) override {
      if (s.counter == 36) midway = m->SamplingText().toStdString();
    }
  } watch;
  watch.m = &m;
  m.form().AddRunObserver(&watch);
  ui.Button1->click();
  const std::string& midway = watch.midway;
  EXPECT_EQ(midway, "sampling 37/200");
  EXPECT_EQ(m.SamplingText().toStdString(), "sampling finished");
}

// The trend window is opened before the port, so the run started by Button1 is plotted from its
// first sample.
TEST(Trend, OpensFromTheViewMenuAndPlotsAWholeRun) {
  Window w(editions::kFull);
  SimDevice& d = w.AddDevice("COM1");
  MainWindow m(editions::kFull, TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
  const FormControls ui = FormControls::Of(m.form());
  ASSERT_NE(m.trendAction, nullptr);
  EXPECT_EQ(m.trendAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
  m.trendAction->trigger();
  ASSERT_NE(m.trendWindow(), nullptr);
  EXPECT_TRUE(m.trendWindow()->isVisible());
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  d.controller.set_reg(156, 16);
  d.controller.set_reg(155, 0xC1F0);
  ui.Button1->click();
  const trend::Run* run = m.trendWindow()->Model().Find(m.trendWindow()->SelectedRun());
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->Samples().size(), 200u);
  EXPECT_TRUE(run->Finished());
  EXPECT_EQ(run->Header().port, "COM1");
  EXPECT_EQ(run->Header().lineSettings, "9600 O_81");
  // The first-to-last span equals 199 times the first gap. For 200 samples, this means they came
  // at one steady period.
  EXPECT_DOUBLE_EQ(run->Samples().back().elapsedSeconds - run->Samples().front().elapsedSeconds,
                   199 * (run->Samples()[1].elapsedSeconds - run->Samples()[0].elapsedSeconds));
  EXPECT_TRUE(m.trendWindow()->StatusText().contains("finished"));
}

// The basic edition creates no trend action at all, rather than a disabled one.
TEST(Trend, TheBasicEditionHasNone) {
  Window w(editions::kBasic);
  MainWindow m(editions::kBasic, TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
  EXPECT_EQ(m.trendAction, nullptr);
}

// The observer throws while a read reply is handled. btnReadClick is called directly, so the
// exception reaches the test the way it would reach the application object. The Read button must
// still be enabled afterwards.
TEST(ReadButton, IsEnabledAgainWhenAnExceptionEscapesItsCommand) {
  struct Throws : link::FrameObserver {
    void ReplyRead(const link::ReadReply&) override { throw std::runtime_error("boom"); }
  } throws;
  Window w(editions::kFull);
  w.Opened();
  w.form->session().AddFrameObserver(&throws);
  EXPECT_THROW(w.form->btnReadClick(), std::runtime_error);  // as the application object sees it
  EXPECT_TRUE(w.ui.btnRead->isEnabled());
  // `throws` is a local, so it is taken off the link before it goes out of scope.
  w.form->session().link().RemoveObserver(&throws);
}

// Only --port changes the form's choice, and it changes only the port. An option such as --watch
// leaves the choice exactly as the form had it.
TEST(WindowArgs, PortGoesIntoTheFormsChoiceAndNothingElse) {
  const session::LineChoice form{"COM1", *session::LineFromValues(19200, "E_81"), 7,
                                 protocol::Protocol::kModbus};
  session::LineChoice named = form;
  named.port = "/dev/pts/3";
  EXPECT_EQ(app::ChoiceWith(app::ParseWindowArgs({"--port", "/dev/pts/3"}), form), named);
  EXPECT_EQ(app::ChoiceWith(app::ParseWindowArgs({"--watch", "list.json"}), form), form);
}

TEST(WindowArgs, OptionsAndBadOnes) {
  EXPECT_TRUE(app::ParseWindowArgs({"--help"}).help);
  // The Qt option "-platform offscreen" is accepted alongside the program's own options.
  EXPECT_TRUE(app::ParseWindowArgs({"-platform", "offscreen", "--version"}).version);
  EXPECT_EQ(app::ParseWindowArgs({"--port", "/dev/pts/3"}).port, "/dev/pts/3");
  EXPECT_EQ(app::ParseWindowArgs({"--port=ttyUSB0"}).port, "ttyUSB0");
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--port"}, {"--port="}, {"--colour"}, {"--port", ""}}) {
    const app::WindowArgs a = app::ParseWindowArgs(bad);
    EXPECT_FALSE(a.error.empty());
    // The error must begin with the first six characters of the bad argument: "--port" for the
    // port cases and "--colo" for "--colour".
    EXPECT_EQ(a.error.rfind(bad[0].substr(0, 6), 0), 0u) << a.error << ": names its argument";
  }
}

// Runs each built program through env with every display variable unset. --help and --version must
// work without a display. With no arguments, the program must exit normally with code 1 and a
// single line on stderr that mentions pelk-cli. An unknown option gives code 64.
TEST(WindowProgram, HelpVersionAndNoDisplayNeedNoDisplay) {
  for (const char* program : {PELK_FULL_PATH, PELK_BASIC_PATH}) {
    const std::vector<std::string> env = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                          "QT_QPA_PLATFORM", program};
    auto run = [&](std::vector<std::string> extra) {
      std::vector<std::string> argv = env;
      argv.insert(argv.end(), extra.begin(), extra.end());
      return RunToEnd(argv);
    };
    Finished help = run({"--help"});
    EXPECT_TRUE(help.exited && help.code == 0) << program;
    EXPECT_NE(help.out.find("--port"), std::string::npos);
    Finished version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_NE(version.out.find("1."), std::string::npos);
    Finished none = run({});
    EXPECT_TRUE(none.exited) << "no abort without a display";
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("pelk-cli"), std::string::npos);
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << "one line";
    EXPECT_EQ(run({"--bogus"}).code, 64);
  }
}

}  // namespace
}  // namespace pelk::testing

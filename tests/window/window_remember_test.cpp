// SPDX-License-Identifier: GPL-3.0-or-later
// File > Remember settings: what one run keeps and the next start takes
// back, in a settings folder of the test's own.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/traffic/traffic_window.h"
#include "app/watch/watch_model.h"
#include "app/watch/watch_window.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

// One start of the program: its own clock and ports (COM1 and COM2, which the
// scan finds), the main window made as main() makes it, and restored.
struct Start {
  Start(const editions::Edition& edition, bool withWatchList = true) : w(edition) {
    com1 = &w.AddDevice("COM1");
    com2 = &w.AddDevice("COM2");
    main = std::make_unique<MainWindow>(
        edition, TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
    main->RestoreSettings(withWatchList);
    main->show();
  }
  TForm1& form() { return main->form(); }
  void Quit() { main->quitAction->trigger(); }

  // The form's kept controls and the window's place, in one line.
  std::string Controls() {
    TForm1& f = form();
    const FormControls ui = FormControls::Of(f);
    return QStringLiteral("port=%1 baud=%2 format=%3 id=%4 modbus=%5 at=%6,%7")
        .arg(ui.cbCom->currentText(), ui.cbBaud->currentText(), ui.cbDCB->currentText())
        .arg(ui.spID->Value())
        .arg(ui.cbMB->isChecked())
        .arg(main->pos().x())
        .arg(main->pos().y())
        .toStdString();
  }
  // Sets every kept control to something other than what a start shows.
  void Change(const QString& port) {
    TForm1& f = form();
    const FormControls ui = FormControls::Of(f);
    ui.cbCom->setEditText(port);
    ui.cbBaud->setCurrentIndex((ui.cbBaud->currentIndex() + 1) % ui.cbBaud->count());
    ui.cbDCB->setCurrentIndex((ui.cbDCB->currentIndex() + 1) % ui.cbDCB->count());
    ui.spID->setValue(ui.spID->Value() + 5);
    ui.cbMB->setChecked(!ui.cbMB->isChecked());
    main->move(main->pos() + QPoint(40, 30));
  }
  std::string Message() { return main->statusBar()->currentMessage().toStdString(); }
  bool SentNothing() const { return com1->written.empty() && com2->written.empty(); }

  Window w;
  SimDevice* com1 = nullptr;
  SimDevice* com2 = nullptr;
  std::unique_ptr<MainWindow> main;
};

class Remember : public BothEditions {
 protected:
  Remember()
      : organisation_(QCoreApplication::organizationName()),
        application_(QCoreApplication::applicationName()) {
    // As main() names the program: pelk/pelk.conf, pelk/pelk-basic.conf.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName("pelk");
    QCoreApplication::setApplicationName(GetParam()->programName);
  }
  ~Remember() override {
    QCoreApplication::setOrganizationName(organisation_);
    QCoreApplication::setApplicationName(application_);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  }
  QString SettingsFile() const {
    return dir.filePath(QStringLiteral("pelk/%1.conf").arg(GetParam()->programName));
  }
  // Every key the settings file holds, with its value when it is text.
  static std::string Kept() {
    const QSettings settings;
    QStringList keys;
    for (const QString& key : settings.allKeys()) {
      keys << key + "=" + settings.value(key).toString();
    }
    return keys.join(' ').toStdString();
  }
  // What a start shows when nothing is kept.
  std::string Today() {
    Start fresh(*GetParam());
    return fresh.Controls();
  }

  QTemporaryDir dir;

 private:
  QString organisation_, application_;
};

TEST_P(Remember, IsOffByDefaultAndWritesNothing) {
  const std::string today = Today();
  {
    Start run(*GetParam());
    ASSERT_NE(run.main->rememberAction, nullptr);
    EXPECT_TRUE(run.main->rememberAction->isCheckable());
    EXPECT_FALSE(run.main->rememberAction->isChecked());
    run.Change("COM1");
    run.Quit();
  }
  EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
      << "no settings file, no folder";
  Start next(*GetParam());
  EXPECT_EQ(next.Controls(), today);
}

TEST_P(Remember, TheNextStartTakesBackWhatTheLastOneKept) {
  const std::string today = Today();
  std::string kept;
  QPoint trafficAt;
  const QString list = dir.filePath("lists/boiler.json");
  {
    Start run(*GetParam());
    run.main->rememberAction->setChecked(true);
    EXPECT_TRUE(QFile::exists(SettingsFile())) << "the option itself is kept at once";
    if (full()) {
      // A list that names another port and line than the form has at quit:
      // the form comes back as it was, the list with its rows.
      ASSERT_TRUE(QDir().mkpath(dir.filePath("lists")));
      watch::Row row;
      row.station = 2;
      row.address = 128;
      run.main->Watch().model().SetRows({row});
      ASSERT_TRUE(run.main->Watch().SaveWatchList(list));
    }
    run.Change("COM1");
    kept = run.Controls();
    ASSERT_NE(kept, today);
    run.main->trafficAction->trigger();
    run.main->trafficWindow()->move(run.main->trafficWindow()->pos() + QPoint(25, 35));
    trafficAt = run.main->trafficWindow()->pos();
    run.Quit();
  }

  Start next(*GetParam());
  EXPECT_TRUE(next.main->rememberAction->isChecked());
  EXPECT_EQ(next.Controls(), kept);
  EXPECT_EQ(next.Message(), "");
  EXPECT_TRUE(next.SentNothing());
  EXPECT_FALSE(next.form().session().IsOpen()) << "restoring opens no port";
  EXPECT_EQ(next.main->trafficWindow(), nullptr) << "restoring shows no window";
  next.main->trafficAction->trigger();
  EXPECT_EQ(next.main->trafficWindow()->pos(), trafficAt);
  if (full()) {
    EXPECT_EQ(next.main->Watch().watchListPath(), list);
    EXPECT_EQ(next.main->Watch().model().rows().size(), 1u);
    EXPECT_FALSE(next.main->Watch().isVisible());
  }
  next.Quit();

  if (full()) {
    // A watch list named on the command line wins: the kept one stays shut.
    Start named(*GetParam(), /*withWatchList=*/false);
    EXPECT_EQ(named.Controls(), kept);
    EXPECT_TRUE(named.main->Watch().watchListPath().isEmpty());
    EXPECT_TRUE(named.main->Watch().model().rows().empty());
  }
}

TEST_P(Remember, AKeptPortThatIsGoneLeavesTheScansChoice) {
  QFile node(dir.filePath("ttyOther"));  // a device outside the scan's list
  ASSERT_TRUE(node.open(QIODevice::WriteOnly));
  node.close();
  const struct {
    const char* what;
    QString port;
    bool present;
    bool inWatchList;  // the kept watch list names the port too (full edition)
  } cases[] = {
      {"listed by the scan", "COM1", true, false},
      {"a device node the scan does not list", node.fileName(), true, false},
      {"gone", dir.filePath("ttyUSB3"), false, false},
      {"gone, and named by the kept watch list", dir.filePath("ttyUSB4"), false, true},
  };
  const std::string scanned =
      FormControls::Of(Start(*GetParam()).form()).cbCom->currentText().toStdString();
  for (const auto& c : cases) {
    {
      Start run(*GetParam());
      run.main->rememberAction->setChecked(true);
      FormControls::Of(run.form()).cbCom->setEditText(c.port);
      FormControls::Of(run.form()).spID->setValue(9);
      if (c.inWatchList && full()) {
        ASSERT_TRUE(run.main->Watch().SaveWatchList(dir.filePath("list.json")));
      }
      run.Quit();
    }
    Start next(*GetParam());
    EXPECT_EQ(FormControls::Of(next.form()).cbCom->currentText().toStdString(),
              c.present ? c.port.toStdString() : scanned)
        << c.what;
    EXPECT_EQ(next.Message(),
              c.present ? "" : "Remembered port " + c.port.toStdString() + " is not present")
        << c.what;
    EXPECT_EQ(FormControls::Of(next.form()).spID->Value(), 9) << c.what << ": the rest comes back";
  }
}

TEST_P(Remember, TurnedOffTheNextStartIsAsToday) {
  const std::string today = Today();
  {
    Start run(*GetParam());
    run.main->rememberAction->setChecked(true);
    run.Change("COM1");
    if (full()) run.main->ShowWatch();
    run.Quit();
  }
  {
    Start run(*GetParam());
    ASSERT_NE(run.Controls(), today);
    run.main->rememberAction->setChecked(false);
    EXPECT_EQ(Kept(), "remember=false") << "only that it is off";
    if (full()) run.main->ShowWatch();
    run.Change("COM1");
    run.Quit();
    EXPECT_EQ(Kept(), "remember=false") << "quitting keeps nothing";
  }
  Start next(*GetParam());
  EXPECT_FALSE(next.main->rememberAction->isChecked());
  EXPECT_EQ(next.Controls(), today);
  EXPECT_EQ(next.Message(), "");
}

INSTANTIATE_TEST_SUITE_P(Editions, Remember, ::testing::Values(&editions::kFull, &editions::kBasic),
                         EditionName);

}  // namespace
}  // namespace pelk::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window offscreen: points and gaps per run, runs inside runs, the
// palette, and the files it writes through its actions.
#include "app/trend/trend_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QScreen>
#include <QValueAxis>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/trend/nice_range.h"
#include "app/trend/run_plot.h"
#include "app/trend/trend_view.h"
#include "bench/trend_cost.h"
#include "tests/files/failing_calls.h"
#include "tests/trend/run_feed.h"
#include "trend/csv.h"

namespace pelk::trend_window {
namespace {

using bench::MeasureTrendCost;
using bench::TrendCost;
using trend::testing::Header;
using trend::testing::RunFeed;

// The window is built with TrendDialogs callbacks instead of real dialogs. The file callback
// records whether it was asked for an appending file and answers with nextFile, and the error
// callback collects the messages, so tests choose files and read errors without any dialog on
// screen.
class TrendWindowTest : public ::testing::Test {
 protected:
  TrendWindowTest() {
    dir_ = std::filesystem::temp_directory_path() /
           ("pelk-trend-window-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    TrendDialogs dialogs;
    dialogs.saveFileName = [this](QWidget*, const QString&, const QString&, const QString&,
                                  bool appending) {
      asked.push_back(appending);
      // An empty nextFile is how a test cancels the dialog.
      return nextFile;
    };
    dialogs.showError = [this](QWidget*, const QString&, const QString& text) {
      errors.push_back(text.toStdString());
    };
    window = std::make_unique<TrendWindow>(nullptr, dialogs);
  }
  ~TrendWindowTest() override {
    // The window is destroyed first, so it holds no file in the directory when that directory is
    // removed.
    window.reset();
    std::filesystem::remove_all(dir_);
  }

  QString PathOf(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
  static std::string Contents(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "(unreadable)";
    return f.readAll().toStdString();
  }
  // Finds the action by its object name; a failed ASSERT here only leaves this helper, and the
  // test itself goes on.
  void Trigger(const char* action) {
    QAction* a = window->findChild<QAction*>(action);
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
  }
  // A sample of value 5 + number / 10, or a failure where fail says so.
  static trend::Sample Next(RunFeed& feed, bool fail, int number) {
    return fail ? feed.Failed() : feed.Ok(static_cast<std::int16_t>(5 + number / 10));
  }

  std::unique_ptr<TrendWindow> window;
  QString nextFile;
  std::vector<bool> asked;  // each file dialog: whether it was for appending
  std::vector<std::string> errors;

 private:
  std::filesystem::path dir_;
};

std::vector<QPointF> PointsOf(const std::vector<QLineSeries*>& series) {
  std::vector<QPointF> points;
  for (const QLineSeries* s : series) {
    for (const QPointF& p : s->points()) points.push_back(p);
  }
  return points;
}

// Each range holds its span, as checked below, and comes with the decimals its labels need. For
// example, 0 to 1 stays 0 to 1 with two decimals, and the empty span 10 to 10 becomes 9.9 to 10.1.
TEST(NiceRangeTest, HoldsTheSpanInReadableSteps) {
  struct Row {
    double low, high;
    AxisRange range;
  } rows[] = {
      {16.5, 17.0, {16.4, 17.2, 1}},
      {0, 1, {0, 1, 2}},  // steps of 0.25 need two decimals
      {-1.75, -0.5, {-2, 0, 1}},
      {0, 950, {0, 1000, 0}},
      {16.7575, 16.7576, {16.7575, 16.7576, 6}},
      {10, 10, {9.9, 10.1, 2}},  // an empty span is widened first
      {-1000, 1000, {-1000, 1000, 0}},
  };
  for (const Row& row : rows) {
    const AxisRange r = NiceRange(row.low, row.high, 4);
    SCOPED_TRACE(::testing::Message() << row.low << " .. " << row.high);
    EXPECT_NEAR(r.min, row.range.min, 1e-9);
    EXPECT_NEAR(r.max, row.range.max, 1e-9);
    EXPECT_EQ(r.decimals, row.range.decimals);
    EXPECT_LE(r.min, row.low);
    EXPECT_GE(r.max, row.high);
  }
}

// The failures leave eight stretches of several samples each, plus sample 100 alone between 99 and
// 101. That gives nine value series and 191 points, and sample 100 is also the single point of the
// lone series.
TEST_F(TrendWindowTest, FullRunGivesAPointPerSuccessfulSampleAndGapsAtFailures) {
  window->show();
  // Failures end segments; sample 100 stands alone between two of them.
  const std::set<int> failed = {24, 49, 74, 99, 101, 124, 149, 174, 199};
  RunFeed feed;
  const trend::RunId id = window->StartRun(Header());
  std::vector<double> failedAt;
  for (int i = 0; i < trend::kRunSamples; ++i) {
    const trend::Sample s = Next(feed, failed.count(i) > 0, i);
    if (!s.ok) failedAt.push_back(s.elapsedSeconds);
    ASSERT_TRUE(window->AddSample(id, s));
    // After the 37th sample, the status counts it out of 200.
    if (i == 36) {
      EXPECT_EQ(window->StatusText(), "Run 1: sample 37/200");
    }
  }
  window->EndRun(id, trend::RunEnd::kFinished);
  EXPECT_EQ(window->StatusText(), "Run 1: finished");
  EXPECT_FALSE(window->AddSample(id, feed.Ok(1)));

  const RunPlot& plot = *window->Plot(id);
  ASSERT_EQ(plot.ValueSeries().size(), 9u);
  const std::vector<QPointF> points = PointsOf(plot.ValueSeries());
  EXPECT_EQ(points.size(), 200u - failed.size());
  // The points rise in time across all series taken together, so the series come in run order.
  for (std::size_t k = 1; k < points.size(); ++k) EXPECT_LT(points[k - 1].x(), points[k].x());
  for (const QPointF& p : points) {
    for (double t : failedAt) EXPECT_NE(p.x(), t);
  }
  // No segment reaches across a failure: each one's span holds no failed time.
  for (const QLineSeries* s : plot.ValueSeries()) {
    for (double t : failedAt) EXPECT_FALSE(s->at(0).x() < t && t < s->at(s->count() - 1).x());
  }
  ASSERT_EQ(plot.LoneSeries()->count(), 1);
  // Sample 100 comes at (100 + 1) * 0.5 = 50.5 s, with the value 5 + 100 / 10 = 15.
  EXPECT_EQ(plot.LoneSeries()->at(0), QPointF(50.5, 15));  // sample 100, half a second apart
  // The extremes hold across failures and end at the last sample.
  EXPECT_EQ(plot.HighestSeries()->points().back(), QPointF(100.0, 24));
  EXPECT_EQ(plot.LowestSeries()->points().back(), QPointF(100.0, 5));
  const auto* y = qobject_cast<QValueAxis*>(window->Chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(y, nullptr);
  EXPECT_LE(y->min(), 5);
  EXPECT_GE(y->max(), 24);
}

// Samples added while the window is hidden are all drawn once it is shown. The failure at 30
// splits the 60 samples into two series with 59 points between them, and the highest, 10 from
// sample 59, ends at that sample's 30.0 s.
TEST_F(TrendWindowTest, ClosedWindowCatchesUpWhenShown) {
  RunFeed feed;
  const trend::RunId id = window->StartRun(Header());
  for (int i = 0; i < 60; ++i) window->AddSample(id, Next(feed, i == 30, i));
  window->show();
  EXPECT_EQ(PointsOf(window->Plot(id)->ValueSeries()).size(), 59u);
  EXPECT_EQ(window->Plot(id)->ValueSeries().size(), 2u);
  EXPECT_EQ(window->Plot(id)->HighestSeries()->points().back(), QPointF(30.0, 10));
}

std::vector<QString> LegendTexts(const TrendView& view) {
  std::vector<QString> texts;
  for (const LegendEntry& e : view.Legend()) texts.push_back(e.text);
  return texts;
}

std::vector<trend::RunId> FadedRuns(const TrendView& view) {
  std::vector<trend::RunId> ids;
  for (const FadedRun& f : view.Faded()) ids.push_back(f.run->Id());
  return ids;
}

// An inner run started during the outer one is selected and runs its 200 samples to the end. The
// outer run then carries on, with a plot of its own.
TEST_F(TrendWindowTest, RunInsideARunIsItsOwnSeries) {
  window->show();
  RunFeed outerFeed, innerFeed;
  const trend::RunId outer = window->StartRun(Header());
  for (int i = 0; i < 3; ++i) window->AddSample(outer, outerFeed.Ok(1));
  const trend::RunId inner = window->StartRun(Header());
  EXPECT_EQ(window->SelectedRun(), inner);
  for (int i = 0; i < trend::kRunSamples; ++i) window->AddSample(inner, innerFeed.Ok(2));
  EXPECT_EQ(window->StatusText(), QStringLiteral("Run %1: finished").arg(inner));
  // The outer run goes on, live beside the newest.
  for (int i = 3; i < 150; ++i) window->AddSample(outer, outerFeed.Ok(1));
  EXPECT_EQ(LegendTexts(*window->View()).size(), 3u);
  // While the outer run is still running, neither run is drawn faded.
  EXPECT_TRUE(FadedRuns(*window->View()).empty());
  for (const auto& [id, value, count] : {std::tuple{outer, 1.0, 150u}, {inner, 2.0, 200u}}) {
    const std::vector<QPointF> points = PointsOf(window->Plot(id)->ValueSeries());
    EXPECT_EQ(points.size(), count) << id;
    for (const QPointF& p : points) EXPECT_EQ(p.y(), value) << id;
  }
  // Every series on the chart is tagged with the id of one of the two runs.
  for (QAbstractSeries* s : window->Chart()->series()) {
    const auto run = s->property(RunPlot::kRunProperty).toULongLong();
    EXPECT_TRUE(run == outer || run == inner);
  }

  // Its last sample ends it, and it fades behind the newest.
  for (int i = 150; i < trend::kRunSamples; ++i) window->AddSample(outer, outerFeed.Ok(1));
  // Once the outer run is finished and is no longer the newest, it loses its plot and is drawn
  // faded with all 200 samples.
  EXPECT_EQ(window->Plot(outer), nullptr);
  EXPECT_EQ(FadedRuns(*window->View()), std::vector<trend::RunId>{outer});
  EXPECT_EQ(window->View()->Faded()[0].run->Samples().size(), 200u);
  const std::vector<QString> legend = LegendTexts(*window->View());
  ASSERT_EQ(legend.size(), 2u);  // the newest run and what its dashed lines are
  EXPECT_TRUE(legend[0].startsWith(QStringLiteral("Run %1,").arg(inner)))
      << legend[0].toStdString();
  EXPECT_EQ(window->findChild<QComboBox*>("runs")->count(), 2);
  EXPECT_EQ(window->SelectedRun(), inner);
}

// The two oldest runs are dropped, and the combo box lists only the kept ones. Only the newest run
// keeps its plot and is named in the status.
TEST_F(TrendWindowTest, OldRunsFadeAndGoBeyondTheKeptOnes) {
  std::vector<trend::RunId> ids;
  for (std::size_t r = 0; r < TrendWindow::kKeptRuns + 2; ++r) {
    RunFeed feed;
    ids.push_back(window->StartRun(Header()));
    window->AddSample(ids.back(), feed.Ok(1));
    window->EndRun(ids.back(), trend::RunEnd::kCancelled);
  }
  EXPECT_EQ(FadedRuns(*window->View()),
            (std::vector<trend::RunId>{ids[2], ids[3], ids[4], ids[5]}));
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) EXPECT_EQ(window->Plot(ids[i]), nullptr) << i;
  EXPECT_NE(window->Plot(ids.back()), nullptr);
  EXPECT_EQ(window->findChild<QComboBox*>("runs")->count(),
            static_cast<int>(TrendWindow::kKeptRuns));
  EXPECT_EQ(window->StatusText(), QStringLiteral("Run %1: cancelled at 1/200").arg(ids.back()));
  // With a single sample of 1, both extremes are 1.
  EXPECT_EQ(window->SummaryText(), "highest 1 · lowest 1");
}

// The palette changes after the plot is drawn. The axis labels and the saved picture must follow
// it: the window background at (1, 1) and the plot area in the Base colour.
TEST_F(TrendWindowTest, PngShowsThePlotInTheDesktopsColours) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x20, 0x22, 0x25));
  dark.setColor(QPalette::Base, QColor(0x10, 0x10, 0x12));
  dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
  dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
  window->show();
  RunFeed feed;
  const trend::RunId id = window->StartRun(Header());
  for (int i = 0; i < 50; ++i) window->AddSample(id, Next(feed, i == 20, i));
  QApplication::processEvents();
  // The desktop turns dark with the plot on screen.
  window->setPalette(dark);
  QApplication::processEvents();

  for (QAbstractAxis* axis : window->Chart()->axes()) {
    EXPECT_EQ(axis->labelsColor(), dark.color(QPalette::WindowText));
  }
  const QString path = PathOf("plot.png");
  EXPECT_EQ(window->SavePlotPng(path), "");
  const QImage image(path);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), window->View()->size());
  EXPECT_GT(image.width(), 100);
  EXPECT_EQ(image.pixelColor(1, 1), dark.color(QPalette::Window));
  const QPointF inPlot = window->Chart()->plotArea().topLeft() + QPointF(3, 3);
  EXPECT_EQ(image.pixelColor(inPlot.toPoint()), dark.color(QPalette::Base));
}

TEST_F(TrendWindowTest, FadedRunsAreInThePicture) {
  window->show();
  RunFeed oldFeed, newFeed;
  const trend::RunId old = window->StartRun(Header());
  for (int i = 0; i < 100; ++i) window->AddSample(old, oldFeed.Ok(10, 19661));  // 10.3
  window->EndRun(old, trend::RunEnd::kCancelled);
  const trend::RunId newest = window->StartRun(Header());
  for (int i = 0; i < 100; ++i) window->AddSample(newest, newFeed.Ok(20));
  ASSERT_EQ(FadedRuns(*window->View()), std::vector<trend::RunId>{old});

  // The old run's samples come every 0.5 s, so 25.25 s lies on its line, between the samples at
  // 25.0 and 25.5.
  const QString path = PathOf("plot.png");
  ASSERT_EQ(window->SavePlotPng(path), "");
  const QImage image(path);
  // Where the old run's line runs, on the axes the live series use.
  const QPointF at = window->Chart()->mapToPosition(QPointF(25.25, 10.3),
                                                    window->Plot(newest)->ValueSeries().front());
  // The old run has no series of its own. Any of the three pixels in this column that is not in
  // the Base colour shows its faded line.
  const QColor base = window->palette().color(QPalette::Base);
  int tinted = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    tinted += image.pixelColor(at.toPoint() + QPoint(0, dy)) != base ? 1 : 0;
  }
  EXPECT_GT(tinted, 0);
}

// What the window shows, as its backing store holds it: the pixels that the
// repaints so far have left, not a picture painted afresh.
QImage OnScreen(QWidget& window) {
  // Pending repaints are handled first so the grab holds them. Converting to RGB32 gives both
  // grabs the same format for Differing.
  QCoreApplication::processEvents();
  return window.screen()
      ->grabWindow(window.winId())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Pixels whose colour differs by more than antialiasing drawn under another
// clip would make it differ.
int Differing(const QImage& a, const QImage& b) {
  // Returns -1 for images of different sizes. A pixel counts only when one of its channels differs
  // by more than 48.
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue())});
      n += d > 48 ? 1 : 0;
    }
  }
  return n;
}

// The old run is finished, so it is drawn faded behind the new one. Each new sample is repainted
// before the next one comes, so the screen is built from partial repaints only. A full repaint
// afterwards must change no pixel beyond the antialiasing margin.
TEST_F(TrendWindowTest, SamplesRepaintWhatAWholeRepaintWouldShow) {
  window->show();
  RunFeed oldFeed, feed;
  const trend::RunId old = window->StartRun(Header());
  for (int i = 0; i < 200; ++i)
    window->AddSample(old, oldFeed.Ok(static_cast<std::int16_t>(i % 9)));
  const trend::RunId id = window->StartRun(Header());
  const QImage empty = OnScreen(*window);
  // Gaps, a lone sample between two, new extremes, held ones, a rescale of
  // the value axis: each sample shown before the next comes.
  const std::set<int> failed = {20, 40, 42, 70};
  for (int i = 0; i < 120; ++i) {
    // Values climb with i / 30 and cycle with (i % 17) / 3: 3 at i = 0, 8 at i = 16 and 11 at i =
    // 101. This gives new highs, held extremes and rescales of the value axis.
    const auto value = static_cast<std::int16_t>(3 + (i % 17) / 3 + i / 30);
    window->AddSample(id, failed.count(i) > 0 ? feed.Failed() : feed.Ok(value));
    QCoreApplication::processEvents();
  }
  const QImage shown = OnScreen(*window);
  window->View()->viewport()->repaint();
  const QImage whole = OnScreen(*window);
  EXPECT_GT(Differing(empty, whole), 100) << "the run's lines are drawn";
  EXPECT_EQ(Differing(shown, whole), 0);
}

// Neither save asks for an appending file. A cancelled dialog writes nothing and reports nothing.
// A path in a missing directory gives exactly one error, which names the path followed by " could
// not be written: ".
TEST_F(TrendWindowTest, SaveActionsWriteTheFileOrSayWhy) {
  window->show();
  RunFeed feed;
  const trend::RunId id = window->StartRun(Header());
  for (int i = 0; i < 10; ++i) window->AddSample(id, Next(feed, i == 0 || i == 4, i));

  nextFile = PathOf("run.csv");
  Trigger("saveRunCsv");
  EXPECT_EQ(Contents(nextFile), trend::CsvText(*window->Model().Find(id)));
  nextFile = PathOf("plot.png");
  Trigger("savePlotPng");
  EXPECT_FALSE(QImage(nextFile).isNull());
  EXPECT_EQ(asked, (std::vector<bool>{false, false}));
  EXPECT_TRUE(errors.empty());

  nextFile.clear();  // the operator cancels: nothing is written, nothing is said
  Trigger("saveRunCsv");
  EXPECT_TRUE(errors.empty());

  for (const char* action : {"saveRunCsv", "savePlotPng"}) {
    nextFile = PathOf("no-such-dir/file");
    Trigger(action);
    ASSERT_EQ(errors.size(), 1u) << action;
    EXPECT_NE(errors[0].find(nextFile.toStdString() + " could not be written: "), std::string::npos)
        << errors[0];
    errors.clear();
  }
}

// Recording started mid-run also writes the run's one earlier sample, and after each new sample
// the file equals the run's whole CSV. The file dialog is asked for an appending file.
TEST_F(TrendWindowTest, RecordingAppendsEverySampleAsItComes) {
  window->show();
  RunFeed feed;
  const trend::RunId id = window->StartRun(Header());
  window->AddSample(id, feed.Ok(3));
  nextFile = PathOf("recording.csv");
  Trigger("recordRuns");
  EXPECT_EQ(asked, std::vector<bool>{true});
  ASSERT_TRUE(window->Recording());
  EXPECT_TRUE(window->findChild<QAction*>("recordRuns")->isChecked());
  for (int i = 1; i < 20; ++i) {
    window->AddSample(id, Next(feed, i % 7 == 0, i));
    ASSERT_EQ(Contents(nextFile), trend::CsvText(*window->Model().Find(id))) << i;
  }
  Trigger("recordRuns");  // unchecks: the file keeps what it has
  EXPECT_FALSE(window->Recording());
  window->AddSample(id, feed.Ok(3));
  // The sample added after recording stopped is not in the file.
  EXPECT_NE(Contents(nextFile), trend::CsvText(*window->Model().Find(id)));
  EXPECT_TRUE(errors.empty());
}

// Opening /dev/full succeeds, so recording stays on until the header of the next run is written.
// That write fails: recording stops, the action is unchecked, one error is shown, and the run
// itself keeps taking samples.
TEST_F(TrendWindowTest, RecordingThatFailsStopsAndSaysWhy) {
  // /dev/full opens and refuses every write: here the header of the next run.
  nextFile = "/dev/full";
  Trigger("recordRuns");
  ASSERT_TRUE(window->Recording());
  RunFeed feed;
  const trend::RunId id = window->StartRun(Header());
  EXPECT_FALSE(window->Recording());
  EXPECT_FALSE(window->findChild<QAction*>("recordRuns")->isChecked());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("/dev/full: No space left on device"), std::string::npos) << errors[0];
  EXPECT_TRUE(window->AddSample(id, feed.Ok(1)));  // the run goes on

  errors.clear();
  // A file in a missing directory fails at once: recording never starts and the action does not
  // stay checked.
  nextFile = PathOf("no-such-dir/recording.csv");
  Trigger("recordRuns");
  EXPECT_FALSE(window->Recording());
  EXPECT_FALSE(window->findChild<QAction*>("recordRuns")->isChecked());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("No such file or directory"), std::string::npos) << errors[0];
}

// A disk that fills up while a run is saved over an older save, and a
// recording whose close reports a lost write.
TEST_F(TrendWindowTest, FileFailuresKeepTheOlderFileAndSayWhy) {
  window->show();
  RunFeed feed;
  const trend::RunId id = window->StartRun(Header());
  for (int i = 0; i < 10; ++i) window->AddSample(id, Next(feed, false, i));
  nextFile = PathOf("run.csv");
  Trigger("saveRunCsv");
  const std::string older = Contents(nextFile);
  window->AddSample(id, Next(feed, false, 10));
  {
    // Every write fails here, yet the file keeps the earlier save, so a failed save never leaves
    // it half written.
    files::ScopedSysCalls full(files::testing::WritesFailAfter(0, ENOSPC, true));
    Trigger("saveRunCsv");
  }
  EXPECT_EQ(Contents(nextFile), older);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], nextFile.toStdString() + " could not be written: No space left on device");
  errors.clear();

  nextFile = PathOf("recording.csv");
  Trigger("recordRuns");
  ASSERT_TRUE(window->Recording());
  {
    // A failed close is reported as the path and the errno's text, without the "could not be
    // written" wording used for saves.
    files::ScopedSysCalls lost(files::testing::CloseFails(EIO));
    Trigger("recordRuns");  // unchecks: the close fails
  }
  EXPECT_FALSE(window->Recording());
  EXPECT_FALSE(window->findChild<QAction*>("recordRuns")->isChecked());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], nextFile.toStdString() + ": Input/output error");
}

// The measured cost counts all kRunSamples samples and at least one paint per sample, and the
// newest run ends finished.
TEST_F(TrendWindowTest, CostMeasureSeesARepaintPerSample) {
  window->show();
  const TrendCost cost = MeasureTrendCost(*window, 1);
  EXPECT_EQ(cost.samples, trend::kRunSamples);
  EXPECT_GE(cost.paints, cost.samples);
  EXPECT_TRUE(window->Model().Newest()->Finished());
}

}  // namespace
}  // namespace pelk::trend_window

// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window of the full edition: the sampling runs plotted live, each
// value against the seconds since its run started, with the highest and the
// lowest so far as dashed lines and failed samples as gaps. Each run is its
// own series; the newest and any still running are drawn in full, a few older
// ones faint, and the plot of the last run stays after it ends. The window saves a
// run as CSV and the plot as PNG, and records runs to a file as their samples
// come. Whoever runs the sampling feeds it: StartRun, AddSample, EndRun.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>
#include <vector>

#include "app/trend/trend_dialogs.h"
#include "trend/recorder.h"
#include "trend/sample.h"
#include "trend/trend_model.h"

QT_BEGIN_NAMESPACE
class QAction;
class QChart;
class QComboBox;
class QLabel;
class QValueAxis;
QT_END_NAMESPACE

namespace pelk::trend_window {

class RunPlot;
class TrendView;

class TrendWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Runs kept on the plot: the newest and a few before it, faint.
  static constexpr std::size_t kKeptRuns = 5;

  // A top-level window even with a parent (the parent only owns it).
  explicit TrendWindow(QWidget* parent = nullptr, TrendDialogs dialogs = TrendDialogs::Standard());
  ~TrendWindow() override;

  // Starts a run as the newest series and the run the window shows.
  trend::RunId StartRun(const trend::RunHeader& header);
  // Adds a sample to its run, its plot and the recording; the run's last
  // sample finishes it. False, changing nothing, for a run that is unknown or
  // has ended.
  bool AddSample(trend::RunId run, const trend::Sample& sample);
  // Ends a run, finished or cancelled; its plot stays.
  void EndRun(trend::RunId run, trend::RunEnd end);
  const trend::TrendModel& Model() const { return model_; }

  // The run the window shows and "Save run as CSV…" saves: the newest unless
  // the operator chose another; 0 before the first run.
  trend::RunId SelectedRun() const;
  // The counter of the run shown: "Run 3: sample 37/200", "Run 3: finished",
  // "Run 3: cancelled at 37/200".
  QString StatusText() const;
  // Once the run shown has ended: "highest 16.7576293945313 · lowest 16.5".
  QString SummaryText() const;

  // What the actions do once a file is chosen; each returns an empty string,
  // or why it failed.
  QString SaveRunCsv(trend::RunId run, const QString& path) const;
  QString SavePlotPng(const QString& path);
  // Appends every sample of every run to path as it comes, starting with the
  // samples the running runs already have.
  QString StartRecording(const QString& path);
  void StopRecording();
  bool Recording() const { return recorder_.IsOpen(); }

  // The chart, and the series of each live run (the newest, and any still
  // running) in it; the view draws the older ones. While the window is closed
  // the series wait; they catch up with the runs when it shows or saves a PNG.
  QChart* Chart() const { return chart_; }
  TrendView* View() const { return view_; }
  const RunPlot* Plot(trend::RunId run) const;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void saveRunCsvTriggered();
  void savePlotPngTriggered();
  void recordTriggered(bool on);
  void runChosen(int index);

  RunPlot* PlotOf(trend::RunId run) const;
  QString AskFile(const QString& caption, const QString& suggested, const QString& filter,
                  bool appending);
  void RecordingFailed(const QString& why);
  void Arrange();
  void CatchUp();
  void ShowStatus();
  void FitStatus();
  void ForgetDroppedRuns();
  void Include(double seconds, double value);
  void FitAxes();
  void RefitAll();

  trend::TrendModel model_;
  trend::Recorder recorder_;
  TrendDialogs dialogs_;
  QString lastDir_;

  QChart* chart_;
  TrendView* view_;
  QValueAxis* x_;
  QValueAxis* y_;
  std::vector<std::unique_ptr<RunPlot>> plots_;

  QAction* saveCsv_;
  QAction* savePng_;
  QAction* record_;
  QComboBox* runs_;
  QLabel* status_;
  QLabel* summary_;
  QLabel* recording_;

  // What the plotted lines span, for the axes.
  double xHigh_ = 0;
  double yLow_ = 0;
  double yHigh_ = 0;
  bool haveY_ = false;
  bool yFitted_ = false;
  bool behind_ = false;  // the series lack samples taken while the window was closed  // the value
                         // axis has been set from the lines
};

}  // namespace pelk::trend_window

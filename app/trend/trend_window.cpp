// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/trend_window.h"

#include <QAction>
#include <QBuffer>
#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>
#include <QToolBar>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "app/trend/chart_style.h"
#include "app/trend/nice_range.h"
#include "app/trend/run_plot.h"
#include "app/trend/trend_view.h"
#include "app/widgets/steady_label.h"
#include "files/save_file.h"
#include "text/text_rules.h"
#include "trend/csv.h"

namespace pelk::trend_window {
namespace {

// A run of 200 samples every half second, and the time the reads take; the
// time axis grows in whole minutes, six intervals each.
constexpr double kInitialSeconds = 120;
// The x maximum grows in whole minutes. Six time intervals give seven ticks. The value axis gets
// four intervals from NiceRange.
constexpr double kSecondsStep = 60;
constexpr int kTimeIntervals = 6;
constexpr int kValueIntervals = 4;

// CSV and PNG saves share this message, with the path shown using the platform's separators.
QString WriteFailed(const QString& path, const QString& why) {
  return QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), why);
}

// Saved through a temporary file renamed over the target: a failure part-way
// leaves the file as it was. QSaveFile would rename too, but it neither
// checks its sync nor syncs the folder.
QString SaveFile(const QString& path, std::string_view content) {
  // An empty return means the save succeeded. The error's reason is shown as local 8-bit text.
  const files::Error error = files::SaveFile(QFile::encodeName(path).toStdString(), content);
  if (!error) return {};
  return WriteFailed(path, QString::fromLocal8Bit(error.reason()));
}

QString LocalTime(std::chrono::system_clock::time_point time, const QString& format) {
  // The time point is turned into milliseconds since the epoch, so QDateTime can show it in local
  // time.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count()).toString(format);
}

// For file names: 20240501-140000.
QString Stamp(std::chrono::system_clock::time_point time) {
  return LocalTime(time, QStringLiteral("yyyyMMdd-HHmmss"));
}

// The window's numbers, with the desktop's decimal separator as the form writes them.
QString Number(float value) {
  // The system locale's separator is used, not the widget's locale.
  const std::string sep = QLocale::system().decimalPoint().toStdString();
  return QString::fromStdString(text::SampleText(static_cast<double>(value), sep));
}

}  // namespace

TrendWindow::TrendWindow(QWidget* parent, TrendDialogs dialogs)
    : QMainWindow(parent, Qt::Window),
      model_(kKeptRuns),
      dialogs_(std::move(dialogs)),
      lastDir_(QDir::homePath()) {
  setWindowTitle(tr("pelk - Trend"));
  setObjectName(QStringLiteral("TrendWindow"));

  // The chart starts with axes only. Each RunPlot adds its series when its run starts.
  chart_ = new QChart;
  chart_->legend()->hide();  // the view draws it, see TrendView
  x_ = new QValueAxis;
  x_->setTitleText(tr("seconds since the run started"));
  x_->setLabelFormat(QStringLiteral("%.0f"));
  // These starting ranges are also what RefitAll resets to before it fits again.
  x_->setRange(0, kInitialSeconds);
  x_->setTickCount(kTimeIntervals + 1);
  y_ = new QValueAxis;
  y_->setTitleText(tr("value"));
  y_->setTickCount(kValueIntervals + 1);
  y_->setRange(0, 1);
  chart_->addAxis(x_, Qt::AlignBottom);
  chart_->addAxis(y_, Qt::AlignLeft);

  view_ = new TrendView(chart_, x_, y_);
  view_->setRenderHint(QPainter::Antialiasing);
  setCentralWidget(view_);

  QToolBar* bar = addToolBar(tr("Trend"));
  bar->setObjectName(QStringLiteral("trendToolBar"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  saveCsv_ = bar->addAction(tr("Save run as CSV…"));
  saveCsv_->setObjectName(QStringLiteral("saveRunCsv"));
  saveCsv_->setShortcut(QKeySequence::Save);
  // The button stays disabled until StartRun, because before then there is no run to save.
  saveCsv_->setEnabled(false);
  savePng_ = bar->addAction(tr("Save plot as PNG…"));
  savePng_->setObjectName(QStringLiteral("savePlotPng"));
  record_ = bar->addAction(tr("Record runs to file…"));
  record_->setObjectName(QStringLiteral("recordRuns"));
  // The checked state follows the recorder. recordTriggered gets the new state, and each failure
  // path unchecks it again.
  record_->setCheckable(true);
  bar->addSeparator();
  bar->addWidget(new QLabel(tr("Run:"), bar));
  runs_ = new QComboBox(bar);
  runs_->setObjectName(QStringLiteral("runs"));
  runs_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  bar->addWidget(runs_);
  // Close has a shortcut but no toolbar button. The action is added to the window so the shortcut
  // still fires.
  auto* close = new QAction(this);
  close->setShortcut(QKeySequence::Close);
  addAction(close);

  status_ = new QLabel(tr("No run yet"), this);
  status_->setObjectName(QStringLiteral("runStatus"));
  widgets::MakeSteady(*status_);  // it changes with every sample
  statusBar()->addWidget(status_);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("runSummary"));
  // The stretch of 1 gives the summary the room the fixed-size status label leaves.
  statusBar()->addWidget(summary_, 1);
  FitStatus();
  recording_ = new QLabel(this);
  // The permanent widget sits at the right and is empty unless recording.
  statusBar()->addPermanentWidget(recording_);

  connect(saveCsv_, &QAction::triggered, this, &TrendWindow::saveRunCsvTriggered);
  connect(savePng_, &QAction::triggered, this, &TrendWindow::savePlotPngTriggered);
  connect(record_, &QAction::triggered, this, &TrendWindow::recordTriggered);
  connect(runs_, &QComboBox::currentIndexChanged, this, &TrendWindow::runChosen);
  connect(close, &QAction::triggered, this, &QWidget::close);

  // The palette is applied before Arrange, which takes run colours from it.
  ApplyPalette(*chart_, palette());
  Arrange();
  resize(900, 560);
}

TrendWindow::~TrendWindow() {
  // The plots take their series out of the chart, which the view still owns;
  // the view outlives the model whose runs it draws.
  plots_.clear();
  view_->SetFaded({});
  view_->SetLive({});
}

trend::RunId TrendWindow::StartRun(const trend::RunHeader& header) {
  // The model may drop the runs the view shows.
  view_->SetFaded({});
  view_->SetLive({});
  // A plot is created only for the new run. Any run the model dropped is removed from the combo
  // box by ForgetDroppedRuns.
  const trend::RunId id = model_.StartRun(header);
  const trend::Run& run = *model_.Find(id);
  plots_.push_back(std::make_unique<RunPlot>(*chart_, *x_, *y_, run));
  // A recording failure stops the recording, but the run itself still starts.
  if (recorder_.IsOpen() && !recorder_.Record(run)) {
    RecordingFailed(QString::fromLocal8Bit(recorder_.Error()));
  }
  ForgetDroppedRuns();
  runs_->addItem(
      header.name.empty()
          ? tr("Run %1, %2").arg(id).arg(LocalTime(header.start, QStringLiteral("HH:mm:ss")))
          : QString::fromStdString(header.name),
      QVariant::fromValue<qulonglong>(id));
  // Selecting the new item emits currentIndexChanged, and runChosen updates the status. ShowStatus
  // runs again after Arrange.
  runs_->setCurrentIndex(runs_->count() - 1);
  saveCsv_->setEnabled(true);
  Arrange();
  ShowStatus();
  return id;
}

bool TrendWindow::AddSample(trend::RunId id, const trend::Sample& sample) {
  // A sample the model refuses changes nothing and returns false.
  if (!model_.AddSample(id, sample)) return false;
  const trend::Run& run = *model_.Find(id);
  // A failed sample does not widen the value range. Its highest and lowest do, once the run knows
  // them at this sample.
  if (sample.ok) Include(sample.elapsedSeconds, sample.value);
  // Size minus one is the index of the sample just added.
  if (run.ExtremesKnownAt(run.Samples().size() - 1)) {
    Include(sample.elapsedSeconds, sample.highest);
    Include(sample.elapsedSeconds, sample.lowest);
  }
  // A closed window keeps only the model; its plot catches up when it shows.
  if (isVisible()) {
    if (RunPlot* plot = PlotOf(id)) plot->Sync(run);
    FitAxes();
    view_->Grew(run);
  } else {
    behind_ = true;
  }
  if (recorder_.IsOpen() && !recorder_.Record(run)) {
    RecordingFailed(QString::fromLocal8Bit(recorder_.Error()));
  }
  // The last sample ends the run, which can move it from live to faded, so the drawing is
  // rearranged.
  if (!run.Running()) {  // the last sample of the run is in
    Arrange();
    ShowStatus();
  } else if (id == SelectedRun()) {
    status_->setText(StatusText());
  }
  return true;
}

void TrendWindow::EndRun(trend::RunId id, trend::RunEnd end) {
  // An end the model refuses changes nothing.
  if (!model_.EndRun(id, end)) return;
  Arrange();
  ShowStatus();
}

trend::RunId TrendWindow::SelectedRun() const {
  // An empty combo box gives run id 0.
  return runs_->currentIndex() < 0 ? 0 : runs_->currentData().toULongLong();
}

QString TrendWindow::StatusText() const {
  const trend::Run* run = model_.Find(SelectedRun());
  if (run == nullptr) return tr("No run yet");
  // With a known sample count the counter reads "12/200". Without one it reads "12".
  const int samples = run->Header().samples;
  const QString counter = samples > 0 ? QStringLiteral("%1/%2").arg(run->Counter()).arg(samples)
                                      : QString::number(run->Counter());
  switch (run->State()) {
    case trend::RunState::kRunning:
      return tr("Run %1: sample %2").arg(run->Id()).arg(counter);
    case trend::RunState::kFinished:
      return tr("Run %1: finished").arg(run->Id());
    case trend::RunState::kCancelled:
      return tr("Run %1: cancelled at %2").arg(run->Id()).arg(counter);
  }
  // Reached only for a state value outside the three cases above.
  return {};
}

QString TrendWindow::SummaryText() const {
  const trend::Run* run = model_.Find(SelectedRun());
  if (run == nullptr || run->Running()) return {};
  const auto highest = run->Highest();
  if (!highest) return tr("no sample succeeded");
  // Lowest is dereferenced only after Highest has a value.
  return tr("highest %1 · lowest %2").arg(Number(*highest), Number(*run->Lowest()));
}

QString TrendWindow::SaveRunCsv(trend::RunId id, const QString& path) const {
  const trend::Run* run = model_.Find(id);
  if (run == nullptr) return tr("There is no run to save.");
  return SaveFile(path, trend::CsvText(*run));
}

QString TrendWindow::SavePlotPng(const QString& path) {
  // CatchUp first, so a hidden window's plots match the model before the grab. The PNG is encoded
  // in memory, then written through SaveFile, so a failed write leaves the old file untouched.
  CatchUp();
  const QImage image = view_->grab().toImage();
  QBuffer png;
  png.open(QIODevice::WriteOnly);
  QImageWriter writer(&png, "png");
  if (!writer.write(image)) return WriteFailed(path, writer.errorString());
  const QByteArray& bytes = png.data();
  return SaveFile(path,
                  std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString TrendWindow::StartRecording(const QString& path) {
  // Runs already under way are written as soon as the file opens. Finished runs are not. Either
  // failure unchecks the action and returns the reason.
  if (!recorder_.Open(QFile::encodeName(path).toStdString())) {
    record_->setChecked(false);
    recording_->clear();
    return QString::fromLocal8Bit(recorder_.Error());
  }
  for (const trend::Run& run : model_.Runs()) {
    if (run.Running() && !recorder_.Record(run)) {
      record_->setChecked(false);
      recording_->clear();
      return QString::fromLocal8Bit(recorder_.Error());
    }
  }
  record_->setChecked(true);
  recording_->setText(tr("Recording to %1").arg(QDir::toNativeSeparators(path)));
  return {};
}

void TrendWindow::StopRecording() {
  // The action is unchecked whether or not the file closed cleanly. Only a failed close shows an
  // error.
  const bool closed = recorder_.Close();
  record_->setChecked(false);
  recording_->clear();
  if (!closed) {
    dialogs_.showError(this, tr("Record runs to file"), QString::fromLocal8Bit(recorder_.Error()));
  }
}

const RunPlot* TrendWindow::Plot(trend::RunId run) const {
  return PlotOf(run);
}

// This is a linear search. Arrange keeps plots only for live runs, so a faded run gives null.
RunPlot* TrendWindow::PlotOf(trend::RunId run) const {
  for (const auto& p : plots_) {
    if (p->Id() == run) return p.get();
  }
  return nullptr;
}

void TrendWindow::showEvent(QShowEvent* event) {
  // The plots catch up before the base class shows the window.
  CatchUp();
  QMainWindow::showEvent(event);
}

// Each plot is synced, the axes are fitted once, then every run is reported as grown. View::Grew
// ignores runs that are not live.
void TrendWindow::CatchUp() {
  if (!behind_) return;
  behind_ = false;
  for (const auto& p : plots_) {
    if (const trend::Run* run = model_.Find(p->Id())) p->Sync(*run);
  }
  FitAxes();
  for (const trend::Run& run : model_.Runs()) view_->Grew(run);
}

void TrendWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    ApplyPalette(*chart_, palette());
    // Run colours come from the palette, so the live and faded lines are rearranged with it.
    Arrange();
  }
  if (event->type() == QEvent::FontChange) FitStatus();
  QMainWindow::changeEvent(event);
}

QString TrendWindow::AskFile(const QString& caption, const QString& suggested,
                             const QString& filter, bool appending) {
  const QString path =
      dialogs_.saveFileName(this, caption, QDir(lastDir_).filePath(suggested), filter, appending);
  if (!path.isEmpty()) lastDir_ = QFileInfo(path).absolutePath();
  return path;
}

void TrendWindow::saveRunCsvTriggered() {
  const trend::Run* run = model_.Find(SelectedRun());
  if (run == nullptr) return;
  const QString caption = tr("Save run as CSV");
  const QString path = AskFile(
      caption, QStringLiteral("pelk-run-%1-%2.csv").arg(run->Id()).arg(Stamp(run->Header().start)),
      tr("CSV files (*.csv);;All files (*)"), false);
  if (path.isEmpty()) return;
  const QString why = SaveRunCsv(run->Id(), path);
  if (!why.isEmpty()) dialogs_.showError(this, caption, why);
}

void TrendWindow::savePlotPngTriggered() {
  const QString caption = tr("Save plot as PNG");
  const QString path = AskFile(
      caption, QStringLiteral("pelk-trend-%1.png").arg(Stamp(std::chrono::system_clock::now())),
      tr("PNG images (*.png);;All files (*)"), false);
  if (path.isEmpty()) return;
  const QString why = SavePlotPng(path);
  if (!why.isEmpty()) dialogs_.showError(this, caption, why);
}

void TrendWindow::recordTriggered(bool on) {
  // Unchecking stops the recording. Checking asks for a file, and cancelling unchecks the action
  // again.
  if (!on) {
    StopRecording();
    return;
  }
  const QString caption = tr("Record runs to file");
  const QString path = AskFile(
      caption, QStringLiteral("pelk-recording-%1.csv").arg(Stamp(std::chrono::system_clock::now())),
      tr("CSV files (*.csv);;All files (*)"), true);
  if (path.isEmpty()) {
    record_->setChecked(false);
    return;
  }
  const QString why = StartRecording(path);
  if (!why.isEmpty()) dialogs_.showError(this, caption, why);
}

void TrendWindow::RecordingFailed(const QString& why) {
  // The recording is stopped before the message, so the file is closed while the operator reads
  // it.
  StopRecording();
  dialogs_.showError(
      this, tr("Record runs to file"),
      tr("Recording stopped; the file keeps every sample written before.\n%1").arg(why));
}

void TrendWindow::runChosen(int) {
  ShowStatus();
}

void TrendWindow::ShowStatus() {
  status_->setText(StatusText());
  summary_->setText(SummaryText());
}

// The counter changes every sample. Sized once to fit its longest text, its
// label asks for no new layout of the window when the text changes.
void TrendWindow::FitStatus() {
  // The longest status text uses kRunSamples as both the counter and the total. Its width and
  // height fix the label's size.
  const QString widest = tr("Run %1: cancelled at %2/%2").arg(88888).arg(trend::kRunSamples);
  status_->setFixedSize(
      status_->fontMetrics().horizontalAdvance(widest) + 2 * status_->margin() + 8,
      status_->fontMetrics().height() + 2 * status_->margin() + 2);
}

// Who is drawn how changes only when a run starts or ends, or the palette
// does: never per sample. (Restyling the chart's axes lays it out again.) The newest run and any
// still running are live, drawn over the view's cached background; the others are faint lines in
// it.
void TrendWindow::Arrange() {
  const QPalette pal = palette();
  const trend::Run* newest = model_.Newest();
  // A run is live if it is the newest or still running.
  const auto live = [newest](const trend::Run& run) { return &run == newest || run.Running(); };
  const auto gone = [&](const std::unique_ptr<RunPlot>& p) {
    const trend::Run* run = model_.Find(p->Id());
    return run == nullptr || !live(*run);
  };
  // Plots of dropped runs, and of runs no longer live, are destroyed. Their series leave the
  // chart.
  plots_.erase(std::remove_if(plots_.begin(), plots_.end(), gone), plots_.end());
  std::vector<LegendEntry> legend;
  std::vector<FadedRun> faded;
  std::vector<LiveRun> lines;
  for (const trend::Run& run : model_.Runs()) {
    const QColor color = RunColor(run.Id(), pal);
    // Runs are visited in the model's order, which sets the legend order. A run without a plot is
    // drawn faded.
    RunPlot* plot = live(run) ? PlotOf(run.Id()) : nullptr;
    if (plot == nullptr) {
      faded.push_back({&run, color});
      continue;
    }
    plot->SetColor(color);
    lines.push_back({&run, {plot->ValueColor(), plot->ExtremeColor()}});
    legend.push_back({plot->ValueColor(), Qt::SolidLine, plot->Name()});
  }
  // One extra dashed entry stands for the extreme lines, in the newest run's extreme colour, and
  // only when that run has a plot.
  if (const RunPlot* p = newest != nullptr ? PlotOf(newest->Id()) : nullptr) {
    legend.push_back({p->ExtremeColor(), Qt::DashLine, tr("highest and lowest so far")});
  }
  view_->SetLegend(std::move(legend));
  view_->SetFaded(std::move(faded));
  view_->SetLive(std::move(lines));
}

void TrendWindow::ForgetDroppedRuns() {
  bool dropped = false;
  // Iterating backwards keeps removeItem from shifting items that have not been checked yet.
  for (int i = runs_->count() - 1; i >= 0; --i) {
    if (model_.Find(runs_->itemData(i).toULongLong()) == nullptr) {
      runs_->removeItem(i);
      dropped = true;
    }
  }
  if (dropped) RefitAll();
}

// x only grows from 0. The first value sets both the y low and high.
void TrendWindow::Include(double seconds, double value) {
  xHigh_ = std::max(xHigh_, seconds);
  if (!haveY_) {
    yLow_ = yHigh_ = value;
    haveY_ = true;
  }
  yLow_ = std::min(yLow_, value);
  yHigh_ = std::max(yHigh_, value);
}

// The axes move only when a line leaves them, and then with room to spare: a
// rescale redraws the whole chart (a millisecond or two), while most samples
// append a point and nothing else.
void TrendWindow::FitAxes() {
  // For example, xHigh 130 times 1.05 is 136.5, which rounds up to 3 minutes, so the maximum
  // becomes 180. The maximum never shrinks here.
  if (xHigh_ > x_->max()) x_->setMax(std::ceil(xHigh_ * 1.05 / kSecondsStep) * kSecondsStep);
  // y is refitted only before its first fit or when a value leaves the current range.
  if (!haveY_ || (yFitted_ && yLow_ >= y_->min() && yHigh_ <= y_->max())) return;
  // The range is padded by 10% of the span: low 2 and high 12 give a pad of 1, so NiceRange(1, 13,
  // 4).
  const double pad = (yHigh_ - yLow_) * 0.1;
  const AxisRange r = NiceRange(yLow_ - pad, yHigh_ + pad, kValueIntervals);
  const QString format = QStringLiteral("%.%1f").arg(r.decimals);
  // The label format is set only when the decimals change, because restyling an axis lays out the
  // chart again.
  if (y_->labelFormat() != format) y_->setLabelFormat(format);
  y_->setRange(r.min, r.max);
  yFitted_ = true;
}

// After runs were dropped the lines may span less: fit the axes to what is left.
void TrendWindow::RefitAll() {
  // Every remaining point of every run is included again, from cleared bounds. The axes return to
  // their starting ranges, so FitAxes can shrink them.
  xHigh_ = 0;
  haveY_ = false;
  yFitted_ = false;
  for (const trend::Run& run : model_.Runs()) {
    for (const auto& segment : run.Segments()) {
      for (const trend::Point& p : segment) Include(p.seconds, p.value);
    }
    for (const auto* line : {&run.HighestLine(), &run.LowestLine()}) {
      for (const trend::Point& p : *line) Include(p.seconds, p.value);
    }
  }
  x_->setRange(0, kInitialSeconds);
  y_->setRange(0, 1);
  FitAxes();
}

}  // namespace pelk::trend_window

// The program's main window: the form as it always was, with a menu bar
// above it and a status bar below it. Everything beyond the form hangs here:
// the traffic and trend windows, the guide, the About box, the port's state.
#pragma once

#include <QMainWindow>
#include <memory>

#include "app/forms/tform1.h"
#include "link/frame_observer.h"
#include "session/session.h"

class QAction;
class QLabel;

class MainWindow : public QMainWindow,
                   private pelk::session::PortObserver,
                   private pelk::link::FrameObserver {
  Q_OBJECT

 public:
  MainWindow(const pelk::editions::Edition& edition, TForm1::Platform platform,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  TForm1& form() { return *form_; }

  QAction* quitAction = nullptr;
  QAction* guideAction = nullptr;
  QAction* aboutAction = nullptr;

  // The status bar's text: the open port and its settings, the counters.
  QString StatusText() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // PortObserver
  void PortOpened(const std::string& name, const pelk::link::LineState& line) override;
  void PortClosed() override;
  // FrameObserver
  void ReplyRead(const pelk::link::ReadReply& reply) override;

  void BuildMenus();
  void ShowGuide();
  void ShowAbout();
  void UpdateStatus();

  const pelk::editions::Edition& edition_;
  std::unique_ptr<TForm1> form_;
  QLabel* status_ = nullptr;
  QString port_;  // "/dev/ttyUSB0 9600 O_81", empty when none is open
  struct Counts {
    int exchanges = 0, ok = 0, noReply = 0, bad = 0, exceptions = 0;
  } counts_;
};

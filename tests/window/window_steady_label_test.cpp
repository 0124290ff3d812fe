// SPDX-License-Identifier: GPL-3.0-or-later
// A status label whose text changes often keeps its size: a text that fits
// asks its window for no new layout; one that does not makes it wider. A new
// text repaints the label alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "app/widgets/steady_label.h"

namespace pelk::testing {
namespace {

// Counts the events of a type that the objects it watches are sent.
class Events : public QObject {
 public:
  explicit Events(QEvent::Type type) : type_(type) {}
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

TEST(SteadyLabelTest, ATextThatFitsAsksNoLayoutAndTheLabelNeverShrinks) {
  QMainWindow window;
  auto* label = new QLabel;
  widgets::MakeSteady(*label);
  window.statusBar()->addWidget(label, 1);
  window.show();
  QApplication::processEvents();
  Events requests(QEvent::LayoutRequest);
  window.statusBar()->installEventFilter(&requests);

  struct Step {
    const char* text;
    bool grows;  // the label gets wider, which asks for a layout
  };
  const Step steps[] = {
      {"exchanges 9   ok 9   no reply 0", true},     // the first text fixes its size
      {"exchanges 8   ok 7   no reply 1", false},    // digits moved
      {"exchanges 10   ok 10   no reply 1", false},  // a digit more, within the room kept
      {"exchanges 1000000000   ok 1000000000   no reply 1", true},
      {"stopped", false},  // shorter: the size stays
      {"exchanges 1000000001   ok 1000000001   no reply 1", false},
  };
  int width = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    const int before = requests.count;
    widgets::SetSteadyText(*label, QString::fromUtf8(step.text));
    QApplication::processEvents();
    EXPECT_EQ(label->text(), QString::fromUtf8(step.text));
    EXPECT_EQ(label->minimumSize(), label->maximumSize()) << "a fixed size";
    EXPECT_GE(label->maximumWidth(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_EQ(label->maximumWidth() > width, step.grows);
    EXPECT_EQ(requests.count > before, step.grows);
    EXPECT_GE(label->maximumWidth(), width);
    width = label->maximumWidth();
  }
}

TEST(SteadyLabelTest, ANewTextRepaintsTheLabelAlone) {
  QMainWindow window;
  window.setCentralWidget(new QLabel(QStringLiteral("the window's own")));
  auto* label = new QLabel;
  widgets::MakeSteady(*label);
  window.statusBar()->addWidget(label, 1);
  widgets::SetSteadyText(*label, QStringLiteral("exchanges 1   ok 1"));
  window.show();
  QApplication::processEvents();
  Events own(QEvent::Paint), beneath(QEvent::Paint);
  label->installEventFilter(&own);
  window.installEventFilter(&beneath);
  window.statusBar()->installEventFilter(&beneath);
  for (int i = 2; i < 6; ++i) {
    widgets::SetSteadyText(*label, QStringLiteral("exchanges %1   ok %1").arg(i));
    QApplication::processEvents();
  }
  EXPECT_EQ(own.count, 4);
  EXPECT_EQ(beneath.count, 0);
}

}  // namespace
}  // namespace pelk::testing

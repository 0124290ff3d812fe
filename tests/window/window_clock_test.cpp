// SPDX-License-Identifier: GPL-3.0-or-later
// The event-loop clock's wait for a port's input, on pseudo-terminals: its
// notifier stays between waits, rests when input comes while none waits,
// follows the port waited on, and lets go when the port closes. Waits nest,
// end together on Cancel, spend no CPU, and leave deferred deletes as a
// nested event loop would.
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/vcl/event_loop_clock.h"
#include "link/link.h"
#include "link/posix/posix_serial_port.h"
#include "protocol/modbus.h"
#include "tests/pty/pty_helpers.h"
#include "tests/support/fake_host.h"
#include "tests/support/rtu_frames.h"

namespace pelk::testing {
namespace {

// A wait that returns well before this was ended by what the case did, not
// by its time.
constexpr std::uint32_t kLongMs = 60000;

// One end of a line the clock waits on, and the other to send from.
struct Line {
  Pty pty;
  std::unique_ptr<link::PosixSerialPort> port;

  void Open() {
    ASSERT_NO_FATAL_FAILURE(pty.Open());
    port = link::PosixPortOpener().OpenTty(pty.path);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->SetState(link::LineState{}));  // raw: a byte is input at once
  }
  void Send(const char* bytes) const {
    ASSERT_EQ(::write(pty.master, bytes, std::strlen(bytes)),
              static_cast<ssize_t>(std::strlen(bytes)));
  }
  std::string Take() const {
    std::size_t waiting = 0;
    if (!port->BytesWaiting(waiting) || waiting == 0) return {};
    std::string got(waiting, '\0');
    std::size_t n = 0;
    port->Read(reinterpret_cast<std::uint8_t*>(got.data()), got.size(), n);
    got.resize(n);
    return got;
  }
  ~Line() {
    port.reset();
    pty.Close();
  }
};

// Waits for the line's input as the fast exchange does; true when the wait
// ended before its time.
bool WaitedFor(EventLoopClock& clock, Line& line) {
  const std::uint32_t start = clock.TickMs();
  clock.WaitInput(*line.port, kLongMs);
  return clock.TickMs() - start < kLongMs / 2;
}

TEST(EventLoopClockTest, AWaitForInputEndsWithTheInputOrTheClosingOfItsPort) {
  struct Case {
    const char* what;
    // Runs the waits of the case on one clock and two lines.
    std::function<void(EventLoopClock&, Line&, Line&)> run;
  };
  const Case cases[] = {
      {"input waiting already",
       [](EventLoopClock& clock, Line& a, Line&) {
         a.Send("x");
         EXPECT_TRUE(WaitedFor(clock, a));
         EXPECT_EQ(a.Take(), "x");
       }},
      {"input during the wait, twice: the notifier stays between the waits",
       [](EventLoopClock& clock, Line& a, Line&) {
         for (const char* bytes : {"ab", "c"}) {
           QTimer::singleShot(0, [&a, bytes] { a.Send(bytes); });
           EXPECT_TRUE(WaitedFor(clock, a));
           EXPECT_EQ(a.Take(), bytes);
         }
       }},
      {"input while none waits, then a wait",
       [](EventLoopClock& clock, Line& a, Line&) {
         QTimer::singleShot(0, [&a] { a.Send("1"); });
         EXPECT_TRUE(WaitedFor(clock, a));
         EXPECT_EQ(a.Take(), "1");
         // The event loop turns with input that none waits for: the notifier
         // rests rather than waking the loop until the input is read...
         a.Send("2");
         clock.WaitMs(20);
         // ...and a wait that finds it there ends at once.
         EXPECT_TRUE(WaitedFor(clock, a));
         EXPECT_EQ(a.Take(), "2");
       }},
      {"no input: the wait ends at its time",
       [](EventLoopClock& clock, Line& a, Line&) {
         clock.WaitInput(*a.port, 20);
         EXPECT_EQ(a.Take(), "");
       }},
      {"the port closes during the wait",
       [](EventLoopClock& clock, Line& a, Line&) {
         QTimer::singleShot(0, [&] { clock.Closing(*a.port); });
         EXPECT_TRUE(WaitedFor(clock, a));
         // And a later wait on it watches it afresh.
         a.Send("y");
         EXPECT_TRUE(WaitedFor(clock, a));
         EXPECT_EQ(a.Take(), "y");
       }},
      {"a wait on another port watches that one",
       [](EventLoopClock& clock, Line& a, Line& b) {
         a.Send("a");
         EXPECT_TRUE(WaitedFor(clock, a));
         EXPECT_EQ(a.Take(), "a");
         QTimer::singleShot(0, [&b] { b.Send("b"); });
         EXPECT_TRUE(WaitedFor(clock, b));
         EXPECT_EQ(b.Take(), "b");
         QTimer::singleShot(0, [&a] { a.Send("c"); });
         EXPECT_TRUE(WaitedFor(clock, a));
         EXPECT_EQ(a.Take(), "c");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLoopClock clock;
    Line a, b;
    ASSERT_NO_FATAL_FAILURE(a.Open());
    ASSERT_NO_FATAL_FAILURE(b.Open());
    c.run(clock, a, b);
    clock.Closing(*a.port);
    clock.Closing(*b.port);
  }
}

// The CPU time this process has used, in milliseconds.
double CpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs fn once the application's own event loop runs, and returns when that
// loop has ended (fn, or something it waits for, ends it).
void InTheApplicationsLoop(std::function<void()> fn) {
  QTimer::singleShot(0, [&fn] {
    fn();
    QCoreApplication::exit(0);
  });
  QCoreApplication::exec();
}

// A command run inside another's wait waits too: each wait ends at its own
// time, what ends one ends the waits it should and no others, and none
// spins while it lasts.
TEST(EventLoopClockTest, WaitsNestAndEachEndsAsItsOwn) {
  struct Case {
    const char* what;
    // The outer wait, and the inner one that a timer starts inside it.
    std::function<void(EventLoopClock&, Line&)> outer;
    std::function<void(EventLoopClock&, Line&)> inner;
    std::uint32_t innerAtLeastMs;  // 0: the inner wait ends early
    std::uint32_t outerAtLeastMs;  // and both end well before kLongMs
  };
  const Case cases[] = {
      {"two timed waits: the outer goes on to its own end after the inner",
       [](EventLoopClock& clock, Line&) { clock.WaitMs(80); },
       [](EventLoopClock& clock, Line&) { clock.WaitMs(30); }, 30, 80},
      {"a timed wait inside a wait for input, and the input comes during it: the inner runs to "
       "its end, the outer ends with it",
       [](EventLoopClock& clock, Line& a) { clock.WaitInput(*a.port, kLongMs); },
       [](EventLoopClock& clock, Line& a) {
         a.Send("x");
         clock.WaitMs(200);
       },
       200, 200},
      {"a wait for input inside a timed wait: the input ends the inner only",
       [](EventLoopClock& clock, Line&) { clock.WaitMs(100); },
       [](EventLoopClock& clock, Line& a) {
         QTimer::singleShot(10, [&a] { a.Send("y"); });
         clock.WaitInput(*a.port, kLongMs);
         a.Take();
       },
       0, 100},
      {"Cancel inside the inner wait ends both at once",
       [](EventLoopClock& clock, Line& a) { clock.WaitInput(*a.port, kLongMs); },
       [](EventLoopClock& clock, Line&) {
         QTimer::singleShot(10, [&clock] { clock.Cancel(); });
         clock.WaitMs(kLongMs);
       },
       0, 0},
      {"the port closing inside the inner wait ends the outer wait for its input once the inner "
       "has ended",
       [](EventLoopClock& clock, Line& a) { clock.WaitInput(*a.port, kLongMs); },
       [](EventLoopClock& clock, Line& a) {
         QTimer::singleShot(10, [&] { clock.Closing(*a.port); });
         clock.WaitMs(50);
       },
       50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLoopClock clock;
    Line a;
    ASSERT_NO_FATAL_FAILURE(a.Open());
    std::uint32_t innerMs = 0;
    bool innerRan = false;
    double innerCpuMs = 0;
    const std::function<void()> inner = [&] {
      innerRan = true;
      const std::uint32_t start = clock.TickMs();
      const double cpu = CpuMs();
      c.inner(clock, a);
      innerCpuMs = CpuMs() - cpu;
      innerMs = clock.TickMs() - start;
    };
    QTimer::singleShot(0, inner);
    const std::uint32_t start = clock.TickMs();
    c.outer(clock, a);
    const std::uint32_t outerMs = clock.TickMs() - start;
    ASSERT_TRUE(innerRan);
    if (c.innerAtLeastMs > 0) {
      EXPECT_GE(innerMs, c.innerAtLeastMs);
    }
    EXPECT_LT(innerMs, kLongMs / 2);
    EXPECT_GE(outerMs, c.outerAtLeastMs);
    EXPECT_GE(outerMs, innerMs) << "the outer wait ends only once the inner has";
    EXPECT_LT(outerMs, kLongMs / 2);
    // A wait sleeps: a loop woken again and again (by input that nobody
    // reads, say) would spend about all of the time as CPU.
    EXPECT_LT(innerCpuMs, 0.25 * innerMs + 10);
    clock.Closing(*a.port);
  }
}

// Deferred deletes inside a wait are those a nested event loop would run:
// an object that the waiting code, or a handler it called, handed to
// deleteLater outlives the wait; one handed over by a handler that ran
// inside the wait is gone when the wait ends.
TEST(EventLoopClockTest, DeferredDeletesInAWaitAreThoseOfANestedEventLoop) {
  struct Sender : QObject {
    std::function<void()> handler;
    bool event(QEvent* e) override {
      if (e->type() != QEvent::User) return QObject::event(e);
      handler();
      return true;
    }
  };
  struct Case {
    const char* what;
    std::function<void(EventLoopClock&, Line&)> wait;
  };
  const Case cases[] = {
      {"WaitMs", [](EventLoopClock& clock, Line&) { clock.WaitMs(30); }},
      {"WaitInput", [](EventLoopClock& clock, Line& a) { clock.WaitInput(*a.port, 30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLoopClock clock;
    Line a;
    ASSERT_NO_FATAL_FAILURE(a.Open());
    QPointer<QObject> own = new QObject;
    QPointer<QObject> handedBySentHandler = new QObject;
    QPointer<QObject> handedInTheWait = new QObject;
    bool checked = false;
    // As in the program: the command runs in a handler of the event loop.
    InTheApplicationsLoop([&] {
      own->deleteLater();
      Sender sender;
      sender.handler = [&] { handedBySentHandler->deleteLater(); };
      QEvent e(QEvent::User);
      QCoreApplication::sendEvent(&sender, &e);
      QTimer::singleShot(5, [&] { handedInTheWait->deleteLater(); });
      c.wait(clock, a);
      EXPECT_FALSE(own.isNull()) << "deleted under the code that waits";
      EXPECT_FALSE(handedBySentHandler.isNull()) << "deleted under the code that waits";
      EXPECT_TRUE(handedInTheWait.isNull()) << "kept past the handler that let it go";
      checked = true;
    });
    EXPECT_TRUE(checked);
    EXPECT_TRUE(own.isNull()) << "deleted once back in the event loop";
    delete own.data();
    delete handedBySentHandler.data();
    delete handedInTheWait.data();
    clock.Closing(*a.port);
  }
}

// The application asked to quit while a fast exchange waits for a reply
// that never comes: the exchange runs out its response time-out asleep, not
// turning an event loop that refuses to run, and then the program's loop
// ends. (The window cancels before it quits; this is the quit alone.)
TEST(EventLoopClockTest, TheApplicationQuittingDuringAnExchangeDoesNotSpinIt) {
  EventLoopClock clock;
  Line a;
  ASSERT_NO_FATAL_FAILURE(a.Open());
  FakeHost host;
  link::Link link(host, clock, {});
  link.hComm = std::move(a.port);
  link::FastTiming timing;
  timing.responseTimeoutMs = 300;
  link::Transaction t;
  std::uint32_t ms = 0;
  double cpuMs = 0;
  InTheApplicationsLoop([&] {
    QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
    const std::uint32_t start = clock.TickMs();
    const double cpu = CpuMs();
    t = link.Transact(pelk::protocol::FramingOf(protocol::MbReadRequest(2, 3, 128, 1)),
                      protocol::MbReadRequest(2, 3, 128, 1), timing);
    cpuMs = CpuMs() - cpu;
    ms = clock.TickMs() - start;
  });
  EXPECT_TRUE(t.reply.empty());
  EXPECT_GE(ms, 300u);
  EXPECT_LT(ms, kLongMs / 2);
  EXPECT_LT(cpuMs, 0.25 * ms + 10);
  clock.Closing(*link.hComm);
  a.port.reset(static_cast<link::PosixSerialPort*>(link.hComm.release()));
}

}  // namespace
}  // namespace pelk::testing

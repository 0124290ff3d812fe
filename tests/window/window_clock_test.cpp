// SPDX-License-Identifier: GPL-3.0-or-later
// The event-loop clock's wait for a port's input, on pseudo-terminals: its
// notifier stays between waits, rests when input comes while none waits,
// follows the port waited on, and lets go when the port closes.
#include <unistd.h>

#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/vcl/event_loop_clock.h"
#include "link/posix/posix_serial_port.h"
#include "tests/pty/pty_helpers.h"

namespace pelk::testing {
namespace {

// A wait that returns well before this was ended by what the case did, not
// by its time.
constexpr std::uint32_t kLongMs = 60000;

// One end of a line the clock waits on, and the other to send from.
struct Line {
  Pty pty;
  std::unique_ptr<link::SerialPort> port;

  void Open() {
    ASSERT_NO_FATAL_FAILURE(pty.Open());
    port = link::PosixPortOpener().Open(pty.path);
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

}  // namespace
}  // namespace pelk::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim --bus on real pseudo-terminals: a master on one, a listener on
// the other. What the listener hears is checked byte for byte against the
// requests written and the answers the master read; that nothing else came
// in between is shown by the next exchange being the next bytes heard,
// never by waiting for silence.

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/sim/sim_process.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/banner.h"

namespace pelk::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::BytesToHex;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Frame7(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t data) {
  Bytes b(protocol::kFrame7Len);
  protocol::BuildFrame7(std::span<std::uint8_t, protocol::kFrame7Len>(b.data(), b.size()), letter,
                        id, address, data);
  return b;
}

// A line as a pseudo-terminal keeps it: the rate, odd parity, the stop bits.
struct Line {
  speed_t speed = B38400;
  bool parity = false;
  bool odd = false;
  bool twoStop = false;
};

bool Set(int fd, const Line& line) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfsetispeed(&t, line.speed);
  cfsetospeed(&t, line.speed);
  t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
  if (line.parity) t.c_cflag |= PARENB | (line.odd ? PARODD : 0);
  if (line.twoStop) t.c_cflag |= CSTOPB;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// pelk-sim --bus with the given options: the master's device from the
// first line, the listener's from the second, both opened as a master and
// a listener open them.
class BusSim {
 public:
  explicit BusSim(std::vector<std::string> args) : sim_(WithBus(std::move(args))) {
    std::string line;
    if (!sim_.device().empty() && sim_.ReadLine(line)) {
      listenerDevice_ = sim::DeviceFromBusLine("listener", line);
    }
    if (listenerDevice_.empty()) return;
    listener_ = std::make_unique<PtyClient>(listenerDevice_);
    master_ = std::make_unique<PtyClient>(sim_.device());
  }
  bool ok() const { return master_ && master_->ok() && listener_ && listener_->ok(); }
  SimProcess& process() { return sim_; }
  PtyClient& master() { return *master_; }
  PtyClient& listener() { return *listener_; }
  const std::string& listenerDevice() const { return listenerDevice_; }

  // One exchange from the master's side: the request, and the answer of
  // answerSize bytes as the master read it.
  Bytes Exchange(const Bytes& request, std::size_t answerSize) {
    if (!master_->Write(request)) return {};
    return master_->Read(answerSize);
  }

 private:
  static std::vector<std::string> WithBus(std::vector<std::string> args) {
    args.insert(args.begin(), "--bus");
    return args;
  }
  SimProcess sim_;
  std::string listenerDevice_;
  std::unique_ptr<PtyClient> listener_, master_;
};

struct Heard {
  const char* name;
  std::vector<std::string> args;
};

class BusListener : public ::testing::TestWithParam<Heard> {};

// Both protocols, a write, a request that nobody answers and an answer with
// a pause inside: the listener hears each request and then its answer,
// exactly as the master wrote and read them.
TEST_P(BusListener, HearsEveryRequestAndAnswerInOrder) {
  BusSim bus(GetParam().args);
  ASSERT_TRUE(bus.ok());
  const std::uint16_t values[] = {0x1234, 5};
  const struct {
    Bytes request;
    std::size_t answerSize;
  } exchanges[] = {
      {protocol::MbReadRequest(2, 3, 128, 1), 7},
      {Frame7('R', 2, 128, 0), 8},
      {protocol::MbWriteRegistersRequest(2, 102, values), 8},
      {protocol::MbReadRequest(2, 3, 102, 2), 9},
      {protocol::MbReadRequest(2, 4, 7, 3), 11},
      // No station 9: nothing answers. Last, since the test does not wait
      // for the end of a request that nothing answers.
      {protocol::MbReadRequest(9, 3, 0, 1), 0},
  };
  for (const auto& e : exchanges) {
    const Bytes answer = bus.Exchange(e.request, e.answerSize);
    ASSERT_EQ(answer.size(), e.answerSize) << BytesToHex(e.request);
    const Bytes expected = Concat({e.request, answer});
    EXPECT_EQ(BytesToHex(bus.listener().Read(expected.size())), BytesToHex(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BusListener,
    ::testing::Values(Heard{"Plain", {"--quiet"}}, Heard{"Paced", {"--quiet", "--pace"}},
                      Heard{"Chunked", {"--quiet", "--chunk", "16"}},
                      Heard{"PacedAndChunked", {"--quiet", "--pace", "--chunk", "16"}},
                      Heard{"SplitAnswer", {"--quiet", "--pause-after", "3", "--pause", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The echo is the master's own adapter hearing itself, not the line.
TEST(BusListener, EchoIsNotOnTheLine) {
  BusSim bus({"--quiet", "--echo"});
  ASSERT_TRUE(bus.ok());
  const Bytes request = protocol::MbReadRequest(2, 3, 102, 1);
  const Bytes heardByMaster = bus.Exchange(request, request.size() + 7);
  ASSERT_EQ(heardByMaster.size(), request.size() + 7);
  EXPECT_EQ(BytesToHex(Bytes(heardByMaster.begin(), heardByMaster.begin() + 8)),
            BytesToHex(request));
  const Bytes expected = Concat({request, Bytes(heardByMaster.begin() + 8, heardByMaster.end())});
  EXPECT_EQ(BytesToHex(bus.listener().Read(expected.size())), BytesToHex(expected));
}

// A listener never sends: a request written on its side reaches no station,
// and the next thing it hears is the master's next exchange.
TEST(BusListener, WhatItWritesIsDropped) {
  BusSim bus({});
  ASSERT_TRUE(bus.ok());
  ASSERT_TRUE(bus.listener().Write(protocol::MbWriteRegisterRequest(2, 102, 77)));
  const Bytes request = protocol::MbReadRequest(2, 3, 102, 1);
  const Bytes answer = bus.Exchange(request, 7);
  EXPECT_EQ(BytesToHex(answer), BytesToHex(protocol::WithCrc({2, 3, 2, 0, 0})))
      << "the listener's write was carried out";
  EXPECT_EQ(BytesToHex(bus.listener().Read(15)), BytesToHex(Concat({request, answer})));
  std::string line;
  ASSERT_TRUE(bus.process().ReadLine(line));
  EXPECT_NE(line.find(" rx " + BytesToHex(request)), std::string::npos) << line;
}

// A listener set otherwise than the master's line hears as many bytes of
// something else; set as the line, it hears the bytes again. A
// pseudo-terminal keeps the rate, the stop bits and odd parity, not even
// parity.
TEST(BusListener, AtOtherSettingsItHearsNoise) {
  const struct {
    const char* name;
    Line master, listener;
    bool heard;
  } cases[] = {
      {"same rate", {B9600}, {B9600}, true},
      {"other rate", {B9600}, {B19200}, false},
      {"a slower rate", {B115200}, {B9600}, false},
      {"odd parity", {B9600}, {B9600, true, true}, false},
      {"even parity looks like none", {B9600}, {B9600, true, false}, true},
      {"two stop bits", {B9600}, {B9600, false, false, true}, false},
      {"both odd", {B19200, true, true}, {B19200, true, true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BusSim bus({"--quiet"});
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(Set(bus.master().fd(), c.master));
    ASSERT_TRUE(Set(bus.listener().fd(), c.listener));
    const Bytes request = protocol::MbReadRequest(2, 3, 102, 1);
    const Bytes answer = bus.Exchange(request, 7);
    ASSERT_EQ(answer.size(), 7u) << "the master's line answers whatever the listener's";
    const Bytes expected = Concat({request, answer});
    const Bytes heard = bus.listener().Read(expected.size());
    ASSERT_EQ(heard.size(), expected.size());
    if (c.heard) {
      EXPECT_EQ(BytesToHex(heard), BytesToHex(expected));
      continue;
    }
    EXPECT_NE(BytesToHex(heard), BytesToHex(expected));
    EXPECT_EQ(std::search(heard.begin(), heard.end(), request.begin(), request.end()), heard.end())
        << BytesToHex(heard);
    // Set as the master's line, the listener hears the next exchange.
    ASSERT_TRUE(Set(bus.listener().fd(), c.master));
    const Bytes again = Concat({request, bus.Exchange(request, 7)});
    EXPECT_EQ(BytesToHex(bus.listener().Read(again.size())), BytesToHex(again));
  }
}

// The number of reads that took n bytes from the listener, each read taking
// all that had come; 0 when fewer came within the bound.
int ReadsFor(PtyClient& listener, std::size_t n, Bytes& got) {
  int reads = 0;
  for (int i = 0; i < 1000 && got.size() < n; ++i) {
    pollfd p = {listener.fd(), POLLIN, 0};
    if (poll(&p, 1, kSafetyMs) != 1) return 0;
    std::uint8_t buf[256];
    const ssize_t k = read(listener.fd(), buf, sizeof buf);
    if (k <= 0) continue;
    got.insert(got.end(), buf, buf + k);
    ++reads;
  }
  return got.size() >= n ? reads : 0;
}

// At 1200 baud, paced, an exchange is on the line for about an eighth of a
// second, a byte every 8 ms: byte by byte without --chunk; with a latency
// timer of a second, in one chunk, or two where a tick falls inside it.
TEST(BusListener, ChunkHandsTheBytesOverTogether) {
  const struct {
    std::vector<std::string> args;
    int fewest, most;
  } cases[] = {
      {{"--quiet", "--pace"}, 4, 15},
      {{"--quiet", "--pace", "--chunk", "1000"}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    BusSim bus(c.args);
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(Set(bus.master().fd(), {B1200}));
    ASSERT_TRUE(Set(bus.listener().fd(), {B1200}));
    // The listener is read while the exchange is on the line; the master
    // takes the answer after.
    const Bytes request = protocol::MbReadRequest(2, 3, 102, 1);
    ASSERT_TRUE(bus.master().Write(request));
    Bytes got;
    const int reads = ReadsFor(bus.listener(), 15, got);
    const Bytes answer = bus.master().Read(7);
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_EQ(BytesToHex(got), BytesToHex(Concat({request, answer})));
    EXPECT_GE(reads, c.fewest);
    EXPECT_LE(reads, c.most);
  }
}

// The traffic that pelk-sim printed, in order, as bytes: requests, answers
// and the noise, up to and with the line that contains until.
Bytes PrintedBytes(SimProcess& sim, const std::string& until, std::vector<Bytes>& noise) {
  const std::regex traffic(R"(\d+\.\d{3} (rx|tx|noise) ([0-9a-f ]+))");
  Bytes all;
  std::string line;
  for (int i = 0; i < 1000 && sim.ReadLine(line); ++i) {
    std::smatch m;
    if (!std::regex_match(line, m, traffic)) continue;
    const Bytes bytes = protocol::HexToBytes(m[2].str());
    if (m[1] == "noise") noise.push_back(bytes);
    all.insert(all.end(), bytes.begin(), bytes.end());
    if (line.find(until) != std::string::npos) break;
  }
  return all;
}

// Noise comes between frames, never inside one: what the listener hears is
// the printed requests, answers and bursts in the order printed. The same
// seed gives the same bursts.
TEST(BusListener, NoiseGoesBetweenFrames) {
  std::vector<Bytes> first;
  for (int run = 0; run < 2; ++run) {
    BusSim bus({"--noise", "--seed", "7"});
    ASSERT_TRUE(bus.ok());
    for (std::uint16_t i = 0; i < 16; ++i) {
      ASSERT_EQ(bus.Exchange(protocol::MbReadRequest(2, 3, 200 + i, 1), 7).size(), 7u) << i;
    }
    // The next request is printed after every burst before it.
    const Bytes last = protocol::MbReadRequest(2, 3, 999, 1);
    ASSERT_EQ(bus.Exchange(last, 7).size(), 7u);
    std::vector<Bytes> noise;
    const Bytes printed = PrintedBytes(bus.process(), "rx " + BytesToHex(last), noise);
    EXPECT_EQ(BytesToHex(bus.listener().Read(printed.size())), BytesToHex(printed));
    EXPECT_GE(noise.size(), 2u) << "seed 7 makes some noise in 16 frames";
    if (run == 0) {
      first = noise;
    } else {
      EXPECT_EQ(noise, first) << "the same seed, the same noise";
    }
  }
}

// A listener that opens the line hears it from then on, not what went on
// the line while nobody read it.
TEST(BusListener, HearsFromWhenItOpens) {
  BusSim bus({"--quiet"});
  ASSERT_TRUE(bus.ok());
  const Bytes before = protocol::MbReadRequest(2, 3, 1, 1);
  ASSERT_EQ(bus.Exchange(before, 7).size(), 7u);
  // Nobody read those 15 bytes; a second listener opens.
  PtyClient late(bus.listenerDevice());
  ASSERT_TRUE(late.ok());
  const Bytes request = protocol::MbReadRequest(2, 3, 2, 1);
  const Bytes expected = Concat({request, bus.Exchange(request, 7)});
  EXPECT_EQ(BytesToHex(late.Read(expected.size())), BytesToHex(expected));
}

}  // namespace
}  // namespace pelk::testing

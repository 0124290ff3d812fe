// SPDX-License-Identifier: GPL-3.0-or-later
// The search asking each MODBUS device it finds for its basic
// identification: vendor, product and revision beside the reply, nothing
// and one exchange for a device without the function, no question for a
// seven-byte device, a gateway, or a search told not to ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "find/search.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "tests/support/fake_host.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"

namespace pelk::testing {
namespace {

using find::Protocol;
using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) {
  return {s.begin(), s.end()};
}

// "3 17", "43 17", "R 17": what each frame asked, from its bytes.
std::vector<std::string> Asked(const SimDevice& d) {
  std::vector<std::string> asked;
  for (const auto& frame : d.written) {
    const auto& b = frame.bytes;
    const bool seven = b.size() == protocol::kFrame7Len && (b[0] == 'R' || b[0] == 'r');
    asked.push_back(seven ? "R " + std::to_string(b[1])
                          : std::to_string(b[1]) + " " + std::to_string(b[0]));
  }
  return asked;
}

class FindIdentify : public ::testing::Test {
 protected:
  FindIdentify() : opener(clock), s(editions::kFull, clock, opener, host) {
    device = &opener.Add("COM1");
    device->controller.set_id(3);
    device->controller.set_reg(0, 250);
    host.Attach(s.link());
  }

  // COM1 at 9600 O_81, IDs 1 to 4, asking.
  static find::Plan Plan() {
    find::Plan plan;
    plan.ports = {"COM1"};
    plan.lines = {*session::LineFromValues(9600, "O_81")};
    plan.protocols = {Protocol::kModbus};
    plan.ids = find::IdRange{1, 4};
    plan.identify = true;
    return plan;
  }

  find::Report Run(const find::Plan& plan) {
    device->written.clear();
    find::Search search(s, plan);
    return search.Run();
  }

  VirtualClock clock;
  SimPortOpener opener;
  FakeHost host;
  session::Session s;
  SimDevice* device;
};

TEST_F(FindIdentify, WhatADeviceSaysGoesBesideItsReply) {
  device->controller.set_identification(
      {{0, Text("pelk")}, {1, Text("SIM-1")}, {2, Text("1.3")}, {3, Text("http://x")}});
  const struct {
    const char* what;
    Protocol protocol;
    bool identify;
    sim::Controller::Objects objects;
    std::string text;
    std::vector<std::string> asked;
  } rows[] = {
      {"the basic three",
       Protocol::kModbus,
       true,
       {{0, Text("pelk")}, {1, Text("SIM-1")}, {2, Text("1.3")}, {3, Text("http://x")}},
       "COM1 9600 O_81 MODBUS ID 3: 250 (pelk, SIM-1, 1.3)",
       {"3 1", "3 2", "3 3", "43 3", "3 4"}},
      {"a vendor alone, its bytes escaped",
       Protocol::kModbus,
       true,
       {{0, Text("A\x1b"
                 "B")}},
       "COM1 9600 O_81 MODBUS ID 3: 250 (A\\x1bB)",
       {"3 1", "3 2", "3 3", "43 3", "3 4"}},
      {"no such function: nothing shown, one exchange",
       Protocol::kModbus,
       true,
       {},
       "COM1 9600 O_81 MODBUS ID 3: 250",
       {"3 1", "3 2", "3 3", "43 3", "3 4"}},
      {"not asked",
       Protocol::kModbus,
       false,
       {{0, Text("pelk")}},
       "COM1 9600 O_81 MODBUS ID 3: 250",
       {"3 1", "3 2", "3 3", "3 4"}},
      {"a seven-byte device is never asked",
       Protocol::kSevenByte,
       true,
       {{0, Text("pelk")}},
       "COM1 9600 O_81 seven-byte ID 3: 0",
       {"R 1", "R 2", "R 3", "R 4"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    device->controller.set_identification(r.objects);
    find::Plan plan = Plan();
    plan.protocols = {r.protocol};
    plan.identify = r.identify;
    const find::Report report = Run(plan);
    ASSERT_EQ(report.found.size(), 1u);
    EXPECT_EQ(find::FoundText(report.found[0]), r.text);
    EXPECT_EQ(Asked(*device), r.asked);
    EXPECT_EQ(report.progress.done, 4u) << "the question is no probe";
  }
}

TEST_F(FindIdentify, TheIdentityItselfAndADeviceThatAnswersBadly) {
  device->controller.set_identification({{0, Text("pelk")}, {2, Text("1.3")}});
  find::Report r = Run(Plan());
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_EQ(r.found[0].identity, (find::Found::Identity{"pelk", "", "1.3"}));
  EXPECT_EQ(find::IdentityText(r.found[0]), "pelk, 1.3");

  // A reply to the question that is no good shows nothing either.
  device->responder = [this](std::span<const std::uint8_t> request) -> Bytes {
    if (request.size() > 1 && request[1] == 0x2b) {
      return protocol::WithCrc({0x03, 0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 'v'});
    }
    return device->controller.Reply(request);
  };
  r = Run(Plan());
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_FALSE(r.found[0].identity);
  EXPECT_EQ(find::FoundText(r.found[0]), "COM1 9600 O_81 MODBUS ID 3: 250");
}

// Every ID answering alike is one gateway, not a device: it is not asked.
// Devices held back while that could be are asked once it cannot.
TEST_F(FindIdentify, AGatewayIsNotAskedHeldDevicesAre) {
  device->controller.set_identification({{0, Text("pelk")}});
  device->responder = [](std::span<const std::uint8_t> request) -> Bytes {
    if (request.size() < 2) return {};
    return protocol::WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 11});
  };
  find::Plan plan = Plan();
  plan.ids = find::IdRange{1, 20};
  find::Report r = Run(plan);
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_TRUE(r.found[0].gateway);
  EXPECT_EQ(device->written.size(), 20u) << "the probes alone";

  // IDs 1 to 3 answer and are held; 4 is silent, so they are told, each
  // asked first.
  device->responder = [](std::span<const std::uint8_t> request) -> Bytes {
    if (request.size() < 2 || request[0] > 3) return {};
    return protocol::WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 2});
  };
  r = Run(plan);
  ASSERT_EQ(r.found.size(), 3u);
  const std::vector<std::string> asked = Asked(*device);
  const std::vector<std::string> first(asked.begin(), asked.begin() + 7);
  EXPECT_EQ(first, (std::vector<std::string>{"3 1", "3 2", "3 3", "3 4", "43 1", "43 2", "43 3"}));
  EXPECT_EQ(asked.size(), 23u);
}

}  // namespace
}  // namespace pelk::testing

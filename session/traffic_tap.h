// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds the traffic record from the session: every frame written and reply
// read (the link's observers) and the port's life (the session's). Commands
// pressed inside another command's wait run to their end there, so an
// exchange's reply always belongs to the newest request still waiting for
// one: the requests wait on a stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/frame_observer.h"
#include "session/session.h"
#include "traffic/record.h"

namespace pelk::session {

class TrafficTap : public link::FrameObserver, public PortObserver {
 public:
  TrafficTap(traffic::Record& record, link::Clock& clock) : record_(record), clock_(clock) {}
  // Detaches: a tap that goes before its session leaves nothing behind there.
  // One that outlives its session must be detached while the session lives.
  ~TrafficTap() override;
  TrafficTap(const TrafficTap&) = delete;
  TrafficTap& operator=(const TrafficTap&) = delete;

  // Adds itself to the session's observers (of frames and of the port).
  void Attach(Session& session);
  // Takes itself off them again; nothing when not attached.
  void Detach();

  void FrameWritten(const link::WrittenFrame& frame) override;
  void ReplyRead(const link::ReadReply& reply) override;
  void LateBytes(std::span<const std::uint8_t> bytes, std::uint32_t atMs) override;
  void PortOpened(const std::string& name, const link::LineState& line) override;
  void PortOpenFailed(const std::string& name, const OpenOutcome& outcome) override;
  void PortClosed() override;
  void PortHungUp() override { HungUp(); }
  void PortNotice(const std::string& text) override;
  // The open port hung up (an adapter pulled out): told once per port.
  void HungUp();

 private:
  struct Pending {
    std::vector<std::uint8_t> request;
    const protocol::Framing* framing;
    traffic::WallTime wall;
    std::int64_t writtenMs;
  };
  traffic::Record& record_;
  link::Clock& clock_;
  Session* session_ = nullptr;  // attached to
  std::vector<Pending> waiting_;
  std::string port_;
};

}  // namespace pelk::session

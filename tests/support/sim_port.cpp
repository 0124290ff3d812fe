// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/sim_port.h"

#include <algorithm>

namespace pelk::testing {

namespace {

// What a device at other line settings makes of a request: 3 to 6 bytes
// taken from it, which no check passes.
std::vector<std::uint8_t> Noise(std::span<const std::uint8_t> request) {
  // The sum sets the length: request bytes summing to 10 give 10 % 4 = 2, so five noise bytes.
  unsigned sum = 0;
  for (std::uint8_t b : request) sum += b;
  std::vector<std::uint8_t> noise(3 + sum % 4);
  for (std::size_t i = 0; i < noise.size(); ++i) {
    // Each byte is the request byte at i modulo its size, XORed with a mask that changes with i.
    // An empty request uses 0 in its place.
    noise[i] = static_cast<std::uint8_t>((request.empty() ? 0 : request[i % request.size()]) ^
                                         (0xA5 + 37 * i));
  }
  // A flipped bit takes a frame off a good CRC.
  if (protocol::MbCrc(noise) == 0) noise.back() ^= 1;
  return noise;
}

}  // namespace

// Each arrival time is now plus delayMs. upper_bound places the new arrival after every arrival
// due at the same time, so pending stays sorted by time and same-time sends keep their order.
void SimDevice::Send(std::vector<std::uint8_t> bytes, std::uint64_t delayMs) {
  const std::uint64_t at = clock.Now() + delayMs;
  auto pos = std::upper_bound(pending.begin(), pending.end(), at,
                              [](std::uint64_t t, const Arrival& a) { return t < a.at; });
  pending.insert(pos, Arrival{at, std::move(bytes)});
  // A wait for input stops at the arrival; other waits pass it unchanged.
  clock.At(at, [] {});
}

void SimDevice::Reply(const std::string& hex, std::uint64_t delayMs) {
  scripted.push_back({protocol::HexToBytes(hex), delayMs});
}

// Pending is sorted by time, so the loop stops at the first arrival not yet due. Due arrivals join
// the queue in the order they arrive.
void SimDevice::Deliver() {
  while (!pending.empty() && pending.front().at <= clock.Now()) {
    queue.insert(queue.end(), pending.front().bytes.begin(), pending.front().bytes.end());
    pending.pop_front();
  }
}

bool SimPort::GetState(link::LineState& state) {
  if (d_.unplugged || d_.failGetState) return false;
  state = d_.state;
  return true;
}

// Keeps kind and reason for LastFailure and returns false, so a caller can return this call
// directly.
bool SimPort::Fail(link::FailureKind kind, const std::string& reason) {
  failure_ = {kind, reason};
  return false;
}

bool SimPort::SetState(const link::LineState& state) {
  if (d_.unplugged) return Fail(link::FailureKind::kDisconnected, "Disconnected");
  if (d_.failSetState) {
    return Fail(link::FailureKind::kSettingsRefused, "The driver refused the settings");
  }
  d_.state = state;
  return true;
}

bool SimPort::GetTimeouts(link::Timeouts& timeouts) {
  if (d_.unplugged || d_.failGetTimeouts) return false;
  timeouts = d_.timeouts;
  return true;
}

bool SimPort::SetTimeouts(const link::Timeouts& timeouts) {
  if (d_.unplugged) return Fail(link::FailureKind::kDisconnected, "Disconnected");
  if (d_.failSetTimeouts) {
    return Fail(link::FailureKind::kSettingsRefused, "The driver refused the time-outs");
  }
  d_.timeouts = timeouts;
  return true;
}

// With hangUpOnDtr the device is unplugged before the check, so this raise fails and so does every
// later call. dtr is set only inside the && when the device is still plugged.
bool SimPort::RaiseDtr() {
  if (d_.hangUpOnDtr) d_.unplugged = true;
  return !d_.unplugged && (d_.dtr = true);
}
bool SimPort::RaiseRts() {
  return !d_.unplugged && (d_.rts = true);
}
bool SimPort::DropRts() {
  if (d_.unplugged) return false;
  d_.rts = false;
  return true;
}

bool SimPort::SetRs485(bool on) {
  if (d_.unplugged) return Fail(link::FailureKind::kDisconnected, "Disconnected");
  if (!d_.rs485Capable) return Fail(link::FailureKind::kSettingsRefused, "No RS-485 mode");
  d_.rs485 = on;
  return true;
}

// A flooding device always reports 64 bytes waiting, whatever its queue holds.
bool SimPort::BytesWaiting(std::size_t& count) {
  if (d_.unplugged) return false;
  d_.Deliver();
  count = d_.flood ? 64 : d_.queue.size();
  return true;
}

bool SimPort::Read(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  got = 0;
  if (d_.unplugged) return false;
  if (d_.flood) {
    std::fill(dst, dst + max, 0x55);
    got = max;
    return true;
  }
  // A blocking read: it takes what has come and goes on taking bytes while
  // they follow each other within the read interval.
  d_.Deliver();
  std::uint64_t last = d_.clock.Now();
  for (;;) {
    while (got < max && !d_.queue.empty()) {
      dst[got++] = d_.queue.front();
      d_.queue.pop_front();
    }
    if (got == max || d_.pending.empty()) break;
    const std::uint64_t next = d_.pending.front().at;
    // Gaps are measured from the last arrival taken. With readInterval 10, two bytes queued at
    // time 0 and an arrival due at 8: 8 <= 0 + 10, so the clock moves to 8 and those bytes are
    // read. With no more pending, the read ends and the clock moves to 18.
    if (next > last + d_.timeouts.readInterval) break;
    d_.clock.AdvanceTo(next);
    d_.Deliver();
    last = next;
  }
  // The read ends once the line has been idle longer than the interval.
  // A read that got all it asked for returns at once.
  if (got > 0 && got < max) d_.clock.AdvanceTo(last + d_.timeouts.readInterval);
  return true;
}

// onWrite sees the bytes even when the device is unplugged or writes fail. Only writes that
// succeed are recorded. Replies then come from the first source that applies: a scripted reply,
// silence, noise for the wrong line settings, the responder, then the bus or the controller.
bool SimPort::Write(const std::uint8_t* src, std::size_t n, std::size_t& written) {
  written = 0;
  if (d_.onWrite) d_.onWrite(std::span<const std::uint8_t>(src, n));
  if (d_.unplugged) return false;
  if (d_.failWrites)
    return Fail(link::FailureKind::kWriteFailed, "COM1: the write failed: Input/output error");
  std::vector<std::uint8_t> frame(src, src + n);
  d_.written.push_back({d_.clock.Now(), frame});
  written = n;
  if (!d_.scripted.empty()) {
    d_.Send(std::move(d_.scripted.front().bytes), d_.scripted.front().delayMs);
    d_.scripted.pop_front();
    return true;
  }
  if (!d_.answers) return true;
  if (d_.hearsOnly && d_.state != *d_.hearsOnly) {
    if (d_.garbles) d_.Send(Noise(frame), 1);
    return true;
  }
  if (d_.responder) {
    std::vector<std::uint8_t> reply = d_.responder(frame);
    if (!reply.empty()) d_.Send(std::move(reply), d_.responderDelayMs);
    return true;
  }
  std::uint64_t delay = 0;
  // Chunk delays add up: chunks with delays 5 and 2 arrive 5 and 7 ms after the write.
  auto chunks = d_.bus != nullptr ? d_.bus->Answer(frame) : d_.controller.Answer(frame);
  for (auto& chunk : chunks) {
    delay += chunk.delayMs;
    d_.Send(std::move(chunk.bytes), delay);
  }
  return true;
}

// A name already added gets a fresh device on the shared clock in place of the old one.
SimDevice& SimPortOpener::Add(const std::string& name) {
  auto& slot = devices_[name];
  slot = std::make_unique<SimDevice>(clock_);
  return *slot;
}

SimDevice* SimPortOpener::Find(const std::string& name) {
  auto it = devices_.find(name);
  return it == devices_.end() ? nullptr : it->second.get();
}

// opens counts every call, failed ones too. why is cleared so that a successful open leaves it
// empty. An unplugged device counts as absent. The SimPort constructor marks the device held, so a
// second Open reports in use until that port is destroyed.
std::unique_ptr<link::Port> SimPortOpener::Open(const std::string& name, link::OpenFailure& why) {
  ++opens;
  why = {};
  SimDevice* d = Find(name);
  if (d == nullptr || d->unplugged) {
    why = {link::FailureKind::kNoSuchDevice, "No such device: " + name};
    return nullptr;
  }
  if (d->held) {
    why = {link::FailureKind::kInUse, "In use by another program: " + name};
    return nullptr;
  }
  return std::make_unique<SimPort>(*d);
}

}  // namespace pelk::testing

namespace pelk::testing {

std::vector<std::uint8_t> MbapAnswer(sim::Controller& controller,
                                     std::span<const std::uint8_t> request, int tidShift) {
  const auto header = protocol::ReadMbapHeader(request);
  // An MBAP header must be followed by at least a function code.
  if (!header || request.size() < protocol::kMbapHeaderLen + 1) return {};
  const std::span<const std::uint8_t> pdu = request.subspan(protocol::kMbapHeaderLen);
  const std::vector<std::uint8_t> rtu = protocol::RtuFraming().Wrap(header->unit, pdu);
  const std::vector<std::uint8_t> answer = controller.Reply(rtu);
  // The smallest RTU answer holds a unit, a function and two CRC bytes. From a longer one, the
  // unit becomes the header's, and subspan drops it and the CRC to leave the PDU.
  if (answer.size() < 4) return {};
  // The sum is cut to 16 bits, so transaction 0xFFFF with tidShift 1 answers under 0.
  const protocol::MbapFraming framing(static_cast<std::uint16_t>(header->transaction + tidShift));
  return framing.Wrap(answer[0], std::span(answer).subspan(1, answer.size() - 3));
}

}  // namespace pelk::testing

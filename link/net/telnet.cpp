// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net/telnet.h"

#include <utility>

namespace pelk::link::telnet {

namespace {

// Only reached from kVerb, where verb_ is 251..254, so any byte other than WILL, WONT or DO means
// DONT.
Event::Kind KindOfVerb(std::uint8_t verb) {
  switch (verb) {
    case kWill:
      return Event::Kind::kWill;
    case kWont:
      return Event::Kind::kWont;
    case kDo:
      return Event::Kind::kDo;
    default:
      return Event::Kind::kDont;
  }
}

}  // namespace

// state_, verb_ and sub_ persist between calls, so a command split across chunks completes later.
// For example, feeding {255} and then {251, 1} yields one kWill event for option 1.
void Decoder::Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
                   std::vector<Event>& events) {
  for (const std::uint8_t b : in) {
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          data.push_back(b);
        }
        break;
      case State::kSbIac:
        if (b == kIac) {
          // IAC IAC inside a subnegotiation is a single 255 in the payload. It is also capped at
          // kMaxSubnegotiation.
          if (sub_.payload.size() < kMaxSubnegotiation) sub_.payload.push_back(kIac);
          state_ = State::kSb;
          break;
        }
        // IAC SE ends it; any other command after IAC ends it as well, and
        // is then taken as the command it is.
        events.push_back(std::move(sub_));
        sub_ = {};
        state_ = State::kData;
        // After SE, scanning returns to data. Any other byte falls into the kIac handling as the
        // command it is: IAC SB 44 … IAC WILL emits the sub event and then waits for WILL's
        // option.
        if (b == kSe) break;
        [[fallthrough]];
      case State::kIac:
        // IAC IAC in the data is one data byte 255.
        if (b == kIac) {
          data.push_back(kIac);
          state_ = State::kData;
        } else if (b >= kWill) {  // WILL, WONT, DO, DONT
          verb_ = b;
          state_ = State::kVerb;
        } else if (b == kSb) {
          state_ = State::kSbOption;
        } else {
          state_ = State::kData;  // NOP, GA, a stray SE and the like: nothing to do
        }
        break;
      case State::kVerb:
        events.push_back({KindOfVerb(verb_), b, {}});
        state_ = State::kData;
        break;
      case State::kSbOption:
        // A new subnegotiation starts with an empty payload, whatever the previous one held.
        sub_ = {Event::Kind::kSub, b, {}};
        state_ = State::kSb;
        break;
      case State::kSb:
        if (b == kIac) {
          state_ = State::kSbIac;
        } else if (sub_.payload.size() < kMaxSubnegotiation) {
          sub_.payload.push_back(b);
        }
        break;
    }
  }
}

std::vector<std::uint8_t> Escape(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 4);
  for (const std::uint8_t b : data) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
  return out;
}

std::vector<std::uint8_t> Command(std::uint8_t verb, std::uint8_t option) {
  return {kIac, verb, option};
}

// The code byte is not escaped, only the value. A value {255} gives IAC SB 44 code 255 255 IAC SE.
std::vector<std::uint8_t> ComPort(std::uint8_t code, std::span<const std::uint8_t> value) {
  std::vector<std::uint8_t> out = {kIac, kSb, kComPort, code};
  const std::vector<std::uint8_t> escaped = Escape(value);
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

std::vector<std::uint8_t> SetBaudRate(std::uint32_t baud) {
  // Most significant byte first: 9600 = 0x2580 gives {0x00, 0x00, 0x25, 0x80}.
  const std::uint8_t value[] = {
      static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
      static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
  return ComPort(kSetBaudRate, value);
}

bool Options::WeWill(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// COM-PORT is offered by this end (WeWill) but not asked of the server, so a server's WILL
// COM-PORT is answered with DONT.
bool Options::WeWant(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

// offered_ and asked_ are marked so that the server's replies count as answers and are not
// answered again. The result is WILL 44, WILL 0, WILL 3, DO 0, DO 3: 15 bytes.
std::vector<std::uint8_t> Options::Offer() {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t option : {kComPort, kBinary, kSuppressGoAhead}) {
    offered_[option] = true;
    const auto c = Command(kWill, option);
    out.insert(out.end(), c.begin(), c.end());
  }
  for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
    asked_[option] = true;
    const auto c = Command(kDo, option);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

std::vector<std::uint8_t> Options::Answer(const Event& event) {
  const std::uint8_t o = event.option;
  switch (event.kind) {
    case Event::Kind::kDo:
      // An option this end does not support is refused every time it is asked for.
      if (!WeWill(o)) return Command(kWont, o);
      if (us_[o]) return {};  // already on: no answer, or the two ends loop
      us_[o] = true;
      // A DO that answers our own WILL needs no reply. An unsolicited DO is confirmed with WILL.
      if (std::exchange(offered_[o], false)) return {};  // the answer to our offer
      return Command(kWill, o);
    case Event::Kind::kDont:
      // DONT to a pending offer is a refusal: us_ stays as it was and nothing is sent.
      if (std::exchange(offered_[o], false)) return {};  // our offer refused
      if (!us_[o]) return {};
      us_[o] = false;
      return Command(kWont, o);
    case Event::Kind::kWill:
      if (!WeWant(o)) return Command(kDont, o);
      if (him_[o]) return {};
      him_[o] = true;
      if (std::exchange(asked_[o], false)) return {};
      return Command(kDo, o);
    case Event::Kind::kWont:
      // WONT answering our DO is the server declining: nothing is sent.
      if (std::exchange(asked_[o], false)) return {};
      if (!him_[o]) return {};
      him_[o] = false;
      return Command(kDont, o);
    case Event::Kind::kSub:
      return {};
  }
  return {};
}

std::optional<ComPortAnswer> ReadComPortAnswer(const Event& event) {
  if (event.kind != Event::Kind::kSub || event.option != kComPort || event.payload.empty()) {
    return std::nullopt;
  }
  const std::uint8_t code = event.payload[0];
  // Server codes 101..105 map back to client codes 1..5. For example, 101 becomes kSetBaudRate.
  if (code <= kServerOffset || code > kServerOffset + kSetControl) return std::nullopt;
  ComPortAnswer answer{static_cast<std::uint8_t>(code - kServerOffset), 0};
  // The payload must be exactly the code plus the value. {101, 0, 0, 0x25, 0x80} reads as code 1
  // with value 9600.
  const std::size_t length = answer.code == kSetBaudRate ? 4 : 1;
  if (event.payload.size() != 1 + length) return std::nullopt;
  for (std::size_t i = 1; i <= length; ++i) answer.value = answer.value << 8 | event.payload[i];
  return answer;
}

}  // namespace pelk::link::telnet

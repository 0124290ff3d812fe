// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet of a serial port on a network server (RFC 854 with the
// COM-PORT-OPTION of RFC 2217), on the client's side: the data kept apart
// from the negotiation, the byte 255 (IAC) doubled in the data both ways,
// the negotiation answered, and the com-port settings sent and read back.
// Pure: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelk::link::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// The com-port commands a client sends; the server answers each with its
// code + 100 and the value it took.
inline constexpr std::uint8_t kSetBaudRate = 1;  // 4 bytes, most significant first
inline constexpr std::uint8_t kSetDataSize = 2;  // 5..8
inline constexpr std::uint8_t kSetParity = 3;    // 1 none, 2 odd, 3 even
inline constexpr std::uint8_t kSetStopSize = 4;  // 1 one, 2 two
inline constexpr std::uint8_t kSetControl = 5;   // 8 DTR on, 11 RTS on, 12 RTS off
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kServerOffset = 100;

inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kParityOdd = 2;
inline constexpr std::uint8_t kParityEven = 3;
inline constexpr std::uint8_t kStopOne = 1;
inline constexpr std::uint8_t kStopTwo = 2;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;

// The longest subnegotiation kept; a longer one is cut there (a server's
// signature text, say), so a stream without IAC SE cannot grow memory.
inline constexpr std::size_t kMaxSubnegotiation = 64;

// What the server said besides data.
struct Event {
  enum class Kind : std::uint8_t { kWill, kWont, kDo, kDont, kSub };
  Kind kind = Kind::kWill;
  std::uint8_t option = 0;
  std::vector<std::uint8_t> payload;  // kSub: what followed the option, IAC undoubled
  bool operator==(const Event&) const = default;
};

// Splits what the server sends into data and events, across any split of
// the stream.
class Decoder {
 public:
  // Appends the data bytes of in to data and what else it held to events.
  void Feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
            std::vector<Event>& events);

 private:
  enum class State : std::uint8_t { kData, kIac, kVerb, kSbOption, kSb, kSbIac };
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  Event sub_;
};

// Data as it goes to the server: every IAC doubled.
std::vector<std::uint8_t> Escape(std::span<const std::uint8_t> data);
// IAC verb option.
std::vector<std::uint8_t> Command(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION code value... IAC SE, the value's IACs doubled.
std::vector<std::uint8_t> ComPort(std::uint8_t code, std::span<const std::uint8_t> value);
std::vector<std::uint8_t> SetBaudRate(std::uint32_t baud);

// The client's side of the option negotiation: it offers COM-PORT-OPTION
// and BINARY both ways and suppressed go-ahead, takes those of the server,
// and refuses every other; it answers only a change, so two ends that
// disagree do not loop.
class Options {
 public:
  // What the client sends first.
  std::vector<std::uint8_t> Offer();
  // The answer to one of the server's events (empty where none is due).
  std::vector<std::uint8_t> Answer(const Event& event);
  // Whether the server agreed to take the com-port commands (DO COM-PORT).
  bool comPort() const { return us_[kComPort]; }
  bool binaryIn() const { return him_[kBinary]; }
  bool binaryOut() const { return us_[kBinary]; }

 private:
  static bool WeWill(std::uint8_t option);
  static bool WeWant(std::uint8_t option);
  bool us_[256] = {};       // options this end has enabled (WILL said and DO heard)
  bool him_[256] = {};      // options the server has enabled
  bool offered_[256] = {};  // WILL sent, not yet answered
  bool asked_[256] = {};    // DO sent, not yet answered
};

// A com-port answer of the server: which setting (the client's code) and
// the value it took.
struct ComPortAnswer {
  std::uint8_t code = 0;
  std::uint32_t value = 0;
};
// Reads a kSub event of COM-PORT-OPTION that answers a setting; nullopt for
// any other event, or a value of the wrong length.
std::optional<ComPortAnswer> ReadComPortAnswer(const Event& event);

}  // namespace pelk::link::telnet

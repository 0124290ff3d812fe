// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/line.h"

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "session/line_choice.h"

namespace pelk::sim {
namespace {

struct BaudCode {
  std::uint32_t baud;
  speed_t code;
};

// Termios speed codes with the rates they stand for; BaudForCode returns 0 for a code not listed
// here, such as B0.
constexpr BaudCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

std::uint32_t BaudForCode(speed_t code) {
  for (const BaudCode& b : kRates) {
    if (b.code == code) return b.baud;
  }
  return 0;
}

bool Odd(const link::LineState& line) {
  return line.parity == link::Parity::kOdd;
}

bool TwoStop(const link::LineState& line) {
  return line.stopBits == link::StopBits::kTwo;
}

}  // namespace

SeenLine SeenFromTermios(const termios& settings) {
  SeenLine seen;
  seen.baudRate = BaudForCode(cfgetospeed(&settings));
  seen.odd = (settings.c_cflag & PARODD) != 0;
  seen.twoStopBits = (settings.c_cflag & CSTOPB) != 0;
  return seen;
}

std::string SeenText(const SeenLine& seen) {
  link::LineState line;
  line.baudRate = seen.baudRate;
  line.stopBits = seen.twoStopBits ? link::StopBits::kTwo : link::StopBits::kOne;
  line.parity = seen.odd ? link::Parity::kOdd : link::Parity::kNone;
  std::string text = session::LineText(line);
  // PARODD is the one parity that reads back: a clear flag is shown as both none and even, so
  // {9600, not odd, one stop} gives "9600 N_81/E_81".
  if (seen.odd) return text;
  line.parity = link::Parity::kEven;
  return text + "/" + std::string(session::FormatName(line));
}

std::string ListeningText(const Listening& listening) {
  std::string text;
  if (listening.baudRate) text = std::to_string(*listening.baudRate);
  // With only a format, text is empty and no space goes in front: a format of E_81 alone gives
  // "E_81".
  if (listening.format)
    text += (text.empty() ? "" : " ") + std::string(session::FormatName(*listening.format));
  return text.empty() ? "any line" : text;
}

link::LineState DeviceLine(const Listening& listening) {
  link::LineState line =
      listening.format ? *listening.format : *session::LineFromValues(9600, "N_81");
  line.baudRate = listening.baudRate.value_or(9600);
  return line;
}

bool Fits(const SeenLine& seen, const Listening& listening) {
  // The data bits are not compared: a pseudo-terminal always reads back 8.
  if (listening.baudRate && *listening.baudRate != seen.baudRate) return false;
  if (listening.format) {
    // Even and no parity both give Odd false, so either fits a line read without PARODD.
    if (Odd(*listening.format) != seen.odd) return false;
    if (TwoStop(*listening.format) != seen.twoStopBits) return false;
  }
  return true;
}

link::LineState PacedLine(const SeenLine& seen, const Listening& listening) {
  link::LineState line;
  line.baudRate = seen.baudRate;
  line.byteSize = 8;
  line.stopBits = seen.twoStopBits ? link::StopBits::kTwo : link::StopBits::kOne;
  // The rate is left open here; with the stop bits agreeing, E_81 listened at on a line without
  // PARODD counts an even parity bit, on one with PARODD an odd one.
  if (listening.format && Fits(seen, Listening{std::nullopt, listening.format})) {
    line.parity = listening.format->parity;
  } else {
    line.parity = seen.odd ? link::Parity::kOdd : link::Parity::kNone;
  }
  return line;
}

std::chrono::nanoseconds CharsTime(const link::LineState& line, std::size_t n) {
  if (line.baudRate == 0) return std::chrono::nanoseconds(0);
  // For example 8 data bits, no parity and one stop bit make 10 bits, so one character at 9600 is
  // (10·10^9 + 4800) / 9600 = 1041667 ns.
  const std::uint64_t bits = 1u + line.byteSize + (line.parity == link::Parity::kNone ? 0u : 1u) +
                             (TwoStop(line) ? 2u : 1u);
  // Exact for the whole run of characters, rounded to the nearest nanosecond
  // once, so that the deadlines of a long reply do not drift.
  const std::uint64_t ns = (n * bits * 1'000'000'000ull + line.baudRate / 2) / line.baudRate;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::vector<std::uint8_t> Noise(std::span<const std::uint8_t> request) {
  // A xorshift generator seeded with the request's FNV-1a hash (not its
  // CRC: that of a whole good frame is always 0).
  std::uint32_t x = 2166136261u;
  for (std::uint8_t b : request) x = (x ^ b) * 16777619u;
  if (x == 0) x = 1;  // the one state the generator never leaves
  auto next = [&x]() {
    // The 32-bit xorshift with shifts 13, 17 and 5; each call moves x on, so the length and each
    // byte draw different values.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // next() % 4 is 0 to 3, so three to six bytes.
  std::vector<std::uint8_t> noise(3 + next() % 4);
  // Each byte is the top eight bits of a fresh state.
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(next() >> 24);
  // One in 65536 would pass a master's CRC check: noise must not.
  if (protocol::RtuFraming().Checks(protocol::Direction::kReply, noise)) noise.back() ^= 0x01;
  return noise;
}

}  // namespace pelk::sim

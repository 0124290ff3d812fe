// SPDX-License-Identifier: GPL-3.0-or-later
// The line as pelk-sim sees it on its pseudo-terminal: what the settings that
// a master made tell of rate and format, whether they are the ones the
// simulator listens at, how long characters take, and the noise a line at
// the wrong settings makes.
//
// On Linux the terminal ioctls on a pseudo-terminal's master act on its
// slave (the kernel's mode ioctls switch to the linked tty for a master):
// tcgetattr on the master reads the settings that the master program (pelk)
// made on the slave, at any time; no event tells of a change, so they are
// read again at the first byte of each request. Not all of
// them survive, though: the pseudo-terminal driver forces CS8 and clears
// PARENB on every change, and keeps the rest as given. What can be read is
// the rate (both speeds), CSTOPB, PARODD and CMSPAR, and the input flags
// such as INPCK. pelk sets PARENB | PARODD for odd parity and PARENB alone
// for even, and never INPCK, so odd parity reads back as PARODD while even
// parity and no parity read back the same. The data bits always read 8.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace pelk::sim {

// What a pseudo-terminal's settings tell of the line.
struct SeenLine {
  std::uint32_t baudRate = 0;  // 0: a rate with no number (B0, or unknown)
  bool odd = false;            // PARODD: odd parity; clear: none or even
  bool twoStopBits = false;
  bool operator==(const SeenLine&) const = default;
};

SeenLine SeenFromTermios(const termios& settings);

// "9600 O_81", or "9600 N_81/E_81" where none and even cannot be told apart.
std::string SeenText(const SeenLine& seen);

// A request ends when the line has been quiet this long. pelk writes a
// request in one go, so the bytes arrive together; 3 ms is about three
// character times at 9600 baud and far shorter than any master's time-out.
inline constexpr auto kFrameGap = std::chrono::milliseconds(3);
// The longest MODBUS RTU frame; more without a gap is noise, not a request.
inline constexpr std::size_t kMaxFrame = 256;

// What the simulator listens at: a rate and a format, either left open.
struct Listening {
  std::optional<std::uint32_t> baudRate;
  std::optional<link::LineState> format;  // from session::LineFromValues
  bool any() const { return !baudRate && !format; }
};

// "19200 E_81", "19200" or "E_81"; "any line" when neither is given.
std::string ListeningText(const Listening& listening);

// The line that --port sets its device to: the rate and format listened
// at, 9600 and N_81 (pelk's own first choice) where either is open.
link::LineState DeviceLine(const Listening& listening);

// Whether a line set so is one the simulator hears. A format with even or
// no parity fits a line that reads either way, odd only a line with PARODD;
// the stop bits must agree.
bool Fits(const SeenLine& seen, const Listening& listening);

// The line for the character time: the rate and stop bits as seen, the
// parity of the format listened at where one is given (none and even look
// alike on a pseudo-terminal), else a parity bit only for odd.
link::LineState PacedLine(const SeenLine& seen, const Listening& listening);

// How long n characters take on the line: each is a start bit, the data
// bits, the parity bit if any and the stop bits. Zero for a rate of 0.
std::chrono::nanoseconds CharsTime(const link::LineState& line, std::size_t n);
inline std::chrono::nanoseconds CharTime(const link::LineState& line) {
  return CharsTime(line, 1);
}

// What a master at other settings than the controller's makes of a reply:
// three to six bytes of noise, the same for the same request, never a
// frame with a good CRC.
std::vector<std::uint8_t> Noise(std::span<const std::uint8_t> request);

}  // namespace pelk::sim

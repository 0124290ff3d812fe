// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/sample.h"

#include "protocol/names.h"
#include "session/line_choice.h"

namespace pelk::trend {

RunHeader MakeRunHeader(const std::string& port, const link::LineState* line, int id,
                        session::Protocol protocol) {
  RunHeader header;
  header.port = port;
  // With no line given, the settings read "no port open" rather than staying empty.
  header.lineSettings = line != nullptr ? session::LineText(*line) : std::string("no port open");
  header.id = id;
  // kModbus maps to the protocol layer's MODBUS, and any other session protocol maps to the
  // seven-byte one.
  header.protocol = protocol::RunHeaderLabel(protocol == session::Protocol::kModbus
                                                 ? protocol::Protocol::kModbus
                                                 : protocol::Protocol::kSevenByte);
  // The start is stamped at the moment the header is made.
  header.start = std::chrono::system_clock::now();
  return header;
}

Sample FromSession(const session::Sample& sample, double elapsedSeconds) {
  Sample t;
  // The wall time is taken when the sample is converted; elapsedSeconds comes from the caller.
  t.time = std::chrono::system_clock::now();
  t.elapsedSeconds = elapsedSeconds;
  // The counter becomes the sample number, which Run::Add uses to set its counter and to decide
  // when the run is finished.
  t.number = sample.counter;
  t.ok = sample.ok;
  t.integerPart = sample.integerPart;
  t.fraction = sample.fraction;
  t.value = sample.value;
  t.highest = sample.highest;
  t.lowest = sample.lowest;
  return t;
}

}  // namespace pelk::trend

// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli identify: what a station says of itself (MODBUS function 43/14),
// as one "name: value" line per object or one JSON object, the values
// escaped so that a device's bytes never reach the terminal raw; and what
// the run's outcome and exit status are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/identification.h"
#include "session/identify.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/record.h"

namespace pelk::cli {

struct IdentityRecord {
  std::uint8_t id = 0;
  protocol::DeviceIdCode code = protocol::DeviceIdCode::kBasic;
  std::uint8_t firstObject = 0;
  session::Identification::End end = session::Identification::End::kDone;
  // The last exchange as the record judged it: with kExchange what went
  // wrong there.
  ExchangeRecord last;
  std::string reason;  // a cut-off or a bad reply: why
  std::uint8_t conformity = 0;
  std::vector<protocol::DeviceObject> objects;
  std::size_t exchanges = 0;
  std::int64_t unixMs = 0;  // when the first request went out
};

// What the options ask for: --objects and --object.
session::IdentifyAsk AskOf(const Options& options);

// "VendorName: pelk" for each object, private ones as "object 128: ...".
std::string IdentityLines(const IdentityRecord& record);
// One line: {"time":...,"command":"identify","protocol":"modbus","id":2,
// "objects":"basic","outcome":"ok","conformity":"0x81","reason":null,
// "exchanges":1,"identification":[{"object":0,"name":"VendorName",
// "value":"pelk","hex":"70 65 6c 6b"}, ...]}; outcome "cut off" for a device
// that loops or sends too many objects, "bad reply" for one that is no
// identification.
std::string IdentityJson(const IdentityRecord& record);
// "identify: exception 1 (illegal function)", "identify: more than 256
// objects: cut off"; empty when it went well.
std::string IdentityProblem(const IdentityRecord& record);
// 0 done, as ExitStatus for an exchange that went wrong, 2 for a cut-off
// or a bad reply.
int IdentityStatus(const IdentityRecord& record);

}  // namespace pelk::cli

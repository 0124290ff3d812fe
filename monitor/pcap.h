// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor's frames as a pcap file that Wireshark opens and decodes
// without any option set: link type 252 (exported PDU), each record led by
// the tag that names the dissector to hand it to (mbrtu for MODBUS RTU,
// data for the seven-byte protocol and noise, which no dissector knows),
// then the end-of-options tag, then the bytes as heard. The file's own
// header and the record headers are little-endian with microsecond times;
// the tags are in network order, as the exported-PDU format has them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/error.h"
#include "files/save_file.h"
#include "monitor/monitor.h"

namespace pelk::monitor {

inline constexpr std::uint32_t kPcapLinkTypeExportedPdu = 252;
// The exported-PDU tags this writer uses.
inline constexpr std::uint16_t kPduTagEndOfOptions = 0;
inline constexpr std::uint16_t kPduTagDissectorName = 12;

// The dissector a frame goes to: "mbrtu" for a MODBUS RTU frame (checking
// or not, so that Wireshark's CRC check shows a bad one), "data" for the rest.
std::string_view DissectorOf(const Entry& entry);

// The file header: magic, version 2.4, no time zone, snap length, link type 252.
std::string PcapFileHeader();
// One record: its header (the time, epochUs since 1970, and the lengths),
// the dissector's tag, the end of the tags, then bytes.
std::string PcapRecord(std::int64_t epochUs, std::string_view dissector,
                       std::span<const std::uint8_t> bytes);

// A pcap file written as the frames come, through the files layer's save:
// a temporary file beside the target, renamed over it by Commit, so that a
// half-written capture never replaces a file.
class PcapWriter {
 public:
  // Creates the file and writes its header; false with error() set.
  bool Open(const std::string& path);
  // One record per entry, at epochUs (the wall time of its first byte).
  bool Add(std::int64_t epochUs, const Entry& entry);
  bool Commit();
  bool isOpen() const { return file_.isOpen(); }
  const files::Error& error() const { return file_.error(); }
  std::uint64_t records() const { return records_; }

 private:
  files::SavingFile file_;
  std::uint64_t records_ = 0;
};

}  // namespace pelk::monitor

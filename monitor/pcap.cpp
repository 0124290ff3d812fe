// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/pcap.h"

namespace pelk::monitor {

namespace {

// Written through Le32, so its bytes go out D4 C3 B2 A1: a reader that finds them in that order
// takes the file as little-endian with microsecond times.
constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
// Also the cap on each record's length in PcapRecord.
constexpr std::uint32_t kSnapLength = 65535;

// Low byte first, as the file and record headers need.
void Le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Le32(std::string& out, std::uint32_t v) {
  Le16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Le16(out, static_cast<std::uint16_t>(v >> 16));
}
// High byte first, as the exported-PDU tags need.
void Be16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

}  // namespace

// The kind is tested first because a noise entry keeps the default framing kRtu, and noise must
// not go to mbrtu.
std::string_view DissectorOf(const Entry& entry) {
  const bool frame = entry.kind != Kind::kNoise;
  return frame && entry.framing == protocol::FramingKind::kRtu ? "mbrtu" : "data";
}

std::string PcapFileHeader() {
  std::string out;
  Le32(out, kMagicMicroseconds);
  // Major version 2, then minor version 4.
  Le16(out, 2);
  Le16(out, 4);
  Le32(out, 0);  // time zone: the times are UTC
  Le32(out, 0);  // accuracy of the times
  Le32(out, kSnapLength);
  Le32(out, kPcapLinkTypeExportedPdu);
  return out;
}

std::string PcapRecord(std::int64_t epochUs, std::string_view dissector,
                       std::span<const std::uint8_t> bytes) {
  // The name is padded with NULs to a multiple of four, and the tag's
  // length counts the padding: the reader steps over exactly that many.
  const std::size_t padded = (dissector.size() + 3) / 4 * 4;
  std::string tags;
  Be16(tags, kPduTagDissectorName);
  Be16(tags, static_cast<std::uint16_t>(padded));
  tags += dissector;
  tags.append(padded - dissector.size(), '\0');
  Be16(tags, kPduTagEndOfOptions);
  Be16(tags, 0);

  // With "mbrtu" the tags take 16 bytes: 4 for the tag head, 5 for the name padded to 8, and 4 for
  // the end tag. The cap keeps tags plus bytes within the snap length.
  std::size_t length = tags.size() + bytes.size();
  if (length > kSnapLength) length = kSnapLength;
  // Floor division, so the microsecond field stays within 0 to 999999 for times before 1970: -1
  // gives seconds -1 and microseconds 999999.
  const std::int64_t seconds = epochUs >= 0 ? epochUs / 1000000 : (epochUs - 999999) / 1000000;
  std::string out;
  Le32(out, static_cast<std::uint32_t>(seconds));
  Le32(out, static_cast<std::uint32_t>(epochUs - seconds * 1000000));
  // The captured and original lengths are both the capped length.
  Le32(out, static_cast<std::uint32_t>(length));
  Le32(out, static_cast<std::uint32_t>(length));
  out += tags;
  // Only the bytes that fit under the cap are copied; any beyond it are dropped.
  out.append(reinterpret_cast<const char*>(bytes.data()), length - tags.size());
  return out;
}

bool PcapWriter::Open(const std::string& path) {
  // The count restarts on every Open, even when the open or the header write then fails.
  records_ = 0;
  return file_.Open(path) && file_.Write(PcapFileHeader());
}

bool PcapWriter::Add(std::int64_t epochUs, const Entry& entry) {
  // The count grows only after a write succeeds.
  if (!file_.Write(PcapRecord(epochUs, DissectorOf(entry), entry.bytes))) return false;
  ++records_;
  return true;
}

bool PcapWriter::Commit() {
  return file_.Commit();
}

}  // namespace pelk::monitor

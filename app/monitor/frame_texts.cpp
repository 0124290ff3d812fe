// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/frame_texts.h"

#include <QStringList>

#include "protocol/frames.h"
#include "traffic/entry.h"

namespace pelk::monitor_window {

namespace {

// The length is passed explicitly, so the view need not be terminated, and each byte becomes one
// character.
QString Latin1(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QString DirectionText(const monitor::Entry& e) {
  return Latin1(monitor::KindWord(e.kind));
}

// Seven-byte: printable ASCII other than space (0x21 to 0x7e) shows as its letter, so 0x52 gives
// "R", and any other byte as decimal. MODBUS: a code with the top bit set shows as two hex digits
// (0x83 gives "0x83"), and any other as decimal (3 gives "3").
QString FunctionText(protocol::Protocol protocol, std::uint8_t function) {
  if (protocol == protocol::Protocol::kSevenByte) {
    // A letter, or its code where the byte is none.
    if (function >= 0x21 && function < 0x7f) return QString(QChar(function));
    return QString::number(function);
  }
  if (function & 0x80) return QStringLiteral("0x%1").arg(function, 2, 16, QChar('0'));
  return QString::number(function);
}

QString FunctionText(const monitor::Entry& e) {
  if (e.kind == monitor::Kind::kNoise) return QString();
  return FunctionText(e.protocol(), e.function);
}

// most may be size_t(-1) to show every value. With 20 values and most 16, the text is the first
// sixteen numbers followed by " … (+4)".
QString ValuesText(const monitor::Entry& e, std::size_t most) {
  QStringList parts;
  const std::size_t shown = std::min(most, e.values.size());
  for (std::size_t k = 0; k < shown; ++k) parts << QString::number(e.values[k]);
  QString text = parts.join(' ');
  if (shown < e.values.size()) text += QStringLiteral(" … (+%1)").arg(e.values.size() - shown);
  return text;
}

QString MsText(double ms) {
  return QString::number(ms, 'f', 2);
}

// Empty when the entry has no turnaround estimate, whichever form is asked for.
QString TurnaroundText(const monitor::Entry& e, bool whole) {
  if (!e.turnaroundMs) return QString();
  if (!whole) return MsText(*e.turnaroundMs);
  return QStringLiteral("%1 ± %2").arg(MsText(*e.turnaroundMs), MsText(e.turnaroundSpreadMs));
}

// Only an exception adds its code ("exception 2"); every other outcome takes the record's own
// word.
QString OutcomeText(const monitor::Entry& e) {
  if (e.outcome == traffic::Outcome::kException) {
    return QStringLiteral("exception %1").arg(e.exceptionCode);
  }
  return Latin1(traffic::OutcomeWord(e.outcome));
}

QString BytesText(std::span<const std::uint8_t> bytes, std::size_t most) {
  // With size_t(-1) as most, the size test always passes, so the whole run is written.
  if (bytes.size() <= most) return QString::fromStdString(protocol::BytesToHex(bytes));
  return QString::fromStdString(protocol::BytesToHex(bytes.first(most))) +
         QStringLiteral(" … (+%1 bytes)").arg(bytes.size() - most);
}

// kSevenByte leaves the switch so that it shares the final return with any value outside the
// listed enumerators.
QString TableText(monitor::Table table) {
  switch (table) {
    case monitor::Table::kCoils:
      return QStringLiteral("coils");
    case monitor::Table::kDiscreteInputs:
      return QStringLiteral("discrete inputs");
    case monitor::Table::kInputRegisters:
      return QStringLiteral("input registers");
    case monitor::Table::kHoldingRegisters:
      return QStringLiteral("holding registers");
    case monitor::Table::kSevenByte:
      break;
  }
  return QStringLiteral("seven-byte");
}

}  // namespace pelk::monitor_window

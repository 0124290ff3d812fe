// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/typed_read.h"

#include <cmath>
#include <span>
#include <utility>

#include "watch/decode.h"

namespace pelk::cli {

namespace {

// A value with its registers, in the watch's order, decoded.
ValueRecord Value(const Options& o, std::uint16_t address, std::vector<std::uint16_t> registers) {
  ValueRecord v;
  v.protocol = o.modbus ? protocol::Protocol::kModbus : protocol::Protocol::kSevenByte;
  v.lower = o.lower;
  v.id = o.id;
  v.address = address;
  v.type = *o.type;
  v.order = o.order;
  v.outcome = Outcome::kOk;
  v.read = true;
  // The row is taken from the options but moved to this value's own first register, so each value
  // of a many-value read decodes at its own address.
  watch::Row row = TypedRow(o);
  row.address = address;
  const watch::Reading reading = watch::Decode(row, registers);
  v.raw = reading.raw;
  // The full text, not one rounded to decimals: no row gives any here.
  v.text = reading.full;
  v.number = watch::NumberOf(row, reading);
  v.rawText = reading.rawText;
  v.registers = std::move(registers);
  return v;
}

// Nothing decoded: read stays false and the outcome keeps its kNoReply default until TakeOutcome
// sets it from the reads.
ValueRecord NotRead(const Options& o, std::vector<ExchangeRecord> reads) {
  ValueRecord v;
  v.protocol = o.modbus ? protocol::Protocol::kModbus : protocol::Protocol::kSevenByte;
  v.lower = o.lower;
  v.id = o.id;
  v.address = o.address;
  v.type = *o.type;
  v.order = o.order;
  v.reads = std::move(reads);
  return v;
}

// The worst outcome of the reads, with its exception code.
void TakeOutcome(ValueRecord& v) {
  // The first read sets the outcome whatever the default was. A later read replaces it only when
  // strictly worse, so of equal ranks the first read's exception code stays. For example, reads
  // ok, exception, no reply give no reply.
  for (std::size_t k = 0; k < v.reads.size(); ++k) {
    const ExchangeRecord& r = v.reads[k];
    if (k == 0 || Worse(v.outcome, r.outcome) != v.outcome) {
      v.outcome = r.outcome;
      v.exceptionCode = r.exceptionCode;
    }
  }
  // The value is stamped with the time its first request went out.
  if (!v.reads.empty()) v.unixMs = v.reads.front().unixMs;
}

}  // namespace

watch::Row TypedRow(const Options& o) {
  watch::Row row;
  row.station = o.id;
  row.protocol = o.modbus ? protocol::Protocol::kModbus : protocol::Protocol::kSevenByte;
  row.function = o.modbus  ? FunctionOf(o)
                 : o.lower ? watch::kSevenByteReadLower
                           : watch::kSevenByteRead;
  row.address = o.address;
  // Without --type the row decodes as kU16.
  row.type = o.type.value_or(watch::Type::kU16);
  row.order = o.order;
  // A string is the read's COUNT registers.
  if (row.type == watch::Type::kString) row.length = o.count;
  return row;
}

std::vector<ValueRecord> ValuesOf(const Options& o, const ExchangeRecord& exchange) {
  std::vector<ValueRecord> values;
  std::vector<std::uint16_t> regs;
  for (std::int32_t v : exchange.values) regs.push_back(static_cast<std::uint16_t>(v));
  const watch::Type type = *o.type;
  // A fixed value takes two registers here, checked below, so per is 1. For another type, per is
  // the row's register count: a two-register type over six registers gives three values.
  const std::size_t per =
      type == watch::Type::kFixed ? 1 : static_cast<std::size_t>(watch::RegisterCount(TypedRow(o)));
  // A failed exchange, no registers, or a trailing partial value gives a single unread value that
  // carries the exchange and its verdict.
  if (!Good(exchange.outcome) || regs.empty() || regs.size() % per != 0) {
    ValueRecord v = NotRead(o, {exchange});
    TakeOutcome(v);
    values.push_back(std::move(v));
    return values;
  }
  if (type == watch::Type::kFixed) {
    // A MODBUS fixed read starts at the fraction (ReadRangeOf).
    if (regs.size() != 2) {
      ValueRecord v = NotRead(o, {exchange});
      TakeOutcome(v);
      return {v};
    }
    // The registers are swapped from fraction, integer into integer, fraction, the order
    // FixedValueOf also passes.
    values.push_back(Value(o, o.address, {regs[1], regs[0]}));
  } else {
    for (std::size_t k = 0; k < regs.size(); k += per) {
      std::vector<std::uint16_t> these(regs.begin() + static_cast<std::ptrdiff_t>(k),
                                       regs.begin() + static_cast<std::ptrdiff_t>(k + per));
      // Each value's address steps by its width: an exchange at 100 with two registers per value
      // gives 100, 102, ...
      values.push_back(
          Value(o, static_cast<std::uint16_t>(exchange.address + k), std::move(these)));
    }
  }
  for (ValueRecord& v : values) {
    v.reads = {exchange};
    TakeOutcome(v);
  }
  return values;
}

ValueRecord FixedValueOf(const Options& o, std::vector<ExchangeRecord> reads, bool whole,
                         std::uint16_t integer, std::uint16_t fraction) {
  // Without a whole integer and fraction pair, the value is unread, and its outcome comes only
  // from the reads.
  ValueRecord v = whole ? Value(o, o.address, {integer, fraction}) : NotRead(o, {});
  v.reads = std::move(reads);
  TakeOutcome(v);
  return v;
}

std::string ValueText(watch::Type type, double raw) {
  watch::Row row;
  row.type = type;
  return watch::FullText(row, raw);
}

// NaN and infinity give no number. Bit types give the raw value as an unsigned integer, and every
// other type gives its full text.
std::optional<std::string> ValueNumber(watch::Type type, double raw) {
  if (!std::isfinite(raw)) return std::nullopt;
  if (watch::ShowsBits(type)) return std::to_string(static_cast<std::uint32_t>(raw));
  return ValueText(type, raw);
}

}  // namespace pelk::cli

// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/monitor.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "traffic/judge.h"

namespace pelk::monitor {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Length = protocol::ReplyLength::Kind;
using protocol::Direction;
using protocol::Framing;
using protocol::FramingKind;
using traffic::Outcome;

// The longest RTU frame (station, 253 bytes of PDU, CRC). A frame whose
// function claims more is no frame.
constexpr std::size_t kMaxFrame = 256;
// A run of noise goes out in pieces of at most this many bytes, so that
// nothing is held back without bound on a line that never falls silent.
constexpr std::size_t kMaxNoise = 256;
// The buffer drops what it has given out once this much lies before it.
constexpr std::size_t kCompactAt = 4096;
// Silence before the first byte heard: a frame may start there.
constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::max() / 4;
// MODBUS RTU stations: 0 is the broadcast, 248 to 255 are reserved.
constexpr std::uint8_t kMaxStation = 247;

// The seven-byte reply's length is the same for every read; the framing
// sizes it from the request's letter.
constexpr std::array<std::uint8_t, 1> kRead7{{'R'}};

bool IsLetter7(std::uint8_t b) {
  return b == 'R' || b == 'r' || b == 'M' || b == 'W' || b == 'w';
}

std::uint16_t Word(Bytes b, std::size_t i) {
  return static_cast<std::uint16_t>((b[i] << 8) | b[i + 1]);
}

// How a candidate way of reading the bytes at the front stands.
enum class State : std::uint8_t {
  kDead,     // it cannot be a frame
  kPending,  // it may still become one: wait for more bytes or for silence
  kBad,      // its length is met and its check fails
  kShort,    // the byte gap passed before its length was met
  kGood,     // its length is met and it checks
};

struct Candidate {
  const Framing* framing = nullptr;
  Direction direction = Direction::kRequest;
  State state = State::kDead;
  std::size_t length = 0;
  bool fits = false;   // a reply that answers the request held
  bool sized = false;  // its length came from its function, not from silence
};

}  // namespace

std::int64_t CharUs(const Settings& s) {
  return s.baud > 0 ? (1000000LL * s.bitsPerChar + s.baud - 1) / s.baud : 0;
}

std::int64_t GapUs(const Settings& s) {
  return s.gapUs ? *s.gapUs : (CharUs(s) * 7 + 1) / 2;
}

std::string_view KindWord(Kind kind) {
  switch (kind) {
    case Kind::kRequest:
      return "request";
    case Kind::kReply:
      return "reply";
    case Kind::kNoise:
      break;
  }
  return "noise";
}

struct Monitor::Impl {
  explicit Impl(const Settings& s, Counts& c)
      : settings(s), counts(c), charUs(CharUs(s)), gapUs(GapUs(s)) {
    if (s.protocols != Protocols::kSevenByte) framings[nFramings++] = &protocol::RtuFraming();
    if (s.protocols != Protocols::kModbus) framings[nFramings++] = &protocol::SevenByteFraming();
    bytes.reserve(2 * kCompactAt);
    readUs.reserve(2 * kCompactAt);
    loUs.reserve(2 * kCompactAt);
    hiUs.reserve(2 * kCompactAt);
    silence.reserve(2 * kCompactAt);
  }

  const Settings& settings;
  Counts& counts;
  const std::int64_t charUs;
  const std::int64_t gapUs;
  std::array<const Framing*, 2> framings{};
  std::size_t nFramings = 0;

  // The bytes not yet given out, with the read time of each, the bounds of
  // when it ended on the line, and the silence before it.
  std::vector<std::uint8_t> bytes;
  std::vector<std::int64_t> readUs, loUs, hiUs, silence;
  // Indices of the bytes with a silence of the gap or more before them.
  std::vector<std::size_t> gaps;
  std::size_t head = 0;          // the first byte not given out
  std::size_t noiseEnd = 0;      // [head, noiseEnd) is noise already decided
  bool frontAfterFrame = false;  // the front follows a frame taken, no noise between
  std::optional<std::int64_t> lastReadUs;
  // The longest silence after the last byte that has been settled.
  std::int64_t settledSilence = 0;
  std::uint64_t nextSeq = 0;

  // The request awaiting its reply, and the bounds of its last byte's end.
  std::optional<Entry> held;
  const Framing* heldFraming = nullptr;
  std::int64_t heldLo = 0, heldHi = 0;

  // ---- the buffer ----

  std::size_t end() const { return bytes.size(); }

  void Append(std::int64_t t, Bytes in) {
    const std::size_t k = in.size();
    std::int64_t before = kLongAgo;
    if (lastReadUs) {
      before = std::max<std::int64_t>(0, t - *lastReadUs - static_cast<std::int64_t>(k) * charUs);
    }
    if (before >= std::min(gapUs, settings.byteGapUs)) gaps.push_back(end());
    for (std::size_t i = 0; i < k; ++i) {
      // Bytes of one read came back to back, the last of them at most the
      // delivery before the read.
      const std::int64_t hi = t - static_cast<std::int64_t>(k - 1 - i) * charUs;
      bytes.push_back(in[i]);
      readUs.push_back(t);
      hiUs.push_back(hi);
      loUs.push_back(hi - settings.deliveryUs);
      silence.push_back(i == 0 ? before : 0);
    }
    lastReadUs = t;
    settledSilence = 0;
  }

  void Compact() {
    if (head == end()) {
      bytes.clear();
      readUs.clear();
      loUs.clear();
      hiUs.clear();
      silence.clear();
      gaps.clear();
      head = noiseEnd = 0;
      return;
    }
    if (head < kCompactAt) return;
    const auto cut = static_cast<std::ptrdiff_t>(head);
    bytes.erase(bytes.begin(), bytes.begin() + cut);
    readUs.erase(readUs.begin(), readUs.begin() + cut);
    loUs.erase(loUs.begin(), loUs.begin() + cut);
    hiUs.erase(hiUs.begin(), hiUs.begin() + cut);
    silence.erase(silence.begin(), silence.begin() + cut);
    std::erase_if(gaps, [this](std::size_t g) { return g < head; });
    for (std::size_t& g : gaps) g -= head;
    noiseEnd -= head;
    head = 0;
  }

  // The first byte after from (up to limit) with at least min of silence
  // before it; limit when there is none.
  std::size_t NextSilence(std::size_t from, std::size_t limit, std::int64_t min) const {
    auto it = std::upper_bound(gaps.begin(), gaps.end(), from);
    for (; it != gaps.end() && *it < limit; ++it) {
      if (silence[*it] >= min) return *it;
    }
    return limit;
  }

  // ---- reading the front both ways ----

  bool Plausible(const Framing& f, Direction d, Bytes v) const {
    if (f.kind() == FramingKind::kSevenByte) {
      if (d == Direction::kRequest) return IsLetter7(v[0]);
      return v.size() < 2 || IsLetter7(v[1]);
    }
    if (d == Direction::kRequest) return v[0] <= kMaxStation;
    return v[0] != 0 && v[0] <= kMaxStation;
  }

  bool Fits(const Framing& f, Direction d, Bytes v) const {
    if (!held || d != Direction::kReply || &f != heldFraming) return false;
    if (f.kind() == FramingKind::kSevenByte) {
      return v.size() >= 3 && v[1] == held->function && v[2] == held->station;
    }
    return v.size() >= 2 && v[0] == held->station &&
           (v[1] == held->function || v[1] == (held->function | protocol::kMbExceptionBit));
  }

  // p: the front; gapped: the line fell silent for the gap after the last
  // byte; final: for the byte gap.
  Candidate Evaluate(const Framing& f, Direction d, std::size_t p, bool gapped, bool final) const {
    Candidate c{&f, d};
    const Bytes v(bytes.data() + p, end() - p);
    if (!Plausible(f, d, v)) return c;
    c.fits = Fits(f, d, v);
    const protocol::ReplyLength r = d == Direction::kRequest ? f.ExpectedRequest(v)
                                    : f.kind() == FramingKind::kSevenByte
                                        ? f.ExpectedReply(kRead7, v)
                                        : f.ExpectedReply({}, v);
    if (r.kind == Length::kUnknown) {
      // A function without a length rule: the frame is what lies between
      // two silences.
      if (silence[p] < gapUs) return c;
      const std::size_t limit = std::min(end(), p + kMaxFrame + 1);
      const std::size_t stop = NextSilence(p, limit, gapUs);
      if (stop == limit && !(limit == end() && gapped)) {
        if (limit - p > kMaxFrame) return c;
        c.state = State::kPending;
        return c;
      }
      c.length = stop - p;
      if (c.length < 4 || c.length > kMaxFrame) return c;
    } else {
      if (r.expected > kMaxFrame) return c;
      const std::size_t want = r.expected == 0 ? v.size() + 1 : r.expected;
      // A silence past the byte gap within the frame ends it short.
      if (NextSilence(p, std::min(end(), p + want), settings.byteGapUs) <
          std::min(end(), p + want)) {
        return c;
      }
      if (r.kind == Length::kNeedMore) {
        c.state = final ? State::kShort : State::kPending;
        c.length = end() - p;
        return c;
      }
      c.length = r.expected;
      c.sized = true;
    }
    c.state = f.Checks(d, v.first(c.length)) ? State::kGood : State::kBad;
    return c;
  }

  // Whether the line fell silent for the gap right after the byte before i.
  bool SilentAt(std::size_t i, bool gapped) const {
    return i == end() ? gapped : silence[i] >= gapUs;
  }

  // ---- giving out ----

  void Out(Entry&& e, std::vector<Entry>& out) {
    e.seq = nextSeq++;
    counts.bytesInEntries += e.bytes.size();
    switch (e.kind) {
      case Kind::kNoise:
        counts.noiseBytes += e.bytes.size();
        ++counts.noiseEntries;
        break;
      case Kind::kRequest:
        ++counts.frames;
        ++counts.requests;
        if (!e.checks) ++counts.badChecks;
        if (e.outcome == Outcome::kNoReply) ++counts.noReply;
        break;
      case Kind::kReply:
        ++counts.frames;
        ++counts.replies;
        if (!e.checks) ++counts.badChecks;
        if (e.outcome == Outcome::kReplyWithoutRequest) ++counts.repliesWithoutRequest;
        if (e.outcome == Outcome::kException) ++counts.exceptions;
        break;
    }
    if (e.ambiguous) ++counts.ambiguous;
    out.push_back(std::move(e));
  }

  void FlushNoise(std::vector<Entry>& out) {
    if (noiseEnd == head) return;
    Entry e;
    e.kind = Kind::kNoise;
    e.framing = framings[0]->kind();
    e.outcome = Outcome::kNoise;
    e.firstUs = readUs[head];
    e.lastUs = readUs[noiseEnd - 1];
    e.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head),
                   bytes.begin() + static_cast<std::ptrdiff_t>(noiseEnd));
    head = noiseEnd;
    Out(std::move(e), out);
  }

  void NoiseByte(std::vector<Entry>& out) {
    frontAfterFrame = false;
    if (noiseEnd > head && (silence[noiseEnd] >= gapUs || noiseEnd - head >= kMaxNoise)) {
      FlushNoise(out);
    }
    ++noiseEnd;
  }

  // The held request's fate: no reply (or, for a frame that awaits none,
  // not awaited).
  void Unanswered(std::vector<Entry>& out) {
    if (!held) return;
    Entry e = std::move(*held);
    held.reset();
    const bool awaited = Awaited(*heldFraming, e.bytes);
    const traffic::Verdict v = traffic::Judge(*heldFraming, e.bytes, *heldFraming, {}, awaited, 0);
    e.outcome = v.outcome;
    e.meaning = v.meaning;
    Out(std::move(e), out);
  }

  static bool Awaited(const Framing& f, Bytes request) {
    if (f.kind() == FramingKind::kSevenByte) return request[0] == 'R' || request[0] == 'r';
    return request[0] != 0;
  }

  Entry Frame(const Candidate& c, std::size_t p) const {
    Entry e;
    e.kind = c.direction == Direction::kRequest ? Kind::kRequest : Kind::kReply;
    e.framing = c.framing->kind();
    e.checks = c.state == State::kGood;
    e.firstUs = readUs[p];
    e.lastUs = readUs[p + c.length - 1];
    e.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                   bytes.begin() + static_cast<std::ptrdiff_t>(p + c.length));
    const Bytes b = e.bytes;
    if (e.framing == FramingKind::kSevenByte) {
      const std::size_t o = e.kind == Kind::kReply ? 1 : 0;
      e.function = b[o];
      e.station = b[o + 1];
      if (b.size() < o + protocol::kFrame7Len) return e;  // a reply cut short
      e.address = Word(b, o + 2);
      e.count = 1;
      if (e.checks && (e.kind == Kind::kReply || (b[0] != 'R' && b[0] != 'r'))) {
        e.values.push_back(Word(b, o + 4));
      }
      return e;
    }
    e.station = b[0];
    e.function = b[1];
    if (e.checks) DecodeModbus(e);
    return e;
  }

  static void Bits(Bytes data, std::size_t n, std::vector<std::uint16_t>& values) {
    n = std::min(n, 8 * data.size());
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back((data[i / 8] >> (i % 8)) & 1);
  }
  static void Words(Bytes data, std::size_t n, std::vector<std::uint16_t>& values) {
    n = std::min(n, data.size() / 2);
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(Word(data, 2 * i));
  }

  // Address, count and values of a MODBUS frame that checks: a request's
  // own, a read reply's registers or bits (the request adds its address).
  static void DecodeModbus(Entry& e) {
    const Bytes pdu = Bytes(e.bytes).subspan(1, e.bytes.size() - 3);
    const std::uint8_t fn = pdu[0];
    if (e.kind == Kind::kRequest) {
      if (pdu.size() < 5) return;
      e.address = Word(pdu, 1);
      switch (fn) {
        case protocol::kMbReadCoils:
        case protocol::kMbReadDiscreteInputs:
        case protocol::kMbReadHolding:
        case protocol::kMbReadInput:
          e.count = Word(pdu, 3);
          break;
        case protocol::kMbWriteCoil:
          e.count = 1;
          e.values.push_back(Word(pdu, 3) == 0xFF00 ? 1 : 0);
          break;
        case protocol::kMbWriteSingle:
          e.count = 1;
          e.values.push_back(Word(pdu, 3));
          break;
        case protocol::kMbWriteCoils:
          e.count = Word(pdu, 3);
          if (pdu.size() > 6) Bits(pdu.subspan(6), *e.count, e.values);
          break;
        case protocol::kMbWriteMultiple:
          e.count = Word(pdu, 3);
          if (pdu.size() > 6) Words(pdu.subspan(6), *e.count, e.values);
          break;
        default:
          e.address.reset();
      }
      return;
    }
    if (fn & protocol::kMbExceptionBit) {
      if (pdu.size() >= 2) e.exceptionCode = pdu[1];
      return;
    }
    switch (fn) {
      case protocol::kMbReadCoils:
      case protocol::kMbReadDiscreteInputs:
        Bits(pdu.subspan(2), 8u * pdu[1], e.values);
        break;
      case protocol::kMbReadHolding:
      case protocol::kMbReadInput:
        Words(pdu.subspan(2), pdu[1] / 2u, e.values);
        break;
      case protocol::kMbWriteCoil:
      case protocol::kMbWriteSingle:
        e.address = Word(pdu, 1);
        e.count = 1;
        break;
      case protocol::kMbWriteCoils:
      case protocol::kMbWriteMultiple:
        e.address = Word(pdu, 1);
        e.count = Word(pdu, 3);
        break;
      default:
        break;
    }
  }

  // The reply pairs with the held request: both go out, judged.
  void Pair(Entry&& reply, const Framing& f, std::size_t p, bool cut, std::vector<Entry>& out) {
    Entry request = std::move(*held);
    held.reset();
    std::int32_t rx = -1;
    if (reply.checks) {
      std::int16_t regs[protocol::kRegVals];
      rx = f.kind() == FramingKind::kSevenByte ? protocol::CheckReply7(reply.bytes, regs)
                                               : protocol::DecodeModbusReply(f, reply.bytes, regs);
    }
    traffic::Verdict v =
        traffic::Judge(*heldFraming, request.bytes, f, reply.bytes, true, rx, reply.bytes.size());
    if (cut) v.outcome = Outcome::kTooShort;
    // Turnaround: the reply's first byte began a character before it ended.
    const double low = std::max<double>(0, static_cast<double>(loUs[p] - charUs - heldHi));
    const double high = std::max<double>(low, static_cast<double>(hiUs[p] - charUs - heldLo));
    reply.turnaroundMs = (low + high) / 2000.0;
    reply.turnaroundSpreadMs = (high - low) / 2000.0;
    request.turnaroundMs = reply.turnaroundMs;
    request.turnaroundSpreadMs = reply.turnaroundSpreadMs;
    // Bits of a read come in whole bytes: the request says how many count.
    if (request.count && (request.function == protocol::kMbReadCoils ||
                          request.function == protocol::kMbReadDiscreteInputs)) {
      if (reply.values.size() > *request.count) reply.values.resize(*request.count);
    }
    if (!reply.address) reply.address = request.address;
    if (!reply.count) reply.count = request.count;
    if (request.framing == FramingKind::kSevenByte && !reply.checks) reply.values.clear();
    for (Entry* e : {&request, &reply}) {
      e->outcome = v.outcome;
      e->exceptionCode = v.exceptionCode;
    }
    reply.meaning = v.meaning;
    request.meaning = std::move(v.meaning);
    request.pairSeq = nextSeq + 1;
    reply.pairSeq = nextSeq;
    Out(std::move(request), out);
    Out(std::move(reply), out);
  }

  void Take(const Candidate& c, bool ambiguous, std::vector<Entry>& out) {
    FlushNoise(out);
    const std::size_t p = head;
    Entry e = Frame(c, p);
    e.ambiguous = ambiguous;
    if (c.state == State::kShort) ++counts.tooShort;
    if (held && e.firstUs - held->lastUs > settings.timeoutUs) Unanswered(out);
    const bool fits = c.fits && held;
    const std::int64_t lo = loUs[p + c.length - 1], hi = hiUs[p + c.length - 1];
    head = noiseEnd = p + c.length;
    frontAfterFrame = true;
    if (e.kind == Kind::kReply) {
      if (fits) {
        Pair(std::move(e), *c.framing, p, c.state == State::kShort, out);
        return;
      }
      Unanswered(out);
      e.outcome = Outcome::kReplyWithoutRequest;
      e.meaning = Describe(e);
      Out(std::move(e), out);
      return;
    }
    Unanswered(out);
    if (!e.checks) {
      e.outcome = Outcome::kBadCheck;
      e.meaning = Describe(e);
      Out(std::move(e), out);
      return;
    }
    if (c.framing->kind() != FramingKind::kSevenByte && !Awaited(*c.framing, e.bytes)) {
      const traffic::Verdict v = traffic::Judge(*c.framing, e.bytes, *c.framing, {}, false, 0);
      e.outcome = v.outcome;
      e.meaning = v.meaning;
      Out(std::move(e), out);
      return;
    }
    held = std::move(e);
    heldFraming = c.framing;
    heldLo = lo;
    heldHi = hi;
  }

  // "fn 3 id 2", "R id 2": what a frame without its pair can say of itself.
  static std::string Describe(const Entry& e) {
    std::string text = e.framing == FramingKind::kSevenByte
                           ? std::string(1, static_cast<char>(e.function))
                           : "fn " + std::to_string(e.function & 0x7Fu);
    text += " id " + std::to_string(e.station);
    if (e.address) text += " reg " + std::to_string(*e.address);
    return text;
  }

  // Takes what the bytes at the front allow, knowing that the line has been
  // silent for silenceAfter since the last byte, up to nowUs.
  void Settle(std::int64_t silenceAfter, std::int64_t nowUs, std::vector<Entry>& out) {
    settledSilence = std::max(settledSilence, silenceAfter);
    const bool gapped = silenceAfter >= gapUs;
    const bool final = silenceAfter >= settings.byteGapUs;
    while (noiseEnd < end()) {
      const std::size_t p = noiseEnd;
      // Noise already decided goes out before the front is read as a frame:
      // Take gives it out, and it must not sit between two pieces of noise.
      std::array<Candidate, 4> cs;
      std::size_t n = 0;
      for (std::size_t i = 0; i < nFramings; ++i) {
        cs[n++] = Evaluate(*framings[i], Direction::kReply, p, gapped, final);
        cs[n++] = Evaluate(*framings[i], Direction::kRequest, p, gapped, final);
      }
      // The way that fits what came before first: a reply to the request
      // held, then a request, then a reply without a request.
      const auto rank = [](const Candidate& c) {
        if (c.direction == Direction::kReply) return c.fits ? 0 : 2;
        return 1;
      };
      std::stable_sort(
          cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(n),
          [&rank](const Candidate& a, const Candidate& b) { return rank(a) < rank(b); });
      const Candidate* decided = nullptr;
      bool wait = false;
      for (std::size_t i = 0; i < n && decided == nullptr && !wait; ++i) {
        if (cs[i].state == State::kGood) decided = &cs[i];
        if (cs[i].state == State::kPending) wait = true;
      }
      if (decided != nullptr) {
        bool ambiguous = false;
        for (std::size_t i = 0; i < n; ++i) {
          ambiguous |= cs[i].state == State::kGood && cs[i].direction != decided->direction &&
                       cs[i].length == decided->length;
        }
        if (noiseEnd > head) FlushNoise(out);
        Take(*decided, ambiguous, out);
        continue;
      }
      if (wait) break;
      // No way checks. A frame sized by its function and followed by silence
      // is a frame with a bad check (a collision, a line fault) where it
      // answers the request held or began after silence too; a reply to the
      // request held that the byte gap cut short is judged as it stands.
      // Anything else is noise, byte by byte, until a frame that checks
      // begins: a run between silences of a function without a length rule
      // that fails its check says nothing of its own.
      const Candidate* bad = nullptr;
      bool undecided = false;
      for (std::size_t i = 0; i < n && bad == nullptr; ++i) {
        const Candidate& c = cs[i];
        // A reply begins where the line fell silent, or (the latency timer
        // hiding the silence) right where the frame before it ended.
        const bool begins = silence[p] >= gapUs || (c.fits && frontAfterFrame);
        if (!begins) continue;
        if (c.state == State::kShort && c.fits) {
          bad = &c;
          break;
        }
        if (c.state != State::kBad || !c.sized) continue;
        if (p + c.length == end() && !gapped) {
          undecided = true;
          break;
        }
        if (SilentAt(p + c.length, gapped)) bad = &c;
      }
      if (undecided) break;
      if (bad != nullptr) {
        if (noiseEnd > head) FlushNoise(out);
        Take(*bad, false, out);
        continue;
      }
      NoiseByte(out);
    }
    if (noiseEnd == end() && noiseEnd > head && gapped) FlushNoise(out);
    if (held && nowUs - held->lastUs > settings.timeoutUs &&
        (noiseEnd == end() || readUs[noiseEnd] - held->lastUs > settings.timeoutUs)) {
      Unanswered(out);
    }
    Compact();
  }
};

Monitor::Monitor(Settings settings)
    : settings_(settings), impl_(std::make_unique<Impl>(settings_, counts_)) {}
Monitor::~Monitor() = default;

void Monitor::Feed(std::int64_t readUs, std::span<const std::uint8_t> bytes,
                   std::vector<Entry>& out) {
  if (bytes.empty()) {
    Tick(readUs, out);
    return;
  }
  Impl& m = *impl_;
  counts_.bytesRead += bytes.size();
  if (m.lastReadUs) {
    // What the silence before these bytes ends, before they join the rest.
    const std::int64_t start = readUs - static_cast<std::int64_t>(bytes.size()) * m.charUs;
    m.Settle(std::max<std::int64_t>(0, start - *m.lastReadUs), start, out);
  }
  m.Append(readUs, bytes);
  m.Settle(0, readUs, out);
}

void Monitor::Tick(std::int64_t nowUs, std::vector<Entry>& out) {
  Impl& m = *impl_;
  const std::int64_t silence =
      m.lastReadUs ? std::max<std::int64_t>(0, nowUs - *m.lastReadUs) : kLongAgo;
  m.Settle(silence, nowUs, out);
}

void Monitor::Flush(std::int64_t nowUs, std::vector<Entry>& out) {
  Impl& m = *impl_;
  m.Settle(kLongAgo, nowUs, out);
  m.FlushNoise(out);
  m.Unanswered(out);
  m.Compact();
}

std::optional<std::int64_t> Monitor::NextDeadlineUs() const {
  const Impl& m = *impl_;
  std::optional<std::int64_t> due;
  const auto sooner = [&due](std::int64_t t) { due = due ? std::min(*due, t) : t; };
  if (m.head < m.end() && m.lastReadUs) {
    // The gap decides noise and frames of unknown length, the byte gap a
    // frame still short; each once.
    for (const std::int64_t wait : {m.gapUs, settings_.byteGapUs}) {
      if (m.settledSilence < wait) sooner(*m.lastReadUs + wait);
    }
  }
  // While bytes are undecided, they decide the held request's fate.
  if (m.held && m.noiseEnd == m.end()) sooner(m.held->lastUs + settings_.timeoutUs + 1);
  return due;
}

}  // namespace pelk::monitor

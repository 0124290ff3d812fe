// SPDX-License-Identifier: GPL-3.0-or-later
#include "find/search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "protocol/frames.h"
#include "protocol/identification.h"
#include "protocol/modbus.h"
#include "session/identify.h"
#include "session/line_choice.h"

namespace pelk::find {

namespace {

using traffic::Outcome;

// A station counts as found when it answers properly or with an exception: either way a device at
// that ID replied.
bool IsDevice(Outcome outcome) {
  return outcome == Outcome::kOk || outcome == Outcome::kException;
}

// Something came back that no check passes: another format, or a collision.
bool IsGarbled(Outcome outcome) {
  return outcome == Outcome::kBadCheck || outcome == Outcome::kTooShort ||
         outcome == Outcome::kEchoDiffers;
}

// Worth another try: nothing came, or nothing readable.
bool Retried(Outcome outcome) {
  // A reply from another ID is readable, so it is not tried again. Silence, garbled replies and
  // any other outcome that is not a device are tried again.
  return !IsDevice(outcome) && outcome != Outcome::kAnswersAnother;
}

// Joins port, line and protocol label with single spaces and leaves out absent parts, with no
// stray space at the start.
std::string Where(const std::string& port, const std::optional<link::LineState>& line,
                  const std::optional<Protocol>& protocol) {
  std::string text = port;
  if (line) text += (text.empty() ? "" : " ") + session::LineText(*line);
  if (protocol) text += (text.empty() ? "" : " ") + std::string(protocol::RecordLabel(*protocol));
  return text;
}

std::string Num(unsigned n) {
  return std::to_string(n);
}

// The ID a reply that passed its check names: seven-byte replies carry it
// in byte 2 (after the lead byte and the letter), MODBUS replies in byte 0.
std::optional<std::uint8_t> ReplyId(Protocol protocol, const std::vector<std::uint8_t>& reply) {
  if (protocol == Protocol::kSevenByte) {
    // A seven-byte reply shorter than kReply7Len names no ID, and the note shows "?" for it.
    if (reply.size() < protocol::kReply7Len) return std::nullopt;
    return reply[2];
  }
  if (reply.empty()) return std::nullopt;
  return reply[0];
}

}  // namespace

// The first match wins: an exception with its code, then a register value, then the server ID in
// hex, and otherwise the plain word for ok.
std::string ReplyText(const Found& found) {
  if (found.outcome == Outcome::kException) {
    return std::string(traffic::OutcomeWord(Outcome::kException)) + " " + Num(found.exceptionCode);
  }
  if (found.value) return std::to_string(*found.value);
  if (!found.serverId.empty()) return protocol::BytesToHex(found.serverId);
  return std::string(traffic::OutcomeWord(Outcome::kOk));
}

// Joins the non-empty parts among vendor, product and revision with commas. The text is empty when
// identification did not run or gave nothing.
std::string IdentityText(const Found& found) {
  if (!found.identity) return {};
  std::string text;
  for (const std::string* part :
       {&found.identity->vendor, &found.identity->product, &found.identity->revision}) {
    if (part->empty()) continue;
    text += (text.empty() ? "" : ", ") + *part;
  }
  return text;
}

// A single device reads as where, "ID n:", the reply and any identity in brackets. A gateway
// result instead says how many IDs answered alike.
std::string FoundText(const Found& found) {
  const std::string where = Where(found.port, found.line, found.protocol);
  if (!found.gateway) {
    const std::string identity = IdentityText(found);
    return where + " ID " + Num(found.id) + ": " + ReplyText(found) +
           (identity.empty() ? "" : " (" + identity + ")");
  }
  const std::string ids = Num(static_cast<unsigned>(found.gatewayIds)) + " IDs";
  // When every ID gave the same exception, the text shows that exception; otherwise it shows the
  // first ID's reply.
  if (found.outcome == Outcome::kException) {
    return where + ": every ID answers " + ReplyText(found) + " (" + ids + "): a gateway?";
  }
  return where + ": every ID answers (" + ids + ", ID " + Num(found.id) + ": " + ReplyText(found) +
         "): a gateway, or a device that ignores the ID?";
}

std::string NoteText(const Note& note) {
  // The count is shown only when more than one probe was merged into this note.
  const std::string count = note.count > 1 ? Num(static_cast<unsigned>(note.count)) : "";
  switch (note.kind) {
    case NoteKind::kGarbled:
      return Where(note.port, note.line, std::nullopt) +
             ": something answers, but no reply passes its check (another line format, or two "
             "devices answering at once" +
             (count.empty() ? "" : "; " + count + " probes") + ")";
    case NoteKind::kAnswersAnother: {
      const std::string where = Where(note.port, note.line, note.protocol);
      const std::string replyId = note.replyId ? Num(*note.replyId) : "?";
      const std::string id = note.id ? Num(*note.id) : "?";
      std::string text;
      // There are three wordings. The station named in the reply is the one asked, once, yet the
      // reply does not fit the request. Another station answered once. Or one station answered
      // several requests. An unknown ID shows as "?".
      if (note.replyId && note.id && *note.replyId == *note.id && note.count == 1) {
        text = where + ": ID " + id + " answers, but not the request it was sent";
      } else if (note.count == 1) {
        text = where + ": ID " + replyId + " answers the request to ID " + id;
      } else {
        text = where + ": ID " + replyId + " answers the requests to " + count +
               " IDs, the first to ID " + id;
      }
      return note.reason.empty() ? text : text + " (" + note.reason + ")";
    }
    case NoteKind::kSettingRefused:
      return Where(note.port, note.line, std::nullopt) + ": the port did not take these settings" +
             (note.reason.empty() ? "" : " (" + note.reason + ")");
    case NoteKind::kPortNotOpened:
      return note.port + ": could not be opened" +
             (note.line ? " at " + session::LineText(*note.line) : "") +
             (note.reason.empty() ? "" : " (" + note.reason + ")") +
             ": the search goes on without it";
    case NoteKind::kPortLost:
      return note.port + ": " + note.reason +
             (note.line ? " at " + session::LineText(*note.line) : "") +
             ": the search goes on without it";
    case NoteKind::kNotRestored:
      return note.port + ": could not be opened again" +
             (note.line ? " at " + session::LineText(*note.line) : "") +
             (note.reason.empty() ? "" : " (" + note.reason + ")");
  }
  // Reached only for a kind value outside the switch.
  return {};
}

// One protocol at the line setting under way.
struct Search::Block {
  // planned is the number of IDs this protocol has at the setting (the size of its ProbeOrder);
  // probed counts those tried so far.
  std::size_t planned = 0;
  std::size_t probed = 0;
  // Gateway detection on, and every ID probed so far answered alike.
  bool watch = false;
  int signature = 0;  // how they answered: -1 ok, else the exception code
  // Devices held back while watch is on. They are reported one by one if the pattern breaks, or as
  // a single gateway result if every planned ID answers alike.
  std::vector<Found> held;
};

Search::Search(session::Session& session, Plan plan, Observer* observer)
    : session_(session), plan_(std::move(plan)), observer_(observer) {}

Report Search::Run() {
  // Every counter and the report start from zero, so a Run does not depend on an earlier Run of
  // the same Search.
  report_ = {};
  ended_.reset();
  done_ = opens_ = held_ = 0;
  probeMs_ = openMs_ = 0;
  const bool open = session_.IsOpen();
  // A refused plan returns before any port is touched and before the observer hears anything.
  if (auto problem = Problem(plan_, open)) {
    report_.end = End::kRefused;
    report_.refused = *problem;
    return report_;
  }
  report_.warnings = Warnings(plan_);
  const bool asIs = open && !plan_.reopen;

  // The caller's port, to be opened again as it was.
  std::optional<link::LineState> restore;
  if (open && plan_.reopen) {
    link::LineState line;
    // If the settings cannot be read, the port is still closed for the search but is not opened
    // again afterwards, and the note says why.
    if (session_.Line() == nullptr || session_.Line()->GetState(line)) {
      restore = line;  // a port without a line opens again as it was
    } else {
      Note note;
      note.kind = NoteKind::kNotRestored;
      note.port = plan_.ports.front();
      note.reason = "its settings could not be read";
      NoteOnce(std::move(note));
    }
    session_.Close();
  }

  perLine_ = 0;
  // perLine_ is the number of probes at one setting over all protocols: with the defaults, 256
  // seven-byte IDs plus 247 MODBUS IDs give 503. Two ports at three settings then plan 3018 probes
  // and 6 opens, plus one open if the caller's port is to be restored.
  for (Protocol p : plan_.protocols) perLine_ += ProbeOrder(plan_, p).size();
  const std::size_t ports = asIs ? 1 : plan_.ports.size();
  const std::size_t lines = asIs ? 1 : plan_.lines.size();
  remainingProbes_ = ports * lines * perLine_;
  remainingOpens_ = (asIs ? 0 : ports * lines) + (restore ? 1 : 0);

  startMs_ = session_.link().clock().TickMs();
  at_ = {};
  // at_ is the position that progress reports give, set before Started so the first report names
  // the first port, line, protocol and ID. Problem has already ensured that protocols is not
  // empty, and that lines is not empty when it is used.
  at_.port = plan_.ports.empty() ? std::string() : plan_.ports.front();
  if (asIs) {
    if (session_.Line() != nullptr) session_.Line()->GetState(at_.line);  // none: as it stands
  } else {
    at_.line = plan_.lines.front();
  }
  at_.protocol = plan_.protocols.front();
  const std::vector<std::uint8_t> first = ProbeOrder(plan_, at_.protocol);
  at_.id = first.empty() ? 0 : first.front();
  if (observer_) observer_->Started(MakeProgress());

  if (asIs) {
    SearchPort(at_.port, true);
  } else {
    for (const std::string& port : plan_.ports) {
      // A false return means the search has ended, so later ports are not opened.
      if (!SearchPort(port, false)) break;
    }
    // The last port the search opened is closed before the caller's port is restored.
    session_.Close();
  }

  if (restore) {
    const std::uint32_t t0 = session_.link().clock().TickMs();
    const session::OpenOutcome outcome = session_.Open(plan_.ports.front(), *restore, plan_.rs485);
    openMs_ += session_.link().clock().TickMs() - t0;
    ++opens_;
    --remainingOpens_;
    // A cancelled reopen leaves no note; any other failure records that the caller's port stays
    // closed.
    if (!outcome.ok() && outcome.failure != session::OpenOutcome::Failure::kCancelled) {
      Note note;
      note.kind = NoteKind::kNotRestored;
      note.port = plan_.ports.front();
      note.line = *restore;
      note.reason = outcome.reason;
      NoteOnce(std::move(note));
    }
  }

  // A search that no stop, cancel or first find ended is reported as done.
  report_.end = ended_.value_or(End::kDone);
  report_.progress = MakeProgress();
  return report_;
}

// Returns false only when the whole search has ended. True means the caller goes on to the next
// port, even after this port failed to open or was lost.
bool Search::SearchPort(const std::string& port, bool asIs) {
  const std::size_t lines = asIs ? 1 : plan_.lines.size();
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t later = lines - i - 1;  // settings after this one
    // Checked before each setting, so a stop or cancel takes effect before the next open.
    if (stop_) ended_ = End::kStopped;
    if (session_.Cancelled()) ended_ = End::kCancelled;
    if (ended_) return false;
    link::LineState line;
    if (asIs) {
      // A port without a line of its own (a TCP connection) is searched as
      // it stands; a serial one at the settings its driver reports.
      if (!session_.IsOpen() || session_.HungUp() ||
          (session_.Line() != nullptr && !session_.Line()->GetState(line))) {
        Note note;
        note.kind = NoteKind::kPortLost;
        note.port = port;
        note.reason = session_.IsOpen() ? "hung up" : "closed";
        NoteOnce(std::move(note));
        // Only one setting's probes are dropped: a port searched as it stands has a single setting
        // and no opens.
        Drop(perLine_, 0);
        return true;
      }
    } else {
      line = plan_.lines[i];
      // The port is closed and opened anew at every setting.
      session_.Close();
      link::Clock& clock = session_.link().clock();
      const std::uint32_t t0 = clock.TickMs();
      const session::OpenOutcome outcome = session_.Open(port, line, plan_.rs485);
      openMs_ += clock.TickMs() - t0;
      ++opens_;
      --remainingOpens_;
      using Failure = session::OpenOutcome::Failure;
      if (outcome.failure == Failure::kCancelled) {
        ended_ = End::kCancelled;
        return false;
      }
      if (outcome.failure == Failure::kOpen) {
        Note note;
        note.kind = NoteKind::kPortNotOpened;
        note.port = port;
        note.line = line;
        note.reason = outcome.reason;
        NoteOnce(std::move(note));
        // A port that cannot be opened is given up at every remaining setting. This setting's
        // probes and the later settings' probes leave the total, and so do the later opens, since
        // this open is already counted.
        Drop(perLine_ * (later + 1), later);
        return true;
      }
      if (!outcome.ok()) {
        Note note;
        note.kind = NoteKind::kSettingRefused;
        note.port = port;
        note.line = line;
        note.reason = outcome.reason;
        NoteOnce(std::move(note));
        // A refused setting drops only its own probes, and the next setting is tried on the same
        // port.
        Drop(perLine_, 0);
        continue;
      }
    }
    const LineEnd end = SearchLine(port, line);
    if (end == LineEnd::kPortLost) {
      Note note;
      note.kind = NoteKind::kPortLost;
      note.port = port;
      note.line = line;
      note.reason = session_.IsOpen() ? "hung up" : "closed";
      NoteOnce(std::move(note));
      // SearchLine has already dropped what this setting left, so only the later settings' probes,
      // and their opens unless the port is searched as it stands, are removed.
      Drop(perLine_ * later, asIs ? 0 : later);
      if (!asIs) session_.Close();
      return true;
    }
    if (end == LineEnd::kEnded) return false;
    if (session_.IsOpen() && session_.Line() == nullptr && later > 0) {
      // The line settings are the gateway's (tcp://, rtu+tcp://): only the
      // IDs and protocols are tried, once.
      Drop(perLine_ * later, later);
      return true;
    }
  }
  return true;
}

Search::LineEnd Search::SearchLine(const std::string& port, const link::LineState& line) {
  const link::FastTiming timing = ProbeTiming(plan_.timing, line);
  link::Clock& clock = session_.link().clock();

  // At each setting the IDs given first, in every protocol, then the rest.
  std::size_t given = 0;
  {
    // given counts the distinct firstIds. ProbeOrder puts exactly those IDs first in each
    // protocol's list, so the first given entries of every list are the same IDs.
    std::vector<bool> seen(256);
    for (std::uint8_t id : plan_.firstIds) {
      if (!seen[id]) ++given;
      seen[id] = true;
    }
  }
  std::vector<Block> blocks(plan_.protocols.size());
  std::vector<std::pair<std::size_t, std::uint8_t>> order;
  std::vector<std::vector<std::uint8_t>> ids(plan_.protocols.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    ids[b] = ProbeOrder(plan_, plan_.protocols[b]);
    blocks[b].planned = ids[b].size();
    // Gateway detection runs only when the search tries everything and the protocol has at least
    // kGatewayMinIds IDs to probe here.
    blocks[b].watch = plan_.until == Until::kAll && blocks[b].planned >= kGatewayMinIds;
  }
  // order interleaves the protocols for the given IDs, then runs each protocol's remaining range
  // in turn. With seven-byte and MODBUS and firstIds {5}: seven-byte 5, MODBUS 5, seven-byte 0, 1,
  // 2 and so on, then MODBUS 1, 2 and so on.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t k = 0; k < given; ++k) order.emplace_back(b, ids[b][k]);
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t k = given; k < ids[b].size(); ++k) order.emplace_back(b, ids[b][k]);
  }

  // handled counts the entries of order settled at this setting, so that what is left can be
  // dropped after the loop.
  std::size_t handled = 0;
  bool lost = false;
  for (const auto& [b, id] : order) {
    if (stop_) ended_ = End::kStopped;
    if (session_.Cancelled()) ended_ = End::kCancelled;
    if (ended_) break;
    const Protocol protocol = plan_.protocols[b];
    // A port that cannot carry the protocol (seven-byte over MODBUS TCP):
    // its probes are passed over, each counted as done.
    const protocol::Framing* framing = session_.FramingOf(protocol);
    if (framing == nullptr) {
      ++done_;
      --remainingProbes_;
      ++handled;
      continue;
    }
    const std::vector<std::uint8_t> request = ProbeRequest(plan_.probe, protocol, id, *framing);
    const std::uint32_t t0 = clock.TickMs();
    session::Transaction t;
    // There are up to retries + 1 tries. The loop stops early on cancellation, on a lost port, or
    // on an outcome that is a device or another ID answering.
    for (unsigned attempt = 0; attempt <= plan_.retries; ++attempt) {
      t = session_.Transact(*framing, request, timing);
      if (t.cancelled) break;
      // Each garbled try is noted; repeats at the same port and line merge into one note with a
      // count.
      if (IsGarbled(t.verdict.outcome)) {
        Note note;
        note.kind = NoteKind::kGarbled;
        note.port = port;
        note.line = line;
        note.protocol = protocol;
        note.id = id;
        NoteOnce(std::move(note));
      }
      if (!session_.IsOpen() || session_.HungUp() || !Retried(t.verdict.outcome)) break;
    }
    if (t.cancelled) {
      ended_ = End::kCancelled;  // the probe under way is not counted
      break;
    }
    // The time of every try of this probe counts, and it feeds MakeProgress' average time per
    // probe.
    probeMs_ += clock.TickMs() - t0;
    ++done_;
    --remainingProbes_;
    ++handled;
    at_.port = port;
    at_.line = line;
    at_.protocol = protocol;
    at_.id = id;
    Block& block = blocks[b];
    ++block.probed;
    // A port lost during the probe ends the setting. The probe is counted and the observer is
    // told, but nothing is recorded for it.
    if (!session_.IsOpen() || session_.HungUp()) {
      lost = true;
      if (observer_) observer_->Probed(MakeProgress());
      break;
    }

    const Outcome outcome = t.verdict.outcome;
    const bool device = IsDevice(outcome);
    if (device) {
      Found found;
      found.port = port;
      found.line = line;
      found.protocol = protocol;
      found.id = id;
      found.outcome = outcome;
      found.exceptionCode = t.verdict.exceptionCode;
      found.reply = t.reply;
      found.responseMs = t.responseMs.value_or(0);
      if (outcome == Outcome::kOk) {
        if (protocol == Protocol::kSevenByte) {
          std::int16_t values[protocol::kRegVals] = {};
          // The first register value is kept only when CheckReply7 returns more than zero.
          if (protocol::CheckReply7(t.reply, values) > 0) found.value = values[0];
        } else if (plan_.probe.modbusFunction == protocol::kMbReportServerId) {
          // The reply's PDU: function, byte count, then the server's bytes.
          const auto unwrapped = framing->Unwrap(protocol::Direction::kReply, t.reply);
          const std::span<const std::uint8_t> pdu =
              unwrapped ? unwrapped->pdu : std::span<const std::uint8_t>();
          // A PDU of 11 03 AA BB CC has a count of 3 and gives the server ID AA BB CC. A count
          // larger than the bytes present leaves serverId empty.
          const std::size_t count = pdu.size() > 1 ? pdu[1] : 0;
          if (pdu.size() >= 2 + count) {
            found.serverId.assign(pdu.begin() + 2,
                                  pdu.begin() + 2 + static_cast<std::ptrdiff_t>(count));
          }
        } else {
          const protocol::RegistersReply r = protocol::DecodeRegisters(*framing, t.reply, 1);
          if (r.status == protocol::ReplyStatus::kOk) {
            found.value = static_cast<std::int16_t>(r.values[0]);
          }
        }
      }
      // Held devices must all answer alike. The first held device sets the signature; a device
      // with a different answer releases those held and is then reported itself.
      const int signature = outcome == Outcome::kOk ? -1 : found.exceptionCode;
      if (block.watch && (block.held.empty() || block.signature == signature)) {
        block.signature = signature;
        block.held.push_back(std::move(found));
        ++held_;
      } else {
        Release(block);
        Identify(found);
        Tell(std::move(found));
      }
    } else {
      if (outcome == Outcome::kAnswersAnother) {
        Note note;
        note.kind = NoteKind::kAnswersAnother;
        note.port = port;
        note.line = line;
        note.protocol = protocol;
        note.id = id;
        note.replyId = ReplyId(protocol, t.reply);
        note.reason = t.verdict.meaning;
        NoteOnce(std::move(note));
      }
      // Any outcome that is not a device means not every ID answers alike, so held devices are
      // reported and watching ends for this protocol.
      Release(block);
    }
    // watch can still be on after the last planned ID only if no probe of this protocol broke the
    // pattern; the gateway entry takes the first held device's ID and reply.
    if (block.watch && block.probed == block.planned) {
      // Every ID answered alike: one result for them all.
      Found gateway = block.held.front();
      gateway.gateway = true;
      gateway.gatewayIds = block.held.size();
      held_ -= block.held.size();
      block.held.clear();
      block.watch = false;
      Tell(std::move(gateway));
    }
    if (observer_) observer_->Probed(MakeProgress());
    // kFirstPerSetting ends only this setting; kFirst also ends the whole search.
    if (device && plan_.until != Until::kAll) {
      if (plan_.until == Until::kFirst) ended_ = End::kFirstFound;
      break;
    }
  }
  // A setting that ended early keeps what it found.
  for (Block& block : blocks) Release(block);
  // What a setting left after its first device, or a lost port, is no longer
  // to do; what an ended search left stays in the total, untried.
  if (!ended_) Drop(order.size() - handled, 0);
  // A lost port takes precedence over an ended search in what SearchPort is told.
  if (lost) return LineEnd::kPortLost;
  return ended_ ? LineEnd::kEnded : LineEnd::kDone;
}

// The observer gets a reference to the entry stored in the report.
void Search::Tell(Found found) {
  report_.found.push_back(std::move(found));
  if (observer_) observer_->Discovered(report_.found.back());
}

// The held list is swapped out before reporting, which leaves the block empty; each device is
// identified, if the plan asks, before it is told.
void Search::Release(Block& block) {
  block.watch = false;
  held_ -= block.held.size();
  std::vector<Found> held;
  held.swap(block.held);
  for (Found& f : held) {
    Identify(f);
    Tell(std::move(f));
  }
}

void Search::Identify(Found& found) {
  // Only single MODBUS devices are asked, and only when the plan has identify set.
  if (!plan_.identify || found.protocol != Protocol::kModbus || found.gateway) return;
  // Not once the search is ending or its port is gone.
  if (stop_ || ended_ || session_.Cancelled() || !session_.IsOpen() || session_.HungUp()) return;
  const protocol::Framing* framing = session_.FramingOf(Protocol::kModbus);
  if (framing == nullptr) return;
  session::IdentifyAsk ask;
  // One exchange at most, timed as a probe on the device's line.
  ask.maxExchanges = 1;
  const session::Identification got =
      session::Identify(session_, *framing, found.id, ask, ProbeTiming(plan_.timing, found.line));
  // A failed identification leaves identity unset, so the device shows no identity text.
  if (!got.ok()) return;
  Found::Identity identity;
  for (const protocol::DeviceObject& o : got.objects) {
    // Object IDs 0, 1 and 2 are vendor, product and revision; any other object is ignored.
    std::string* into = o.id == 0   ? &identity.vendor
                        : o.id == 1 ? &identity.product
                        : o.id == 2 ? &identity.revision
                                    : nullptr;
    if (into != nullptr) *into = protocol::DeviceObjectText(o.value);
  }
  found.identity = std::move(identity);
}

void Search::NoteOnce(Note note) {
  for (Note& n : report_.notes) {
    // Notes match on kind, port and line. Answers-another notes must also share protocol and reply
    // ID, so different stations answering stay in separate notes.
    const bool same = n.kind == note.kind && n.port == note.port && n.line == note.line &&
                      (note.kind != NoteKind::kAnswersAnother ||
                       (n.protocol == note.protocol && n.replyId == note.replyId));
    // Only garbled and answers-another notes merge into a count. Other kinds are always added, and
    // the observer hears only of added notes, not of count increases.
    if (same && (note.kind == NoteKind::kGarbled || note.kind == NoteKind::kAnswersAnother)) {
      ++n.count;
      return;
    }
  }
  report_.notes.push_back(std::move(note));
  if (observer_) observer_->Noted(report_.notes.back());
}

void Search::Drop(std::size_t probes, std::size_t opens) {
  // Clamped so that dropping more than is left cannot wrap the unsigned counters below zero.
  remainingProbes_ -= std::min(probes, remainingProbes_);
  remainingOpens_ -= std::min(opens, remainingOpens_);
}

Progress Search::MakeProgress() {
  Progress p = at_;
  p.done = done_;
  // The total is what is done plus what is still planned, so it shrinks as work is dropped.
  p.total = done_ + remainingProbes_;
  p.found = report_.found.size();
  p.held = held_;
  p.elapsedMs = session_.link().clock().TickMs() - startMs_;
  // Time left is what remains times the average probe and open times measured so far; before any
  // probe, the line's response time-out is used for the probe time. Ten probes in 500 ms and one
  // 300 ms open, with 100 probes and 2 opens left, give 100 × 50 + 2 × 300 = 5600 ms.
  const double perProbe =
      done_ > 0 ? static_cast<double>(probeMs_) / static_cast<double>(done_)
                : static_cast<double>(ProbeTiming(plan_.timing, p.line).responseTimeoutMs);
  const double perOpen =
      opens_ > 0 ? static_cast<double>(openMs_) / static_cast<double>(opens_) : 0.0;
  const double left = static_cast<double>(remainingProbes_) * perProbe +
                      static_cast<double>(remainingOpens_) * perOpen;
  // The estimate is rounded and capped at the largest uint32_t before the cast.
  p.timeLeftMs = static_cast<std::uint32_t>(
      std::min(std::round(left), static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
  return p;
}

}  // namespace pelk::find

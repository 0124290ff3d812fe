// SPDX-License-Identifier: GPL-3.0-or-later
// The search for controllers whose station ID and line settings are not
// known: every port of a plan at each of its line settings, each ID probed
// in each protocol with the fast exchange, every reply judged by
// traffic::Judge. No Qt: the window's dialog and pelk-cli are adapters that
// show what the observer is told and what the report holds.
//
// What counts:
//   - a device: a reply from the probed ID that the judge finds ok, or an
//     exception reply (the station is there; it refuses the probe);
//   - a gateway: at one port, setting and protocol, the whole ID list was
//     probed, it holds at least kGatewayMinIds IDs, and every one of them
//     answered, all ok or all with the same exception code: one result for
//     all of them instead of a device per ID. While a setting may still turn
//     out so, the devices found there are held back and told when it cannot
//     any more (an ID that answers otherwise, or not at all) or when the
//     setting ends early (the search stopped, the port lost);
//   - notes, once per setting: a reply that fails its check or is too short
//     ("something answers at these settings": another line format, or two
//     devices answering at once); per replying ID: a reply that passes its
//     check but answers another request (another station's reply, most
//     often); a setting the driver refused; a port that could not be opened,
//     hung up or was closed under the search (the search goes on with the
//     next port, and keeps what it found there).
// Gateway detection needs the whole list, so it is off with Until other than
// kAll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "find/plan.h"
#include "session/session.h"
#include "traffic/entry.h"

namespace pelk::find {

// Fewer IDs than this that all answer are listed one by one.
inline constexpr std::size_t kGatewayMinIds = 16;

struct Found {
  std::string port;
  link::LineState line;
  Protocol protocol = Protocol::kModbus;
  std::uint8_t id = 0;                               // a gateway: the first ID probed
  traffic::Outcome outcome = traffic::Outcome::kOk;  // kOk or kException
  std::uint8_t exceptionCode = 0;                    // with kException
  // The register read (seven-byte, functions 3 and 4), signed as the form
  // shows it.
  std::optional<std::int16_t> value;
  std::vector<std::uint8_t> serverId;  // function 17: the data of the reply
  std::vector<std::uint8_t> reply;     // the reply as received
  std::uint32_t responseMs = 0;
  // A gateway: every one of gatewayIds IDs answered as this one did (the
  // range, with the firstIds probed at that setting).
  bool gateway = false;
  std::size_t gatewayIds = 0;
  // What the device said of itself (Plan::identify): the basic objects'
  // values as text safe to show (protocol::DeviceObjectText), each empty
  // where the reply had no such object. Absent where the device was not
  // asked or gave no good reply.
  struct Identity {
    std::string vendor;    // object 0, VendorName
    std::string product;   // object 1, ProductCode
    std::string revision;  // object 2, MajorMinorRevision
    bool operator==(const Identity&) const = default;
  };
  std::optional<Identity> identity;
};

// "pelk, SIM-1, 1.3": the identity's values that are not empty; empty
// without one.
std::string IdentityText(const Found& found);

// What the reply says: "250", "exception 2", "0a ff" (function 17's data),
// "ok" (function 17 without data).
std::string ReplyText(const Found& found);
// One line for the operator:
//   "COM1 9600 O_81 MODBUS ID 17: 250"
//   "COM1 9600 O_81 MODBUS ID 17: 250 (pelk, SIM-1, 1.3)" with an identity
//   "COM1 9600 O_81 MODBUS: every ID answers exception 11 (247 IDs): a gateway?"
//   "COM1 9600 O_81 MODBUS: every ID answers (247 IDs, ID 1: 250): a gateway,
//    or a device that ignores the ID?"
std::string FoundText(const Found& found);

enum class NoteKind : std::uint8_t {
  kGarbled,         // a reply failed its check or was too short
  kAnswersAnother,  // a reply passed its check but answers another request
  kSettingRefused,  // the port did not take a line setting
  kPortNotOpened,   // a port did not open (reason: the port layer's)
  kPortLost,        // a port hung up, or was closed, under the search
  kNotRestored,     // the port the caller had open did not open again
};

struct Note {
  NoteKind kind = NoteKind::kGarbled;
  std::string port;
  std::optional<link::LineState> line;
  std::optional<Protocol> protocol;
  std::optional<std::uint8_t> id;       // the ID probed (the first, where count > 1)
  std::optional<std::uint8_t> replyId;  // kAnswersAnother: the ID the reply names
  std::size_t count = 1;                // probes that saw it (grows after it is told)
  // kAnswersAnother: the judge's meaning; kPortLost: "hung up" or "closed";
  // otherwise the port layer's reason.
  std::string reason;
};

// One sentence for the operator, e.g.
//   "COM1 9600 E_81: something answers, but no reply passes its check
//    (another line format, or two devices answering at once; 247 probes)"
//   "COM1 9600 O_81 MODBUS: ID 9 answers the request to ID 5 (fn 3 id 5 reg 0
//    ×1; reply echoes fn 3 id 9 ×1 → 250)"
//   "COM1: hung up at 9600 O_81: the search goes on without it"
std::string NoteText(const Note& note);

struct Progress {
  std::size_t done = 0;  // IDs probed (with their retries)
  // Done and still to probe: shrinks when a setting ends at its first
  // device or a port is lost; a search that ends early (stopped, cancelled,
  // the first device found) leaves the rest in it, untried.
  std::size_t total = 0;
  std::size_t found = 0;  // devices and gateways told
  std::size_t held = 0;   // devices held back while their setting may be a gateway
  std::uint32_t elapsedMs = 0;
  // Estimated from the time the probes done so far took on average (and the
  // opens, where the search reopens), times what is left; before the first
  // probe, the response time-out per probe.
  std::uint32_t timeLeftMs = 0;
  // The probe just done (or, before any, the first to do).
  std::string port;
  link::LineState line;
  Protocol protocol = Protocol::kModbus;
  std::uint8_t id = 0;
};

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Started(const Progress&) {}
  virtual void Probed(const Progress&) {}   // after each ID probed
  virtual void Discovered(const Found&) {}  // a device or a gateway
  virtual void Noted(const Note&) {}
};

enum class End : std::uint8_t {
  kDone,        // everything planned was tried
  kFirstFound,  // Until::kFirst, and a device answered
  kStopped,     // Stop()
  kCancelled,   // the clock was cancelled
  kRefused,     // the plan cannot run (Report::refused says why); nothing was sent
};

struct Report {
  End end = End::kDone;
  std::string refused;
  std::vector<std::string> warnings;  // Warnings(plan)
  std::vector<Found> found;           // in the order told
  std::vector<Note> notes;            // in the order told, with their final counts
  Progress progress;                  // at the end
};

// One search over one session. The session's port belongs to the search
// while it runs: callers start it when the line is free
// (session::Session::WhenLineFree) and send nothing of their own meanwhile.
// Each open waits the session's settle time (SetSettleMs).
class Search {
 public:
  Search(session::Session& session, Plan plan, Observer* observer = nullptr);

  Report Run();
  // Ends the search once the probe under way has ended (within one response
  // time-out and its retries). Callable at any moment: from inside the
  // search's waits (a button, a timer) or from the observer. A stopped
  // search stays stopped: a later Run ends before its first probe.
  void Stop() { stop_ = true; }

 private:
  struct Block;
  enum class LineEnd : std::uint8_t { kDone, kPortLost, kEnded };

  bool SearchPort(const std::string& port, bool asIs);
  LineEnd SearchLine(const std::string& port, const link::LineState& line);
  void Tell(Found found);
  // Plan::identify: asks the device for its basic objects, once, where the
  // search may still send.
  void Identify(Found& found);
  void Release(Block& block);
  void NoteOnce(Note note);
  void Drop(std::size_t probes, std::size_t opens);
  Progress MakeProgress();

  session::Session& session_;
  Plan plan_;
  Observer* observer_;
  bool stop_ = false;
  Report report_;
  std::optional<End> ended_;
  std::uint32_t startMs_ = 0;
  std::size_t perLine_ = 0;
  std::size_t done_ = 0;
  std::size_t remainingProbes_ = 0;
  std::size_t remainingOpens_ = 0;
  std::uint64_t probeMs_ = 0;
  std::uint64_t openMs_ = 0;
  std::size_t opens_ = 0;
  std::size_t held_ = 0;
  Progress at_;  // where the last probe was
};

}  // namespace pelk::find

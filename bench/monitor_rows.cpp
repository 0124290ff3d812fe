// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/monitor_rows.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/monitor/frame_store.h"
#include "bench/bus_line.h"
#include "bench/child_run.h"
#include "bench/measure.h"
#include "bench/poll_cost.h"
#include "monitor/heard.h"
#include "monitor/models.h"
#include "monitor/monitor.h"
#include "protocol/frames.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/launched_sim.h"
#include "traffic/record.h"

namespace pelk::bench {
namespace {

using monitor::Entry;
using monitor::Kind;
using traffic::Outcome;

monitor::Settings LineSettings() {
  monitor::Settings s;
  s.protocols = monitor::Protocols::kModbus;
  s.baud = kBusBaud;
  s.bitsPerChar = 10;  // 8N1
  return s;
}

// The listener opened as a port is for listening: raw, at the master's
// rate and format, never written. pelk-sim gives a listener at other
// settings noise instead of the line.
int OpenListener(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    close(fd);
    return -1;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetspeed(&t, B115200);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What a listening run heard, held against the poll the master made.
struct Tally {
  std::uint64_t requests = 0;  // the poll's, paired and judged ok
  std::uint64_t replies = 0;
  std::uint64_t probes = 0;  // frames of the probes, whatever their outcome: the first may be
                             // heard from its middle on, as the listener opens
  std::uint64_t other = 0;   // any other frame
  std::uint64_t noReply = 0;
  std::uint64_t noiseEntries = 0;
  std::uint64_t noiseBytes = 0;
  std::vector<int> values;       // of the poll's replies, in order
  std::vector<std::string> odd;  // the first few entries that are not the poll's pairs

  void Add(Kind kind, int station, int function, std::optional<int> address,
           std::optional<int> count, const std::vector<int>& vals, bool ok, bool noReplyOutcome,
           std::size_t bytes) {
    if (kind == Kind::kNoise) {
      ++noiseEntries;
      noiseBytes += bytes;
      return;
    }
    if (function == kProbeFunction) {
      ++probes;
      return;
    }
    const bool polled =
        ok && station == 2 && function == 3 && address == kPolledRegister && count == 1;
    if (!polled) {
      ++other;
      if (noReplyOutcome) ++noReply;
      return;
    }
    if (kind == Kind::kRequest) {
      ++requests;
    } else {
      ++replies;
      if (vals.size() == 1) values.push_back(vals[0]);
    }
  }

  void Add(const Entry& e) {
    const std::uint64_t before = other + noiseEntries;
    AddFields(e);
    if (other + noiseEntries > before && odd.size() < 5) {
      char head[96];
      std::snprintf(head, sizeof head, "%s at %.3f ms for %.3f ms, outcome %d:",
                    std::string(monitor::KindWord(e.kind)).c_str(),
                    static_cast<double>(e.firstUs) / 1e3,
                    static_cast<double>(e.lastUs - e.firstUs) / 1e3, static_cast<int>(e.outcome));
      std::string text = head;
      for (const std::uint8_t b : e.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        text += hex;
      }
      odd.push_back(text);
    }
  }

  void AddFields(const Entry& e) {
    std::vector<int> vals(e.values.begin(), e.values.end());
    const auto opt = [](const std::optional<std::uint16_t>& v) {
      return v ? std::optional<int>(*v) : std::nullopt;
    };
    Add(e.kind, e.station, e.function, opt(e.address), opt(e.count), vals,
        e.outcome == Outcome::kOk && e.pairSeq.has_value(), e.outcome == Outcome::kNoReply,
        e.bytes.size());
  }

  // A line of pelk-cli monitor --json.
  void AddJson(const std::string& line) {
    const std::uint64_t before = other + noiseEntries;
    AddJsonFields(line);
    if (other + noiseEntries > before && odd.size() < 5) odd.push_back(line);
  }

  void AddJsonFields(const std::string& line) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) {
      ++other;
      return;
    }
    const std::string direction = j.value("direction", "");
    const std::string hex = j.value("bytes", "");
    const std::size_t bytes = (hex.size() + 1) / 3;  // "02 03 ..."
    if (direction == "noise") {
      Add(Kind::kNoise, 0, 0, std::nullopt, std::nullopt, {}, false, false, bytes);
      return;
    }
    const auto num = [&](const char* key) -> std::optional<int> {
      const auto it = j.find(key);
      return it != j.end() && it->is_number_integer() ? std::optional<int>(it->get<int>())
                                                      : std::nullopt;
    };
    std::vector<int> vals;
    if (const auto it = j.find("values"); it != j.end() && it->is_array()) {
      for (const auto& v : *it) vals.push_back(v.is_number_integer() ? v.get<int>() : -1);
    }
    const std::string outcome = j.value("outcome", "");
    Add(direction == "request" ? Kind::kRequest : Kind::kReply, num("station").value_or(-1),
        num("function").value_or(-1), num("address"), num("count"), vals, outcome == "ok",
        outcome == "no reply", bytes);
  }
};

// The values the master read, in order: its lines "128: 250".
std::vector<int> MasterValues(const std::string& out) {
  std::vector<int> values;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    int address = -1;
    int value = 0;
    if (std::sscanf(line.c_str(), "%d: %d", &address, &value) == 2 && address == kPolledRegister) {
      values.push_back(value);
    }
  }
  return values;
}

// How the heard values stand against the master's: the poll's exchanges
// that came out as one pair with the master's value. A lost exchange
// shifts the rest, so each heard value is looked for a few places on.
std::size_t SameValues(const std::vector<int>& heard, const std::vector<int>& master) {
  std::size_t same = 0;
  std::size_t j = 0;
  for (const int v : heard) {
    for (std::size_t k = j; k < std::min(master.size(), j + 4); ++k) {
      if (master[k] == v) {
        ++same;
        j = k + 1;
        break;
      }
    }
  }
  return same;
}

// What one listening took, on the listening thread.
struct Listened {
  std::size_t reads = 0;
  std::size_t ticks = 0;  // waits that ended in silence
  double workUs = 0;      // CPU in the monitor and the record
};

// Listens on fd as the listening path does: each read timed by the
// monotonic clock and fed to the monitor, the silence ticked at the
// monitor's deadlines (no spinning: poll sleeps until the next one), every
// entry into the traffic record. Until done() has held for kTailUs; then
// the monitor is flushed.
Listened Listen(int fd, monitor::Monitor& m, traffic::Record& record, const monitor::TimeBase& base,
                Tally& tally, const std::function<bool()>& done) {
  std::vector<std::uint8_t> buf(4096);
  std::vector<Entry> out;
  Listened l;
  // The monitor's share of the thread's CPU, apart from the waits around it.
  const auto timed = [&](const auto& work) {
    const double at = ThreadCpuUs();
    work();
    if (!out.empty()) monitor::AddToRecord(record, out, base);
    l.workUs += ThreadCpuUs() - at;
    for (const Entry& e : out) tally.Add(e);
    out.clear();
  };
  std::int64_t doneAt = -1;
  for (;;) {
    const std::int64_t now = NowUs();
    if (doneAt < 0 && done()) doneAt = now;
    if (doneAt >= 0 && now - doneAt > kTailUs) break;
    int timeoutMs = 50;  // looks at done() at least this often
    if (const std::optional<std::int64_t> due = m.NextDeadlineUs()) {
      timeoutMs = static_cast<int>(std::clamp<std::int64_t>((*due - now + 999) / 1000, 0, 50));
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    if (r > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = read(fd, buf.data(), buf.size());
      if (n > 0) {
        ++l.reads;
        const std::int64_t at = NowUs();
        timed([&] {
          m.Feed(at, std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), out);
        });
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;  // hung up
      }
    } else if (r > 0) {
      break;  // hung up or failed
    } else {
      ++l.ticks;
      timed([&] { m.Tick(NowUs(), out); });
    }
  }
  timed([&] { m.Flush(NowUs(), out); });
  return l;
}

monitor::TimeBase BaseNow() {
  monitor::TimeBase base;
  base.monoUs = NowUs();
  base.wall = std::chrono::system_clock::now();
  return base;
}

// pelk-sim --bus hears a listener only once it has seen it open: probes go
// out until the monitor hears one, which also leaves the line quiet.
bool SyncCore(int fd, const std::string& cli, const std::string& master) {
  monitor::Monitor m(LineSettings());
  traffic::Record record(1000);
  Tally tally;
  for (int tries = 0; tries < 20 && tally.probes < 2; ++tries) {
    tally.probes = 0;  // a whole probe: its request and its reply
    RunChild(ProbeArgs(cli, master), 0, {}, nullptr, 5000);
    Listen(fd, m, record, BaseNow(), tally, [] { return true; });
  }
  return tally.probes >= 2;
}

const char* Verdict(const Tally& t, int exchanges, std::size_t same) {
  const bool whole = t.requests == static_cast<std::uint64_t>(exchanges) &&
                     t.replies == static_cast<std::uint64_t>(exchanges) &&
                     same == static_cast<std::size_t>(exchanges) && t.noiseEntries == 0 &&
                     t.noReply == 0 && t.other == 0;
  return whole ? "none lost or joined" : "LOST OR JOINED";
}

void PrintCoreRow(const std::string& cli, const std::string& sim, int exchanges) {
  const std::string what =
      "bus monitor core in this process (the monitor and the traffic record, fed from the "
      "listener's pseudo-terminal), pelk-cli --fast --repeat N --interval 0 -m -b 115200 polling "
      "through pelk-sim --bus --pace --chunk 16";
  Bus bus(sim);
  const std::string& master = bus.master;
  const std::string& listener = bus.listener;
  const int fd = listener.empty() ? -1 : OpenListener(listener);
  if (fd < 0) {
    std::printf(
        "| %s | not measured: %s | |\n", what.c_str(),
        listener.empty() ? "pelk-sim --bus gave no listener" : "the listener would not open");
    return;
  }
  if (!SyncCore(fd, cli, master)) {
    close(fd);
    std::printf("| %s | not measured: the listener heard no probe | |\n", what.c_str());
    return;
  }

  monitor::Monitor m(LineSettings());
  traffic::Record record;
  Tally tally;
  std::atomic<bool> finished{false};
  ChildRun poll;
  const double cpu0 = ThreadCpuUs();
  const std::int64_t start = NowUs();
  std::thread master_thread([&] {
    poll = RunChild(PollArgs(cli, master, exchanges), 0, {}, nullptr, 600000);
    finished = true;
  });
  const Listened l = Listen(fd, m, record, BaseNow(), tally, [&] { return finished.load(); });
  const double cpuUs = ThreadCpuUs() - cpu0;
  const double wallS = static_cast<double>(NowUs() - start) / 1e6;
  master_thread.join();
  close(fd);

  const std::vector<int> read = MasterValues(poll.out);
  const std::size_t same = SameValues(tally.values, read);
  const monitor::Counts& c = m.counts();
  for (const std::string& o : tally.odd) std::fprintf(stderr, "pelk-bench: heard %s\n", o.c_str());
  const double frames = static_cast<double>(std::max<std::uint64_t>(c.frames, 1));
  std::printf(
      "| %s, %d exchanges%s: pairs with the master's values; noise; no reply; other frames; CPU "
      "of the listening thread per frame | %s: %llu requests and %llu replies paired ok, %zu of "
      "%zu values as the master read them; %llu noise entries (%llu bytes); %llu no reply; %llu "
      "other; bytes read %llu, in entries %llu; %.2f µs a frame (%.1f ms over %llu frames in %.1f "
      "s: %zu reads, %zu waits ended in silence; of it %.2f µs a frame in the monitor and the "
      "record, the rest the waits' system calls and wake-ups) | every exchange one pair with its "
      "values, no noise, no \"no reply\"; at "
      "most 20 µs a frame |\n",
      what.c_str(), exchanges, Failed(Exited(poll, 0)), Verdict(tally, exchanges, same),
      static_cast<unsigned long long>(tally.requests),
      static_cast<unsigned long long>(tally.replies), same, read.size(),
      static_cast<unsigned long long>(tally.noiseEntries),
      static_cast<unsigned long long>(tally.noiseBytes),
      static_cast<unsigned long long>(tally.noReply), static_cast<unsigned long long>(tally.other),
      static_cast<unsigned long long>(c.bytesRead),
      static_cast<unsigned long long>(c.bytesInEntries), cpuUs / frames, cpuUs / 1e3,
      static_cast<unsigned long long>(c.frames), wallS, l.reads, l.ticks, l.workUs / frames);
  std::fputs(bus.sim.Terminate().err.c_str(), stderr);
}

// Lines of stdout, counted as they come: probe replies seen.
class ProbeReplies {
 public:
  void Seen(std::string_view all) {
    for (std::size_t end = all.find('\n', scanned_); end != std::string_view::npos;
         end = all.find('\n', scanned_)) {
      const std::string_view line = all.substr(scanned_, end - scanned_);
      if (line.find("\"direction\":\"reply\"") != std::string_view::npos &&
          line.find("\"outcome\":\"ok\"") != std::string_view::npos &&
          line.find("\"function\":" + std::to_string(kProbeFunction) + ",") !=
              std::string_view::npos) {
        ++count_;
      }
      scanned_ = end + 1;
    }
  }
  int count() const { return count_.load(); }

 private:
  std::size_t scanned_ = 0;
  std::atomic<int> count_{0};
};

Args MonitorArgs(const std::string& cli, const std::string& listener, const Args& more = {}) {
  return Cat(
      Cat({cli, listener, "--json", "-m", "-b", std::to_string(kBusBaud), "-f", "N_81"}, more),
      {"monitor"});
}

void PrintCliRow(const std::string& cli, const std::string& sim, int exchanges) {
  const std::string what =
      "pelk-cli LISTENER --json -m -b 115200 -f N_81 monitor as a process, the same poll";
  Bus bus(sim);
  if (bus.listener.empty()) {
    std::printf("| %s | not measured: pelk-sim --bus gave no listener | |\n", what.c_str());
    return;
  }
  // What the process costs with nothing on the line: its start, its open
  // and a second of listening.
  const ChildRun idle = RunChild(MonitorArgs(cli, bus.listener, {"--duration", "1"}));
  std::atomic<pid_t> pid{-1};
  ProbeReplies probes;
  ChildRun run;
  std::thread listening([&] {
    run = RunChild(
        {cli, bus.listener, "--json", "-m", "-b", std::to_string(kBusBaud), "-f", "N_81",
         "monitor"},
        0, {}, nullptr, 600000, [&](pid_t p) { pid = p; },
        [&](std::string_view all) { probes.Seen(all); });
  });
  // Probes until it prints one's reply: then it listens, and pelk-sim knows.
  for (int tries = 0; tries < 20 && probes.count() == 0; ++tries) {
    RunChild(ProbeArgs(cli, bus.master), 0, {}, nullptr, 5000);
    for (int i = 0; i < 30 && probes.count() == 0; ++i) usleep(10000);
  }
  const bool heard = probes.count() > 0;
  ChildRun poll;
  if (heard) poll = RunChild(PollArgs(cli, bus.master, exchanges), 0, {}, nullptr, 600000);
  usleep(static_cast<useconds_t>(kTailUs));
  if (pid > 0) kill(pid, SIGINT);  // ends with the status of what it heard
  listening.join();
  std::fputs(bus.sim.Terminate().err.c_str(), stderr);
  if (!heard) {
    std::printf("| %s | not measured: it heard no probe | |\n", what.c_str());
    return;
  }
  // What came before the first probe heard whole is the sync's: the first
  // probe may be heard in part, or as noise while pelk-sim still takes the
  // master's side to be at the settings it had before the probe set them.
  Tally tally;
  std::istringstream lines(run.out);
  std::string line;
  bool synced = false;
  while (std::getline(lines, line)) {
    if (!synced) {
      ProbeReplies one;
      one.Seen(line + "\n");
      synced = one.count() > 0;
      continue;
    }
    if (!line.empty()) tally.AddJson(line);
  }
  for (const std::string& o : tally.odd) std::fprintf(stderr, "pelk-bench: heard %s\n", o.c_str());
  const std::vector<int> read = MasterValues(poll.out);
  const std::size_t same = SameValues(tally.values, read);
  // Every frame it printed, the sync's among them.
  const double frames = std::max(
      CountOf(run.out, "\"direction\":\"request\"") + CountOf(run.out, "\"direction\":\"reply\""),
      1);
  std::printf(
      "| %s, %d exchanges%s: pairs with the master's values; noise; no reply; other frames; its "
      "CPU per frame (wait4, from its start to its end) | %s: %llu requests and %llu replies "
      "paired ok, %zu of %zu values as the master read them; %llu noise entries (%llu bytes); "
      "%llu no reply; %llu other; %.2f µs a frame (%.1f ms over %.0f frames, %zu lines of JSON "
      "in %.1f s; exit %d; started and listening 1 s to a quiet line, it takes %.1f ms) | every "
      "exchange one pair with its values, no noise, no \"no "
      "reply\"; at most 20 µs a frame |\n",
      what.c_str(), exchanges, Failed(Exited(poll, 0) && Exited(run, 0)),
      Verdict(tally, exchanges, same), static_cast<unsigned long long>(tally.requests),
      static_cast<unsigned long long>(tally.replies), same, read.size(),
      static_cast<unsigned long long>(tally.noiseEntries),
      static_cast<unsigned long long>(tally.noiseBytes),
      static_cast<unsigned long long>(tally.noReply), static_cast<unsigned long long>(tally.other),
      run.cpuMs * 1e3 / frames, run.cpuMs, frames, static_cast<std::size_t>(CountOf(run.out, "\n")),
      run.wallMs / 1e3, WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, idle.cpuMs);
}

// The frames a synthetic line carries: reads of one register at stations 1
// to 8 and addresses 0 to 999, each answered, 2 ms apart.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
  const std::uint16_t crc = protocol::MbCrc(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xff));  // low byte first on the line
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

}  // namespace

Bus::Bus(const std::string& path) : sim(path, {"--quiet", "--bus", "--pace", "--chunk", "16"}) {
  std::string line;
  master = sim.device();
  if (!master.empty() && sim.ReadLine(line)) listener = sim::DeviceFromBusLine("listener", line);
}

namespace {
Args MasterArgs(const std::string& cli, const std::string& master) {
  return {cli, "--fast", "-m", "-b", std::to_string(kBusBaud), "-f", "N_81", master};
}

}  // namespace

Args ProbeArgs(const std::string& cli, const std::string& master) {
  return Cat(MasterArgs(cli, master), {"--function", std::to_string(kProbeFunction), "read", "0"});
}

Args PollArgs(const std::string& cli, const std::string& master, int exchanges) {
  return Cat(MasterArgs(cli, master), {"--repeat", std::to_string(exchanges), "--interval", "0",
                                       "read", std::to_string(kPolledRegister)});
}

std::int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// User and system: the master's child is read by another thread, whose
// work is not the listener's.
double ThreadCpuUs() {
  // The thread's clock, not getrusage: getrusage leaves out the running
  // stretch of the calling thread, which matters for the short spans the
  // monitor's own share is summed from.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void PrintMonitorLineRows(const std::string& cli, const std::string& sim, bool quick) {
  const int exchanges = quick ? 1000 : 10000;
  PrintCoreRow(cli, sim, exchanges);
  PrintCliRow(cli, sim, exchanges);
}

namespace {

// The record holds 100 000 pairs: full at 200 000 frames. Its slots are
// reused from then on, each keeping the largest text it has held, so that
// one more turn of the ring (to 400 000) still adds a little; the second
// adds nothing. The window's store keeps 100 000 frames: full at 100 000.
constexpr std::uint64_t kMarks[] = {50000, 100000, 200000, 400000, 600000, 800000};

// Feeds reads of 8 stations x 1000 registers, each answered, to a fresh
// monitor, its stations and registers seen, the traffic record and (with
// store) the window's frame store; resident memory beyond the start at each
// of kMarks frames, in KiB.
std::vector<long> FedResident(bool withStore, std::string& held) {
  malloc_trim(0);
  const long before = ResidentKiB();
  monitor::Monitor m(LineSettings());
  traffic::Record record;
  monitor::Stations stations;
  monitor::RegistersSeen seen;
  monitor_window::FrameStore store;
  const monitor::TimeBase base = BaseNow();
  std::vector<long> resident;
  std::vector<Entry> out;
  std::uint64_t frames = 0;
  std::int64_t t = 0;
  const double cpu0 = ThreadCpuUs();
  for (std::uint32_t k = 0; frames < kMarks[std::size(kMarks) - 1]; ++k) {
    const auto station = static_cast<std::uint8_t>(1 + k % 8);
    const auto address = static_cast<std::uint16_t>(k % 1000);
    const auto value = static_cast<std::uint16_t>(k * 7);
    const std::vector<std::uint8_t> request =
        WithCrc({station, 3, static_cast<std::uint8_t>(address >> 8),
                 static_cast<std::uint8_t>(address & 0xff), 0, 1});
    const std::vector<std::uint8_t> reply = WithCrc(
        {station, 3, 2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    m.Feed(t, request, out);
    t += 2000;
    m.Feed(t, reply, out);
    t += 3000;
    m.Tick(t, out);
    monitor::AddToRecord(record, out, base);
    if (withStore) store.Add(out, base);
    for (const Entry& e : out) {
      stations.Add(e);
      seen.Add(e);
    }
    out.clear();
    frames += 2;
    if (std::find(std::begin(kMarks), std::end(kMarks), frames) != std::end(kMarks)) {
      malloc_trim(0);  // what was freed is not counted as held
      resident.push_back(ResidentKiB() - before);
    }
  }
  const double cpuUs = ThreadCpuUs() - cpu0;
  char text[320];
  std::snprintf(
      text, sizeof text,
      "the record holds %zu of %llu pairs%s; %zu station rows, %zu registers; %.2f µs of CPU a "
      "frame, the memory readings in it",
      record.size(), static_cast<unsigned long long>(m.counts().replies),
      withStore ? (", the store " + std::to_string(store.size()) + " frames").c_str() : "",
      stations.size(), seen.size(), cpuUs / static_cast<double>(frames));
  held = text;
  return resident;
}

std::string Mib(const std::vector<long>& kib) {
  std::string s;
  for (const long k : kib) {
    char one[32];
    std::snprintf(one, sizeof one, "%s%.1f", s.empty() ? "" : " / ", static_cast<double>(k) / 1024);
    s += one;
  }
  return s + " MiB";
}

}  // namespace

void PrintMonitorMemoryRows(bool quick) {
  (void)quick;  // the frames are fed without a line: the full count takes a second or two
  std::string held;
  const std::vector<long> core = FedResident(false, held);
  std::printf(
      "| bus monitor's memory: the monitor, its stations and registers seen and the traffic "
      "record (its cap 100 000 entries; a pair is one), fed reads of 8 stations x 1000 registers "
      "without a line; resident beyond the start at 50 000 / 100 000 / 200 000 / 400 000 / "
      "600 000 / 800 000 frames | %s (%s) | bounded by the record's cap, which 200 000 frames "
      "fill |\n",
      Mib(core).c_str(), held.c_str());
  const std::vector<long> window = FedResident(true, held);
  std::printf(
      "| the same with the window's store of frames beside them (its cap 100 000 frames; the "
      "frames table holds only their indices) | %s (%s) | bounded by the caps |\n",
      Mib(window).c_str(), held.c_str());
}

}  // namespace pelk::bench

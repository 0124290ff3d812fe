// SPDX-License-Identifier: GPL-3.0-or-later
// The pelk-cli program: its refusals of bad command lines, each command in
// both protocols against pelk-sim on a pseudo-terminal with the JSON lines
// read back, every exit status, outputs that cannot be written, and the
// signals that end a poll.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "link/posix/posix_serial_port.h"
#include "tests/sim/sim_process.h"

namespace pelk::testing {
namespace {

// The path of the pelk-cli program under test, fixed when the test is built; Cli, Poll,
// SigintEndsAFastWaitAtOnce and CliWithStdout all execute it.
const std::string kCli = PELK_CLI_PATH;

// Runs pelk-cli to its end with args. The program's own path is put in front as argv[0], so
// callers pass only what follows it on a command line.
Finished Cli(std::vector<std::string> args) {
  args.insert(args.begin(), kCli);
  return RunToEnd(args);
}

// Splits text at each newline. A final newline adds no empty last line, and text without one keeps
// its tail: "a\n\nb" gives {"a", "", "b"}, "a\n" gives {"a"}, and "" gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    // When no newline is left, nl is npos and nl - at is huge; substr clamps it to the end of the
    // text.
    lines.push_back(text.substr(at, nl - at));
    // Setting at to text.size() ends the loop after the tail.
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// Just enough JSON to check pelk-cli's lines: an object is read whole (every
// value checked for its syntax) and its top-level members kept as raw text,
// strings without their quotes.
class JsonLine {
 public:
  // A line is good only if it is one object with nothing but blanks after its closing brace. The
  // comma operator skips those blanks before comparing, so "{} x" fails.
  explicit JsonLine(const std::string& text) : s_(text) {
    ok_ = Object(true) && (Blanks(), i_ == s_.size());
  }
  bool ok() const { return ok_; }
  // Only top-level keys are seen: members of nested objects are checked for syntax but never kept.
  bool Has(const std::string& key) const { return members_.count(key) != 0; }
  // An absent key gives "<missing>" rather than an empty string, so a failed EXPECT_EQ shows the
  // key was not there at all.
  std::string operator[](const std::string& key) const {
    const auto it = members_.find(key);
    return it == members_.end() ? "<missing>" : it->second;
  }

 private:
  // The byte is cast to unsigned char before isspace, as every character test here does, because a
  // negative char other than EOF is undefined input for these functions.
  void Blanks() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Skips blanks and then takes c only if it is next. On a miss the cursor stays past the blanks,
  // which the callers' next Eat or String expects.
  bool Eat(char c) {
    Blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Reads one JSON string and gives its text without the quotes. Raw control bytes below 0x20 are
  // refused, and escapes are checked for their syntax but not decoded.
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    std::string v;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (static_cast<unsigned char>(s_[i_]) < 0x20) return false;
      if (s_[i_] == '\\') {
        if (++i_ >= s_.size()) return false;
        if (s_[i_] == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          }
          i_ += 4;
        } else if (std::string("\"\\/bfnrt").find(s_[i_]) == std::string::npos) {
          return false;
        }
      }
      v += s_[i_++];
    }
    // The text ended before a closing quote.
    if (i_ >= s_.size()) return false;
    ++i_;
    // out may be null when only the syntax matters.
    if (out != nullptr) *out = v;
    return true;
  }
  // Checks a JSON number: an optional minus sign, an integer part, and then an optional fraction
  // and exponent. Each of these parts needs at least one digit.
  bool Number() {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      return i_ > from;
    };
    if (!digits()) return false;
    // A leading zero must stand alone. For "-012", the digit after the sign is '0' and the integer
    // part spans 4 > 2 characters, so it is refused. "0" (1 character) and "-0" (2 characters)
    // pass.
    if (s_[start + (s_[start] == '-')] == '0' && i_ - start > 1u + (s_[start] == '-')) return false;
    // The comma operator first consumes the '.', then requires digits, so "1." is refused.
    if (i_ < s_.size() && s_[i_] == '.' && (++i_, !digits())) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }
  // Reads any JSON value and gives it in raw as its exact text, leading blanks excluded. A string
  // is the exception: it gives its contents without the quotes. So "values":[1,-2,3] keeps
  // "[1,-2,3]".
  bool Value(std::string* raw) {
    Blanks();
    const std::size_t start = i_;
    // A value cannot be missing, as in {"a":}.
    if (i_ >= s_.size()) return false;
    bool good;
    // A nested object is checked with top false, so its members do not overwrite the line's own.
    if (s_[i_] == '{') {
      good = Object(false);
    } else if (s_[i_] == '[') {
      ++i_;
      good = true;
      // Handles an empty array "[]" and arrays with blanks inside. Elements are checked one by one
      // with no raw text, and the array's raw text is its whole span.
      if (!Eat(']')) {
        do {
          good = Value(nullptr);
        } while (good && Eat(','));
        good = good && Eat(']');
      }
    } else if (s_[i_] == '"') {
      std::string v;
      good = String(&v);
      if (good && raw != nullptr) *raw = v;
      return good;
    } else if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      good = true;
    } else if (s_.compare(i_, 5, "false") == 0) {
      i_ += 5;
      good = true;
    } else {
      good = Number();
    }
    if (good && raw != nullptr) *raw = s_.substr(start, i_ - start);
    return good;
  }
  // Reads an object. The top-level members are kept by key, and a repeated key keeps its last
  // value. A trailing comma fails, because String then finds no opening quote.
  bool Object(bool top) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    do {
      std::string key, value;
      if (!String(&key) || !Eat(':') || !Value(&value)) return false;
      if (top) members_[key] = value;
    } while (Eat(','));
    return Eat('}');
  }

  // The whole line, the read position in it, and the verdict of the constructor.
  std::string s_;
  std::size_t i_ = 0;
  bool ok_ = false;
  std::map<std::string, std::string> members_;
};

// The JSON lines of a run that must end with status; each line must parse.
std::vector<JsonLine> JsonRun(const std::vector<std::string>& args, int status = 0) {
  // Each run is one pelk-cli process. A wrong status prints both outputs, so the test log shows
  // pelk-cli's own message.
  const Finished f = Cli(args);
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.code, status) << f.out << f.err;
  std::vector<JsonLine> lines;
  // Each output line is parsed and checked on its own. An empty stdout gives no lines, which the
  // callers' size assertions then report.
  for (const std::string& line : Lines(f.out)) {
    lines.emplace_back(line);
    EXPECT_TRUE(lines.back().ok()) << line;
  }
  return lines;
}

// Each row is refused with 64 before any port is touched (the port named
// does not exist, which would give 4), and the message names the argument.
TEST(CliProgram, BadCommandLinesGive64AndNameTheArgument) {
  // The path cannot exist, so any row that reached the port would exit with 4 instead of 64.
  const std::string p = "/nonexistent/ttyQ";
  const struct {
    std::vector<std::string> args;
    std::string named;
  } rows[] = {
      {{}, "COMMAND: missing"},
      {{p}, "COMMAND: missing after PORT"},
      {{"read", "128"}, "PORT: missing before 'read'"},
      {{"", "read", "128"}, "PORT: empty"},
      {{p, "reed", "1"}, "'reed'"},
      {{p, "read"}, "ADDRESS: missing"},
      {{p, "read", "12abc"}, "ADDRESS '12abc': not a number"},
      {{p, "read", "1.5"}, "ADDRESS '1.5': not a number"},
      {{p, "read", ""}, "ADDRESS '': empty"},
      {{p, "read", "$"}, "ADDRESS '$'"},
      {{p, "read", "65536"}, "ADDRESS '65536': does not fit 16 bits"},
      {{p, "read", "-32769"}, "ADDRESS '-32769': does not fit 16 bits"},
      {{p, "read", "-1"}, "ADDRESS '-1': not an address 0..65535"},
      {{"-m", p, "write", "-32768", "1"}, "ADDRESS '-32768': not an address 0..65535"},
      {{p, "modify", "$FFFFFFFF", "1"}, "ADDRESS '$FFFFFFFF': does not fit 16 bits"},
      {{p, "read", "0x10000"}, "ADDRESS '0x10000': does not fit 16 bits"},
      {{p, "read", "1", "2"}, "COUNT '2': a seven-byte read carries one register"},
      {{"-m", p, "read", "1", "5"}, "COUNT '5'"},
      {{"-m", p, "read", "1", "0"}, "COUNT '0'"},
      {{"-m", p, "read", "1", "2", "3"}, "unexpected argument '3'"},
      {{p, "write", "1"}, "VALUE: missing"},
      {{p, "write", "1", "2", "3"}, "VALUE '3': a seven-byte write sends one value"},
      {{"-m", p, "write", "1", "1", "2", "3", "4", "5"}, "VALUE '5': a write takes 1 to 4"},
      {{"-m", p, "write", "1", "70000"}, "VALUE '70000': does not fit 16 bits"},
      {{p, "write", "1", "$1FFFF"}, "VALUE '$1FFFF': does not fit 16 bits"},
      {{p, "modify", "1"}, "VALUE: missing"},
      {{p, "modify", "1", "2", "3"}, "unexpected argument '3'"},
      {{"-m", p, "modify", "1", "2"}, "-m: modify is the seven-byte"},
      {{"--modbus", p, "modify", "1", "2"}, "--modbus: modify is the seven-byte"},
      {{p, "sample", "0"}, "SAMPLES '0'"},
      {{p, "sample", "1", "2"}, "unexpected argument '2'"},
      {{"--lower", p, "modify", "1", "2"}, "--lower: only with read and write"},
      {{p, "sample", "--lower"}, "--lower: only with read and write"},
      {{"--lower", "-m", p, "read", "1"}, "--lower: the lower-case letters are seven-byte"},
      {{"-b", "9601", p, "read", "1"}, "-b '9601': not a rate"},
      {{"--baud=14400", p, "read", "1"}, "--baud '14400': not a rate"},
      {{p, "read", "1", "-b"}, "-b needs a value"},
      {{"-f", "O_83", p, "read", "1"}, "-f 'O_83': not a line format"},
      {{"--format", "o_81", p, "read", "1"}, "--format 'o_81'"},
      {{"-i", "256", p, "read", "1"}, "-i '256': not a station ID"},
      {{"-i", "-1", p, "read", "1"}, "-i '-1'"},
      {{"-p", "0", p, "read", "1"}, "-p '0'"},
      {{"--passes=501", p, "read", "1"}, "--passes '501'"},
      {{"--repeat", "-1", p, "read", "1"}, "--repeat '-1'"},
      {{"--interval", "x", p, "read", "1"}, "--interval 'x'"},
      {{"--interval", "86400001", p, "read", "1"}, "--interval '86400001'"},
      {{"--json", "--csv", p, "read", "1"}, "--csv: not with --json"},
      {{"--bogus", p, "read", "1"}, "unknown option '--bogus'"},
      {{"-mz", p, "read", "1"}, "unknown option '-z'"},
      {{"--l", p, "read", "1"}, "ambiguous option '--l' (--lower, --log)"},
      {{"--he", p, "read", "1"}, "ambiguous option '--he' (--hex, --help)"},
      {{"--hex=1", p, "read", "1"}, "--hex takes no value"},
      {{"--log=", p, "read", "1"}, "--log needs a file name"},
      {{"--repeat", "2", "scan"},
       "--repeat: only with read, write, write-coils, modify and sample"},
      {{"scan", "x"}, "unexpected argument 'x'"},
      {{"--open-test", p, "read", "1"}, "--open-test: only with scan"},
      {{"crc", "1", "--open"}, "--open: only with scan"},
      {{"crc"}, "BYTE: missing"},
      {{"crc", "256"}, "BYTE '256'"},
      {{"crc", "-1"}, "BYTE '-1'"},
      {{"crc", "1", "zz"}, "BYTE 'zz'"},
      {{"--fast", "--timeout", "0", p, "read", "1"}, "--timeout '0'"},
      {{"--fast", "--byte-gap", "abc", p, "read", "1"}, "--byte-gap 'abc'"},
      {{"--echo", p, "read", "1"}, "--echo: only with --fast"},
      {{"-m", p, "write-coils", "1", "1"}, "write-coils: only with --fast"},
  };
  // Every row must be refused in the same way: exit 64, nothing on stdout, and a message on stderr
  // that starts with the program name.
  for (const auto& row : rows) {
    // The trace names the failing row's arguments in every failure inside the loop.
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const Finished f = Cli(row.args);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.code, 64);
    EXPECT_EQ(f.out, "");
    // rfind(prefix, 0) == 0 is the starts-with test used throughout this file.
    EXPECT_EQ(f.err.rfind("pelk-cli: ", 0), 0u) << f.err;
    EXPECT_NE(f.err.find(row.named), std::string::npos) << f.err;
  }
}

// Asked-for help and the version are normal output: exit 0, on stdout, and nothing on stderr.
TEST(CliProgram, HelpAndVersionGoToStdout) {
  Finished f = Cli({"--help"});
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.out.rfind("usage: pelk-cli [options] PORT read ADDRESS [COUNT]\n", 0), 0u) << f.out;
  EXPECT_EQ(f.err, "");
  // --version wins even after a command that lacks its ADDRESS, so it is not refused with 64.
  f = Cli({"/dev/null", "read", "--version"});
  EXPECT_EQ(f.code, 0);
  // The expected version comes from the same build macro as the program.
  EXPECT_EQ(f.out, "pelk-cli " PELK_PROJECT_VERSION "\n");
}

// Each test of this fixture gets its own fixture object, and so its own fresh pelk-sim; writes in
// one test never reach another.
class CliOnPty : public ::testing::Test {
 protected:
  // The tests treat an empty device name as a simulator that did not come up, and stop before
  // running pelk-cli.
  void SetUp() override { ASSERT_FALSE(sim_.device().empty()); }
  SimProcess sim_{{"--quiet"}};
  const std::string& dev() const { return sim_.device(); }
};

TEST_F(CliOnPty, ReadsInBothProtocols) {
  auto lines = JsonRun({"--json", dev(), "read", "128"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["command"], "read");
  EXPECT_EQ(lines[0]["protocol"], "seven-byte");
  EXPECT_EQ(lines[0]["id"], "2");
  EXPECT_EQ(lines[0]["address"], "128");
  EXPECT_EQ(lines[0]["outcome"], "ok");
  // The seven-byte request as sent: the read letter, station 2, address 128 in two bytes, two zero
  // value bytes, and the checksum.
  EXPECT_EQ(lines[0]["request"], "52 02 00 80 00 00 d4");
  // Only the reply's fixed head is compared: the leading 0x00 and then the request's letter,
  // station and address. The value that follows varies.
  EXPECT_EQ(lines[0]["reply"].substr(0, 15), "00 52 02 00 80 ");
  EXPECT_FALSE(lines[0].Has("exception"));
  EXPECT_FALSE(lines[0].Has("lower"));

  lines = JsonRun({dev(), "--json", "-m", "read", "128", "2"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["protocol"], "modbus");
  EXPECT_EQ(lines[0]["outcome"], "ok");
  // MODBUS function 3: station 2, address 128, quantity 2, then the CRC. The options come after
  // PORT here, so their position does not matter.
  EXPECT_EQ(lines[0]["request"], "02 03 00 80 00 02 c5 d0");
  // Station, function and byte count 4, which is two bytes for each of the two registers.
  EXPECT_EQ(lines[0]["reply"].substr(0, 9), "02 03 04 ");
  const std::string values = lines[0]["values"];
  // values is the raw JSON array, so two values show exactly one comma.
  EXPECT_EQ(std::count(values.begin(), values.end(), ','), 1) << values;

  lines = JsonRun({"--json", "--lower", dev(), "read", "128"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["lower"], "true");
  // The lower-case letter changes only the first byte and the checksum of the request.
  EXPECT_EQ(lines[0]["request"], "72 02 00 80 00 00 f4");
  EXPECT_EQ(lines[0]["outcome"], "ok");

  // The human form: one line per register.
  const Finished f = Cli({"-m", dev(), "read", "300", "3"});
  EXPECT_EQ(f.code, 0) << f.err;
  // In the human form, pelk-cli prints each register as its address, a colon and its value, one
  // per line; registers this fresh simulator never had written are expected to read 0.
  EXPECT_EQ(f.out, "300: 0\n301: 0\n302: 0\n");
}

// Each write, read back in the other protocol.
TEST_F(CliOnPty, WritesAndModifyInBothProtocols) {
  // Each row is a write command, its JSON outcome and request bytes, and a read-back command with
  // the values it must show.
  const struct {
    std::vector<std::string> write;
    std::string outcome, request;
    std::vector<std::string> readBack;
    std::string values;
  } rows[] = {
      {{"write", "300", "1234"}, "sent", "57 02 01 2c 04 d2 5c", {"-m", "read", "300"}, "[1234]"},
      {{"-m", "write", "310", "1", "-2", "$3"},
       "ok",
       "02 10 01 36 00 03 06 00 01 ff fe 00 03 2b 7a",
       {"-m", "read", "310", "3"},
       "[1,-2,3]"},
      {{"-m", "write", "320", "-5"}, "ok", "02 06 01 40 ff fb 89 a2", {"read", "320"}, "[-5]"},
      {{"modify", "330", "77"}, "sent", "4d 02 01 4a 00 4d e7", {"-m", "read", "330"}, "[77]"},
      {{"--lower", "write", "340", "9"}, "sent", "77 02 01 54 00 09 d7", {"read", "340"}, "[9]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.write));
    std::vector<std::string> args = {"--json", dev()};
    args.insert(args.end(), row.write.begin(), row.write.end());
    auto lines = JsonRun(args);
    ASSERT_EQ(lines.size(), 1u);
    // The command name is the first word after a leading -m or --lower.
    EXPECT_EQ(lines[0]["command"],
              row.write[0] == "--lower" || row.write[0] == "-m" ? row.write[1] : row.write[0]);
    EXPECT_EQ(lines[0]["outcome"], row.outcome);
    EXPECT_EQ(lines[0]["request"], row.request);
    // The read-back is a second run against the same simulator, so it sees the registers the first
    // run wrote.
    args = {"--json", dev()};
    args.insert(args.end(), row.readBack.begin(), row.readBack.end());
    lines = JsonRun(args);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["values"], row.values);
  }
}

TEST_F(CliOnPty, SamplesInBothProtocols) {
  for (const char* protocol : {"seven-byte", "modbus"}) {
    std::vector<std::string> args = {"--json", dev(), "sample", "2"};
    // -m is put after the command words, since options are taken anywhere on the line.
    if (std::string(protocol) == "modbus") args.push_back("-m");
    const auto lines = JsonRun(args);
    ASSERT_EQ(lines.size(), 2u) << protocol;
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(lines[k]["command"], "sample");
      EXPECT_EQ(lines[k]["protocol"], protocol);
      // Samples are numbered from 0.
      EXPECT_EQ(lines[k]["sample"], std::to_string(k));
      EXPECT_EQ(lines[k]["outcome"], "ok");
      // pelk-sim's value moves between about 20 and 30.
      const double value = std::stod(lines[k]["value"]);
      // The bounds are set wider than the simulator's range, so the test does not fail on the
      // exact values it produces.
      EXPECT_GT(value, 10.0);
      EXPECT_LT(value, 40.0);
      // Each line's highest and lowest must bracket that line's value.
      EXPECT_GE(std::stod(lines[k]["highest"]), value);
      EXPECT_LE(std::stod(lines[k]["lowest"]), value);
    }
  }
}

// The scan is tried in cli_scan_test over a device tree of its own: here it
// would list the machine's own serial devices.
TEST(CliProgram, Crc) {
  // The bytes are given in the 0x, $ and x prefixed forms and as plain numbers; all must be
  // accepted as CRC input.
  const auto crc =
      JsonRun({"--json", "crc", "0x31", "$32", "x33", "52", "53", "54", "55", "56", "57"});
  ASSERT_EQ(crc.size(), 1u);
  EXPECT_EQ(crc[0]["crc"], "0x4B37");
  // The human form prints the CRC alone, as 0x and four upper-case hex digits.
  EXPECT_EQ(Cli({"crc", "1", "2"}).out, "0xE181\n");
}

// A simulator fault, the pelk-cli command, and the exit status, JSON outcome and start of stderr
// that must follow.
struct StatusRow {
  std::vector<std::string> simArgs;
  std::vector<std::string> cliArgs;
  int status;
  std::string outcome, err;
};

TEST(CliStatus, RepliesGiveTheirStatus) {
  // Status 1 means no reply, 2 a bad checksum or CRC, 3 a MODBUS exception, and 0 an ok or sent
  // outcome.
  const StatusRow rows[] = {
      {{"--silent"}, {"read", "128"}, 1, "no reply", "pelk-cli: read 128: no reply\n"},
      {{"--silent"}, {"-m", "write", "5", "6"}, 1, "no reply", "pelk-cli: write 5: no reply\n"},
      {{"--bad-check"},
       {"read", "128"},
       2,
       "bad check",
       "pelk-cli: read 128: bad check 00 52 02 00 80 "},
      {{"--bad-check"},
       {"-m", "read", "128"},
       2,
       "bad check",
       "pelk-cli: read 128: bad check 02 03 02 "},
      {{"--exception", "2"},
       {"-m", "read", "128"},
       3,
       "exception",
       "pelk-cli: read 128: exception 2 (illegal data address)\n"},
      {{"--exception", "4"},
       {"-m", "write", "5", "6", "7"},
       3,
       "exception",
       "pelk-cli: write 5: exception 4 (server device failure)\n"},
      // Seven-byte writes await no reply: nothing to judge.
      {{"--silent"}, {"write", "5", "6"}, 0, "sent", ""},
  };
  for (const StatusRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.simArgs) + " " +
                 ::testing::PrintToString(row.cliArgs));
    std::vector<std::string> simArgs = row.simArgs;
    simArgs.push_back("--quiet");
    // Each row gets its own simulator with that row's fault, and the row's two runs share it.
    SimProcess sim(simArgs);
    ASSERT_FALSE(sim.device().empty());
    std::vector<std::string> args = {sim.device()};
    args.insert(args.end(), row.cliArgs.begin(), row.cliArgs.end());
    Finished f = Cli(args);
    EXPECT_EQ(f.code, row.status);
    if (row.status != 0) {
      EXPECT_EQ(f.out, "");
    }
    // Only the start of stderr is compared, because a bad-check message goes on with the received
    // bytes.
    EXPECT_EQ(f.err.rfind(row.err, 0), 0u) << f.err;
    if (row.err.empty()) {
      // An empty expected prefix matches anything, so rows that expect silence check that stderr
      // is empty as well.
      EXPECT_EQ(f.err, "");
    }

    // The same command again with --json must end with the same status and give one parsable line.
    args.insert(args.begin(), "--json");
    const auto lines = JsonRun(args, row.status);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], row.outcome);
    if (row.outcome == "exception") {
      // cliArgs[0] is "-m" in both exception rows, so cliArgs[1] tells the read row (fault 2) from
      // the write row (fault 4).
      EXPECT_EQ(lines[0]["exception"], row.cliArgs[1] == "read" ? "2" : "4");
    }
    if (row.outcome == "no reply") {
      EXPECT_EQ(lines[0]["reply"], "");
    }
  }
}

// Ports that are missing, held by another open, or not serial devices give status 4.
TEST(CliStatus, PortsThatCannotBeUsedGiveFour) {
  SimProcess sim({"--quiet"});
  ASSERT_FALSE(sim.device().empty());
  Finished f = Cli({"/nonexistent/ttyZ", "read", "128"});
  EXPECT_EQ(f.code, 4);
  EXPECT_EQ(f.err,
            "pelk-cli: /nonexistent/ttyZ: Open com port error!! (No such device: "
            "/nonexistent/ttyZ)\n");

  {
    // Held by another open, this process's own.
    const auto held = link::PosixSerialPort::OpenPath(sim.device());
    // This test process now holds the device open while pelk-cli tries it.
    ASSERT_NE(held, nullptr);
    f = Cli({sim.device(), "read", "128"});
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(f.err.rfind("pelk-cli: " + sim.device() +
                              ": Open com port error!! (In use by another program: ",
                          0),
              0u)
        << f.err;
    // The holder is named by its process name, which Linux keeps to 15 characters. So the name of
    // this test program is matched cut short.
    EXPECT_NE(f.err.find("cli_program_tes"), std::string::npos) << "it names the holder";
  }
  // held goes out of scope at the closing brace, which ends the other open before this run.
  EXPECT_EQ(Cli({sim.device(), "read", "128"}).code, 0) << "free again once the other open ends";

  // mkstemp replaces the six X characters and creates the file.
  char path[] = "/tmp/pelk-cli-file-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the path is needed, so the descriptor is closed at once.
  close(fd);
  // A write is used here, so that the check below can show no request bytes reached the file.
  f = Cli({"--json", path, "write", "1", "2"});
  EXPECT_EQ(f.code, 4);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, std::string("pelk-cli: ") + path +
                       ": com port set error!! (Not a serial port: " + path +
                       " is a regular file)\n");
  // The file must still be empty: pelk-cli refused the port before sending anything.
  std::FILE* file = std::fopen(path, "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fgetc(file), EOF) << "nothing was written into the file";
  std::fclose(file);
  unlink(path);
}

// The line settings of the device, as any program opening it finds them.
bool LineSettings(const std::string& device, termios& t) {
  // O_NONBLOCK keeps the open from waiting on modem lines, and O_NOCTTY keeps the device from
  // becoming this process's controlling terminal.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The descriptor is closed again at once; only the settings read are kept.
  const bool ok = tcgetattr(fd, &t) == 0;
  close(fd);
  return ok;
}

// A pelk-cli polling register 128 without end, its stdout a pipe; with
// ignoreInt, started with SIGINT ignored, as a shell starts a script's
// background jobs.
class Poll {
 public:
  // If pipe2 fails, pid_ stays -1, which the tests catch with ASSERT_GT on pid().
  Poll(const std::string& device, bool ignoreInt) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The copy that dup2 makes as descriptor 1 has no close-on-exec flag. So it survives the
      // exec, while both pipe ends made with O_CLOEXEC close.
      dup2(out[1], 1);
      // A signal ignored before exec stays ignored in the new program. This is how a shell's
      // background job starts.
      if (ignoreInt) signal(SIGINT, SIG_IGN);
      // --repeat 0 with --interval 0 polls register 128 without pause until a signal ends it. The
      // format and rate are given explicitly, so the signal tests can check that the device's own
      // settings come back.
      execl(kCli.c_str(), kCli.c_str(), "--repeat", "0", "--interval", "0", "-f", "E_82", "-b",
            "19200", device.c_str(), "read", "128", static_cast<char*>(nullptr));
      // Reached only if execl failed; _exit leaves the copied test state alone.
      _exit(127);
    }
    // The parent keeps only the read end. Once the child ends, read then sees end of file rather
    // than waiting.
    close(out[1]);
    out_ = out[0];
  }
  ~Poll() {
    // A poll not reaped by Wait is killed and reaped, so no pelk-cli outlives the test holding the
    // device.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  pid_t pid() const { return pid_; }

  // The next line of output; empty at the end of it.
  std::string Line() {
    // Reads until a whole line is buffered. Each wait is bounded by kSafetyMs, and an empty string
    // stands for a time-out, an error or end of output.
    while (buf_.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, kSafetyMs) != 1) return {};
      char chunk[256];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      // At end of file, any partial line left in buf_ is not returned.
      if (n <= 0) return {};
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t nl = buf_.find('\n');
    const std::string line = buf_.substr(0, nl);
    // Text after the newline stays in buf_ for the next call.
    buf_.erase(0, nl + 1);
    return line;
  }
  int Wait() {
    int status = 0;
    // reaped_ is set only after a successful wait, so the destructor never kills a process id that
    // has already been reaped.
    if (waitpid(pid_, &status, 0) == pid_) reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buf_;
};

// SIGINT (Ctrl-C) and SIGTERM end a poll at once; the port's settings are
// restored, and then the process dies of the signal, so that the shell that
// started it sees it stopped (a loop in a script ends too).
TEST(CliSignals, SigintAndSigtermRestoreThePortThenEndTheProcess) {
  // Each signal gets its own simulator and its own pelk-cli run.
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    SimProcess sim({"--quiet"});
    ASSERT_FALSE(sim.device().empty());
    // The device's settings are taken before pelk-cli opens it, as the state that must come back.
    termios before{};
    ASSERT_TRUE(LineSettings(sim.device(), before));
    Poll run(sim.device(), false);
    ASSERT_GT(run.pid(), 0);
    // Once the first value is out, the poll runs.
    EXPECT_EQ(run.Line().rfind("128: ", 0), 0u);
    // The signal comes while the poll loops, after at least one exchange has finished.
    kill(run.pid(), sig);
    const int status = run.Wait();
    // A normal exit, even a status of 0, would fail here: the process must end by the signal
    // itself.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);

    termios after{};
    ASSERT_TRUE(LineSettings(sim.device(), after));
    // The control, input and local flags and the output speed are compared; these carry the format
    // and rate the poll set.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // A new run succeeds only if the killed one gave up its hold on the device.
    EXPECT_EQ(Cli({sim.device(), "read", "128"}).code, 0) << "the port is free again";
  }
}

// A signal the caller keeps from pelk-cli stays kept from it: the poll goes
// on through a SIGINT it was started with ignored, and SIGTERM still ends it.
TEST(CliSignals, ASignalStartedIgnoredStaysIgnored) {
  SimProcess sim({"--quiet"});
  ASSERT_FALSE(sim.device().empty());
  Poll run(sim.device(), true);
  ASSERT_GT(run.pid(), 0);
  // The first value shows the poll is running before SIGINT is sent.
  EXPECT_EQ(run.Line().rfind("128: ", 0), 0u);
  kill(run.pid(), SIGINT);
  // Far more values than the pipe held when the signal came.
  for (int k = 0; k < 20; ++k) ASSERT_EQ(run.Line().rfind("128: ", 0), 0u) << k;
  // SIGTERM was not ignored at start, so it still ends the poll.
  kill(run.pid(), SIGTERM);
  const int status = run.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// The fast way on a pseudo-terminal: a plain read, and a simulated 2-wire
// adapter that hears its own requests, whose echo pelk-cli --echo checks and
// takes off; without --echo that echo is no answer.
TEST(CliFast, ReadsTheFastWayWithAndWithoutTheEcho) {
  {
    SimProcess sim({"--quiet"});
    ASSERT_FALSE(sim.device().empty());
    // The plain --fast read must succeed against a simulator without echo.
    auto lines = JsonRun({"--json", "--fast", sim.device(), "read", "128"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "ok");
    EXPECT_EQ(lines[0]["reply"].substr(0, 15), "00 52 02 00 80 ");
    EXPECT_NE(lines[0]["response_ms"], "null");
    // response_ms must be a measured number, not null, in the fast way.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[0]["response_ms"][0])));

    lines =
        JsonRun({"--json", "--fast", "-m", "--function", "1", sim.device(), "read", "0", "2000"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "ok");
    const std::string bits = lines[0]["values"];
    // All 2000 bits come back: 1999 commas in the raw array.
    EXPECT_EQ(std::count(bits.begin(), bits.end(), ','), 1999) << bits;
  }
  // This simulator hears its own requests: every request comes back before the reply.
  SimProcess sim({"--quiet", "--echo"});
  ASSERT_FALSE(sim.device().empty());
  auto lines = JsonRun({"--json", "--fast", "--echo", "-m", sim.device(), "read", "128", "2"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["outcome"], "ok");
  EXPECT_EQ(lines[0]["request"], "02 03 00 80 00 02 c5 d0");
  // After the echo is taken off, the reply starts with the station, function and byte count, as it
  // does without an echo.
  EXPECT_EQ(lines[0]["reply"].substr(0, 9), "02 03 04 ") << "the echo taken off";
  // The seven-byte read checks and takes off the echo too.
  lines = JsonRun({"--json", "--fast", "--echo", sim.device(), "read", "128"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["outcome"], "ok");
  // Without --echo the reply begins with the request: a reply to no request.
  const Finished f = Cli({"--fast", "-m", sim.device(), "read", "128"});
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.code, 2) << f.out << f.err;
}

// Ctrl-C while a fast exchange waits out a long time-out for a silent
// controller: the wait ends at once, the port is restored, and pelk-cli dies
// of SIGINT well within the time-out.
TEST(CliSignals, SigintEndsAFastWaitAtOnce) {
  // A silent simulator never answers, so only the 60-second time-out would end the wait.
  SimProcess sim({"--silent"});
  ASSERT_FALSE(sim.device().empty());
  termios before{};
  ASSERT_TRUE(LineSettings(sim.device(), before));
  const pid_t pid = fork();
  if (pid == 0) {
    // stdout goes to /dev/null; stderr stays the test's.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    // Whatever the test runner was started with: a signal started ignored
    // stays ignored in pelk-cli.
    signal(SIGINT, SIG_DFL);
    // The time-out is far longer than the bound below, so an end that comes in time can only be
    // the signal's doing.
    execl(kCli.c_str(), kCli.c_str(), "--fast", "--timeout", "60000", sim.device().c_str(), "read",
          "128", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // pelk-sim logs what it received: the request is out, the wait is on.
  std::string line;
  EXPECT_TRUE(sim.WaitForLine("rx 52 02 00 80 00 00 d4", line)) << line;
  kill(pid, SIGINT);
  int status = 0;
  // Bounded only against a hang; the time-out is twelve times the bound.
  for (int waited = 0; waited < kSafetyMs; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    usleep(10000);
    status = -1;
  }
  if (status == -1) {
    // The hung pelk-cli is killed and reaped before the test fails.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "still waiting for the reply after SIGINT";
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // The settings must match those taken before the run, as in the polling test.
  termios after{};
  ASSERT_TRUE(LineSettings(sim.device(), after));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// Runs pelk-cli with stdout on path; the exit status and what it said on stderr.
std::pair<int, std::string> CliWithStdout(const std::vector<std::string>& args,
                                          const std::string& path) {
  int err[2];
  // Only stderr is captured; stdout goes to path, which must already exist, since it is opened
  // without O_CREAT.
  if (pipe2(err, O_CLOEXEC) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // 126 marks an output that could not be opened; 127 an exec that failed.
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(err[1], 2);
    // execv's argv is not changed by the call; the const_cast only fits its declared type.
    std::vector<char*> argv = {const_cast<char*>(kCli.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kCli.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes its write end so the read loop ends when the child does.
  close(err[1]);
  std::string text;
  char buf[512];
  // All of stderr is read before waitpid, so a child with much to say cannot block on a full pipe.
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that did not exit normally, such as one killed by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Every output that cannot be written says why and gives 74: standard
// output (--help and --version too), and the --log file.
TEST(CliStatus, OutputsThatCannotBeWrittenGive74WithTheReason) {
  // Writes to /dev/full fail with "No space left on device"; without it the test cannot run.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--help"}, "pelk-cli: standard output: No space left on device\n"},
      {{"--version"}, "pelk-cli: standard output: No space left on device\n"},
      {{"crc", "1", "2"}, "pelk-cli: output: No space left on device\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const auto [code, err] = CliWithStdout(row.args, "/dev/full");
    EXPECT_EQ(code, 74);
    EXPECT_EQ(err, row.err);
  }

  SimProcess sim({"--quiet"});
  ASSERT_FALSE(sim.device().empty());
  // Here stdout is a normal pipe and only the --log file fails. The run still gives 74 and prints
  // nothing.
  const Finished f = Cli({"--log", "/dev/full", sim.device(), "read", "128"});
  EXPECT_EQ(f.code, 74);
  EXPECT_EQ(f.err, "pelk-cli: --log: cannot write /dev/full: No space left on device\n");
  EXPECT_EQ(f.out, "");
}

// A map file for pelk-sim --map, of this process; empty when it cannot be written.
std::string MapFile(const std::string& tag, const char* json) {
  // The tag and this process's id keep the file apart from other tests and parallel runs.
  const std::string path =
      ::testing::TempDir() + "pelk-cli-" + tag + "-" + std::to_string(getpid()) + ".json";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return {};
  const bool ok = std::fputs(json, f) >= 0;
  // fclose is checked too, since buffered text may fail only when flushed. Without both a good
  // fputs and a good fclose the path is not returned.
  return std::fclose(f) == 0 && ok ? path : std::string();
}

// read --type against pelk-sim with known registers (--map): the values in
// the human lines and the JSON, and the refusals of the options with 64.
TEST(CliTyped, ReadsKnownRegistersAsTypes) {
  // 12.5 as f32 at 300, -2.5 at 302 with the words swapped, -200 at 304.
  const std::string map = MapFile("typed", R"({"2": {"holding": {"300": 16712, "301": 0,)"
                                           R"( "302": 0, "303": 49184, "304": 65336}}})");
  // The simulator needs the map file, so the test stops without it.
  ASSERT_FALSE(map.empty());
  SimProcess sim({"--quiet", "--map", map});
  ASSERT_FALSE(sim.device().empty());
  // f32 takes two registers, 300 and 301, first word high by default. The raw words follow the
  // value in brackets.
  Finished f = Cli({"-m", "--type", "f32", sim.device(), "read", "300"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "300: 12.5 (0x4148 0x0000)\n");
  // CDAB swaps the words: 302 holds 0x0000 and 303 holds 0xC020, and the swapped pair is read as
  // -2.5.
  f = Cli({"-m", "--type", "f32", "--order", "CDAB", sim.device(), "read", "302"});
  EXPECT_EQ(f.out, "302: -2.5 (0x0000 0xC020)\n");
  // Without -m the s16 type works on one register: 65336 is 0xFF38, which is -200 as signed.
  f = Cli({"--type", "s16", sim.device(), "read", "304"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "304: -200 (0xFF38)\n") << "the seven-byte protocol too";

  // Four registers with f32 give two values, one JSON line per pair, at 300 and 302.
  auto lines = JsonRun({"--json", "-m", "--type", "f32", sim.device(), "read", "300", "4"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["address"], "300");
  EXPECT_EQ(lines[0]["type"], "f32");
  EXPECT_EQ(lines[0]["value"], "12.5");
  EXPECT_EQ(lines[0]["raw"], "0x4148 0x0000");
  EXPECT_EQ(lines[1]["address"], "302");
  EXPECT_EQ(lines[1]["raw"], "0x0000 0xC020");
  EXPECT_EQ(lines[1]["value"], "6.8921e-41") << "ABCD, the default: a denormal float";
  std::remove(map.c_str());

  // The port does not exist, so these refusals happen before any port is opened.
  const std::string p = "/nonexistent/ttyQ";
  const struct {
    std::vector<std::string> args;
    std::string named;
  } refused[] = {
      {{"-m", "--type", "float", p, "read", "1"},
       "--type 'float': not a type (u16, s16, hex16, bits16, u32, s32, f32, fixed, bit, u64, s64, "
       "f64, string)"},
      {{"-m", "--type", "f32", p, "read", "1", "3"}, "--type 'f32' decodes the registers in pairs"},
      {{"-m", "--type", "s16", "--order", "CDAB", p, "read", "1"}, "--order 'CDAB'"},
      {{"-m", "--type", "f32", "--order", "ACBD", p, "read", "1"},
       "--order 'ACBD': not a word order (ABCD, CDAB, BADC, DCBA)"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    f = Cli(row.args);
    EXPECT_EQ(f.code, 64);
    EXPECT_EQ(f.out, "");
    // Each refusal must name the option or value at fault.
    EXPECT_NE(f.err.find(row.named), std::string::npos) << f.err;
  }
  // The help text lists both options.
  f = Cli({"--help"});
  EXPECT_NE(f.out.find("--type TYPE"), std::string::npos);
  EXPECT_NE(f.out.find("--order ORDER"), std::string::npos);
}

}  // namespace
// The 64-bit and text types against pelk-sim: every digit of a counter
// beyond 2^53, a negative s64 in swapped words, a double that is no number,
// strings cut and escaped; and the reads refused with their reason and 64.
TEST(CliTyped, SixtyFourBitAndTextOverPelkSim) {
  // 400: 2^53 + 1; 404: -2 in GHEFCDAB; 408: a NaN; 420: "SIM-1", a NUL and
  // blanks; 424: "pek" and a byte that does not print, in BA.
  const std::string map = MapFile("wide", R"({"2": {"holding": {"400": 32, "401": 0,)"
                                          R"( "402": 0, "403": 1, "404": 65534, "405": 65535,)"
                                          R"( "406": 65535, "407": 65535, "408": 32760,)"
                                          R"( "409": 0, "410": 0, "411": 0, "420": 21321,)"
                                          R"( "421": 19757, "422": 12544, "423": 8224,)"
                                          R"( "424": 25968, "425": 363}}})");
  ASSERT_FALSE(map.empty());
  SimProcess sim({"--quiet", "--map", map});
  ASSERT_FALSE(sim.device().empty());
  // The simulator's device name is used in every row below.
  const std::string d = sim.device();

  const struct {
    std::vector<std::string> args;
    std::string out;
  } reads[] = {
      {{"--type", "u64", d, "read", "400"},
       "400: 9007199254740993 (0x0020 0x0000 0x0000 0x0001)\n"},
      {{"--type", "s64", "--order", "GHEFCDAB", d, "read", "404"},
       "404: -2 (0xFFFE 0xFFFF 0xFFFF 0xFFFF)\n"},
      {{"--type", "f64", d, "read", "408"}, "408: nan (0x7FF8 0x0000 0x0000 0x0000)\n"},
      {{"--fast", "--type", "string", d, "read", "420", "4"},
       "420: \"SIM-1\" (0x5349 0x4D2D 0x3100 0x2020)\n"},
      {{"--type", "string", "--order", "BA", d, "read", "424", "2"},
       "424: \"pek\\x01\" (0x6570 0x016B)\n"},
      {{"--type", "string", d, "read", "420", "2"}, "420: \"SIM-\" (0x5349 0x4D2D)\n"},
      {{"--fast", "--type", "u64", d, "read", "400", "8"},
       "400: 9007199254740993 (0x0020 0x0000 0x0000 0x0001)\n"
       "404: 18446462598732840959 (0xFFFE 0xFFFF 0xFFFF 0xFFFF)\n"},
  };
  // Every row runs with -m in front. The --fast rows may read more registers in one request.
  for (const auto& r : reads) {
    std::vector<std::string> args = {"-m"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const Finished f = Cli(args);
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.out, r.out);
  }

  // Exact in JSON: the digits as a JSON number, a string as a JSON string.
  Finished f = Cli({"--json", "-m", "--type", "u64", d, "read", "400"});
  EXPECT_NE(f.out.find(R"("value":9007199254740993,"text":"9007199254740993")"), std::string::npos)
      << f.out;
  f = Cli({"--json", "-m", "--type", "f64", d, "read", "408"});
  // A NaN has no JSON number, so value is null and text says nan.
  EXPECT_NE(f.out.find(R"("value":null,"text":"nan")"), std::string::npos) << f.out;
  f = Cli({"--json", "-m", "--fast", "--type", "string", d, "read", "420", "4"});
  // The trailing NUL and blanks are cut from the string value, and the default byte order, AB, is
  // reported.
  EXPECT_NE(f.out.find(R"("order":"AB","outcome":"ok","value":"SIM-1","text":"SIM-1")"),
            std::string::npos)
      << f.out;
  f = Cli({"--csv", "-m", "--type", "string", "--order", "BA", d, "read", "424", "2"});
  // In the CSV row, the byte that does not print appears as \x01, both quoted in one column and
  // bare in the next.
  EXPECT_NE(f.out.find(",string,BA,ok,,\"pek\\x01\",pek\\x01,0x6570 0x016B,"), std::string::npos)
      << f.out;

  const struct {
    std::vector<std::string> args;
    std::string said;
  } refused[] = {
      {{"--fast", "--type", "u64", d, "read", "1", "6"}, "COUNT '6' is not a multiple of 4"},
      {{"--type", "string", d, "read", "1", "8"}, "COUNT '8': 1 to 4 without --fast"},
      {{"--type", "u64", "--order", "CDAB", d, "read", "430"},
       "--order 'CDAB': not an order of u64 (ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA)"},
  };
  for (const auto& r : refused) {
    std::vector<std::string> args = {"-m"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    // Each refusal gives 64, prints nothing on stdout, and names its reason on stderr.
    f = Cli(args);
    EXPECT_EQ(f.code, 64) << f.err;
    EXPECT_EQ(f.out, "");
    EXPECT_NE(f.err.find(r.said), std::string::npos) << f.err;
  }
  // The seven-byte protocol carries one register a frame.
  f = Cli({"--type", "u64", d, "read", "430"});
  // A u64 without -m is refused with 64 before any exchange.
  EXPECT_EQ(f.code, 64);
  EXPECT_NE(f.err.find("the 64-bit types need -m"), std::string::npos) << f.err;
  std::remove(map.c_str());
}

}  // namespace pelk::testing

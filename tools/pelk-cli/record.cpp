// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/record.h"

namespace pelk::cli {

namespace {
int Rank(Outcome o) {
  switch (o) {
    case Outcome::kOk:
    case Outcome::kNotAwaited:
      return 0;
    case Outcome::kException:
      return 1;
    case Outcome::kNoReply:
      return 3;
    case Outcome::kNotSent:
      return 4;
    default:
      return 2;  // a reply, but no good answer to the request
  }
}
}  // namespace

std::string_view OutcomeName(Outcome outcome) {
  return outcome == Outcome::kNotAwaited ? "sent" : traffic::OutcomeWord(outcome);
}

bool Good(Outcome outcome) {
  return Rank(outcome) == 0;
}

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
    case Outcome::kNotAwaited:
      return 0;
    case Outcome::kNoReply:
      return 1;
    case Outcome::kException:
      return 3;
    case Outcome::kNotSent:
      return kStatusPort;  // the port took no request: its reason is on stderr
    default:
      return 2;
  }
}

Outcome Worse(Outcome a, Outcome b) {
  return Rank(b) > Rank(a) ? b : a;
}

}  // namespace pelk::cli

// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/record.h"

namespace pelk::cli {

namespace {
int Rank(Outcome o) {
  switch (o) {
    case Outcome::kOk:
    case Outcome::kSent:
      return 0;
    case Outcome::kException:
      return 1;
    case Outcome::kBadReply:
      return 2;
    case Outcome::kNoReply:
      return 3;
  }
  return 3;
}
}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kSent:
      return "sent";
    case Outcome::kException:
      return "exception";
    case Outcome::kBadReply:
      return "bad reply";
    case Outcome::kNoReply:
      return "no reply";
  }
  return "no reply";
}

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
    case Outcome::kSent:
      return 0;
    case Outcome::kNoReply:
      return 1;
    case Outcome::kBadReply:
      return 2;
    case Outcome::kException:
      return 3;
  }
  return 1;
}

Outcome Worse(Outcome a, Outcome b) {
  return Rank(b) > Rank(a) ? b : a;
}

}  // namespace pelk::cli

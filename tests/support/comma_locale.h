// SPDX-License-Identifier: GPL-3.0-or-later
// The process's C locale switched to one whose numbers read "1.234,5", as a
// German desktop session has it, for the tests that show the files keep '.'.
// printf and its kin read this locale; the window's application object sets
// it from the session's environment when it starts. scripts/setup.sh
// generates de_DE.UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pelk::testing {

class CommaCLocale {
 public:
  // LC_ALL becomes the first installed locale with a decimal comma.
  CommaCLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8",
                             "ru_RU.UTF-8", "pt_BR.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',') {
        name_ = name;
        return;
      }
    }
    std::setlocale(LC_ALL, saved_.c_str());
  }
  ~CommaCLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  CommaCLocale(const CommaCLocale&) = delete;
  CommaCLocale& operator=(const CommaCLocale&) = delete;

  // The locale in force, or nullptr when none is installed.
  const char* name() const { return name_; }

 private:
  std::string saved_;
  const char* name_ = nullptr;
};

// CI=true, as continuous-integration services set it: there a missing
// locale is a fault of the machine's setup, not a reason to skip.
inline bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace pelk::testing

// Ends the test when no comma locale could be set: a failure under CI=true,
// elsewhere a skip that says how to get one.
#define PELK_NEED_COMMA_LOCALE(locale)                                                     \
  if ((locale).name() == nullptr) {                                                        \
    if (::pelk::testing::InContinuousIntegration()) {                                      \
      FAIL() << "no C locale with a decimal comma is installed (scripts/setup.sh as root " \
                "generates de_DE.UTF-8)";                                                  \
    } else {                                                                               \
      GTEST_SKIP() << "no C locale with a decimal comma is installed (scripts/setup.sh "   \
                      "as root generates de_DE.UTF-8)";                                    \
    }                                                                                      \
  }

// SPDX-License-Identifier: GPL-3.0-or-later
// The window tests run under the program's own application object.
#include <gtest/gtest.h>

#include "app/vcl/application.h"

int main(int argc, char** argv) {
  // Listing the tests happens without the test environment: never ask for a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  Application app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

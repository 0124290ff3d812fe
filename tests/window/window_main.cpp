// The window tests run under the program's own application object.
#include <gtest/gtest.h>

#include "app/vcl/application.h"

int main(int argc, char** argv) {
  Application app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

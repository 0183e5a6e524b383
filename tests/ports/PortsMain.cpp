// The port tests see umockdev's fake machine, so they run under its preload library.
#include <gtest/gtest.h>

#include "FakeMachine.h"

int main(int argc, char** argv) {
  RunUnderUmockdev(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

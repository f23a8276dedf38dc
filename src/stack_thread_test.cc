#include "stack_thread.h"

#include <gtest/gtest.h>

namespace {

// A thread that needs only a little stack still runs where the system's
// minimum is more (arm64 refuses anything below 128 KiB).
TEST(StackThread, StartsWithLessStackThanTheSystemAllows) {
  for (const std::size_t stack :
       {std::size_t{4} << 10, std::size_t{64} << 10}) {
    bool ran = false;
    StackThread thread;
    ASSERT_TRUE(thread.start(stack, [&] { ran = true; })) << stack;
    thread.join();
    EXPECT_TRUE(ran) << stack;
  }
}

}  // namespace

#include "matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "stack_thread.h"
#include "test_util.h"

namespace {

TEST(Matcher, GroupTextIsEmptyWhenGroupTookNoPart) {
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("(a)|(b)", error));
  Matcher matcher(pattern, stack_left());
  const std::string subject = "b";
  ASSERT_EQ(matcher.match(subject.data(), int(subject.size())), 3);
  EXPECT_EQ(matcher.group(1), "");
  EXPECT_EQ(matcher.group(2), "b");
}

// Runs a pattern that needs about share of the recursion limit the matcher
// has with stack_bytes of stack, and returns the library's result.
int match_share_of_limit(std::size_t stack_bytes, double share) {
  Pattern empty;
  std::string error;
  EXPECT_TRUE(empty.compile("", error));
  const unsigned long limit = Matcher(empty, stack_bytes).recursion_limit();
  // At least 20 characters, so that the levels per character stay small
  // beside the whole.
  const int depth = int(std::min(200.0, share * double(limit) / 20 - 1));
  const std::size_t length = std::size_t(share * double(limit) / (depth + 1));
  Pattern pattern;
  EXPECT_TRUE(pattern.compile(nested_group(depth).c_str(), error));
  Matcher matcher(pattern, stack_bytes);
  const std::string subject(length, 'a');
  return matcher.match(subject.data(), int(subject.size()));
}

// Every stack the matcher may get: what it asks for, each half of that down
// to the smallest a thread is made with, and the calling thread's.
TEST(Matcher, RecursionLimitFitsEveryStack) {
  if (!matcher_memory_is_stack()) {
    GTEST_SKIP() << "this library does not recurse on the stack";
  }
  std::vector<std::size_t> sizes;
  for (std::size_t size = matcher_memory_wanted(); size >= (256 << 10);
       size /= 2) {
    sizes.push_back(size);
  }
  for (const std::size_t size : sizes) {
    StackThread thread;
    ASSERT_TRUE(thread.start(size, [&] {
      const std::size_t stack_bytes = stack_left();
      EXPECT_GE(match_share_of_limit(stack_bytes, 0.95), 0) << size;
      EXPECT_EQ(match_share_of_limit(stack_bytes, 1.05), -21) << size;
    }));
    thread.join();
  }
  EXPECT_GE(match_share_of_limit(stack_left(), 0.95), 0) << "calling thread";
}

}  // namespace

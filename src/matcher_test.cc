#include "matcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "memory_budget.h"
#include "stack_thread.h"
#include "test_util.h"

namespace {

TEST(Matcher, GroupTextIsEmptyWhenGroupTookNoPart) {
  Pattern pattern;
  std::string error;
  ASSERT_TRUE(pattern.compile("(a)|(b)", error));
  Matcher matcher(pattern, MatchLimit{});
  const std::string subject = "b";
  ASSERT_EQ(matcher.match(subject.data(), int(subject.size())), 3);
  EXPECT_EQ(matcher.group(1), "");
  EXPECT_EQ(matcher.group(2), "b");
}

// Runs a pattern that needs about share of levels levels of recursion on a
// matcher with that recursion limit, and returns the library's result.
int match_share_of_limit(std::uint64_t levels, double share) {
  // At least 20 characters, so that the levels per character stay small
  // beside the whole.
  const int depth = int(std::min(200.0, share * double(levels) / 20 - 1));
  const std::size_t length = std::size_t(share * double(levels) / (depth + 1));
  Pattern pattern;
  std::string error;
  EXPECT_TRUE(pattern.compile(nested_group(depth).c_str(), error));
  Matcher matcher(pattern, MatchLimit{levels, levels});
  const std::string subject(length, 'a');
  return matcher.match(subject.data(), int(subject.size()));
}

// Every stack a matcher may get holds the levels it is granted there: the
// stack a matcher thread asks for under each limit, each half of that down
// to the smallest a thread is made with, and the calling thread's.
TEST(Matcher, RecursionLimitFitsEveryStack) {
  const LibraryMemory library = library_memory();
  if (!library.on_stack) {
    GTEST_SKIP() << "this library does not recurse on the stack";
  }
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  for (const std::uint64_t limit : {kUnlimited, 64 * kMiB, 9 * kMiB}) {
    const MemoryBudget budget =
        memory_budget({limit, kUnlimited, 1, page}, library);
    for (std::size_t stack = budget.stack_bytes; stack > 0;
         stack = smaller_stack(stack, library)) {
      StackThread thread;
      ASSERT_TRUE(thread.start(stack, [&] {
        const MatchLimit limit =
            thread_match_limit(budget, library, stack_left());
        // The stack the budget asks for holds all the levels it grants.
        if (stack == budget.stack_bytes) {
          EXPECT_EQ(limit.granted, limit.promised) << stack;
        }
        EXPECT_GE(match_share_of_limit(limit.granted, 0.95), 0) << stack;
        EXPECT_EQ(match_share_of_limit(limit.granted, 1.05), -21) << stack;
      }));
      thread.join();
    }
  }
  const MemoryBudget budget =
      memory_budget({kUnlimited, kUnlimited, 1, page}, library);
  const std::uint64_t levels =
      calling_thread_match_limit(budget, library, stack_left(), kUnlimited)
          .granted;
  EXPECT_GE(match_share_of_limit(levels, 0.95), 0) << "calling thread";
}

}  // namespace

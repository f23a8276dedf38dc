#include "memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::size_t kPage = 4096;

// Classic PCRE as Debian 12's library and a build from its source measure
// their frames on amd64, and PCRE2.
const LibraryMemory kSystem{true, 496, 10'000'000};
const LibraryMemory kSource{true, 432, 10'000'000};
const LibraryMemory kHeap{};

// Whether a matcher thread that gets the stack it asks for holds the levels
// promised at the library's frame, with no more than a tenth to spare beyond
// what the rule keeps; a heap matcher, 1 MiB.
bool stack_holds_promise(const MemoryBudget& budget,
                         const LibraryMemory& library, std::size_t page) {
  if (!library.on_stack) return budget.stack_bytes == kMiB;
  const std::uint64_t left = budget.stack_bytes - kThreadOwnPages * page -
                             kThreadStartBytes - kSanitizerThreadBytes;
  const MatchLimit held = thread_match_limit(budget, library, left);
  const std::uint64_t levels_left = stack_match_limit(library, left).granted;
  return held.granted == budget.match.promised &&
         levels_left <= budget.match.promised + budget.match.promised / 10 + 1;
}

TEST(MemoryBudget, FollowsTheLimit) {
  const struct {
    const char* name;
    HostMemory host;
    LibraryMemory library;
    struct {
      std::uint64_t levels;  // promised and granted alike
      int matchers;
      int batches;
      std::size_t batch_bytes;
    } budget;
  } rows[] = {
      // 2,000,000 levels and a stack that holds them at this frame.
      {"no limit, stack",
       {kUnlimited, kUnlimited, 8, kPage},
       kSystem,
       {2'000'000, 8, 17, 256 * kKiB}},
      {"no limit, heap",
       {kUnlimited, kUnlimited, 8, kPage},
       kHeap,
       {kUnlimited, 8, 17, 256 * kKiB}},
      {"no CPU counted, one batch",
       {kUnlimited, kUnlimited, 0, kPage},
       kHeap,
       {kUnlimited, 1, 1, 256 * kKiB}},
      {"library's own recursion limit",
       {600 * kMiB, 590 * kMiB, 8, kPage},
       LibraryMemory{true, 496, 1000},
       {1000, 8, 17, 256 * kKiB}},
      // L/4 = 150 MiB at 576 bytes a level, one in ten spare; as many
      // matchers as fit in half of what is left with 4 MiB each.
      {"600 MiB, stack",
       {600 * kMiB, 590 * kMiB, 8, kPage},
       kSystem,
       {245'656, 2, 5, 256 * kKiB}},
      {"600 MiB, smaller frame: same levels, smaller stack",
       {600 * kMiB, 590 * kMiB, 8, kPage},
       kSource,
       {245'656, 2, 5, 256 * kKiB}},
      {"ample, stack",
       {64 * kGiB, 64 * kGiB - 6 * kMiB, 8, kPage},
       kSystem,
       {2'000'000, 8, 17, 256 * kKiB}},
      // 1 GiB, two thirds of it for the heap limit.
      {"ample, heap, capped at 1 GiB",
       {8 * kGiB, 8 * kGiB - 6 * kMiB, 16, kPage},
       kHeap,
       {715'827'882, 3, 7, 256 * kKiB}},
      // L less 8 MiB is less than L/4; under 8 MiB left, small buffers.
      {"9 MiB: the process's own share",
       {9 * kMiB, 3 * kMiB + 512 * kKiB, 8, kPage},
       kSystem,
       {1535, 1, 1, 16 * kKiB}},
      // 96 KiB at the least; no thread fits beside what is mapped.
      {"7 MiB: the least, on the calling thread",
       {7 * kMiB, 700 * kKiB, 8, kPage},
       kSystem,
       {50, 0, 1, 16 * kKiB}},
      {"a few bytes, heap", {3, 0, 8, kPage}, kHeap, {65'536, 0, 1, 16 * kKiB}},
  };
  for (const auto& row : rows) {
    const MemoryBudget budget = memory_budget(row.host, row.library);
    EXPECT_TRUE(stack_holds_promise(budget, row.library, kPage)) << row.name;
    EXPECT_EQ(budget.match.promised, row.budget.levels) << row.name;
    EXPECT_EQ(budget.match.granted, row.budget.levels) << row.name;
    EXPECT_EQ(budget.matchers, row.budget.matchers) << row.name;
    EXPECT_EQ(budget.batches, row.budget.batches) << row.name;
    EXPECT_EQ(budget.batch_bytes, row.budget.batch_bytes) << row.name;
  }
}

// Two builds of one library measure different frames; under one limit they
// must grant one recursion limit, or their reports differ on deep lines, and
// each build's stack must hold it.
TEST(MemoryBudget, LevelsDependOnTheLimitAloneNotTheFrame) {
  for (std::uint64_t limit = 4 * kMiB; limit <= 4 * kGiB; limit += limit / 3) {
    const HostMemory host{limit, limit, 2, kPage};
    const std::uint64_t levels =
        memory_budget(host, LibraryMemory{true, 576, 10'000'000})
            .match.promised;
    for (const std::size_t frame : {352, 432, 496, 544}) {
      const LibraryMemory library{true, frame, 10'000'000};
      const MemoryBudget budget = memory_budget(host, library);
      EXPECT_EQ(budget.match.promised, levels)
          << limit << " bytes, frame " << frame;
      EXPECT_TRUE(stack_holds_promise(budget, library, kPage))
          << limit << " bytes, frame " << frame;
    }
  }
}

TEST(MemoryBudget, RefusedStackHalvesDownTo256KiB) {
  EXPECT_EQ(smaller_stack(1 << 20, kSystem), std::size_t{512} << 10);
  EXPECT_EQ(smaller_stack(512 << 10, kSystem), std::size_t{256} << 10);
  EXPECT_EQ(smaller_stack(511 << 10, kSystem), 0u);
  EXPECT_EQ(smaller_stack(1 << 20, kHeap), 0u);
}

// Only the first thread is asked for again with a smaller stack; the others
// take the stack it got, or do not run.
TEST(MemoryBudget, StartsMatchersAsTheSystemAllows) {
  const struct {
    const char* name;
    LibraryMemory library;
    std::size_t largest_made;  // the largest stack the system makes
    int makes;                 // how many threads it makes
    int started;
    std::vector<std::size_t> asked;  // KiB
  } rows[] = {
      {"all made", kSystem, kMiB, 9, 3, {1024, 1024, 1024}},
      {"first refused", kSystem, 300 * kKiB, 9, 3, {1024, 512, 256, 256, 256}},
      {"none made", kSystem, 200 * kKiB, 9, 0, {1024, 512, 256}},
      {"second refused", kSystem, kMiB, 1, 1, {1024, 1024}},
      {"heap: not asked again", kHeap, 512 * kKiB, 9, 0, {1024}},
  };
  for (const auto& row : rows) {
    MemoryBudget budget{};
    budget.matchers = 3;
    budget.stack_bytes = kMiB;
    std::vector<std::size_t> asked;
    int made = 0;
    const int started =
        start_matchers(budget, row.library, [&](std::size_t stack) {
          asked.push_back(stack / kKiB);
          if (stack > row.largest_made || made == row.makes) return false;
          ++made;
          return true;
        });
    EXPECT_EQ(started, row.started) << row.name;
    EXPECT_EQ(asked, row.asked) << row.name;
  }
}

TEST(MemoryBudget, ManyMatchersOnlyForAFileOfMoreThanOneBatch) {
  EXPECT_EQ(matchers_wanted(0, 8), 1);
  EXPECT_EQ(matchers_wanted(buffer_bytes(kUnlimited), 8), 1);
  EXPECT_EQ(matchers_wanted(buffer_bytes(kUnlimited) + 1, 8), 8);
}

// More matchers start only where the work left pays for starting them: the
// count that makes work w on k threads, each costing a start, take least.
TEST(MemoryBudget, MatchersForTheWorkLeft) {
  constexpr std::size_t kBatch = std::size_t{256} << 10;
  const struct {
    const char* name;
    double batch_seconds;
    std::uint64_t work_bytes;
    int most;
    int matchers;
  } rows[] = {
      {"NothingLeft", 1.0, 0, 8, 1},
      {"ALightLogOfAFewMegabytes", 30e-6, 16 * kBatch, 15, 1},
      {"ALightLogOfSixteenMegabytes", 30e-6, 61 * kBatch, 15, 1},
      {"ALightLogOfAHundredMegabytes", 40e-6, 380 * kBatch, 15, 4},
      {"ASlowPatternOnAMegabyte", 7e-3, 3 * kBatch, 15, 4},
      {"ASlowPatternOnThirtyTwoMegabytes", 7e-3, 121 * kBatch, 15, 15},
      {"OneMatcherAtMost", 10e-3, 30 * kBatch, 1, 1},
      {"NoMoreThanABatchLeftForEach", 1.0, 2 * kBatch, 15, 3},
      {"APartBatchCountsWhole", 1.2e-3, 1, 8, 1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(matchers_for_work(row.batch_seconds, row.work_bytes, kBatch,
                                row.most),
              row.matchers)
        << row.name;
  }
}

// A thread keeps the budget's limit where its stack holds it, and is short
// of it where the system gave less.
TEST(MemoryBudget, ThreadKeepsWithinTheStackItGot) {
  const MemoryBudget budget =
      memory_budget({600 * kMiB, 590 * kMiB, 1, kPage}, kSystem);
  // All of its stack but its own 16 pages left.
  const MatchLimit whole = thread_match_limit(
      budget, kSystem,
      budget.stack_bytes - kThreadOwnPages * kPage - kSanitizerThreadBytes);
  EXPECT_EQ(whole.granted, whole.promised);
  // 1 MiB less 16 pages and 64 KiB, at 496 bytes a level, one in ten spare.
  const MatchLimit halved =
      thread_match_limit(budget, kSystem, kMiB - kThreadOwnPages * kPage);
  EXPECT_EQ(halved.promised, 245'656u);
  EXPECT_EQ(halved.granted, 1664u);
  const MemoryBudget heap =
      memory_budget({600 * kMiB, 590 * kMiB, 1, kPage}, kHeap);
  EXPECT_EQ(thread_match_limit(heap, kHeap, kMiB).granted, heap.match.promised);
}

TEST(MemoryBudget, CallingThreadKeepsToItsStackAndTheSpaceLeft) {
  const MemoryBudget budget =
      memory_budget({600 * kMiB, 590 * kMiB, 1, kPage}, kSystem);
  const auto granted = [&](std::uint64_t stack, std::uint64_t space) {
    return calling_thread_match_limit(budget, kSystem, stack, space).granted;
  };
  // 8 MiB less 64 KiB, at 496 bytes a level, one in ten spare.
  EXPECT_EQ(granted(8 * kMiB, kUnlimited), 15'102u);
  // The address space left less 64 KiB kept for the heap.
  EXPECT_EQ(granted(8 * kMiB, 8 * kMiB + 64 * kKiB), 15'102u);
  EXPECT_EQ(granted(8 * kMiB, 128 * kKiB), 0u);
  EXPECT_EQ(granted(kGiB, kUnlimited), 245'656u);
  const MemoryBudget heap =
      memory_budget({600 * kMiB, 590 * kMiB, 1, kPage}, kHeap);
  EXPECT_EQ(calling_thread_match_limit(heap, kHeap, 8 * kMiB, 6 * kMiB).granted,
            heap.match.promised);
}

TEST(MemoryBudget, BuffersShrinkWhenLittleIsLeft) {
  EXPECT_EQ(buffer_bytes(kUnlimited), 256 * kKiB);
  EXPECT_EQ(buffer_bytes(8 * kMiB), 256 * kKiB);
  EXPECT_EQ(buffer_bytes(8 * kMiB - 1), 16 * kKiB);
  EXPECT_EQ(buffer_bytes(0), 16 * kKiB);
}

}  // namespace

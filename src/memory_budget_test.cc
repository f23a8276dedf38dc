#include "memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// What classic PCRE on amd64 wants: 2,000,000 levels of 496 bytes and more.
const LibraryMemory kStack{1102 * kMiB, true};
const LibraryMemory kHeap{kUnlimited, false};

TEST(MemoryBudget, FollowsTheLimit) {
  const struct {
    const char* name;
    std::uint64_t limit;
    int cpus;
    LibraryMemory library;
    MemoryBudget budget;
  } rows[] = {
      {"no limit, stack",
       kUnlimited,
       8,
       kStack,
       {1102 * kMiB, 8, std::size_t(1102 * kMiB)}},
      {"no limit, heap", kUnlimited, 8, kHeap, {kUnlimited, 8, 1 << 20}},
      {"no CPU counted", kUnlimited, 0, kHeap, {kUnlimited, 1, 1 << 20}},
      // A quarter of the limit each, half of it for all.
      {"600 MiB, stack",
       600 * kMiB,
       8,
       kStack,
       {150 * kMiB, 2, std::size_t(150 * kMiB)}},
      {"600 MiB, one CPU",
       600 * kMiB,
       1,
       kStack,
       {150 * kMiB, 1, std::size_t(150 * kMiB)}},
      {"ample, stack",
       64 * kGiB,
       8,
       kStack,
       {1102 * kMiB, 8, std::size_t(1102 * kMiB)}},
      {"ample, heap, capped at 1 GiB", 8 * kGiB, 16, kHeap, {kGiB, 4, 1 << 20}},
      // 4 MiB of buffers each, within a quarter of the limit.
      {"buffers decide",
       32 * kMiB,
       8,
       LibraryMemory{kMiB, true},
       {kMiB, 2, std::size_t(kMiB)}},
      {"too little for one still runs one",
       4 * kMiB,
       8,
       kStack,
       {kMiB, 1, std::size_t(kMiB)}},
      {"a few bytes", 3, 8, kHeap, {1, 1, 1 << 20}},
  };
  for (const auto& row : rows) {
    const MemoryBudget budget = memory_budget(row.limit, row.cpus, row.library);
    EXPECT_EQ(budget.match_bytes, row.budget.match_bytes) << row.name;
    EXPECT_EQ(budget.matchers, row.budget.matchers) << row.name;
    EXPECT_EQ(budget.stack_bytes, row.budget.stack_bytes) << row.name;
  }
}

TEST(MemoryBudget, RefusedStackHalvesDownTo256KiB) {
  EXPECT_EQ(smaller_stack(1 << 20, kStack), std::size_t{512} << 10);
  EXPECT_EQ(smaller_stack(512 << 10, kStack), std::size_t{256} << 10);
  EXPECT_EQ(smaller_stack(511 << 10, kStack), 0u);
  EXPECT_EQ(smaller_stack(1 << 20, kHeap), 0u);
}

TEST(MemoryBudget, CallingThreadKeepsToItsStackAndHalfTheSpaceLeft) {
  const MemoryBudget stack = memory_budget(600 * kMiB, 1, kStack);
  EXPECT_EQ(calling_thread_match_bytes(stack, kStack, 8 * kMiB, kUnlimited),
            8 * kMiB);
  EXPECT_EQ(calling_thread_match_bytes(stack, kStack, 8 * kMiB, 6 * kMiB),
            3 * kMiB);
  EXPECT_EQ(calling_thread_match_bytes(stack, kStack, kGiB, kUnlimited),
            150 * kMiB);
  const MemoryBudget heap = memory_budget(600 * kMiB, 1, kHeap);
  EXPECT_EQ(calling_thread_match_bytes(heap, kHeap, 8 * kMiB, 6 * kMiB),
            150 * kMiB);
}

}  // namespace

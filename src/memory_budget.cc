#include "memory_budget.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMatchShareOfLimit = 4;     // L/4 for one match
constexpr std::uint64_t kMatchersShareOfLimit = 2;  // L/2 for all matches
constexpr std::uint64_t kBuffersShareOfLimit = 4;   // L/4 for all buffers
constexpr std::uint64_t kBuffersPerMatcher = std::uint64_t{4} << 20;
constexpr std::uint64_t kLargestUnboundedShare = std::uint64_t{1} << 30;
constexpr std::size_t kPlainMatcherStack = std::size_t{1} << 20;
constexpr std::size_t kSmallestStack = std::size_t{256} << 10;

}  // namespace

MemoryBudget memory_budget(std::uint64_t limit, int cpus,
                           const LibraryMemory& library) {
  cpus = std::max(1, cpus);
  MemoryBudget budget{library.wanted, cpus, kPlainMatcherStack};
  if (limit != kUnlimited) {
    const std::uint64_t wanted =
        library.wanted == kUnlimited ? kLargestUnboundedShare : library.wanted;
    budget.match_bytes = std::max<std::uint64_t>(
        1, std::min(wanted, limit / kMatchShareOfLimit));
    const std::uint64_t fit =
        std::min(limit / kMatchersShareOfLimit / budget.match_bytes,
                 limit / kBuffersShareOfLimit / kBuffersPerMatcher);
    budget.matchers =
        int(std::clamp<std::uint64_t>(fit, 1, std::uint64_t(cpus)));
  }
  if (library.on_stack && budget.match_bytes != kUnlimited) {
    budget.stack_bytes = std::size_t(budget.match_bytes);
  }
  return budget;
}

std::size_t smaller_stack(std::size_t stack_bytes,
                          const LibraryMemory& library) {
  return library.on_stack && stack_bytes / 2 >= kSmallestStack ? stack_bytes / 2
                                                               : 0;
}

std::uint64_t calling_thread_match_bytes(const MemoryBudget& budget,
                                         const LibraryMemory& library,
                                         std::uint64_t stack_left,
                                         std::uint64_t address_space_left) {
  if (!library.on_stack || budget.match_bytes == kUnlimited) {
    return budget.match_bytes;
  }
  // The calling thread's stack grows as it is used, which an address space
  // that refused every thread's stack may not allow.
  return std::min({budget.match_bytes, stack_left, address_space_left / 2});
}

#include "memory_budget.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// What a match may use.
constexpr unsigned long kWantedLevels = 2'000'000;
constexpr std::uint64_t kMatchShareOfLimit = 4;  // L/4
constexpr std::uint64_t kProcessAllowance = 8 * kMiB;
// What any thread is taken to have, so that the calling thread always holds
// it, even where the system cannot say how much stack it has left.
constexpr std::uint64_t kLeastMatchBytes = kAssumedStackLeft;
constexpr std::uint64_t kLargestHeapShare = 1024 * kMiB;

// Bytes and levels of recursion.
constexpr std::uint64_t kNominalFrameBytes = 576;
constexpr std::uint64_t kStackSlack = 64 * kKiB;
constexpr std::uint64_t kSpareLevelsOutOf = 10;  // one in ten spare

// Matchers and buffers.
constexpr std::uint64_t kBesideOneMatcher = 1 * kMiB;
constexpr std::uint64_t kRoomyLeft = 8 * kMiB;
constexpr std::size_t kTightBuffer = 16 * kKiB;
constexpr std::size_t kHeapMatcherStack = 1 * kMiB;
constexpr std::size_t kSmallestStack = 256 * kKiB;
constexpr std::uint64_t kBesideCallingStack = 64 * kKiB;

constexpr std::uint64_t kUsedShareOfLeft = 2;  // half of what is left

std::uint64_t less(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// The levels bytes hold at a frame of frame_bytes, and the bytes that hold
// levels.
std::uint64_t levels_in(std::uint64_t bytes, std::uint64_t frame_bytes) {
  return less(bytes, kStackSlack) / frame_bytes * (kSpareLevelsOutOf - 1) /
         kSpareLevelsOutOf;
}

std::uint64_t bytes_for(std::uint64_t levels, std::uint64_t frame_bytes) {
  const std::uint64_t with_spare =
      (levels * kSpareLevelsOutOf + kSpareLevelsOutOf - 2) /
      (kSpareLevelsOutOf - 1);
  return with_spare * frame_bytes + kStackSlack;
}

// The stack a thread asks for to hold levels at this build's frame.
std::uint64_t stack_for(std::uint64_t levels, const LibraryMemory& library,
                        std::size_t page_bytes) {
  return bytes_for(levels, library.frame_bytes) + kThreadOwnPages * page_bytes +
         kThreadStartBytes + kSanitizerThreadBytes;
}

// What one match may use, in bytes, under limit.
std::uint64_t match_bytes(std::uint64_t limit, const LibraryMemory& library) {
  const std::uint64_t wanted =
      library.on_stack      ? bytes_for(kWantedLevels, kNominalFrameBytes)
      : limit == kUnlimited ? kUnlimited
                            : kLargestHeapShare;
  if (limit == kUnlimited) return wanted;
  return std::max(kLeastMatchBytes,
                  std::min({wanted, limit / kMatchShareOfLimit,
                            less(limit, kProcessAllowance)}));
}

// What every match may use under limit, in the library's own unit.
std::uint64_t promised_limit(std::uint64_t limit,
                             const LibraryMemory& library) {
  const std::uint64_t bytes = match_bytes(limit, library);
  if (!library.on_stack) {
    return bytes == kUnlimited ? kUnlimited : bytes / 3 * 2;
  }
  return std::min<std::uint64_t>(library.most_levels,
                                 levels_in(bytes, kNominalFrameBytes));
}

// The promise, kept to what stack_bytes holds at this build's frame.
MatchLimit within_stack(const MatchLimit& promise, const LibraryMemory& library,
                        std::uint64_t stack_bytes) {
  if (!library.on_stack) return promise;
  return {
      promise.promised,
      std::min(promise.promised, levels_in(stack_bytes, library.frame_bytes))};
}

}  // namespace

std::size_t buffer_bytes(std::uint64_t left) {
  return left >= kRoomyLeft ? kRoomyBuffer : kTightBuffer;
}

int matchers_wanted(std::uint64_t file_bytes, int cpus) {
  return file_bytes > kRoomyBuffer ? cpus : 1;
}

int matchers_for_work(double batch_seconds, std::uint64_t work_bytes,
                      std::size_t batch_bytes, int most) {
  if (most <= 1 || batch_bytes == 0) return std::max(most, 1);
  const std::uint64_t batches = (work_bytes + batch_bytes - 1) / batch_bytes;
  const double work = batch_seconds * double(batches);
  // Work w on k threads takes about w / k + k * start; k grows while one
  // more takes less, and no further than a batch left for each beside the
  // first, so that the calling thread soon stops looking.
  const int at_most =
      int(std::min<std::uint64_t>(std::uint64_t(most), batches + 1));
  int k = 1;
  while (k < at_most && work / k - work / (k + 1) > kMatcherStartSeconds) ++k;
  return k;
}

MemoryBudget memory_budget(const HostMemory& host,
                           const LibraryMemory& library) {
  MemoryBudget budget{};
  const std::uint64_t promised = promised_limit(host.limit, library);
  budget.match = {promised, promised};
  budget.stack_bytes =
      library.on_stack
          ? std::size_t(stack_for(promised, library, host.page_bytes))
          : kHeapMatcherStack;
  const int cpus = std::max(1, host.cpus);
  budget.matchers = cpus;
  if (host.left != kUnlimited) {
    const std::uint64_t match_memory = library.on_stack
                                           ? budget.stack_bytes
                                           : match_bytes(host.limit, library);
    const std::uint64_t left = less(host.left, kFlushThreadStack);
    const std::uint64_t fit =
        left / kUsedShareOfLeft / (match_memory + kBuffersPerMatcher);
    const bool one_fits = match_memory + kBesideOneMatcher <= left;
    budget.matchers =
        one_fits ? int(std::clamp<std::uint64_t>(fit, 1, std::uint64_t(cpus)))
                 : 0;
  }
  budget.batches = budget.matchers > 1 ? 2 * budget.matchers + 1 : 1;
  budget.batch_bytes = buffer_bytes(host.left);
  return budget;
}

std::size_t smaller_stack(std::size_t stack_bytes,
                          const LibraryMemory& library) {
  return library.on_stack && stack_bytes / 2 >= kSmallestStack ? stack_bytes / 2
                                                               : 0;
}

int start_matchers(const MemoryBudget& budget, const LibraryMemory& library,
                   const std::function<bool(std::size_t)>& start) {
  std::size_t stack = budget.stack_bytes;
  int started = 0;
  for (; started < budget.matchers; ++started) {
    bool made = start(stack);
    while (!made && started == 0 && smaller_stack(stack, library) > 0) {
      stack = smaller_stack(stack, library);
      made = start(stack);
    }
    if (!made) break;
  }
  return started;
}

MatchLimit thread_match_limit(const MemoryBudget& budget,
                              const LibraryMemory& library,
                              std::uint64_t stack_left) {
  return within_stack(budget.match, library, stack_left);
}

MatchLimit calling_thread_match_limit(const MemoryBudget& budget,
                                      const LibraryMemory& library,
                                      std::uint64_t stack_left,
                                      std::uint64_t address_space_left) {
  // The calling thread's stack grows as it is used, which an address space
  // that refused every thread's stack may not allow; the heap keeps a little
  // for what the matcher allocates once it runs.
  return within_stack(
      budget.match, library,
      std::min(stack_left, less(address_space_left, kBesideCallingStack)));
}

MatchLimit stack_match_limit(const LibraryMemory& library,
                             std::uint64_t stack_left) {
  if (!library.on_stack) return {};
  const std::uint64_t levels = std::min<std::uint64_t>(
      library.most_levels, levels_in(stack_left, library.frame_bytes));
  return {levels, levels};
}

#ifndef LOGREGEX_MEMORY_BUDGET_H_
#define LOGREGEX_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "matcher.h"

// How the host's memory limits become what each match may use, how many
// matchers run and what memory they run in. The whole rule is here; the
// pipeline only meets the system's answers.
//
// L is the smallest of the address-space and data-size limits and the
// control group's memory limit (memory_limit()).
//
// What one match may use follows from L and the library alone, so that every
// build of a library writes the same report under the same limit:
// - without a limit, what the library wants: classic PCRE 2,000,000 levels of
//   recursion, PCRE2 no bound;
// - under L, at most L/4, and at most L less 8 MiB, which stands for what the
//   process itself maps (6.2 MB when it starts, on Debian 12 amd64) and its
//   smallest buffers; never less than 96 KiB, the stack any thread is taken
//   to have where the system cannot say; PCRE2 at most 1 GiB;
// - classic PCRE gets as many levels as those bytes hold at a nominal frame
//   of 576 bytes, beside 64 KiB for the tool's own frames and with one level
//   in ten spare, and never more than its own recursion limit. 576 bytes is
//   above the frame of every optimised build measured (-O1 to -O3 and -Os,
//   g++ and clang, the system's library and Debian's source): 432 to 496 on
//   amd64, 448 to 544 on arm64, 352 to 384 on i386;
// - PCRE2 gets a heap limit of two thirds of those bytes: while it grows its
//   frames it holds the old ones and twice as many new.
//
// What that takes is sized from this build's own frame: a matcher thread's
// stack holds its levels at the measured frame, one level in ten spare, the
// 64 KiB, 16 pages for the thread's own data and guard and 16 KiB for the
// frames that start its work; PCRE2's threads
// get 1 MiB. Each thread then holds what it finds left of its stack.
//
// Matchers: up to one per CPU when the file is larger than one batch, else
// one; but only as many as fit, each with its match memory and 4 MiB for its
// batches and reports, within half of what the limits leave beside what the
// process already maps and the flush thread's 64 KiB stack; at least one, if
// its stack and 1 MiB more fit in all that is left. Otherwise the calling
// thread matches, whose stack grows only as it is used. The first matcher
// starts alone; once it has read and matched a batch, the others start, as
// many as make the rest of the file take least time (matchers_for_work), so
// that a log that one thread scans in a few milliseconds gets no more.
// Batches are 256 KiB
// where 8 MiB is left, else 16 KiB; one matcher needs one batch, more need 2
// per matcher and one more (batch_orderer.h says why), and 4 KiB more for the
// first read of its last line on. A batch holds at most 1 MiB of blocks until
// it is written (batch_output.h holds it to the 4 MiB). What the limits leave
// is read once per run.
//
// When the system refuses the first matcher thread's stack (strict
// overcommit, a 32-bit address space), it asks for half as much, down to 256
// KiB, and every other thread gets the same or does not run; when no thread
// can be made, the calling thread matches, within its stack left and the
// address space left less 64 KiB. Such a thread may hold fewer levels than the
// limit grants: a chunk that then reaches its recursion limit ends the scan
// with "out of memory" rather than a report that another host would not give.

// What a thread's own data and its guard take of the stack it asked for.
// ThreadSanitizer keeps its state there too, in the thread's static TLS
// (770 KiB with gcc's), so sanitizer builds ask for 1 MiB more.
constexpr std::size_t kThreadOwnPages = 16;
// The frames a matcher thread runs through before it looks at what is left.
constexpr std::size_t kThreadStartBytes = std::size_t{16} << 10;
#if defined(LOGREGEX_SANITIZED)
constexpr std::size_t kSanitizerThreadBytes = std::size_t{1} << 20;
#else
constexpr std::size_t kSanitizerThreadBytes = 0;
#endif
// What a thread is taken to have left where the system cannot say: less than
// the smallest default stack of the systems the tool is built for.
constexpr std::size_t kAssumedStackLeft = std::size_t{96} << 10;

// What each matcher has for its share of the batches and their reports, the
// size of a batch where memory is ample, and how much report a batch holds
// before it waits for its turn to be written.
constexpr std::size_t kBuffersPerMatcher = std::size_t{4} << 20;
constexpr std::size_t kRoomyBuffer = std::size_t{256} << 10;
constexpr std::size_t kMaxHeldReport = std::size_t{1} << 20;
// Room after a batch's bytes for the first read of its last line on.
constexpr std::size_t kBatchLineRoom = std::size_t{4} << 10;
// The flush thread's stack: it only waits and writes.
constexpr std::size_t kFlushThreadStack = std::size_t{64} << 10;

// What the host allows and has: limit is L (kUnlimited: none); left is what
// the limits leave now, beside what the process maps.
struct HostMemory {
  std::uint64_t limit;
  std::uint64_t left;
  int cpus;
  std::size_t page_bytes;
};

struct MemoryBudget {
  MatchLimit match;         // what every match may use
  int matchers;             // threads to start; 0: match on the calling thread
  std::size_t stack_bytes;  // what each matcher thread asks for
  int batches;              // in the ring
  std::size_t batch_bytes;
};

MemoryBudget memory_budget(const HostMemory& host,
                           const LibraryMemory& library);

// Each batch, with left bytes left.
std::size_t buffer_bytes(std::uint64_t left);

// The matchers a file of file_bytes bytes may want on cpus CPUs: the most the
// budget provides for.
int matchers_wanted(std::uint64_t file_bytes, int cpus);

// How many of at most most matchers to run, once the first has read and
// matched one batch in batch_seconds and work_bytes of the file are left:
// the count that makes the work left take least time, each thread beside
// the first costing kMatcherStartSeconds of the run's time: to start and
// end, and in the hand-offs that every batch then waits for. On a 15-CPU
// amd64 host, 0.3 ms (what starting a thread costs) gave a light pattern on
// 16 MB three matchers and took 1.4 times as long as one; 1.2 ms gives it
// one or two, and still gives a slow pattern on 1 MB four and on 32 MB all.
constexpr double kMatcherStartSeconds = 1.2e-3;
int matchers_for_work(double batch_seconds, std::uint64_t work_bytes,
                      std::size_t batch_bytes, int most);

// The stack to ask for again when the system refused stack_bytes for the
// first matcher thread, or 0 when no smaller stack is worth asking for.
std::size_t smaller_stack(std::size_t stack_bytes,
                          const LibraryMemory& library);

// Starts the budget's matcher threads as the rule above asks, each by
// start(stack_bytes), which says whether the system made it. Returns how
// many it made.
int start_matchers(const MemoryBudget& budget, const LibraryMemory& library,
                   const std::function<bool(std::size_t)>& start);

// The limit of a matcher thread with stack_left bytes of stack left where it
// starts its work: the budget's, held within that stack. The same for every
// thread of a run, which all ask for the same stack.
MatchLimit thread_match_limit(const MemoryBudget& budget,
                              const LibraryMemory& library,
                              std::uint64_t stack_left);

// The limit of the calling thread, when it matches: the budget's, held within
// its stack left and the address space left less 64 KiB.
MatchLimit calling_thread_match_limit(const MemoryBudget& budget,
                                      const LibraryMemory& library,
                                      std::uint64_t stack_left,
                                      std::uint64_t address_space_left);

// The levels that fit stack_left at this build's frame, for a thread that
// matches without a budget (the tests' oracle).
MatchLimit stack_match_limit(const LibraryMemory& library,
                             std::uint64_t stack_left);

#endif  // LOGREGEX_MEMORY_BUDGET_H_

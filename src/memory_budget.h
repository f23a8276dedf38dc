#ifndef LOGREGEX_MEMORY_BUDGET_H_
#define LOGREGEX_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>

#include "host_limits.h"

// How the host's memory limit becomes the matchers' memory. The limit is the
// smallest of the address-space and data-size limits and the control group's
// memory limit (memory_limit()).
//
// Without a limit, each match may use what the library wants, and one
// matcher runs for each CPU. Under a limit L:
// - each match may use what the library wants (PCRE2, which wants no bound,
//   at most 1 GiB), but at most L/4;
// - as many matchers run as there are CPUs, but no more than fit with all
//   their match memory within L/2 and 4 MiB each for their batches and
//   reports within L/4; at least one runs.
// Each matcher thread asks for a stack of its match memory when the library
// recurses on the stack, else 1 MiB. When the system refuses the first
// thread's stack, it asks for half as much down to 256 KiB, and every other
// thread gets the same or does not run; every match then may use the least
// stack any matcher thread has left, so that one limit holds whichever
// thread takes a chunk. With no thread at all, the calling thread matches
// with no more than its stack left and half the address space left.
//
// Each library turns the bytes into its own limit (Matcher's constructor):
// classic PCRE a recursion limit of the levels that fit, PCRE2 a heap limit.
// The report follows from the limit alone, never from the number of CPUs.

struct MemoryBudget {
  std::uint64_t match_bytes;  // what one match may use, or kUnlimited
  int matchers;
  std::size_t stack_bytes;  // what each matcher thread asks for
};

// What the library wants for one match (kUnlimited: no bound), and whether
// that memory is the stack of the thread that matches.
struct LibraryMemory {
  std::uint64_t wanted;
  bool on_stack;
};

// The budget under limit (kUnlimited: none) for up to cpus matchers.
MemoryBudget memory_budget(std::uint64_t limit, int cpus,
                           const LibraryMemory& library);

// The stack to ask for again when the system refused stack_bytes for the
// first matcher thread, or 0 when no smaller stack is worth asking for.
std::size_t smaller_stack(std::size_t stack_bytes,
                          const LibraryMemory& library);

// What one match may use on the calling thread, when no matcher thread could
// be made.
std::uint64_t calling_thread_match_bytes(const MemoryBudget& budget,
                                         const LibraryMemory& library,
                                         std::uint64_t stack_left,
                                         std::uint64_t address_space_left);

#endif  // LOGREGEX_MEMORY_BUDGET_H_

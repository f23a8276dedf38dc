#ifndef LOGREGEX_OUT_OF_MEMORY_H_
#define LOGREGEX_OUT_OF_MEMORY_H_

#include <cstddef>

// What the shell sees of exit(-1).
constexpr int kExitFailure = 255;

// Says "out of memory" on standard error and ends the process with
// kExitFailure. Every allocation of a scan, the matching library's included,
// ends here when memory runs out: throwing std::bad_alloc needs memory too,
// which a tight address-space limit may not leave.
[[noreturn]] void out_of_memory();

// malloc that ends the process through out_of_memory instead of failing.
void* checked_malloc(std::size_t size);

// Makes operator new end through out_of_memory.
void end_on_out_of_memory();

#endif  // LOGREGEX_OUT_OF_MEMORY_H_

#ifndef LOGREGEX_LARGE_STACK_H_
#define LOGREGEX_LARGE_STACK_H_

#include <cstddef>
#include <functional>

// Runs work on a thread whose stack has stack_bytes of address space, which
// the system commits only as it is used, and waits for its result. Returns
// false, with errno set, when no such thread can be made.
bool run_on_large_stack(std::size_t stack_bytes, const std::function<int()>& work,
                        int& result);

#endif  // LOGREGEX_LARGE_STACK_H_

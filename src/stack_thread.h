#ifndef LOGREGEX_STACK_THREAD_H_
#define LOGREGEX_STACK_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

// A thread with a stack of a chosen size: the classic matcher recurses on it.
// pthreads, because std::thread cannot set a stack size.
class StackThread {
 public:
  StackThread() = default;
  ~StackThread();
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  // Starts work on a new thread whose stack has stack_bytes of address space
  // (at least the system's minimum; 0: the system's default), which the
  // system commits only as it is used.
  // Returns false when the system refuses.
  bool start(std::size_t stack_bytes, std::function<void()> work);

  // Waits for the thread. work must not throw: nothing a matcher does
  // throws, since running out of memory ends the process.
  void join();

 private:
  static void* run(void* self);

  std::function<void()> work_;
  std::size_t stack_bytes_ = 0;
  pthread_t thread_{};
  bool running_ = false;
};

// size rounded up to whole pages, as some systems want a stack size.
std::size_t whole_pages(std::size_t size);

// How many bytes of stack the calling thread has left below this call. Where
// the system cannot say, a StackThread counts from the size it asked for, and
// any other thread is taken to have kAssumedStackLeft (memory_budget.h).
std::size_t stack_left();

#endif  // LOGREGEX_STACK_THREAD_H_

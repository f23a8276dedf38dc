#ifndef LOGREGEX_STACK_THREAD_H_
#define LOGREGEX_STACK_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

// A thread with a stack of a chosen size: the classic matcher recurses on it.
// pthreads, because std::thread cannot set a stack size.
class StackThread {
 public:
  StackThread() = default;
  ~StackThread();
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  // Starts work on a new thread whose stack has up to wanted bytes of address
  // space (0: the system's default), which the system commits only as it is
  // used. While the system refuses, asks for half as much. work is told how
  // much stack it has left. Returns false when no thread can be made.
  bool start(std::size_t wanted, std::function<void(std::size_t)> work);

  // Waits for the thread, then throws what work threw, if anything.
  void join();

 private:
  static void* run(void* self);

  std::function<void(std::size_t)> work_;
  std::exception_ptr thrown_;
  pthread_t thread_{};
  bool running_ = false;
};

// How much of wanted each of threads threads should ask for: under an
// address-space limit, their stacks together take only part of it.
std::size_t stack_for_each_of(int threads, std::size_t wanted);

// How many bytes of stack the calling thread has left below this call.
std::size_t stack_left();

// Runs work on a thread with up to wanted bytes of stack, or, when no thread
// can be made or wanted is 0, on the calling thread; work is told how much
// stack it has left.
void run_with_stack(std::size_t wanted,
                    const std::function<void(std::size_t)>& work);

#endif  // LOGREGEX_STACK_THREAD_H_

#include "stack_thread.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace {

// Below this a thread is not worth making: the calling thread has as much.
constexpr std::size_t kSmallestStack = std::size_t{256} << 10;

// Under an address-space limit, stacks take at most this share of it, so that
// the scan's buffers and the library's memory still fit beside them.
constexpr std::size_t kStackShareOfAddressSpace = 4;

}  // namespace

std::size_t stack_for_each_of(int threads, std::size_t wanted) {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return wanted;
  }
  const std::size_t share = std::size_t(limit.rlim_cur) /
                            kStackShareOfAddressSpace / std::size_t(threads);
  return std::min(wanted, share);
}

bool StackThread::start(std::size_t wanted,
                        std::function<void(std::size_t)> work) {
  work_ = std::move(work);
  std::size_t size = wanted;
  for (;;) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    int error = size > 0 ? pthread_attr_setstacksize(&attr, size) : 0;
    if (error == 0) error = pthread_create(&thread_, &attr, run, this);
    pthread_attr_destroy(&attr);
    if (error == 0) {
      running_ = true;
      return true;
    }
    if (size == 0 || size / 2 < kSmallestStack) return false;
    size /= 2;
  }
}

StackThread::~StackThread() {
  if (running_) pthread_join(thread_, nullptr);
}

void StackThread::join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

void* StackThread::run(void* self) {
  StackThread& thread = *static_cast<StackThread*>(self);
  try {
    thread.work_(stack_left());
  } catch (...) {
    thread.thrown_ = std::current_exception();
  }
  return nullptr;
}

std::size_t stack_left() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* lowest = nullptr;
  std::size_t size = 0;
  const int error = pthread_attr_getstack(&attr, &lowest, &size);
  pthread_attr_destroy(&attr);
  if (error != 0) return 0;
  // The stack grows down, so what is left lies below this frame.
  const char here = 0;
  return std::size_t(&here - static_cast<const char*>(lowest));
}

void run_with_stack(std::size_t wanted,
                    const std::function<void(std::size_t)>& work) {
  if (wanted > 0) {
    StackThread thread;
    if (thread.start(stack_for_each_of(1, wanted), work)) {
      thread.join();
      return;
    }
  }
  std::size_t left = stack_left();
  if (wanted > 0) left = std::min(left, wanted);
  work(left);
}

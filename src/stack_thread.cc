#include "stack_thread.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "memory_budget.h"

namespace {

// The stack a StackThread asked for, and where it started using it: what
// stack_left falls back to when the system cannot say (glibc's query needs
// memory, which a tight limit may not leave; other systems have no query).
thread_local std::size_t asked_stack = 0;
thread_local const char* asked_stack_top = nullptr;

// Where the calling function's frame is on the machine stack. A local's
// address will not do: AddressSanitizer may keep locals on a heap of its own.
const char* stack_here() {
#if defined(__GNUC__)
  return static_cast<const char*>(__builtin_frame_address(0));
#else
  const char here = 0;
  return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(&here));
#endif
}

}  // namespace

bool StackThread::start(std::size_t stack_bytes, std::function<void()> work) {
  work_ = std::move(work);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // The system refuses less than its own minimum, which is 128 KiB on arm64:
  // a thread that needs little gets that.
  const std::size_t least = std::size_t(PTHREAD_STACK_MIN);
  stack_bytes_ =
      stack_bytes > 0 ? whole_pages(std::max(stack_bytes, least)) : 0;
  int error =
      stack_bytes > 0 ? pthread_attr_setstacksize(&attr, stack_bytes_) : 0;
  if (error == 0) error = pthread_create(&thread_, &attr, run, this);
  pthread_attr_destroy(&attr);
  running_ = error == 0;
  return running_;
}

StackThread::~StackThread() {
  if (running_) pthread_join(thread_, nullptr);
}

void StackThread::join() {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
}

void* StackThread::run(void* self) {
  StackThread& thread = *static_cast<StackThread*>(self);
  asked_stack = thread.stack_bytes_;
  asked_stack_top = stack_here();
  thread.work_();
  return nullptr;
}

std::size_t whole_pages(std::size_t size) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

namespace {

std::size_t asked_stack_left() {
  if (asked_stack_top == nullptr) return kAssumedStackLeft;
  const std::size_t used = std::size_t(asked_stack_top - stack_here()) +
                           kThreadOwnPages * std::size_t(sysconf(_SC_PAGESIZE));
  return asked_stack > used ? asked_stack - used : 0;
}

}  // namespace

std::size_t stack_left() {
#if defined(LOGREGEX_HAVE_PTHREAD_GETATTR_NP)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return asked_stack_left();
  void* lowest = nullptr;
  std::size_t size = 0;
  const int error = pthread_attr_getstack(&attr, &lowest, &size);
  pthread_attr_destroy(&attr);
  if (error != 0) return asked_stack_left();
  // The stack grows down, so what is left lies below this frame.
  return std::size_t(stack_here() - static_cast<const char*>(lowest));
#else
  return asked_stack_left();
#endif
}

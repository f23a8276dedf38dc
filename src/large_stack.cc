/*
 * Runs a function on a POSIX thread with a stack of the requested size. The job lives on the
 * caller's stack, which is sound because the caller joins the thread before it returns or reads
 * the result.
 */
#include "large_stack.h"

#include <pthread.h>

#include <cerrno>

namespace {

struct Job {
  const std::function<int()>* work;
  int result;
};

void* run_job(void* arg) {
  Job* job = static_cast<Job*>(arg);
  job->result = (*job->work)();
  return nullptr;
}

}  // namespace

bool run_on_large_stack(std::size_t stack_bytes, const std::function<int()>& work,
                        int& result) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) error = pthread_attr_setstacksize(&attr, stack_bytes);
  Job job{&work, 0};
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (error == 0) error = pthread_join(thread, nullptr);
  if (error != 0) {
    // The pthread calls return their error number and need not set errno.
    errno = error;
    return false;
  }
  result = job.result;
  return true;
}

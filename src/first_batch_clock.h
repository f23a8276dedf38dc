#ifndef LOGREGEX_FIRST_BATCH_CLOCK_H_
#define LOGREGEX_FIRST_BATCH_CLOCK_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

// What the first batch of a scan costs to read and match, the checks of the
// skip left out, since they are paid once: the matcher that takes it tells
// the calling thread, which starts the other matchers by it
// (matchers_for_work), and may look before the batch is matched.
class FirstBatchClock {
 public:
  using Clock = std::chrono::steady_clock;

  // The matcher's side: the batch took took to read; then it is matched
  // from now; then it is matched, or the matcher leaves without it.
  void read(Clock::duration took) {
    const std::lock_guard<std::mutex> lock(mutex_);
    read_ = took;
    told_.notify_all();
  }
  void matching() {
    const std::lock_guard<std::mutex> lock(mutex_);
    matching_since_ = Clock::now();
    matching_ = true;
  }
  void matched() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (matched_) return;
    took_ = read_ + (matching_ ? Clock::now() - matching_since_
                               : Clock::duration::zero());
    matched_ = true;
    told_.notify_all();
  }

  // The calling thread's side: waits until deadline, or until the batch is
  // read (once) or matched. Then how long it took, once matched, else how
  // long it has taken so far at least.
  struct Seen {
    bool matched;
    double seconds;
  };
  Seen wait_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    told_.wait_until(lock, deadline, [&] {
      return matched_ || (read_ >= Clock::duration::zero() && !read_seen_);
    });
    read_seen_ = read_ >= Clock::duration::zero();
    const Clock::duration so_far =
        matched_ ? took_
                 : std::max(read_, Clock::duration::zero()) +
                       (matching_ ? Clock::now() - matching_since_
                                  : Clock::duration::zero());
    return {matched_, std::chrono::duration<double>(so_far).count()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable told_;
  Clock::duration read_ = Clock::duration(-1);
  bool read_seen_ = false;
  bool matching_ = false;
  Clock::time_point matching_since_;
  bool matched_ = false;
  Clock::duration took_{};
};

#endif  // LOGREGEX_FIRST_BATCH_CLOCK_H_

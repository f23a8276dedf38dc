#ifndef LOGREGEX_SERIAL_CLOCK_H_
#define LOGREGEX_SERIAL_CLOCK_H_

// The time the report's serial stage takes: what one thread at a time does,
// in file order, whatever the number of matchers (the numbering of batches
// and the writes), and the part of it that the system's write() takes. Only
// a build for the benchmark (LOGREGEX_SERIAL_CLOCK) measures it, and prints
// the totals on standard error at exit; in any other build a SerialTime is
// nothing.
enum class SerialPart { kStage, kWrite };

#if defined(LOGREGEX_SERIAL_CLOCK)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

inline std::atomic<std::int64_t> serial_nanoseconds[2];

inline struct SerialTotal {
  ~SerialTotal() {
    std::fprintf(stderr, "serial stage: %.6f s, write(): %.6f s\n",
                 double(serial_nanoseconds[0].load()) / 1e9,
                 double(serial_nanoseconds[1].load()) / 1e9);
  }
} serial_total;

class SerialTime {
 public:
  explicit SerialTime(SerialPart part = SerialPart::kStage)
      : part_(part), start_(std::chrono::steady_clock::now()) {}
  ~SerialTime() {
    serial_nanoseconds[int(part_)].fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start_)
            .count(),
        std::memory_order_relaxed);
  }
  SerialTime(const SerialTime&) = delete;
  SerialTime& operator=(const SerialTime&) = delete;

 private:
  const SerialPart part_;
  const std::chrono::steady_clock::time_point start_;
};

#else

struct SerialTime {
  explicit SerialTime(SerialPart = SerialPart::kStage) {}
};

#endif

#endif  // LOGREGEX_SERIAL_CLOCK_H_

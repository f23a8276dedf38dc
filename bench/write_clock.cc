// Loaded into logregex by the benchmark (LD_PRELOAD): totals the time its
// threads spend in write() and writev(), the part of a run that one thread
// at a time does whatever the number of matchers, and prints it on standard
// error at exit.
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

std::atomic<std::int64_t> nanoseconds{0};

template <typename Call>
auto timed(Call call) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = call();
  nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count(),
                        std::memory_order_relaxed);
  return result;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Total {
  ~Total() {
    std::fprintf(stderr, "write(): %.6f s\n", double(nanoseconds.load()) / 1e9);
  }
} total;

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return timed([&] { return real(fd, data, size); });
}

extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
  static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
  return timed([&] { return real(fd, pieces, count); });
}

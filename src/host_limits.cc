#include "host_limits.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// What a small file of the system's holds (a control group's, /proc's), read
// with plain calls: a stream's locale alone cost a run more than the rest of
// its start-up.
std::string file_text(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  close(fd);
  return text;
}

// The numbers at the start of text, separated by blanks, into numbers[0..n):
// whether all n are there.
bool leading_numbers(const std::string& text, long long* numbers, int n) {
  const char* at = text.c_str();
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    errno = 0;
    numbers[i] = std::strtoll(at, &end, 10);
    if (end == at || errno != 0) return false;
    at = end;
  }
  return true;
}

// A number as a control group's file holds it; nothing for a file that is
// absent, holds "max" or does not parse.
bool read_number(const std::string& path, long long& number) {
  return leading_numbers(file_text(path), &number, 1);
}

// CPUs' worth of a quota of quota microseconds per period.
int cpus_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return INT_MAX;
  return int(std::min<long long>((quota + period - 1) / period, INT_MAX));
}

int v2_cpus(const std::string& dir) {
  long long quota_period[2];
  // "max" sets none.
  if (!leading_numbers(file_text(dir + "/cpu.max"), quota_period, 2)) {
    return INT_MAX;
  }
  return cpus_of_quota(quota_period[0], quota_period[1]);
}

int v1_cpus(const std::string& dir) {
  long long quota = 0;
  long long period = 0;
  if (!read_number(dir + "/cpu.cfs_quota_us", quota) ||
      !read_number(dir + "/cpu.cfs_period_us", period)) {
    return INT_MAX;
  }
  return cpus_of_quota(quota, period);
}

// Version 1 writes "no limit" as the largest page-aligned number.
constexpr long long kNoMemoryLimit = 1LL << 62;

std::uint64_t memory_of(const std::string& path) {
  long long bytes = 0;
  if (!read_number(path, bytes) || bytes < 0 || bytes >= kNoMemoryLimit) {
    return kUnlimited;
  }
  return std::uint64_t(bytes);
}

// A group limits itself and the groups below it, so the smallest limit on
// the way up from group to the root holds.
template <typename LimitIn>
void walk_up(const std::string& dir, std::string group, LimitIn limit_in) {
  for (;;) {
    limit_in(dir + group);
    if (group.empty() || group == "/") return;
    group.resize(group.rfind('/'));
  }
}

bool has_controller(const std::string& controllers, const char* name) {
  return ("," + controllers + ",").find(std::string(",") + name + ",") !=
         std::string::npos;
}

}  // namespace

namespace {

struct CgroupLine {
  std::string controllers;  // empty for the unified hierarchy
  std::string group;
};

// Each line is ID:CONTROLLERS:PATH; the unified hierarchy has ID 0 and no
// controllers listed.
std::vector<CgroupLine> cgroup_lines(const std::string& self_cgroup) {
  std::vector<CgroupLine> lines;
  for (std::size_t at = 0; at < self_cgroup.size();) {
    std::size_t end = self_cgroup.find('\n', at);
    if (end == std::string::npos) end = self_cgroup.size();
    const std::string line = self_cgroup.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string group = line.substr(second + 1);
    if (group.empty() || group[0] != '/') continue;
    lines.push_back({line.substr(first + 1, second - first - 1), group});
  }
  return lines;
}

}  // namespace

std::vector<MemoryLimitFile> memory_limit_files(const std::string& self_cgroup,
                                                const std::string& root) {
  std::vector<MemoryLimitFile> files;
  for (const CgroupLine& line : cgroup_lines(self_cgroup)) {
    if (line.controllers.empty()) {
      files.push_back({root, line.group, "memory.max"});
    } else if (has_controller(line.controllers, "memory")) {
      files.push_back({root + "/memory", line.group, "memory.limit_in_bytes"});
    }
  }
  return files;
}

CgroupLimits cgroup_limits(const std::string& self_cgroup,
                           const std::string& root) {
  CgroupLimits limits{INT_MAX, kUnlimited};
  for (const CgroupLine& line : cgroup_lines(self_cgroup)) {
    if (line.controllers.empty()) {
      walk_up(root, line.group, [&](const std::string& dir) {
        limits.cpus = std::min(limits.cpus, v2_cpus(dir));
      });
    } else if (has_controller(line.controllers, "cpu")) {
      walk_up(root + "/cpu", line.group, [&](const std::string& dir) {
        limits.cpus = std::min(limits.cpus, v1_cpus(dir));
      });
    }
  }
  for (const MemoryLimitFile& file : memory_limit_files(self_cgroup, root)) {
    walk_up(file.hierarchy, file.group, [&](const std::string& dir) {
      limits.memory_bytes =
          std::min(limits.memory_bytes, memory_of(dir + "/" + file.name));
    });
  }
  return limits;
}

namespace {

// Read once a run: the limits a run starts under are those it keeps.
const CgroupLimits& own_cgroup_limits() {
  static const CgroupLimits limits =
      cgroup_limits(file_text("/proc/self/cgroup"), "/sys/fs/cgroup");
  return limits;
}

}  // namespace

int usable_cpus() {
  int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));
#if defined(LOGREGEX_HAVE_SCHED_GETAFFINITY)
  cpu_set_t set;
  // A mask too small for the machine is refused; then count what is online.
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
#endif
  return std::max(1, std::min(cpus, own_cgroup_limits().cpus));
}

std::uint64_t memory_limit() {
  std::uint64_t bytes = own_cgroup_limits().memory_bytes;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    }
  }
  return bytes;
}

namespace {

// What the process maps, holds resident and uses for data and stack, in
// bytes, as /proc/self/statm has them (in pages); all 0 where it cannot say.
struct ProcessMemory {
  std::uint64_t mapped = 0;
  std::uint64_t resident = 0;
  std::uint64_t data = 0;
};

// statm: size resident shared text lib data, in pages.
ProcessMemory process_memory() {
  long long pages[6];
  if (!leading_numbers(file_text("/proc/self/statm"), pages, 6)) return {};
  const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
  return {std::uint64_t(pages[0]) * page, std::uint64_t(pages[1]) * page,
          std::uint64_t(pages[5]) * page};
}

std::uint64_t rlimit_of(int resource) {
  rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kUnlimited;
  }
  return limit.rlim_cur;
}

std::uint64_t left_of(std::uint64_t limit, std::uint64_t used) {
  if (limit == kUnlimited) return kUnlimited;
  return used < limit ? limit - used : 0;
}

}  // namespace

std::uint64_t memory_left() {
  const ProcessMemory used = process_memory();
  return std::min({left_of(rlimit_of(RLIMIT_AS), used.mapped),
                   left_of(rlimit_of(RLIMIT_DATA), used.data),
                   left_of(own_cgroup_limits().memory_bytes, used.resident)});
}

std::uint64_t address_space_left() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kUnlimited;
  }
  const std::uint64_t used = process_memory().mapped;
  if (used == 0) return 0;
  return used < limit.rlim_cur ? limit.rlim_cur - used : 0;
}

#include "host_limits.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// A number as a control group's file holds it; nothing for a file that is
// absent, holds "max" or does not parse.
bool read_number(const std::string& path, long long& number) {
  std::istringstream text(first_line(path));
  return bool(text >> number);
}

// CPUs' worth of a quota of quota microseconds per period.
int cpus_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return INT_MAX;
  return int(std::min<long long>((quota + period - 1) / period, INT_MAX));
}

int v2_cpus(const std::string& dir) {
  std::istringstream max(first_line(dir + "/cpu.max"));
  long long quota = 0;
  long long period = 0;
  if (!(max >> quota >> period)) return INT_MAX;  // "max" sets none
  return cpus_of_quota(quota, period);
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
  std::istringstream text(self_cgroup);
  std::string line;
  while (std::getline(text, line)) {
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

CgroupLimits own_cgroup_limits() {
  std::ifstream file("/proc/self/cgroup");
  std::ostringstream text;
  text << file.rdbuf();
  return cgroup_limits(text.str(), "/sys/fs/cgroup");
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

ProcessMemory process_memory() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (!(statm >> size >> resident >> shared >> text >> lib >> data)) return {};
  const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
  return {size * page, resident * page, data * page};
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
  // The first number is the size of the address space in pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  const std::uint64_t used = pages * std::uint64_t(sysconf(_SC_PAGESIZE));
  return used < limit.rlim_cur ? limit.rlim_cur - used : 0;
}

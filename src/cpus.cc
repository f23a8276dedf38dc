#include "cpus.h"

#include <sched.h>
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

// CPUs' worth of a quota of quota microseconds per period; INT_MAX when the
// text sets none.
int cpus_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return INT_MAX;
  return int(std::min<long long>((quota + period - 1) / period, INT_MAX));
}

// A control group limits its own CPU time and that of the groups below it,
// so the smallest quota on the way up from group to the root holds.
// quota_in(dir) reads one group's quota in CPUs, INT_MAX for none.
template <typename QuotaIn>
int smallest_quota(const std::string& root, std::string group,
                   QuotaIn quota_in) {
  int cpus = INT_MAX;
  for (;;) {
    cpus = std::min(cpus, quota_in(root + group));
    if (group.empty() || group == "/") return cpus;
    group.resize(group.rfind('/'));
  }
}

int cgroup_v2_cpus(const std::string& group) {
  return smallest_quota("/sys/fs/cgroup", group, [](const std::string& dir) {
    std::istringstream max(first_line(dir + "/cpu.max"));
    std::string quota;
    long long period = 0;
    if (!(max >> quota >> period) || quota == "max") return INT_MAX;
    return cpus_of_quota(std::stoll(quota), period);
  });
}

int cgroup_v1_cpus(const std::string& group) {
  return smallest_quota(
      "/sys/fs/cgroup/cpu", group, [](const std::string& dir) {
        const std::string quota = first_line(dir + "/cpu.cfs_quota_us");
        const std::string period = first_line(dir + "/cpu.cfs_period_us");
        if (quota.empty() || period.empty()) return INT_MAX;
        return cpus_of_quota(std::stoll(quota), std::stoll(period));
      });
}

int cgroup_cpus() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  int cpus = INT_MAX;
  // Each line is ID:CONTROLLERS:PATH; the unified hierarchy has ID 0 and no
  // controllers listed.
  while (std::getline(groups, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    try {
      if (controllers.empty()) {
        cpus = std::min(cpus, cgroup_v2_cpus(path));
      } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
        cpus = std::min(cpus, cgroup_v1_cpus(path));
      }
    } catch (const std::exception&) {
      // A quota file that does not parse sets no quota.
    }
  }
  return cpus;
}

}  // namespace

int usable_cpus() {
  cpu_set_t set;
  // A mask too small for the machine is refused; then count what is online.
  int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  return std::max(1, std::min(cpus, cgroup_cpus()));
}

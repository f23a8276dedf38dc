#ifndef LOGREGEX_HOST_LIMITS_H_
#define LOGREGEX_HOST_LIMITS_H_

#include <cstdint>
#include <string>
#include <vector>

// No limit on memory.
constexpr std::uint64_t kUnlimited = UINT64_MAX;

// What the control groups of a process allow it: the smallest CPU quota, in
// whole CPUs (INT_MAX for none), and the smallest memory limit (kUnlimited
// for none) on the way up from each of its groups to the root.
struct CgroupLimits {
  int cpus;
  std::uint64_t memory_bytes;
};

// self_cgroup is a text as /proc/self/cgroup holds it; the groups' files lie
// under root as under /sys/fs/cgroup (the unified hierarchy at root itself,
// each controller of version 1 in a folder of its own).
CgroupLimits cgroup_limits(const std::string& self_cgroup,
                           const std::string& root);

// Where a memory limit on the process's own group is set, in one hierarchy
// that limits memory: the unified one, or version 1's memory controller.
struct MemoryLimitFile {
  std::string hierarchy;  // under root
  std::string group;      // from /proc/self/cgroup, starting with '/'
  std::string name;       // the limit's file in the group's folder
};

// The files of self_cgroup's groups, under root, that limit memory.
std::vector<MemoryLimitFile> memory_limit_files(const std::string& self_cgroup,
                                                const std::string& root);

// How many CPUs the process may use: those of its affinity mask (as taskset
// sets it), capped by the CPU quota of its control group.
int usable_cpus();

// The most memory the process may use: the smallest of its address-space and
// data-size limits and its control group's memory limit.
std::uint64_t memory_limit();

// How much more address space the process may map under its address-space
// limit: kUnlimited without one, 0 where the system cannot say.
std::uint64_t address_space_left();

// How much more the process may take before it meets the least of its
// limits: the address space it maps, its data (and stack) against the
// data-size limit, and what is resident against its control group's limit.
// kUnlimited without a limit; where the system cannot say what the process
// uses, the limit itself.
std::uint64_t memory_left();

#endif  // LOGREGEX_HOST_LIMITS_H_

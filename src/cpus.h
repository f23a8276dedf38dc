#ifndef LOGREGEX_CPUS_H_
#define LOGREGEX_CPUS_H_

// How many CPUs the process may use: those of its affinity mask (as taskset
// sets it), capped by the CPU quota of its control group where one is set.
int usable_cpus();

#endif  // LOGREGEX_CPUS_H_

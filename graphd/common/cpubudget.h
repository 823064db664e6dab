#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace graphd {

// How many CPUs this process may keep busy: the CPUs its affinity mask
// allows, further bounded by the cgroup's CPU quota when there is one
// (a container's or a systemd unit's `CPUQuota=`). Threads beyond it only
// wait for each other.
struct CpuBudget
{
    int affinityCpus = 1;            // CPUs in the affinity mask
    std::optional<double> quotaCpus; // the quota in CPUs, when a cgroup sets one
    int usable() const;              // the smaller of the two, rounded up, at least 1
    std::string describe() const;    // "3 CPUs usable" or "2 CPUs usable (quota 1.5 of 8)"
};

// Reads the budget of the calling process. `cgroupRoot` and `selfCgroup`
// are the cgroup file system and /proc/self/cgroup, replaceable for tests.
CpuBudget readCpuBudget(const std::string &cgroupRoot = "/sys/fs/cgroup",
                        const std::string &selfCgroup = "/proc/self/cgroup");

// The quota of one cgroup v2 `cpu.max` line ("max 100000", "150000 100000"),
// or nothing when unlimited or unreadable.
std::optional<double> quotaOfCpuMax(std::string_view line);

} // namespace graphd

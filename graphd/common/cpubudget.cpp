/*
 * Works out how many CPUs the process may keep busy: the count in its affinity mask, bounded by
 * the tightest cgroup v2 cpu.max quota on the path from its group up to the root. readCpuBudget
 * finds the group in the self-cgroup file, unifiedQuota walks up and reads each cpu.max, and
 * CpuBudget::usable and describe combine the two numbers. A missing or unreadable file means no
 * quota, not an error.
 */
#include "cpubudget.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace graphd {

namespace {

int affinityCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the mask cannot be read, one CPU is assumed.
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::optional<std::string> firstLineOf(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

// The process's cgroup v2 path ("0::/system.slice/x.service"), if it has one.
std::optional<std::string> unifiedPath(const std::string &selfCgroup)
{
    std::ifstream in(selfCgroup);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0)
            return line.substr(3);
    return std::nullopt;
}

// The tightest quota of the group and its ancestors: each one's limit applies.
std::optional<double> unifiedQuota(const std::string &root, std::string path)
{
    std::optional<double> tightest;
    while (true) {
        if (const auto line = firstLineOf(root + path + "/cpu.max"))
            if (const auto quota = quotaOfCpuMax(*line))
                tightest = tightest ? std::min(*tightest, *quota) : *quota;
        if (path.empty() || path == "/")
            return tightest;
        const std::size_t slash = path.rfind('/');
        // The walk from "/a/b" reads root/a/b, then root/a, then root's own cpu.max once the path
        // is empty, and stops there.
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
}

} // namespace

std::optional<double> quotaOfCpuMax(std::string_view line)
{
    std::istringstream in{std::string(line)};
    std::string quota;
    long long period = 0;
    // "max" means no limit, and a period that is missing or not positive gives no quota.
    if (!(in >> quota >> period) || period <= 0 || quota == "max")
        return std::nullopt;
    try {
        std::size_t used = 0;
        const long long microseconds = std::stoll(quota, &used);
        // A quota with trailing characters such as "12abc" is refused, not read as 12. "150000
        // 100000" gives 1.5.
        if (used != quota.size() || microseconds <= 0)
            return std::nullopt;
        return static_cast<double>(microseconds) / static_cast<double>(period);
    } catch (const std::logic_error &) {
        return std::nullopt; // not a number: treated as no quota
    }
}

int CpuBudget::usable() const
{
    int cpus = affinityCpus;
    if (quotaCpus)
        cpus = std::min(cpus, static_cast<int>(std::ceil(*quotaCpus)));
    return std::max(1, cpus);
}

std::string CpuBudget::describe() const
{
    std::ostringstream text;
    const int cpus = usable();
    text << cpus << (cpus == 1 ? " CPU usable" : " CPUs usable");
    // The quota is shown only when it actually lowers the count below the affinity mask.
    if (quotaCpus && static_cast<int>(std::ceil(*quotaCpus)) < affinityCpus)
        text << " (quota " << *quotaCpus << " of " << affinityCpus << ")";
    return text.str();
}

CpuBudget readCpuBudget(const std::string &cgroupRoot, const std::string &selfCgroup)
{
    CpuBudget budget;
    budget.affinityCpus = affinityCpus();
    if (const auto path = unifiedPath(selfCgroup))
        budget.quotaCpus = unifiedQuota(cgroupRoot, *path);
    return budget;
}

} // namespace graphd

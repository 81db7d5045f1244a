/*
 * Snapshots per-thread counters from /proc, then subtracts one snapshot from another by thread id;
 * a process total is the same subtraction against an empty snapshot.
 */
#include "thread_times.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

std::map<int, ThreadTimes> thread_times(pid_t pid)
{
    std::map<int, ThreadTimes> times;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return times;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = dir + "/" + e->d_name;
        std::ifstream comm(task + "/comm"), schedstat(task + "/schedstat");
        ThreadTimes t;
        long long waiting = 0;
        // A thread that exits after readdir listed it fails these reads and is left out, not
        // entered with zeros.
        if (std::getline(comm, t.name) && schedstat >> t.ns >> waiting >> t.runs)
            times[std::atoi(e->d_name)] = t;
    }
    closedir(d);
    return times;
}

long long cpu_ns_between(const std::map<int, ThreadTimes>& before, const std::map<int, ThreadTimes>& after, int only)
{
    long long used = 0;
    for (const auto& [tid, t] : after) {
        // With `only` = -42, thread 42 is skipped and the others are summed; 0 skips none.
        if ((only > 0 && tid != only) || (only < 0 && tid == -only))
            continue;
        const auto b = before.find(tid);
        // Threads found only in `before` add nothing, since the loop walks `after`.
        used += t.ns - (b == before.end() ? 0 : b->second.ns);
    }
    return used;
}

long long process_cpu_ns(pid_t pid)
{
    return cpu_ns_between({}, thread_times(pid));
}

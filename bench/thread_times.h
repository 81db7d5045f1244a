// The CPU time of a process's threads as the kernel's scheduler counts it
// (/proc/PID/task/TID/schedstat, to the nanosecond; /proc's stat counts 10 ms
// ticks, too coarse for a few seconds), and how often each has run, for the
// benchmarks that set the demo's and the X server's CPU side by side and the
// test that counts the demo's wake-ups.
#ifndef GLOWFLOCK_THREAD_TIMES_H
#define GLOWFLOCK_THREAD_TIMES_H

#include <sys/types.h>

#include <map>
#include <string>

struct ThreadTimes {
    std::string name;  // cppcheck-suppress unusedStructMember ; printed through a structured binding
    long long ns = 0;  // time on a CPU so far
    long long runs = 0;  // times put on a CPU so far (woken, or preempted and resumed)
};

// Every thread of `pid` with its name and CPU time so far, by thread id.
std::map<int, ThreadTimes> thread_times(pid_t pid);

// The CPU time of the threads in `after` (only the one with id `only` if it
// is positive, all but -`only` if it is negative), less what they had in
// `before`; a thread started in between counts whole.
long long cpu_ns_between(const std::map<int, ThreadTimes>& before, const std::map<int, ThreadTimes>& after,
                         int only = 0);

// The CPU time of every thread of `pid` so far.
long long process_cpu_ns(pid_t pid);

#endif

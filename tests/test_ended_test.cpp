// A test process ended from outside, by SIGTERM or outright by SIGKILL (as
// ctest ends a test past its TIMEOUT), takes its X server, its window
// manager, the manager's session bus and the demo with it: nothing of a
// stopped test keeps running, holding a display or a core.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

constexpr int gone_timeout_ms = 5000;

// While it lives, this process is the "subreaper" of its descendants: the
// children of a process of ours that ends become ours, so that we can tell
// when each has ended (and reap it) rather than leave it to init.
class AdoptingOrphans {
public:
    AdoptingOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptingOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;
};

// The stand-in test (abandoned_test), started with its stdout on a pipe; the
// pids it names: its X server, window manager, session bus (-1 for none) and
// demo. Empty if it names none.
std::vector<pid_t> start_stand_in(pid_t* stand_in)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    *stand_in = fork_test_child();
    if (*stand_in == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(ABANDONED_TEST, ABANDONED_TEST, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    int server = 0, wm = 0, bus = 0, demo = 0;
    const bool named = out && std::fscanf(out, "%d %d %d %d", &server, &wm, &bus, &demo) == 4;
    if (out)
        std::fclose(out);
    if (!named)
        return {};
    std::vector<pid_t> pids;
    for (int pid : {server, wm, bus, demo})
        if (pid > 0)
            pids.push_back(pid);
    return pids;
}

// Waits until our child `pid` has ended and reaps it; false if it still runs
// at `end`.
bool has_ended(pid_t pid, Deadline end)
{
    for (;;) {
        const pid_t got = waitpid(pid, nullptr, WNOHANG);
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        sleep_ms(20);
    }
}

// The program a process runs, by its /proc entry.
std::string process_name(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(EndedTest, TakesItsServerManagerAndDemoWithIt)
{
    SKIP_IF_LACKING(lacks_program("Xvfb"));
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        AdoptingOrphans adopting;
        pid_t stand_in = -1;
        const std::vector<pid_t> pids = start_stand_in(&stand_in);
        ASSERT_GE(pids.size(), 2u) << "the stand-in test did not start its server and demo";
        kill(stand_in, sig);
        waitpid(stand_in, nullptr, 0);
        const Deadline end = deadline_in(gone_timeout_ms);
        std::vector<pid_t> left;
        for (pid_t pid : pids)
            if (!has_ended(pid, end))
                left.push_back(pid);
        for (pid_t pid : left) {
            ADD_FAILURE() << "process " << pid << " (" << process_name(pid) << ") still runs";
            kill(pid, SIGKILL);  // not to outlive this test either
            waitpid(pid, nullptr, 0);
        }
    }
}

}  // namespace

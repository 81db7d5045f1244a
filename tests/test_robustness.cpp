// How the real demo ends when it is not asked through its window: signals at
// any moment, and the X server going away under it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "demo_fixture.h"

namespace {

using Robustness = DemoTest;

// Whether the demo has taken the quit signals over: held back (during its
// start-up) or caught by its handler. Read from the main thread's status.
bool quit_signals_taken(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long blocked = 0, caught = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0)
            blocked = std::stoull(line.substr(7), nullptr, 16);
        else if (line.rfind("SigCgt:", 0) == 0)
            caught = std::stoull(line.substr(7), nullptr, 16);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const unsigned long long bit = 1ull << (sig - 1);
        if (!(blocked & bit) && !(caught & bit))
            return false;
    }
    return true;
}

// Ctrl+C, a polite kill, the terminal closing and Ctrl+\ end the demo cleanly,
// and then the process ends by that same signal, as a shell expects of a
// program it interrupted (a loop of runs stops on Ctrl+C). Paced or unlocked,
// as soon as the window appears or once it is running. Each case runs twice,
// since the library's own handling of these signals failed only most of the
// time.
TEST_F(Robustness, QuitSignalsEndItCleanlyByThatSignal)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (bool unlocked : {false, true}) {
            for (int after_ms : {0, 300}) {
                for (int round = 0; round < 2; round++) {
                    SCOPED_TRACE(std::string(strsignal(sig)) + (unlocked ? ", Tab held, " : ", paced, ") +
                                 std::to_string(after_ms) + " ms after the window appeared");
                    Program program(server->name().c_str());
                    ASSERT_NE(demo_window(), 0u) << program.err();
                    if (unlocked)
                        server->key("Tab", true);
                    sleep_ms(after_ms);
                    program.signal(sig);
                    const int status = program.wait_exit(exit_timeout_ms);
                    if (unlocked)
                        server->key("Tab", false);
                    expect_clean_end_by(program, status, sig);
                }
            }
        }
    }
}

// Quit signals at delays spread from 0 to 200 ms after the program was
// started, while the library is still starting: never an abort, a crash or a
// hang. Once the demo has taken the signals (read from /proc just before the
// signal is sent) it must end cleanly by that signal; before, its first
// statement had not run, and any end by the signal is right.
TEST_F(Robustness, QuitSignalDuringStartUpEndsItCleanly)
{
    constexpr int runs = 24;
    int taken = 0;
    for (int n = 0; n < runs; n++) {
        const int sig = n % 2 ? SIGINT : SIGTERM;
        const int delay_ms = n * 200 / (runs - 1);
        SCOPED_TRACE(std::string(strsignal(sig)) + " " + std::to_string(delay_ms) + " ms after the start");
        Program program(server->name().c_str());
        sleep_ms(delay_ms);
        const bool clean_end_due = quit_signals_taken(program.pid());
        program.signal(sig);
        const int status = program.wait_exit(exit_timeout_ms);
        if (clean_end_due) {
            taken++;
            expect_clean_end_by(program, status, sig);
        } else {
            ASSERT_NE(status, -1) << "still running";
            ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), sig);
        }
    }
    EXPECT_GE(taken, runs / 2) << "too few signals came after the program took them over";
}

// A quit signal the parent left ignored (nohup, a background job) stays
// ignored for the whole run; one it did not ignore still ends the demo.
TEST_F(Robustness, IgnoredQuitSignalsStayIgnored)
{
    Program program(server->name().c_str(), {}, {"sh", "-c", "trap '' INT HUP; exec \"$0\" \"$@\""});
    ASSERT_NE(demo_window(), 0u) << program.err();
    sleep_ms(300);
    program.signal(SIGHUP);
    program.signal(SIGINT);
    EXPECT_EQ(program.wait_exit(500), -1) << "ended by an ignored signal";
    program.signal(SIGTERM);
    expect_clean_end_by(program, program.wait_exit(exit_timeout_ms), SIGTERM);
}

// A vanished X server (a logout, a crash) ends the demo within a few seconds
// with status 1 and a line on stderr: no signal, no hang.
TEST(VanishingServer, EndsWithAStatusAndALine)
{
    for (bool unlocked : {false, true}) {
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE((unlocked ? "Tab held, round " : "paced, round ") + std::to_string(round));
            lose_the_server_under_it(unlocked);
        }
    }
}

}  // namespace

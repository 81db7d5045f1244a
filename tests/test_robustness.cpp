// How the real demo ends when it is not asked through its window: signals at
// any moment, and the X server going away under it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demo_fixture.h"

namespace {

using Robustness = DemoTest;

// Ctrl+C, a polite kill, the terminal closing and Ctrl+\ all end the demo as
// Esc does, paced or unlocked, whether they come as soon as the window
// appears or once it is running. Each case runs twice, since the library's own
// handling of these signals failed only most of the time.
TEST_F(Robustness, TerminationSignalsEndItLikeEsc)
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
                    kill(program.pid(), sig);
                    const int status = program.wait_exit(exit_timeout_ms);
                    if (unlocked)
                        server->key("Tab", false);
                    expect_clean_exit(program, status);
                }
            }
        }
    }
}

// SIGTERM and SIGINT while the library is still starting, at delays spread
// from 0 to 200 ms after the program was started: never an abort, a crash or
// a hang. The demo ends with status 0, or by the signal itself when it came
// before the program's first statement.
TEST_F(Robustness, TerminationDuringStartUpEndsItCleanly)
{
    constexpr int runs = 24;
    for (int n = 0; n < runs; n++) {
        const int sig = n % 2 ? SIGINT : SIGTERM;
        const int delay_ms = n * 200 / (runs - 1);
        SCOPED_TRACE(std::string(strsignal(sig)) + " " + std::to_string(delay_ms) + " ms after the start");
        Program program(server->name().c_str());
        sleep_ms(delay_ms);
        kill(program.pid(), sig);
        expect_ended_by_request(program, program.wait_exit(exit_timeout_ms), sig);
    }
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

// How the real demo ends when it is not asked through its window: signals,
// and the X server going away under it.
#include <gtest/gtest.h>

#include <cstring>

#include "demo_fixture.h"

namespace {

using Robustness = DemoTest;

// Ctrl+C and a polite kill end the demo as Esc does, paced or unlocked; each
// case runs a few times, as the library's own handling failed only most times.
TEST_F(Robustness, InterruptAndTerminateEndItLikeEsc)
{
    const struct {
        int sig;
        bool unlocked;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const auto& c : cases) {
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.unlocked ? ", Tab held" : ", paced"));
            Program program(server->name().c_str());
            ASSERT_NE(demo_window(), 0u) << program.err();
            if (c.unlocked)
                server->key("Tab", true);
            sleep_ms(300);
            kill(program.pid(), c.sig);
            const int status = program.wait_exit(exit_timeout_ms);
            if (c.unlocked)
                server->key("Tab", false);
            expect_clean_exit(program, status);
        }
    }
}

// A vanished X server (a logout, a crash) ends the demo within a few seconds
// with a plain non-zero status and a line on stderr: no abort, no hang.
TEST(VanishingServer, EndsWithAStatusAndALine)
{
    for (bool unlocked : {false, true}) {
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(unlocked ? "Tab held" : "paced");
            XServer own;
            ASSERT_TRUE(own.ok());
            Program program(own.name().c_str());
            const Window win = own.wait_for_window(screen_w, screen_h, start_timeout_ms);
            ASSERT_NE(win, 0u) << program.err();
            own.focus(win);
            if (unlocked)
                own.key("Tab", true);
            sleep_ms(300);
            own.kill_server();
            const int status = program.wait_exit(exit_timeout_ms);
            ASSERT_NE(status, -1) << "still running after the server went away";
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_NE(program.err().find("glowflock: "), std::string::npos) << program.err();
        }
    }
}

}  // namespace

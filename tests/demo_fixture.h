// A fixture for tests of the real demo: one private X server for the suite,
// and what a user does with the demo's window.
#ifndef GLOWFLOCK_TESTS_DEMO_FIXTURE_H
#define GLOWFLOCK_TESTS_DEMO_FIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include "frames.h"
#include "xserver.h"

constexpr int start_timeout_ms = 10000;
constexpr int exit_timeout_ms = 5000;

class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->ok()) << "cannot start Xvfb"; }

    // Waits for the demo's window and focuses it for keys; 0 if none appears.
    static Window demo_window()
    {
        const Window win = server->wait_for_window(screen_w, screen_h, start_timeout_ms);
        if (win)
            server->focus(win);
        return win;
    }

    // Freezes the demo, takes its picture and tells which frame it shows
    // (-1 for none up to `limit`).
    static int frozen_frame(const Program& program, Window win, FrameMatcher& frames, int limit)
    {
        kill(program.pid(), SIGSTOP);
        sleep_ms(100);
        const std::vector<uint32_t> shot = server->grab(win, screen_w, screen_h);
        kill(program.pid(), SIGCONT);
        return frames.find(shot, limit);
    }

    // Holds Esc until the demo is gone; returns its wait status (-1 if it is not).
    static int quit_with_esc(Program& program)
    {
        server->key("Escape", true);
        const int status = program.wait_exit(exit_timeout_ms);
        server->key("Escape", false);
        return status;
    }

    // A normal end: exited by itself with status 0, nothing printed.
    static void expect_clean_exit(const Program& program, int status)
    {
        ASSERT_NE(status, -1) << "still running";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(program.out(), "");
        EXPECT_EQ(program.err(), "");
    }

    static inline XServer* server = nullptr;
};

#endif

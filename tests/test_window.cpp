// The real demo in a private X server: its window, its picture, its keys and
// how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "demo_fixture.h"

namespace {

using DemoWindow = DemoTest;

// Freezes the demo and tells which frame it shows, and when.
struct Sighting {
    int frame;
    std::chrono::steady_clock::time_point at;
};

// The picture equals, pixel for pixel, the frames the composition code makes,
// paced, with Tab held and after it is released. Paced, the demo shows at most
// 100 frames a second; over a like second with Tab held it gains at least 5x
// the frames, and once Tab is released the pacing is back. Esc then ends it.
TEST_F(DemoWindow, ShowsTheComposedFramesAndTabLiftsThePacing)
{
    FrameMatcher frames;
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
    const auto look = [&] {
        const auto at = std::chrono::steady_clock::now();
        return Sighting{frozen_frame(program, win, frames), at};
    };
    const auto per_second = [](const Sighting& a, const Sighting& b) {
        return (b.frame - a.frame) / std::chrono::duration<double>(b.at - a.at).count();
    };

    sleep_ms(1000);
    const Sighting paced = look();
    ASSERT_GT(paced.frame, 0) << frames.failure();
    sleep_ms(1000);
    const Sighting paced_later = look();
    ASSERT_GT(paced_later.frame, paced.frame) << frames.failure();

    server->key("Tab", true);
    sleep_ms(1000);
    const Sighting unlocked = look();
    server->key("Tab", false);
    ASSERT_GT(unlocked.frame, paced_later.frame) << "with Tab held: " << frames.failure();

    sleep_ms(500);
    const Sighting released = look();
    ASSERT_GT(released.frame, unlocked.frame) << "after Tab: " << frames.failure();
    sleep_ms(1000);
    const Sighting released_later = look();
    ASSERT_GT(released_later.frame, released.frame) << "after Tab: " << frames.failure();

    const double paced_rate = per_second(paced, paced_later);
    const double unlocked_rate = per_second(paced_later, unlocked);
    const double released_rate = per_second(released, released_later);
    std::printf("frames a second: paced %.0f, Tab held %.0f, Tab released %.0f\n", paced_rate, unlocked_rate,
                released_rate);
    EXPECT_LE(paced_rate, 105) << "the 10 ms tick caps the paced rate at 100";
    EXPECT_LE(released_rate, 105);
    EXPECT_GE(unlocked_rate, 5 * paced_rate) << "holding Tab did not lift the pacing";
    expect_clean_exit(program, quit_with_esc(program));
}

// The window is found whatever its size, then checked.
TEST_F(DemoWindow, Is640x480AndIgnoresArguments)
{
    Program program(server->name().c_str(), {"--help", "-x", "whatever"});
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "stderr: " << program.err();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(server->dpy(), win, &a));
    EXPECT_EQ(a.width, screen_w);
    EXPECT_EQ(a.height, screen_h);
    EXPECT_EQ(a.depth, 24) << "the server's visual the library converts into";
    sleep_ms(300);
    expect_clean_exit(program, quit_with_esc(program));
}

// Keys are sampled once a frame: a press that lasts longer than a frame (150 ms)
// is seen, and ends the demo once released.
TEST_F(DemoWindow, ShortEscPressEndsIt)
{
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u);
    sleep_ms(300);
    server->tap("Escape", 150);
    expect_clean_exit(program, program.wait_exit(exit_timeout_ms));
}

TEST_F(DemoWindow, CloseButtonEndsItLikeEsc)
{
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u);
    sleep_ms(300);
    server->send_close(win);
    expect_clean_exit(program, program.wait_exit(exit_timeout_ms));
}

TEST(NoDisplay, ExitsWithStatus1AndOneLineOnStderr)
{
    Program program(nullptr);
    const int status = program.wait_exit(exit_timeout_ms);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = program.err();
    EXPECT_EQ(err.rfind("glowflock: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(program.out(), "");
}

}  // namespace

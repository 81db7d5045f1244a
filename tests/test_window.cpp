// The real demo in a private X server: its window, its picture, its keys and
// how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "demo_fixture.h"

namespace {

using DemoWindow = DemoTest;

// The picture equals, pixel for pixel, the frames the composition code makes,
// paced, with Tab held and after it is released; the frame count keeps
// growing through all three, and Esc then ends the demo with status 0.
TEST_F(DemoWindow, ShowsTheComposedFramesPacedAndUnlocked)
{
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "no 640x480 window appeared; stderr: " << program.err();
    FrameMatcher frames;

    sleep_ms(1000);
    const int paced = frozen_frame(program, win, frames, 2000);
    ASSERT_GT(paced, 0) << "the picture is no composed frame";

    sleep_ms(1000);
    const int paced_later = frozen_frame(program, win, frames, paced + 1000);
    ASSERT_GT(paced_later, paced);

    server->key("Tab", true);
    sleep_ms(500);
    const int unlocked = frozen_frame(program, win, frames, paced_later + 100000);
    server->key("Tab", false);
    ASSERT_GT(unlocked, paced_later) << "the picture is no composed frame while Tab is held";

    sleep_ms(500);
    const int released = frozen_frame(program, win, frames, unlocked + 100000);
    ASSERT_GT(released, unlocked) << "the picture is no composed frame after Tab";

    std::printf("frames seen: paced %d, %d; Tab held %d; released %d\n", paced, paced_later, unlocked, released);
    expect_clean_exit(program, quit_with_esc(program));
}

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

// The slower checks of the real demo: a memcheck run and a soak with the
// pacing lifted. Run by `make check-slow` and by CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

// The demo under memcheck, which fails it on any error or definite leak. Its
// threads take turns fairly: by default memcheck can leave the main thread,
// spinning in its wait for the tick, running for seconds while the timer's
// thread waits for its turn, so the demo stalls and its keys go unanswered.
const std::vector<std::string> memcheck = {"valgrind", "-q", "--fair-sched=yes", "--error-exitcode=99",
                                           "--leak-check=full", "--errors-for-leak-kinds=definite"};

using Slow = DemoTest;

// The memcheck runs' fixture: valgrind is needed too.
class SlowMemcheck : public DemoTest {
protected:
    void SetUp() override
    {
        DemoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SKIP_IF_LACKING(lacks_program(memcheck.front()));
    }
};

// Resident memory of a process in kB, from /proc (-1 if it cannot be read).
long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Under memcheck for a few seconds of animation, then Esc: no invalid access,
// no uninitialised value used, nothing definitely lost. Valgrind is quiet
// unless it finds something, and turns any finding into exit status 99.
TEST_F(SlowMemcheck, MemcheckFindsNothing)
{
    Program program(server->name().c_str(), {},
                    memcheck);
    const Window win = server->wait_for_window(60000);
    ASSERT_NE(win, 0u) << program.err();
    server->focus(win);
    sleep_ms(3000);
    server->key("Escape", true);
    const int status = program.wait_exit(60000);
    server->key("Escape", false);
    expect_clean_exit(program, status);
}

// Full screen and back twenty times in a row under memcheck, then Esc: each
// time the screen (the suite's 1024x768, so 3x) and the window show the
// composed frames exactly, and memcheck finds no invalid access, no
// uninitialised value used and nothing definitely lost. The window's place
// is not checked here (the full-screen tests do): a Wayland compositor, run
// through GLOWFLOCK_TEST_DISPLAY, places windows as it likes.
TEST_F(SlowMemcheck, TwentyTogglesUnderMemcheckStayExactAndLeakNothing)
{
    constexpr int toggles = 20;
    constexpr int memcheck_switch_timeout_ms = 15000;
    const int screen_width = DisplayWidth(server->dpy(), 0), screen_height = DisplayHeight(server->dpy(), 0);
    const Placement full = place_picture(screen_width, screen_height);
    FrameMatcher frames;
    Program program(server->name().c_str(), {},
                    memcheck);
    const Window win = server->wait_for_window(60000);
    ASSERT_NE(win, 0u) << program.err();
    server->focus(win);
    const Geometry windowed = geometry(server->dpy(), win);
    // Under memcheck the start-up goes on for seconds after the window shows:
    // the first toggle waits for the first frame.
    int last = 0;
    for (int wait = 0; last <= 0 && wait < 30; wait++) {
        sleep_ms(1000);
        last = frozen_frame(program, win, frames);
    }
    ASSERT_GT(last, 0) << "no frame in the window: " << frames.failure();
    sleep_ms(500);
    for (int i = 1; i <= toggles; i++) {
        const bool full_screen = i % 2 == 1;
        SCOPED_TRACE("toggle " + std::to_string(i) + (full_screen ? ", to full screen" : ", back to the window"));
        const Geometry want = full_screen ? Geometry{0, 0, screen_width, screen_height} : windowed;
        press_toggle(*server, i % 4 == 3 ? Toggle::alt_enter : Toggle::f11);
        ASSERT_TRUE(wait_for_geometry(server->dpy(), win, want, memcheck_switch_timeout_ms, full_screen))
            << describe(geometry(server->dpy(), win)) << " rather than " << describe(want);
        sleep_ms(1000);
        int n;
        if (full_screen) {
            frames.set_view(full, screen_width, screen_height);
            // The window, which covers the screen: under XWayland the root
            // window holds no picture to take.
            n = frozen_picture(program, frames, nullptr,
                               [&] { return server->grab(win, screen_width, screen_height); });
        } else {
            frames.set_view(window_placement(), screen_w, screen_h);
            n = frozen_frame(program, win, frames);
        }
        ASSERT_GT(n, last) << frames.failure();
        last = n;
        sleep_ms(500);  // running again after its picture
    }
    server->key("Escape", true);
    const int status = program.wait_exit(60000);
    server->key("Escape", false);
    expect_clean_exit(program, status);
}

// Thirty seconds with Tab held: memory stays flat after warm-up, the picture
// is still exactly a composed frame, and Esc still ends the demo with 0.
TEST_F(Slow, SoakUnlockedStaysFlatAndExact)
{
    FrameMatcher frames;
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << program.err();
    server->key("Tab", true);
    sleep_ms(3000);
    const long warm_kb = resident_kb(program.pid());
    ASSERT_GT(warm_kb, 0);

    long peak_kb = warm_kb;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        sleep_ms(1000);
        peak_kb = std::max(peak_kb, resident_kb(program.pid()));
    }
    std::printf("resident memory: %ld kB after warm-up, at most %ld kB over 30 s unlocked\n", warm_kb, peak_kb);
    EXPECT_LE(peak_kb - warm_kb, 1024);

    const int n = frozen_frame(program, win, frames);
    server->key("Tab", false);
    EXPECT_GT(n, 0) << frames.failure();
    std::printf("frame %d after about 33 s, Tab held\n", n);
    expect_clean_exit(program, quit_with_esc(program));
}

// The X server killed under the unlocked demo, many times over: a write to the
// dead connection once ended it by SIGPIPE about one time in 25, so 40 rounds
// would catch that with good odds. Always status 1 and the line.
TEST(VanishingServerOften, EndsWithAStatusAndALineEveryTime)
{
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        lose_the_server_under_it(true);
        if (HasFatalFailure() || IsSkipped())
            return;
    }
}

// The X server killed while the demo is still starting, at delays spread over
// its start-up: it ends by itself with status 1 and one line, saying that it
// lost the server, or that it cannot open the display (gone before the
// library reached it) or its own second connection (gone just after). Never
// a signal, a hang or a second line.
TEST(VanishingServerOften, DuringStartUpEndsWithAStatusAndALine)
{
    constexpr int runs = 30;
    int lost = 0;
    for (int n = 0; n < runs; n++) {
        const int delay_ms = n * 150 / (runs - 1);
        SCOPED_TRACE("server killed " + std::to_string(delay_ms) + " ms after the start");
        XServer own;
        SKIP_IF_LACKING(own.lacking());
        ASSERT_TRUE(own.ok());
        Program program(own.name().c_str());
        sleep_ms(delay_ms);
        own.kill_server();
        const int status = program.wait_exit(exit_timeout_ms);
        ASSERT_NE(status, -1) << "still running after the server went away";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = program.err();
        const bool lost_line = err == "glowflock: lost the connection to the X server\n";
        lost += lost_line;
        // Gone between the library's connection and the demo's own, it is
        // the second that fails.
        EXPECT_TRUE(lost_line || err == "glowflock: cannot open the X display \"" + own.name() + "\"\n" ||
                    err == "glowflock: cannot open a second connection to the X server\n")
            << err;
    }
    std::printf("%d of %d runs lost the server after reaching it\n", lost, runs);
}

// As the only client of a server that resets when its last client leaves
// (Xvfb without -noreset, as xvfb-run starts it), the demo starts every time:
// the connection that checks the display must not leave before the library
// has its own, or the library meets the server resetting. Each run is still
// going after a moment, having printed nothing, and ends by SIGTERM.
TEST(AloneOnAServerThatResets, StartsEveryTime)
{
    XServer own(std::vector<std::string>{"Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    SKIP_IF_LACKING(own.lacking());
    ASSERT_TRUE(own.ok());
    own.disconnect();
    for (int run = 0; run < 40; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        Program program(own.name().c_str());
        sleep_ms(700);
        ASSERT_EQ(program.wait_exit(0), -1) << "ended during start-up: " << program.err();
        program.signal(SIGTERM);
        expect_clean_end_by(program, program.wait_exit(exit_timeout_ms), SIGTERM);
        sleep_ms(200);  // the server resets as the demo leaves
    }
}

}  // namespace

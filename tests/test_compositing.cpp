// Under a compositing window manager the screen is what the manager composes
// from the windows' contents, not the windows themselves: every switch to
// full screen and back must leave the screen, read from the root window,
// exactly the picture, with nothing of an older frame kept anywhere.
// Mutter (GNOME's manager, which always composites) and xfwm4 with its
// compositor on, each on Xvfb with a session bus of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "demo_fixture.h"

namespace {

constexpr int monitor_w = 1920, monitor_h = 1080;
constexpr int switch_timeout_ms = 5000;
constexpr int round_trips = 10;
// How long a stopped demo's last frame may take to reach the screen whole.
constexpr int settle_timeout_ms = 2000;

// The picture in full screen on the 1920x1080 monitor: 4x at (320, 60).
Placement full_screen_picture()
{
    Placement p;
    p.k = 4;
    p.x = 320;
    p.y = 60;
    p.src_w = work_w;
    p.src_h = work_h;
    return p;
}

// Waits until the screen's w x h area at (x, y), as the manager composed it,
// shows a composed frame later than `after`, placed as `place` says; -1 if
// none comes within the switch's time.
int later_on_screen(XServer& server, const Program& program, FrameMatcher& frames, const Placement& place,
                    const Geometry& area, int after)
{
    frames.set_view(place, area.w, area.h);
    return later_picture(program, frames, after, switch_timeout_ms,
                         [&] { return server.grab_screen(area.x, area.y, area.w, area.h); });
}

// With the demo stopped, waits until the screen's `area`, as the manager
// composed it, shows one whole frame, none of the frame before mixed in:
// that frame, or -1. A manager that lost a report of the window's damage
// keeps an older part there and never gets to one.
int settled_on_screen(XServer& server, const Program& program, FrameMatcher& frames, const Geometry& area)
{
    program.signal(SIGSTOP);
    const Deadline end = deadline_in(settle_timeout_ms);
    int n = -1;
    for (;;) {
        const std::vector<uint32_t> shot = server.grab_screen(area.x, area.y, area.w, area.h);
        n = frames.find(shot, end);
        if (n >= 0 && frames.shows_whole_frame(shot))
            break;
        n = -1;
        if (std::chrono::steady_clock::now() >= end)
            break;
        sleep_ms(20);
    }
    program.signal(SIGCONT);
    return n;
}

// Where the screen differs from the window's own pixels, the demo frozen:
// how many pixels, in which box of the window, or "none". Says whether a
// picture that matches no frame is the manager's (the window is right) or
// the demo's.
std::string screen_against_window(XServer& server, const Program& program, Window win, const Geometry& g)
{
    program.signal(SIGSTOP);
    sleep_ms(100);
    const std::vector<uint32_t> screen = server.grab_screen(g.x, g.y, g.w, g.h);
    const std::vector<uint32_t> own = server.grab(win, g.w, g.h);
    program.signal(SIGCONT);
    if (screen.size() != own.size() || screen.empty())
        return "cannot read both";
    long count = 0;
    int x0 = g.w, y0 = g.h, x1 = -1, y1 = -1;
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(g.w) + static_cast<size_t>(x);
            if (screen[i] == own[i])
                continue;
            count++;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    if (count == 0)
        return "none";
    return std::to_string(count) + " pixels, within " + std::to_string(x1 - x0 + 1) + "x" +
           std::to_string(y1 - y0 + 1) + " at (" + std::to_string(x0) + ", " + std::to_string(y0) + ")";
}

// Ten round trips to full screen and back under `manager`, each switch
// checked on the screen, read from the root window: a frame later than the
// last comes, and with the demo stopped the screen settles on one whole
// frame.
void switch_there_and_back_exactly(const char* manager, const char* program_name)
{
    SKIP_IF_LACKING(lacks_program(program_name));
    XServer server(std::to_string(monitor_w) + "x" + std::to_string(monitor_h));
    ASSERT_TRUE(server.ok()) << "cannot start Xvfb";
    const std::unique_ptr<WindowManager> wm = start_window_manager(server, manager);
    SKIP_IF_LACKING(wm->lacking());
    ASSERT_TRUE(wm->ok()) << manager << " did not take over the screen";
    Display* dpy = server.dpy();
    FrameMatcher frames;
    Program program(server.name().c_str());
    const Window win = server.wait_for_window(start_timeout_ms);
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
    server.focus(win);
    int last = later_picture(program, frames, 0, start_timeout_ms,
                             [&] { return server.grab(win, screen_w, screen_h); });
    ASSERT_GT(last, 0) << "the window: " << frames.failure();
    const Geometry windowed = geometry(dpy, win);
    const Geometry monitor{0, 0, monitor_w, monitor_h};

    for (int round = 1; round <= round_trips; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        press_toggle(server, Toggle::f11);
        ASSERT_TRUE(wait_for_geometry(dpy, win, monitor, switch_timeout_ms))
            << "full screen is " << describe(geometry(dpy, win));
        const int full = later_on_screen(server, program, frames, full_screen_picture(), monitor, last);
        ASSERT_GT(full, last) << "the screen in full screen: " << frames.failure()
                              << "; the screen against the window's own pixels: "
                              << screen_against_window(server, program, win, monitor);
        last = full;
        ASSERT_GE(settled_on_screen(server, program, frames, monitor), last)
            << "the screen in full screen, the demo stopped, shows no whole frame: " << frames.failure()
            << "; against the window's own pixels: " << screen_against_window(server, program, win, monitor);

        press_toggle(server, Toggle::f11);
        ASSERT_TRUE(wait_for_geometry(dpy, win, windowed, switch_timeout_ms))
            << "back in the window: " << describe(geometry(dpy, win)) << ", was " << describe(windowed);
        const Geometry area{windowed.x, windowed.y, screen_w, screen_h};
        const int back = later_on_screen(server, program, frames, window_placement(), area, last);
        ASSERT_GT(back, last) << "the screen back in the window: " << frames.failure()
                              << "; the screen against the window's own pixels: "
                              << screen_against_window(server, program, win, area);
        last = back;
        ASSERT_GE(settled_on_screen(server, program, frames, area), last)
            << "the screen back in the window, the demo stopped, shows no whole frame: " << frames.failure()
            << "; against the window's own pixels: " << screen_against_window(server, program, win, area);
    }
    server.key("Escape", true);
    const int status = program.wait_exit(exit_timeout_ms);
    server.key("Escape", false);
    ASSERT_NE(status, -1) << "still running";
}

// Under each compositing manager, every switch to full screen and back is
// exact on the screen.
TEST(Compositing, EverySwitchIsExactOnTheScreen)
{
    const struct {
        const char* manager;  // as start_window_manager names it
        const char* program;
    } managers[] = {{"mutter", "mutter"}, {"xfwm4-compositing", "xfwm4"}};
    for (const auto& m : managers) {
        SCOPED_TRACE(m.manager);
        switch_there_and_back_exactly(m.manager, m.program);
    }
}


}  // namespace

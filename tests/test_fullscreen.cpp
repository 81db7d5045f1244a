// Full screen in the real demo: F11 and Alt+Enter fill the monitor with the
// picture enlarged by a whole number, centred, black around it, every pixel
// checked; the same keys bring back the same window; the keys, the pacing and
// the ways out work there as in the window. Each case has an X server of its
// own at the monitor's size, bare or under a window manager (openbox).
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "demo_fixture.h"

namespace {

constexpr int switch_timeout_ms = 5000;
constexpr int window_moved_to = 170;
// As in the window's pacing test: a frame more or less between sightings.
constexpr double pace_tolerance = 0.05;

long long now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The press that toggles: F11, or Enter with Alt held.
enum class Toggle { f11, alt_enter };

void press_toggle(XServer& server, Toggle how, int hold_ms = 100)
{
    if (how == Toggle::f11) {
        server.tap("F11", hold_ms);
        return;
    }
    server.key("Alt_L", true);
    server.tap("Return", hold_ms);
    server.key("Alt_L", false);
}

// The demo's window as the server sees it: its size and its root position.
struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

Geometry geometry(Display* dpy, Window win)
{
    Geometry g;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a))
        return g;
    Window child;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &g.x, &g.y, &child);
    g.w = a.width;
    g.h = a.height;
    return g;
}

// Waits until the window is w x h at (x, y); false after a timeout.
bool wait_for_geometry(Display* dpy, Window win, const Geometry& want)
{
    const long long end = now_ms() + switch_timeout_ms;
    for (;;) {
        const Geometry g = geometry(dpy, win);
        if (g.x == want.x && g.y == want.y && g.w == want.w && g.h == want.h)
            return true;
        if (now_ms() >= end)
            return false;
        sleep_ms(20);
    }
}

// Whether the keyboard's focus is on `win` or inside it.
bool has_focus(Display* dpy, Window win)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    for (Window w = focus; w != 0;) {
        if (w == win)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        w = parent == root ? 0 : parent;
    }
    return false;
}

std::string describe(const Geometry& g)
{
    return std::to_string(g.w) + "x" + std::to_string(g.h) + " at (" + std::to_string(g.x) + ", " +
           std::to_string(g.y) + ")";
}

// One demo in an X server of its own whose screen is one monitor of `w` x `h`,
// under openbox if `managed`.
class FullScreenDemo {
public:
    FullScreenDemo(int w, int h, bool managed)
        : w_(w), h_(h), server_(std::to_string(w) + "x" + std::to_string(h))
    {
        if (server_.ok() && managed)
            wm_ = std::make_unique<WindowManager>(server_);
    }

    bool ready() const { return server_.ok() && (!wm_ || wm_->ok()); }
    XServer& server() { return server_; }
    Display* dpy() const { return server_.dpy(); }
    const Geometry monitor() const { return {0, 0, w_, h_}; }

    // Freezes the demo, takes the whole screen (the monitor) and tells which
    // frame it shows, the whole picture enlarged k times at (x, y), black
    // around it; -1 if none.
    int frozen_screen_frame(const Program& program, FrameMatcher& frames, int k, int x, int y,
                            Freeze* when = nullptr)
    {
        Placement place;
        place.k = k;
        place.x = x;
        place.y = y;
        place.src_w = work_w;
        place.src_h = work_h;
        frames.set_view(place, w_, h_);
        return frozen_picture(program, frames, when, [&] { return server_.grab_screen(0, 0, w_, h_); });
    }

    // The same of the 640x480 window.
    int frozen_window_frame(const Program& program, Window win, FrameMatcher& frames)
    {
        frames.set_view(window_placement(), screen_w, screen_h);
        return frozen_picture(program, frames, nullptr, [&] { return server_.grab(win, screen_w, screen_h); });
    }

private:
    int w_, h_;
    XServer server_;
    std::unique_ptr<WindowManager> wm_;
};

// Holds Esc until the demo is gone; its wait status (-1 if it is not).
int quit_with_esc(XServer& server, Program& program)
{
    server.key("Escape", true);
    const int status = program.wait_exit(exit_timeout_ms);
    server.key("Escape", false);
    return status;
}

// A normal end: exited by itself with status 0, nothing printed.
void expect_clean_exit(const Program& program, int status)
{
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "");
}

// Window, full screen, window, full screen again: every pixel of the screen is
// the composed frame enlarged k times and centred, or black around it; the
// window has the keyboard there; back in the window it is 640x480 where it
// was, showing the frames at 2x; Esc ends it from full screen with 0.
TEST(FullScreen, FillsTheMonitorExactlyAndTogglesBackToTheSameWindow)
{
    const struct {
        int w, h;
        bool managed;
        Toggle how;
        int k, x, y;  // where the picture must be
    } cases[] = {
        {1920, 1080, false, Toggle::f11, 4, 320, 60},      {1366, 768, false, Toggle::alt_enter, 3, 203, 24},
        {1920, 1080, true, Toggle::alt_enter, 4, 320, 60}, {1366, 768, true, Toggle::f11, 3, 203, 24},
        {3840, 2160, false, Toggle::f11, 9, 480, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.managed ? " under openbox" : " bare") +
                     (c.how == Toggle::f11 ? ", F11" : ", Alt+Enter"));
        FullScreenDemo demo(c.w, c.h, c.managed);
        ASSERT_TRUE(demo.ready()) << "cannot start the X server or its window manager";
        XServer& server = demo.server();
        FrameMatcher frames;
        Program program(server.name().c_str());
        const Window win = server.wait_for_window(start_timeout_ms);
        ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
        // Moved away from where it opened, as a user would drag it, so that
        // coming back to the same place is not a matter of chance.
        XMoveWindow(demo.dpy(), win, window_moved_to, window_moved_to / 2);
        server.focus(win);
        sleep_ms(300);
        const Geometry windowed = geometry(demo.dpy(), win);
        ASSERT_NE(windowed.x, 0) << "the window did not move";
        ASSERT_EQ(windowed.w, screen_w);
        ASSERT_EQ(windowed.h, screen_h);
        int last = demo.frozen_window_frame(program, win, frames);
        ASSERT_GT(last, 0) << frames.failure();

        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            press_toggle(server, c.how);
            ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, demo.monitor()))
                << "full screen is " << describe(geometry(demo.dpy(), win)) << "; stderr: " << program.err();
            sleep_ms(300);
            EXPECT_TRUE(has_focus(demo.dpy(), win)) << "the keyboard is elsewhere in full screen";
            const int full = demo.frozen_screen_frame(program, frames, c.k, c.x, c.y);
            ASSERT_GT(full, last) << frames.failure();
            sleep_ms(200);
            const int later = demo.frozen_screen_frame(program, frames, c.k, c.x, c.y);
            ASSERT_GT(later, full) << "full screen stands still: " << frames.failure();
            last = later;
            if (round == 2)
                break;

            press_toggle(server, c.how);
            ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, windowed))
                << "back in the window: " << describe(geometry(demo.dpy(), win)) << ", was " << describe(windowed);
            sleep_ms(300);
            const int back = demo.frozen_window_frame(program, win, frames);
            ASSERT_GT(back, last) << "back in the window: " << frames.failure();
            last = back;
        }
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

}  // namespace

// Full screen and the window's size in the real demo: F11 and Alt+Enter fill
// the monitor with the picture enlarged by a whole number, centred, black
// around it, every pixel checked; the same keys bring back the same window,
// where it was; the keys are read as the keyboard's layout means them, never
// by grabbing the keyboard; the picture follows whatever size the window is
// given, is never shown half-written, and is shown exactly on screens of
// other pixels and without shared memory. Each case has an X server of its
// own at the monitor's size, bare or under a window manager (openbox, or the
// one GLOWFLOCK_TEST_WM names).
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <dirent.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "demo_fixture.h"

namespace {

constexpr int switch_timeout_ms = 5000;
constexpr int window_moved_to = 170;
// As in the window's pacing test: a frame more or less between sightings.
constexpr double pace_tolerance = 0.05;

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

// Whether another client can take the whole keyboard now: the demo never
// holds it, so a screen locker, say, always can.
bool keyboard_free(Display* dpy)
{
    const int status = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(dpy, CurrentTime);
    XSync(dpy, False);
    return status == GrabSuccess;
}

// Both cores kept busy by two spinning processes for as long as it lives,
// as another program on the machine would.
class BusyCores {
public:
    BusyCores()
    {
        for (pid_t& pid : pids_) {
            pid = fork_test_child();
            if (pid == 0)
                for (;;) {
                }
        }
    }
    ~BusyCores()
    {
        for (pid_t pid : pids_)
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    pid_t pids_[2] = {};
};

// The work buffer placed k times enlarged at (x, y).
Placement placed(int k, int x, int y)
{
    Placement p;
    p.k = k;
    p.x = x;
    p.y = y;
    p.src_w = work_w;
    p.src_h = work_h;
    return p;
}

// One demo in an X server of its own whose screen is one monitor of `w` x `h`,
// under the tests' window manager if `managed`.
class FullScreenDemo {
public:
    FullScreenDemo(int w, int h, bool managed)
        : w_(w), h_(h), server_(std::to_string(w) + "x" + std::to_string(h))
    {
        if (server_.ok() && managed)
            wm_ = start_test_window_manager(server_);
    }
    // One monitor of `w` x `h` on a server that `command` starts.
    FullScreenDemo(int w, int h, const std::vector<std::string>& command) : w_(w), h_(h), server_(command) {}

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
        frames.set_view(placed(k, x, y), w_, h_);
        return frozen_picture(program, frames, when, [&] { return server_.grab_screen(0, 0, w_, h_); });
    }

    // The same of the 640x480 window.
    int frozen_window_frame(const Program& program, Window win, FrameMatcher& frames)
    {
        frames.set_view(window_placement(), screen_w, screen_h);
        return frozen_picture(program, frames, nullptr, [&] { return server_.grab(win, screen_w, screen_h); });
    }

    // Waits until the 640x480 window shows a composed frame later than
    // `after`; -1 if none comes within `timeout_ms`.
    int later_window_frame(const Program& program, Window win, FrameMatcher& frames, int after, int timeout_ms)
    {
        frames.set_view(window_placement(), screen_w, screen_h);
        return later_picture(program, frames, after, timeout_ms,
                             [&] { return server_.grab(win, screen_w, screen_h); });
    }

    // The window's first composed frame, however long the start-up takes on
    // a busy machine (the cleared screen, frame 0, comes before it); -1 if
    // none comes.
    int first_window_frame(const Program& program, Window win, FrameMatcher& frames)
    {
        return later_window_frame(program, win, frames, 0, start_timeout_ms);
    }

    // The demo's window once it has the keyboard and shows its first composed
    // frame (`first`); win is 0 and `failure` says what did not come if not.
    struct Started {
        Window win = 0;
        int first = -1;
        std::string failure;
    };
    Started start(const Program& program, FrameMatcher& frames)
    {
        Started s;
        s.win = server_.wait_for_window(start_timeout_ms);
        if (!s.win) {
            s.failure = "no window appeared; stderr: " + program.err();
            return s;
        }
        server_.focus(s.win);
        s.first = first_window_frame(program, s.win, frames);
        if (s.first <= 0) {
            s.failure = frames.failure();
            s.win = 0;
        }
        return s;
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

// Waits until the screen shows a composed frame later than `after`, the
// whole picture enlarged k times at (x, y), black around it: the first
// pictures after a switch may still be the window's. -1 if none comes.
int later_screen_frame(FullScreenDemo& demo, const Program& program, FrameMatcher& frames, int k, int x, int y,
                       int after)
{
    const Geometry screen = demo.monitor();
    frames.set_view(placed(k, x, y), screen.w, screen.h);
    return later_picture(program, frames, after, switch_timeout_ms,
                         [&] { return demo.server().grab_screen(0, 0, screen.w, screen.h); });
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
        {3840, 2160, false, Toggle::f11, 9, 480, 0},       {3840, 2160, true, Toggle::alt_enter, 9, 480, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.managed ? std::string(" under ") + test_window_manager_name() : " bare") +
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
        int last = demo.first_window_frame(program, win, frames);
        ASSERT_GT(last, 0) << frames.failure();
        const Geometry windowed = geometry(demo.dpy(), win);
        ASSERT_NE(windowed.x, 0) << "the window did not move";
        ASSERT_EQ(windowed.w, screen_w);
        ASSERT_EQ(windowed.h, screen_h);

        for (int round = 1; round <= 2; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            press_toggle(server, c.how);
            ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, demo.monitor(), switch_timeout_ms))
                << "full screen is " << describe(geometry(demo.dpy(), win)) << "; stderr: " << program.err();
            const int full = later_screen_frame(demo, program, frames, c.k, c.x, c.y, last);
            ASSERT_GT(full, last) << frames.failure();
            EXPECT_TRUE(has_focus(demo.dpy(), win)) << "the keyboard is elsewhere in full screen";
            sleep_ms(200);
            const int later = demo.frozen_screen_frame(program, frames, c.k, c.x, c.y);
            ASSERT_GT(later, full) << "full screen stands still: " << frames.failure();
            last = later;
            if (round == 2)
                break;

            press_toggle(server, c.how);
            ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, windowed, switch_timeout_ms))
                << "back in the window: " << describe(geometry(demo.dpy(), win)) << ", was " << describe(windowed);
            const int back = demo.later_window_frame(program, win, frames, last, switch_timeout_ms);
            ASSERT_GT(back, last) << "back in the window: " << frames.failure();
            last = back;
        }
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// Five times to full screen and back, bare and under a window manager: the
// window comes back exactly where it was, at exactly its size, each time; and
// another client can take the whole keyboard at any moment, during a switch
// and after it, as the demo never grabs it.
TEST(FullScreen, ComesBackExactlyWhereItWasAndNeverGrabsTheKeyboard)
{
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? std::string("under ") + test_window_manager_name() : "bare");
        FullScreenDemo demo(1920, 1080, managed);
        ASSERT_TRUE(demo.ready());
        XServer& server = demo.server();
        FrameMatcher frames;
        Program program(server.name().c_str());
        const Window win = server.wait_for_window(start_timeout_ms);
        ASSERT_NE(win, 0u) << program.err();
        XMoveWindow(demo.dpy(), win, 333, 222);
        server.focus(win);
        ASSERT_GT(demo.first_window_frame(program, win, frames), 0) << frames.failure();
        const Geometry windowed = geometry(demo.dpy(), win);
        ASSERT_EQ(windowed.w, screen_w);
        for (int round = 1; round <= 5; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (const Geometry& want : {demo.monitor(), windowed}) {
                press_toggle(server, Toggle::f11);
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(switch_timeout_ms);
                int grabs = 0;
                while (!wait_for_geometry(demo.dpy(), win, want, 0) && std::chrono::steady_clock::now() < end) {
                    ASSERT_TRUE(keyboard_free(demo.dpy())) << "the keyboard is held during a switch";
                    grabs++;
                    server.focus(win);
                    sleep_ms(5);
                }
                EXPECT_TRUE(wait_for_geometry(demo.dpy(), win, want, 0))
                    << describe(geometry(demo.dpy(), win)) << " rather than " << describe(want);
                EXPECT_TRUE(keyboard_free(demo.dpy())) << "the keyboard is held after a switch";
                server.focus(win);
            }
        }
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// Starts the demo in `demo`'s server, focuses its window and switches it to
// full screen with F11; 0 if it did not get there.
Window start_full_screen(FullScreenDemo& demo, const Program& program)
{
    FrameMatcher frames;
    const Window win = demo.start(program, frames).win;
    if (!win)
        return 0;
    press_toggle(demo.server(), Toggle::f11);
    return wait_for_geometry(demo.dpy(), win, demo.monitor(), switch_timeout_ms) ? win : 0;
}

// Taps F11 `taps` times while the demo is frozen, so that all of them reach
// it at once, between two frames.
void taps_between_frames(XServer& server, const Program& program, int taps)
{
    program.signal(SIGSTOP);
    for (int i = 0; i < taps; i++) {
        press_toggle(server, Toggle::f11, 5);
        sleep_ms(5);
    }
    program.signal(SIGCONT);
}

// Gives F11 to another key of the keyboard (as a changed layout would), then
// taps that key.
void tap_f11_moved_elsewhere(XServer& server)
{
    Display* dpy = server.dpy();
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    const KeyCode was = XKeysymToKeycode(dpy, XK_F11);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    KeyCode moved = 0;
    for (int code = max_code; code >= min_code && !moved; code--)
        if (map[static_cast<ptrdiff_t>(code - min_code) * per_code] == NoSymbol)
            moved = static_cast<KeyCode>(code);
    XFree(map);
    KeySym none = NoSymbol, f11 = XK_F11;
    XChangeKeyboardMapping(dpy, was, 1, &none, 1);
    XChangeKeyboardMapping(dpy, moved, 1, &f11, 1);
    XSync(dpy, False);
    sleep_ms(100);
    XTestFakeKeyEvent(dpy, moved, True, CurrentTime);
    XSync(dpy, False);
    sleep_ms(100);
    XTestFakeKeyEvent(dpy, moved, False, CurrentTime);
    XSync(dpy, False);
}

// Alt+Enter from a keyboard whose keymap has no key that makes Alt, as a
// virtual keyboard's (wtype's, say) has only the keys it types and sets Alt
// in the modifiers alone: every Alt keysym on the keyboard becomes Meta,
// and the key that was Alt_L still sets Alt's modifier, Mod1.
void alt_enter_with_no_alt_in_the_keymap(XServer& server)
{
    Display* dpy = server.dpy();
    const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L);
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    for (int code = min_code; code <= max_code; code++) {
        KeySym* syms = map + static_cast<ptrdiff_t>(code - min_code) * per_code;
        bool had_alt = false;
        for (int level = 0; level < per_code; level++)
            if (syms[level] == XK_Alt_L || syms[level] == XK_Alt_R) {
                syms[level] = syms[level] == XK_Alt_L ? XK_Meta_L : XK_Meta_R;
                had_alt = true;
            }
        if (had_alt)
            XChangeKeyboardMapping(dpy, code, per_code, syms, 1);
    }
    XFree(map);
    XSync(dpy, False);
    sleep_ms(100);
    XTestFakeKeyEvent(dpy, alt, True, CurrentTime);
    XSync(dpy, False);
    server.tap("Return", 100);
    XTestFakeKeyEvent(dpy, alt, False, CurrentTime);
    XSync(dpy, False);
}

// `key` pressed in the demo's window `win` and released while another window
// has the keyboard, as Alt+Tab does; then the focus back on the demo.
void release_while_focus_elsewhere(XServer& server, Window win, const char* key, int held_ms)
{
    Display* dpy = server.dpy();
    const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 700, 500, 100, 100, 0, 0, 0);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    server.key(key, true);
    sleep_ms(held_ms);
    XSetInputFocus(dpy, other, RevertToParent, CurrentTime);
    XSync(dpy, False);
    sleep_ms(100);
    server.key(key, false);
    sleep_ms(100);
    server.focus(win);
    XDestroyWindow(dpy, other);
    XSync(dpy, False);
}

// Alt pressed in the demo and released while another window has the
// keyboard; back in the demo, Enter alone.
void alt_released_elsewhere_then_enter(XServer& server, Window win)
{
    release_while_focus_elsewhere(server, win, "Alt_L", 100);
    sleep_ms(100);
    server.tap("Return", 100);
}

// Each press of a toggle key toggles exactly once, however short (a tap of
// 5 ms is shorter than a frame), however long (a key held for 1.5 s repeats,
// which is not a press), however many come between two frames, and also
// one straight after another; F11 is F11 on whatever key the layout puts it,
// also after a change while the demo runs; Alt is Alt also in a keymap with
// no Alt key; Enter without Alt does nothing, also after an Alt whose
// release the demo did not see.
TEST(FullScreen, EachPressTogglesOnceAndNoTapIsLost)
{
    const struct {
        const char* label;
        std::function<void(XServer&, const Program&, Window)> press;
        bool full_screen;  // where the demo must end up from the window
    } cases[] = {
        {"F11 tapped for 5 ms", [](XServer& s, const Program&, Window) { press_toggle(s, Toggle::f11, 5); }, true},
        {"Alt+Enter, Enter tapped for 5 ms",
         [](XServer& s, const Program&, Window) { press_toggle(s, Toggle::alt_enter, 5); }, true},
        {"F11 held for 1.5 s", [](XServer& s, const Program&, Window) { press_toggle(s, Toggle::f11, 1500); },
         true},
        {"Enter without Alt", [](XServer& s, const Program&, Window) { s.tap("Return", 100); }, false},
        {"F11 tapped twice between two frames",
         [](XServer& s, const Program& p, Window) { taps_between_frames(s, p, 2); }, false},
        {"F11 tapped three times between two frames",
         [](XServer& s, const Program& p, Window) { taps_between_frames(s, p, 3); }, true},
        {"F11 tapped twice in a row, running",
         [](XServer& s, const Program&, Window) {
             press_toggle(s, Toggle::f11, 5);
             sleep_ms(5);
             press_toggle(s, Toggle::f11, 5);
         },
         false},
        {"F11 moved to another key after start",
         [](XServer& s, const Program&, Window) { tap_f11_moved_elsewhere(s); }, true},
        {"Alt+Enter with no Alt key in the keymap",
         [](XServer& s, const Program&, Window) { alt_enter_with_no_alt_in_the_keymap(s); }, true},
        {"Alt released elsewhere, then Enter alone",
         [](XServer& s, const Program&, Window win) { alt_released_elsewhere_then_enter(s, win); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FullScreenDemo demo(1920, 1080, false);
        ASSERT_TRUE(demo.ready());
        XServer& server = demo.server();
        FrameMatcher frames;
        Program program(server.name().c_str());
        const auto started = demo.start(program, frames);
        ASSERT_NE(started.win, 0u) << started.failure;
        const Window win = started.win;
        const int before = started.first;
        c.press(server, program, win);
        if (c.full_screen) {
            EXPECT_TRUE(wait_for_geometry(demo.dpy(), win, demo.monitor(), switch_timeout_ms))
                << "not full screen: " << describe(geometry(demo.dpy(), win));
            EXPECT_GT(later_screen_frame(demo, program, frames, 4, 320, 60, before), before) << frames.failure();
        } else {
            // Two frames shown in the window after the presses: the demo has
            // taken every press (it reads them before each frame), and any
            // switch it made would have moved the window first.
            const int one = demo.later_window_frame(program, win, frames, before, switch_timeout_ms);
            EXPECT_GT(one, before) << "no frame in the window after the presses: " << frames.failure();
            if (one > before) {
                EXPECT_GT(demo.later_window_frame(program, win, frames, one, switch_timeout_ms), one)
                    << "no second frame in the window after the presses: " << frames.failure();
            }
        }
        sleep_ms(300);  // time for a window manager's late switch to show
        const Geometry g = geometry(demo.dpy(), win);
        EXPECT_EQ(g.w, c.full_screen ? 1920 : screen_w) << describe(g);
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// From full screen, Esc and the close button end the demo with status 0, a
// quit signal by that signal, and a lost X server with status 1 and its line.
TEST(FullScreen, EndsFromFullScreenAsFromTheWindow)
{
    const struct {
        const char* label;
        std::function<int(FullScreenDemo&, Program&, Window)> end;
        int status;  // exit status; or the signal it ends by, negated
        const char* err;
    } cases[] = {
        {"Esc", [](FullScreenDemo& d, Program& p, Window) { return quit_with_esc(d.server(), p); }, 0, ""},
        {"the close button",
         [](FullScreenDemo& d, Program& p, Window win) {
             d.server().send_close(win);
             return p.wait_exit(exit_timeout_ms);
         },
         0, ""},
        {"SIGTERM",
         [](FullScreenDemo&, Program& p, Window) {
             p.signal(SIGTERM);
             return p.wait_exit(exit_timeout_ms);
         },
         -SIGTERM, ""},
        {"the X server killed",
         [](FullScreenDemo& d, Program& p, Window) {
             d.server().kill_server();
             return p.wait_exit(exit_timeout_ms);
         },
         1, "glowflock: lost the connection to the X server\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FullScreenDemo demo(1920, 1080, false);
        ASSERT_TRUE(demo.ready());
        Program program(demo.server().name().c_str());
        const Window win = start_full_screen(demo, program);
        ASSERT_NE(win, 0u) << "not full screen; stderr: " << program.err();
        sleep_ms(300);
        const int status = c.end(demo, program, win);
        ASSERT_NE(status, -1) << "still running";
        if (c.status < 0) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), -c.status);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        }
        EXPECT_EQ(program.err(), c.err);
    }
}

// In full screen the demo shows one frame per refresh the server reports for
// its window, as in the window; Tab held lifts the pacing there too.
TEST(FullScreen, PacedByTheRefreshAndTabLiftsIt)
{
    FullScreenDemo demo(1920, 1080, false);
    ASSERT_TRUE(demo.ready());
    XServer& server = demo.server();
    FrameMatcher frames;
    Program program(server.name().c_str());
    const Window win = start_full_screen(demo, program);
    ASSERT_NE(win, 0u) << "not full screen; stderr: " << program.err();
    sleep_ms(500);
    Sighting paced, paced_later, unlocked;
    paced.frame = demo.frozen_screen_frame(program, frames, 4, 320, 60, &paced.when);
    ASSERT_GT(paced.frame, 0) << frames.failure();
    const double refresh = refresh_rate(watch_vblanks(server.dpy(), win, 2000));
    paced_later.frame = demo.frozen_screen_frame(program, frames, 4, 320, 60, &paced_later.when);
    ASSERT_GT(paced_later.frame, paced.frame) << frames.failure();
    ASSERT_GT(refresh, 0) << "the server reports no refresh for the window";

    server.key("Tab", true);
    sleep_ms(1000);
    unlocked.frame = demo.frozen_screen_frame(program, frames, 4, 320, 60, &unlocked.when);
    server.key("Tab", false);
    ASSERT_GT(unlocked.frame, paced_later.frame) << "with Tab held: " << frames.failure();

    const double paced_rate = per_second(paced, paced_later);
    const double unlocked_rate = per_second(paced_later, unlocked);
    std::printf("full screen 1920x1080: refresh %.1f Hz; frames a second: paced %.1f, Tab held %.0f\n", refresh,
                paced_rate, unlocked_rate);
    EXPECT_NEAR(paced_rate, refresh, pace_tolerance * refresh) << "frames do not follow the display's refresh";
    EXPECT_GE(unlocked_rate, 3 * paced_rate) << "holding Tab did not lift the pacing";
    expect_clean_exit(program, quit_with_esc(server, program));
}

// The real X.Org server with its dummy video driver, on a configuration of
// the test's own: one 1920x1080 screen. Unlike Xvfb it keeps the monitors
// RandR is told of (as by `xrandr --setmonitor`).
class DummyXorg {
public:
    DummyXorg() : dir_(make_dir()), server_(command(dir_)) {}
    ~DummyXorg()
    {
        std::remove((dir_ + "/xorg.conf").c_str());
        std::remove((dir_ + "/xorg.log").c_str());
        std::remove((dir_ + "/xorg.log.old").c_str());
        rmdir(dir_.c_str());
    }
    DummyXorg(const DummyXorg&) = delete;
    DummyXorg& operator=(const DummyXorg&) = delete;

    XServer& server() { return server_; }

    // Names `r` a monitor of its own; the first also takes the screen's one
    // output, so that no monitor of the whole screen is left beside them.
    void set_monitor(const char* name, const Rect& r, bool takes_output)
    {
        Display* dpy = server_.dpy();
        const Window root = DefaultRootWindow(dpy);
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy, takes_output ? 1 : 0);
        m->name = XInternAtom(dpy, name, False);
        m->x = r.x;
        m->y = r.y;
        m->width = r.w;
        m->height = r.h;
        m->mwidth = r.w * 254 / 960;  // a 24-inch panel's 960 pixels are 254 mm wide
        m->mheight = r.h * 286 / 1080;
        if (takes_output) {
            XRRScreenResources* res = XRRGetScreenResources(dpy, root);
            m->outputs[0] = res->noutput > 0 ? res->outputs[0] : None;
            XRRFreeScreenResources(res);
        }
        XRRSetMonitor(dpy, root, m);
        XFree(m);
        XSync(dpy, False);
    }

    int monitor_count()
    {
        int count = 0;
        XRRMonitorInfo* m = XRRGetMonitors(server_.dpy(), DefaultRootWindow(server_.dpy()), True, &count);
        if (m)
            XRRFreeMonitors(m);
        return count;
    }

private:
    static std::string make_dir()
    {
        char path[] = "/tmp/glowflock-xorg-XXXXXX";
        std::string dir = mkdtemp(path) ? path : "/nonexistent";
        std::ofstream(dir + "/xorg.conf") << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 1920 1080
  EndSubSection
EndSection
)";
        return dir;
    }
    static std::vector<std::string> command(const std::string& dir)
    {
        return {"Xorg", "-config", dir + "/xorg.conf", "-logfile", dir + "/xorg.log", "-noreset", "-nolisten", "tcp"};
    }

    std::string dir_;
    XServer server_;
};

// Two 960x1080 monitors side by side on one 1920x1080 screen: full screen
// fills the monitor under the window's centre, not both, with the picture at
// 3x in its middle; back in the window it is where it was.
TEST(FullScreen, FillsTheMonitorUnderTheWindowNotBoth)
{
    DummyXorg xorg;
    XServer& server = xorg.server();
    ASSERT_TRUE(server.ok()) << "cannot start X.Org with the dummy driver";
    const Rect left{0, 0, 960, 1080}, right{960, 0, 960, 1080};
    xorg.set_monitor("left", left, true);
    xorg.set_monitor("right", right, false);
    ASSERT_EQ(xorg.monitor_count(), 2);

    const struct {
        const char* label;
        int window_x;  // where the window is moved, its centre 320 further right
        Rect monitor;
    } cases[] = {
        {"centre on the right monitor", 700, right},
        {"centre on the left monitor", 600, left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FrameMatcher frames;
        Program program(server.name().c_str());
        const Window win = server.wait_for_window(start_timeout_ms);
        ASSERT_NE(win, 0u) << program.err();
        XMoveWindow(server.dpy(), win, c.window_x, 100);
        server.focus(win);
        sleep_ms(300);
        const Geometry windowed = geometry(server.dpy(), win);
        ASSERT_EQ(windowed.x, c.window_x);

        press_toggle(server, Toggle::f11);
        const Geometry want{c.monitor.x, c.monitor.y, c.monitor.w, c.monitor.h};
        ASSERT_TRUE(wait_for_geometry(server.dpy(), win, want, switch_timeout_ms))
            << "full screen is " << describe(geometry(server.dpy(), win)) << ", not " << describe(want);
        sleep_ms(500);
        Placement place;  // 3x, centred on the 960x1080 monitor
        place.k = 3;
        place.x = 0;
        place.y = 180;
        place.src_w = work_w;
        place.src_h = work_h;
        frames.set_view(place, c.monitor.w, c.monitor.h);
        const int n = frozen_picture(program, frames, nullptr, [&] {
            return server.grab_screen(c.monitor.x, c.monitor.y, c.monitor.w, c.monitor.h);
        });
        EXPECT_GT(n, 0) << frames.failure();

        press_toggle(server, Toggle::f11);
        EXPECT_TRUE(wait_for_geometry(server.dpy(), win, windowed, switch_timeout_ms))
            << "back in the window: " << describe(geometry(server.dpy(), win)) << ", was " << describe(windowed);
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// Live pictures of the running demo, not frozen, with both cores kept busy
// by other programs: in the window and in full screen, paced and with Tab
// held, each of 100 shows exactly one composed frame, whole. A frame written
// while the server still shows the one before would show as two frames split
// along a row. Full screen at 3x (1366x768, the demo enlarges) and at 9x
// (3840x2160, the server scales), and the window and full screen under a
// window manager, are checked the same way in fewer shots.
TEST(FullScreen, LivePicturesShowOneWholeFrameEvenWithTheMachineBusy)
{
    const struct {
        int w, h;
        Placement full;     // the picture in full screen
        bool window_too;    // also in the window, before the switch
        int shots;          // each way
        bool managed;       // under a window manager
    } screens[] = {{1920, 1080, placed(4, 320, 60), true, 100, false},
                   {1366, 768, placed(3, 203, 24), false, 20, false},
                   {3840, 2160, placed(9, 480, 0), false, 20, false},
                   {1920, 1080, placed(4, 320, 60), true, 20, true}};
    for (const auto& sc : screens) {
        SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h) + (sc.managed ? ", managed" : ", bare"));
        FullScreenDemo demo(sc.w, sc.h, sc.managed);
        ASSERT_TRUE(demo.ready());
        // On a display already running (GLOWFLOCK_TEST_DISPLAY: a Wayland
        // compositor's XWayland, say) only the row of its size can run.
        Display* const dpy = demo.dpy();
        if (DisplayWidth(dpy, DefaultScreen(dpy)) != sc.w || DisplayHeight(dpy, DefaultScreen(dpy)) != sc.h) {
            std::printf("not on this display's size: skipped\n");
            continue;
        }
        XServer& server = demo.server();
        FrameMatcher frames;
        Program program(server.name().c_str());
        const auto started = demo.start(program, frames);
        ASSERT_NE(started.win, 0u) << started.failure;
        const Window win = started.win;
        BusyCores busy;
        const struct {
            const char* label;
            bool full_screen;
            bool unlocked;  // Tab held: each frame shown at once
        } views[] = {{"in the window", false, false},
                     {"in the window, Tab held", false, true},
                     {"in full screen", true, false},
                     {"in full screen, Tab held", true, true}};
        for (const auto& v : views) {
            if (!v.full_screen && !sc.window_too)
                continue;
            SCOPED_TRACE(v.label);
            if (v.full_screen && geometry(demo.dpy(), win).w == screen_w) {
                press_toggle(server, Toggle::f11);
                ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, demo.monitor(), switch_timeout_ms));
                // Where no frame was matched before, a window not drawn yet
                // at its new size (all black) would pass for frame 1, shown
                // over frame 0, the cleared screen: a later one is awaited.
                ASSERT_GT(later_screen_frame(demo, program, frames, sc.full.k, sc.full.x, sc.full.y, 1), 1)
                    << frames.failure();
            }
            const int w = v.full_screen ? sc.w : screen_w, h = v.full_screen ? sc.h : screen_h;
            server.key("Tab", v.unlocked);
            frames.set_view(v.full_screen ? sc.full : window_placement(), w, h);
            int torn = 0, unknown = 0, last = 0;
            std::string first_unknown;
            for (int i = 0; i < sc.shots; i++) {
                const std::vector<uint32_t> shot = server.grab(win, w, h);
                const int n = frames.find(shot);
                if (n < 0) {
                    if (unknown++ == 0)
                        first_unknown = "picture " + std::to_string(i + 1) + ": " + frames.failure();
                } else if (!frames.shows_whole_frame(shot)) {
                    torn++;
                } else {
                    last = n;
                }
            }
            server.key("Tab", false);
            EXPECT_EQ(torn, 0) << "of " << sc.shots << " live pictures, showing two frames at once";
            EXPECT_EQ(unknown, 0) << "of " << sc.shots << " live pictures, matching no frame; the first, "
                                  << first_unknown;
            EXPECT_GT(last, 0);
        }
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// Full screen on 5K and 8K monitors (12x and 18x, where RENDER's 16.16
// scale is not 1/k exactly): a frozen picture and live ones show every pixel
// of one frame exactly, each in its own block.
TEST(FullScreen, ExactOn5KAnd8KMonitors)
{
    constexpr int live_shots = 5;
    const struct {
        int w, h;
        Placement full;
    } cases[] = {{5120, 2880, placed(12, 640, 0)}, {7680, 4320, placed(18, 960, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        FullScreenDemo demo(c.w, c.h, false);
        ASSERT_TRUE(demo.ready());
        XServer& server = demo.server();
        FrameMatcher frames;
        Program program(server.name().c_str());
        const auto started = demo.start(program, frames);
        ASSERT_NE(started.win, 0u) << started.failure;
        press_toggle(server, Toggle::f11);
        ASSERT_TRUE(wait_for_geometry(demo.dpy(), started.win, demo.monitor(), switch_timeout_ms));
        const int full = later_screen_frame(demo, program, frames, c.full.k, c.full.x, c.full.y, started.first);
        ASSERT_GT(full, started.first) << frames.failure();
        for (int i = 0; i < live_shots; i++) {
            SCOPED_TRACE("live picture " + std::to_string(i + 1));
            const std::vector<uint32_t> shot = server.grab_screen(0, 0, c.w, c.h);
            EXPECT_GE(frames.find(shot), full) << frames.failure();
            EXPECT_TRUE(frames.shows_whole_frame(shot)) << "two frames at once";
        }
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// A plain window of another client over `r` of the root (override-redirect,
// so no window manager moves it: a notification or a popup), raised and
// drawn.
Window cover_part_of_screen(Display* dpy, const Rect& r)
{
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
    a.override_redirect = True;
    const Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), r.x, r.y, static_cast<unsigned>(r.w),
                                       static_cast<unsigned>(r.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    return cover;
}

// Live pictures of the running demo with another window over part of the
// picture, both cores busy: in the window and in full screen, bare and under
// a window manager, every visible part of each of 100 pictures shows one
// and the same frame, whole (the covered part is not looked at). A present
// that reached the parts around the other window at different times would
// show as two frames split at its edges.
TEST(FullScreen, LivePicturesPartlyCoveredShowOneWholeFrame)
{
    constexpr int shots = 100;
    constexpr int max_unknown = 3;
    // The other window, in the demo's window's coordinates: over the middle
    // of the picture, its edges inside work pixels.
    const Rect in_window{211, 151, 241, 121}, in_full_screen{701, 401, 401, 201};
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? std::string("under ") + test_window_manager_name() : "bare");
        FullScreenDemo demo(1920, 1080, managed);
        ASSERT_TRUE(demo.ready());
        XServer& server = demo.server();
        Display* dpy = demo.dpy();
        FrameMatcher frames;
        Program program(server.name().c_str());
        const auto started = demo.start(program, frames);
        ASSERT_NE(started.win, 0u) << started.failure;
        const Window win = started.win;
        BusyCores busy;
        for (bool full_screen : {false, true}) {
            SCOPED_TRACE(full_screen ? "in full screen" : "in the window");
            if (full_screen) {
                press_toggle(server, Toggle::f11);
                ASSERT_TRUE(wait_for_geometry(dpy, win, demo.monitor(), switch_timeout_ms));
                ASSERT_GT(later_screen_frame(demo, program, frames, 4, 320, 60, 1), 1) << frames.failure();
            }
            const Geometry at = geometry(dpy, win);
            const Rect covered = full_screen ? in_full_screen : in_window;
            const Window cover =
                cover_part_of_screen(dpy, {at.x + covered.x, at.y + covered.y, covered.w, covered.h});
            const int w = full_screen ? 1920 : screen_w, h = full_screen ? 1080 : screen_h;
            frames.set_view(full_screen ? placed(4, 320, 60) : window_placement(), w, h);
            frames.hide(covered);
            int torn = 0, unknown = 0, last = 0;
            std::string first_unknown;
            // A picture that matches no frame is searched for through every
            // frame the time allows, which takes long: a few are enough.
            for (int i = 0; i < shots && unknown < max_unknown; i++) {
                const std::vector<uint32_t> shot = server.grab(win, w, h);
                const int n = frames.find(shot);
                if (n < 0) {
                    if (unknown++ == 0)
                        first_unknown = "picture " + std::to_string(i + 1) + ": " + frames.failure();
                } else if (!frames.shows_whole_frame(shot)) {
                    torn++;
                } else {
                    last = n;
                }
            }
            frames.hide({});
            XDestroyWindow(dpy, cover);
            XSync(dpy, False);
            EXPECT_EQ(torn, 0) << "of " << shots << " live pictures, showing two frames at once";
            EXPECT_EQ(unknown, 0) << "live pictures matching no frame (the test stops at " << max_unknown
                                  << "); the first, "
                                  << first_unknown;
            EXPECT_GT(last, 0);
        }
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// The window given another size from outside (by the user, or a window
// manager that tiles it), with no window manager in the way: the picture
// follows, the largest whole k that fits, centred, black around it, every
// pixel exact; where the window spans its monitor, centred on the monitor's
// part of it. Then a window covering part of the picture and going away:
// the demo draws that part again.
TEST(FullScreen, ThePictureFollowsTheWindowsSizeAndIsDrawnAgainWhereUncovered)
{
    const struct {
        const char* label;
        int x, y, w, h;
        Placement place;  // in the window
    } cases[] = {
        {"1000x700", 100, 100, 1000, 700, placed(2, 180, 110)},
        {"a tile of 960x1080", 960, 0, 960, 1080, placed(3, 0, 180)},
        {"1920x1101, 21 rows below the monitor", 0, 0, 1920, 1101, placed(4, 320, 60)},
        {"back to 640x480", 100, 100, 640, 480, window_placement()},
    };
    FullScreenDemo demo(1920, 1080, false);
    ASSERT_TRUE(demo.ready());
    XServer& server = demo.server();
    FrameMatcher frames;
    Program program(server.name().c_str());
    const auto started = demo.start(program, frames);
    ASSERT_NE(started.win, 0u) << started.failure;
    const Window win = started.win;
    int last = started.first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        XMoveResizeWindow(demo.dpy(), win, c.x, c.y, static_cast<unsigned>(c.w), static_cast<unsigned>(c.h));
        ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, {c.x, c.y, c.w, c.h}, switch_timeout_ms));
        // What of the window is on the screen, which alone can be read.
        const int w = std::min(c.w, 1920 - c.x), h = std::min(c.h, 1080 - c.y);
        frames.set_view(c.place, w, h);
        const int n = later_picture(program, frames, last, switch_timeout_ms, [&] { return server.grab(win, w, h); });
        ASSERT_GT(n, last) << frames.failure();
        last = n;
    }

    // The glow's corner is the same every frame: only a repaint brings it back.
    Display* dpy = demo.dpy();
    const Window cover = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 100, 300, 200, 0, 0, 0xFFFFFF);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    sleep_ms(200);
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    const int n = later_picture(program, frames, last, switch_timeout_ms,
                                [&] { return server.grab(win, screen_w, screen_h); });
    EXPECT_GT(n, last) << "after a window over it went away: " << frames.failure();
    expect_clean_exit(program, quit_with_esc(server, program));
}

// Frames a second in the window between two still pictures `gap_ms` apart;
// 0 if either shows no frame, or the second none later (frames.failure()
// says which).
static double window_frame_rate(const Program& program, FrameMatcher& frames, XServer& server, Window win, int gap_ms)
{
    Sighting a, b;
    a.frame = frozen_picture(program, frames, &a.when, [&] { return server.grab(win, screen_w, screen_h); });
    if (a.frame <= 0)
        return 0;
    sleep_ms(gap_ms);
    b.frame = frozen_picture(program, frames, &b.when, [&] { return server.grab(win, screen_w, screen_h); });
    return b.frame > a.frame ? per_second(a, b) : 0;
}

// Tab held in the demo and released while another window has the keyboard:
// once the demo has the focus back, it knows Tab is up and is paced again
// (no more than the refresh), rather than running unlocked.
TEST(FullScreen, TabReleasedWhileTheFocusWasElsewhereIsUpOnceItIsBack)
{
    FullScreenDemo demo(1920, 1080, false);
    ASSERT_TRUE(demo.ready());
    XServer& server = demo.server();
    Display* dpy = demo.dpy();
    FrameMatcher frames;
    Program program(server.name().c_str());
    const auto started = demo.start(program, frames);
    ASSERT_NE(started.win, 0u) << started.failure;
    const Window win = started.win;
    const double refresh = refresh_rate(watch_vblanks(dpy, win, 1000));
    ASSERT_GT(refresh, 0);

    release_while_focus_elsewhere(server, win, "Tab", 300);
    sleep_ms(300);

    const double rate = window_frame_rate(program, frames, server, win, 1500);
    ASSERT_GT(rate, 0) << frames.failure();
    std::printf("refresh %.1f Hz; frames a second with the focus back: %.1f\n", refresh, rate);
    EXPECT_LT(rate, 1.5 * refresh) << "still unlocked: Tab is taken as held";
    expect_clean_exit(program, quit_with_esc(server, program));
}

// On a screen where the demo's own present cannot run (8-bit pixels), the
// library shows the picture in the 640x480 window, and F11 and Alt+Enter
// leave the window as it is, as the README says; Esc still ends it.
TEST(FullScreen, OnAnEightBitScreenTheTogglesLeaveTheWindowAsItIs)
{
    FullScreenDemo demo(1920, 1080, {"Xvfb", "-screen", "0", "1920x1080x8", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(demo.ready()) << "cannot start Xvfb";
    XServer& server = demo.server();
    Program program(server.name().c_str());
    const Window win = server.wait_for_window(start_timeout_ms);
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
    server.focus(win);
    const Geometry windowed = geometry(demo.dpy(), win);
    for (Toggle how : {Toggle::f11, Toggle::alt_enter}) {
        press_toggle(server, how);
        sleep_ms(300);  // time for a switch to show, were there one
        const Geometry g = geometry(demo.dpy(), win);
        EXPECT_TRUE(g.w == windowed.w && g.h == windowed.h) << describe(g);
    }
    expect_clean_exit(program, quit_with_esc(server, program));
}

// Kills the window manager of `demo`'s server outright (SIGKILL, as a crash
// would), with whatever it started: the child of this process that leads a
// process group of its own, other than the X server and `program`. False if
// none is found.
bool kill_window_manager(FullScreenDemo& demo, const Program& program)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    pid_t found = 0;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == demo.server().pid() || pid == program.pid())
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid pgrp ...: the name may hold spaces, not a ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0, group = 0;
        if (rest >> state >> parent >> group && parent == getpid() && group == pid)
            found = pid;
    }
    closedir(proc);
    return found > 0 && kill(-found, SIGKILL) == 0;
}

// Waits until the server has put `win` back on the root window, as it does
// when the window manager that framed it is gone; false after a timeout.
bool wait_until_back_on_the_root(Display* dpy, Window win)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(switch_timeout_ms);
    for (; std::chrono::steady_clock::now() < end; sleep_ms(20)) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, win, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        XWindowAttributes a{};
        if (parent == root && XGetWindowAttributes(dpy, win, &a) && a.map_state == IsViewable)
            return true;
    }
    return false;
}

// The window manager killed outright, in the window or in full screen: its
// check window names it on the root still, but it is gone, so F11 switches
// as with no manager. The first F11 after the kill switches (from a full
// screen the manager left behind, back to the window where it was), and the
// next one back; full screen shows every pixel exactly.
TEST(FullScreen, AWindowManagerKilledLeavesTheSwitchToTheDemo)
{
    for (bool killed_in_full_screen : {false, true}) {
        SCOPED_TRACE(std::string(test_window_manager_name()) + " killed in " +
                     (killed_in_full_screen ? "full screen" : "the window"));
        FullScreenDemo demo(1920, 1080, true);
        ASSERT_TRUE(demo.ready()) << "cannot start the X server or its window manager";
        XServer& server = demo.server();
        FrameMatcher frames;
        Program program(server.name().c_str());
        const auto started = demo.start(program, frames);
        ASSERT_NE(started.win, 0u) << started.failure;
        const Window win = started.win;
        const Geometry windowed = geometry(demo.dpy(), win);
        ASSERT_EQ(windowed.w, screen_w);
        if (killed_in_full_screen) {
            press_toggle(server, Toggle::f11);
            ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, demo.monitor(), switch_timeout_ms))
                << "the manager did not make it full screen: " << describe(geometry(demo.dpy(), win));
        }
        ASSERT_TRUE(kill_window_manager(demo, program)) << "no window manager to kill";
        ASSERT_TRUE(wait_until_back_on_the_root(demo.dpy(), win)) << "the window is not back on the root";
        server.focus(win);

        int last = started.first;
        const bool full[] = {!killed_in_full_screen, killed_in_full_screen};
        for (bool to_full_screen : full) {
            SCOPED_TRACE(to_full_screen ? "F11 to full screen" : "F11 back to the window");
            press_toggle(server, Toggle::f11);
            ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, to_full_screen ? demo.monitor() : windowed,
                                          switch_timeout_ms))
                << describe(geometry(demo.dpy(), win));
            if (to_full_screen) {
                last = later_screen_frame(demo, program, frames, 4, 320, 60, last);
                EXPECT_GT(last, 0) << frames.failure();
            }
            server.focus(win);
        }
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

// A window of the test's own, as another program would show, that the
// window manager places at (x, y), away from the demo's window, once it is
// on the screen; 0 if it does not get there.
Window another_program_window(XServer& server, int x, int y)
{
    constexpr int side = 200;
    Display* dpy = server.dpy();
    const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, side, side, 0, 0, 0);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = hints.height = side;
    XSetWMNormalHints(dpy, other, &hints);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(switch_timeout_ms);
    for (XWindowAttributes a{}; std::chrono::steady_clock::now() < end; sleep_ms(20))
        if (XGetWindowAttributes(dpy, other, &a) && a.map_state == IsViewable)
            return other;
    return 0;
}

// Under a window manager, Esc pressed in another program's window (to close
// its menu, say) and still held as the focus comes back to the demo (held
// long enough to repeat there) is no press of the demo's: it runs on, and a
// press in its window then ends it.
TEST(KeysFollowTheFocus, EscPressedElsewhereAndReleasedInTheDemoDoesNotEndIt)
{
    FullScreenDemo demo(1920, 1080, true);
    ASSERT_TRUE(demo.ready()) << "cannot start the X server or its window manager";
    XServer& server = demo.server();
    FrameMatcher frames;
    Program program(server.name().c_str());
    const auto started = demo.start(program, frames);
    ASSERT_NE(started.win, 0u) << started.failure;
    const Window other = another_program_window(server, 1600, 800);
    ASSERT_NE(other, 0u) << "the other window did not appear";

    server.focus(other);
    server.key("Escape", true);
    sleep_ms(100);
    server.focus(started.win);
    sleep_ms(1000);
    server.key("Escape", false);
    ASSERT_EQ(program.wait_exit(300), -1) << "ended by Esc pressed in another window";
    const int n = demo.frozen_window_frame(program, started.win, frames);
    EXPECT_GT(n, started.first) << "no frame after the focus came back: " << frames.failure();
    expect_clean_exit(program, quit_with_esc(server, program));
}

// Under a window manager, Tab held in the demo and released in another
// program's window, which has the focus by then: the demo lets go of Tab as
// the focus leaves, and runs paced (no more than the refresh) while the
// focus stays away, rather than unlocked until it comes back. Tab pressed
// in the other window and held as the focus comes back lifts the pacing.
TEST(KeysFollowTheFocus, TabReleasedInAnotherWindowIsUpWhileTheFocusStaysThere)
{
    FullScreenDemo demo(1920, 1080, true);
    ASSERT_TRUE(demo.ready()) << "cannot start the X server or its window manager";
    XServer& server = demo.server();
    FrameMatcher frames;
    Program program(server.name().c_str());
    const auto started = demo.start(program, frames);
    ASSERT_NE(started.win, 0u) << started.failure;
    const Window win = started.win;
    const Window other = another_program_window(server, 1600, 800);
    ASSERT_NE(other, 0u) << "the other window did not appear";
    const double refresh = refresh_rate(watch_vblanks(demo.dpy(), win, 1000));
    ASSERT_GT(refresh, 0);

    server.focus(win);
    server.key("Tab", true);
    sleep_ms(500);
    server.focus(other);
    sleep_ms(100);
    server.key("Tab", false);
    sleep_ms(300);

    const double rate = window_frame_rate(program, frames, server, win, 1500);
    ASSERT_GT(rate, 0) << frames.failure();
    std::printf("refresh %.1f Hz; frames a second with the focus elsewhere: %.1f\n", refresh, rate);
    EXPECT_LT(rate, 1.5 * refresh) << "still unlocked: Tab is taken as held";

    // Tab pressed in the other window and still held as the focus comes back
    // is held in the demo too: known from the keyboard's state, as no repeat
    // of it comes (the server's repeat is off for this).
    XAutoRepeatOff(demo.dpy());
    server.key("Tab", true);
    sleep_ms(100);
    server.focus(win);
    sleep_ms(300);
    const double held_rate = window_frame_rate(program, frames, server, win, 1000);
    server.key("Tab", false);
    XAutoRepeatOn(demo.dpy());
    ASSERT_GT(held_rate, 0) << frames.failure();
    std::printf("frames a second with Tab held as the focus came back: %.1f\n", held_rate);
    EXPECT_GE(held_rate, 5 * rate) << "Tab held as the focus came back does not lift the pacing";
    expect_clean_exit(program, quit_with_esc(server, program));
}

// The pixel value of each ramp level on a screen of 5-6-5 bits, as
// grab() reads it, and as the library would show it: each 6-bit level
// widened to 8 bits and cut to the channel's bits.
void colours_565(uint32_t* by_level)
{
    for (int level = 0; level < ramp_size; level++) {
        const uint32_t rgb = ramp_screen_rgb(level);
        by_level[level] = ((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 | ((rgb >> 3) & 0x1F);
    }
}

// On an X screen of 16-bit pixels, and on one without shared memory (as a
// remote display is), the window and full screen show every pixel exactly.
TEST(FullScreen, ExactOnAScreenOf16BitPixelsAndWithoutSharedMemory)
{
    const struct {
        const char* label;
        std::vector<std::string> server;
        bool pixels_565;
    } cases[] = {
        {"16-bit pixels", {"Xvfb", "-screen", "0", "1920x1080x16", "-nolisten", "tcp", "-noreset"}, true},
        {"no MIT-SHM",
         {"Xvfb", "-screen", "0", "1920x1080x24", "-extension", "MIT-SHM", "-nolisten", "tcp", "-noreset"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FullScreenDemo demo(1920, 1080, c.server);
        ASSERT_TRUE(demo.ready()) << "cannot start Xvfb";
        XServer& server = demo.server();
        FrameMatcher frames;
        if (c.pixels_565) {
            uint32_t by_level[ramp_size];
            colours_565(by_level);
            frames.set_colors(by_level);
        }
        Program program(server.name().c_str());
        const auto started = demo.start(program, frames);
        ASSERT_NE(started.win, 0u) << started.failure;
        const Window win = started.win;
        const int first = started.first;
        press_toggle(server, Toggle::f11);
        ASSERT_TRUE(wait_for_geometry(demo.dpy(), win, demo.monitor(), switch_timeout_ms));
        EXPECT_GT(later_screen_frame(demo, program, frames, 4, 320, 60, first), first) << frames.failure();
        expect_clean_exit(program, quit_with_esc(server, program));
    }
}

}  // namespace

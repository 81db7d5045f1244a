// Helpers of the end-to-end tests: a private Xvfb server, the real demo
// started in it, and what a user does to its window (keys, the close button,
// looking at it).
#ifndef GLOWFLOCK_TESTS_XSERVER_H
#define GLOWFLOCK_TESTS_XSERVER_H

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "retrace.h"

// A vertical blank as the server reported it, and when (monotonic
// microseconds) the report reached us.
struct SeenVblank {
    Vblank vblank;
    long long arrived_us;
};

// The vertical blanks the server reports for `win` through Present on the
// connection `dpy`, one after another for about `ms` (fewer if the window goes
// away; none without Present).
std::vector<SeenVblank> watch_vblanks(Display* dpy, Window win, int ms);

// The refresh rate by the server's own clock: vertical blanks a second from the
// first to the last of `seen`; 0 for fewer than two.
double refresh_rate(const std::vector<SeenVblank>& seen);

// An Xvfb server on a free display number, its screen `screen_size` (WxH)
// at depth 24, with a client connection of the test's own; stopped when
// destroyed. GLOWFLOCK_TEST_DISPLAY names a running X server to use instead
// (XWayland under a compositor, say), which is left running; the tests that
// kill their server need Xvfb. Where the server's program is missing it
// starts nothing, and lacking() says what it needs (see needs.h).
class XServer {
public:
    explicit XServer(const std::string& screen_size = "1024x768");
    // A server started by `command` (its display number and -displayfd are
    // added): the real X.Org server with a configuration of a test's own, say.
    explicit XServer(const std::vector<std::string>& command);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    // What this machine lacks to start the server; empty if nothing.
    const std::string& lacking() const { return lacking_; }
    const std::string& name() const { return name_; }
    Display* dpy() const { return dpy_; }
    pid_t pid() const { return pid_; }  // the server's process, -1 where it was not started here
    // Ends the server at once with SIGKILL, as a crash would (our own
    // connection is closed first). Destruction stops it politely instead, so
    // that it removes its socket and lock files.
    void kill_server();
    // Closes this process's own connection, so that a server which resets
    // when its last client leaves may do so.
    void disconnect();

    // The demo's window, whatever its size, once it is viewable (the first
    // of class glowflock, at the top level or inside a window manager's
    // frame), or 0 after a timeout.
    Window wait_for_window(int timeout_ms);
    // The first viewable top-level window named `name` once it is w x h, or 0
    // after a timeout: for clients that show other windows too (Wine does).
    Window wait_for_named_window(const char* name, int w, int h, int timeout_ms);
    // The first viewable top-level window that `wanted` accepts, or 0 after a timeout.
    Window wait_for_window_where(int timeout_ms, const std::function<bool(Window, const XWindowAttributes&)>& wanted);
    // The window's name (WM_NAME), empty if it has none.
    std::string window_name(Window win);
    // Focuses `win` and moves the pointer over it, so that key events reach it.
    void focus(Window win);
    // Presses or releases a key as the keyboard would (XTest). With
    // GLOWFLOCK_TEST_SEND_KEYS set, the key event is sent to the window last
    // focused instead: for a compositor that gives XTest's keys to no window
    // (weston headless with XWayland has no keyboard to focus).
    void key(const char* keysym, bool down);
    // Presses a key for `hold_ms`, long enough to be sampled by a frame.
    void tap(const char* keysym, int hold_ms = 150);
    // What a window manager's close button sends.
    void send_close(Window win);
    // The window's pixels as 0xRRGGBB, row by row.
    std::vector<uint32_t> grab(Window win, int w, int h);
    // The pixels of the screen's w x h area at (x, y), as grab gives them.
    std::vector<uint32_t> grab_screen(int x, int y, int w, int h);

private:
    void start(const std::vector<std::string>& command);
    void stop(int sig);

    pid_t pid_ = -1;
    std::string name_, lacking_;
    Display* dpy_ = nullptr;
    Window focused_ = 0;
};

// The demo binary started with stdout and stderr captured to files. Its HOME
// and the library's ALLEGRO variable point at an empty folder of its own, so
// that no personal configuration file of the library changes what it does.
class Program {
public:
    // display: the DISPLAY to give it, or nullptr to start it with none.
    explicit Program(const char* display, const std::vector<std::string>& args = {},
            const std::vector<std::string>& wrapper = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `sig` while the program runs; nothing once it has ended (its pid is
    // then -1, which kill() would take as every process).
    void signal(int sig) const;
    // Waits up to timeout_ms; returns the raw wait status, or -1 on a timeout.
    int wait_exit(int timeout_ms);
    bool running() const { return pid_ > 0; }
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::string home_, out_path_, err_path_;
};

// A window manager on `display`, started as the desktop would; ok() once it
// has set itself up on the root window and manages windows. Ended when
// destroyed. Without its program on this machine, it is not ok() at once and
// lacking() says so.
class WindowManager {
public:
    // How to know that a manager has taken over: openbox names its work area
    // last; a manager that follows the desktop conventions (EWMH) names its
    // check window and takes the requests of other windows; one that does
    // not only takes the requests.
    enum class Ready { work_area, check_window, redirect };

    // Whether the manager gets a D-Bus session bus of its own, as in a
    // desktop session (the GNOME and Xfce managers want one).
    enum class Bus { none, session };

    // Openbox, with its default configuration.
    explicit WindowManager(XServer& server);
    // The manager that `command` starts, with a home of its own (removed
    // afterwards) that holds `config` at `config_path` if one is given: so
    // that no personal configuration changes what it does.
    WindowManager(XServer& server, const std::vector<std::string>& command, Ready ready,
                  const std::string& config_path = {}, const std::string& config = {}, Bus bus = Bus::none);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ok() const { return ok_; }
    const std::string& lacking() const { return lacking_; }
    pid_t pid() const { return pid_; }              // the manager's process, -1 if none runs
    pid_t bus_pid() const { return bus_pid_; }      // its session bus's, -1 if it has none

private:
    void start(XServer& server, const std::vector<std::string>& command);
    bool start_session_bus();
    void wait_until_ready(Display* dpy, Ready ready);

    pid_t pid_ = -1;
    pid_t bus_pid_ = -1;
    std::string bus_address_;
    bool ok_ = false;
    std::string home_;  // empty for openbox, which keeps the tests' own
    std::string lacking_;
};

// The window manager of the tests' managed cases: openbox, or the one that
// GLOWFLOCK_TEST_WM names (fluxbox, i3, awesome, xfwm4, metacity, mutter, or
// any command that starts one), as the cases' labels say it. "none" starts
// none (nullptr): for a server that has its own, as XWayland has its
// compositor's.
const char* test_window_manager_name();
std::unique_ptr<WindowManager> start_test_window_manager(XServer& server);
// The manager named `name` (as GLOWFLOCK_TEST_WM names one), whatever the
// tests' manager is: for a test of one manager's own behaviour.
std::unique_ptr<WindowManager> start_window_manager(XServer& server, const std::string& name);

// The demo binary the tests run: the one just built, or the one named by the
// GLOWFLOCK_BIN environment variable (a packaged copy, for example).
const char* demo_binary();

void sleep_ms(int ms);

// fork() for a child that must not outlive the test: the child is killed
// (SIGKILL) as soon as the test's process ends, however that ends (ctest's
// timeout kills it outright), so that no X server, window manager, demo or
// busy loop of a test that was stopped keeps running.
pid_t fork_test_child();

// How many System V shared memory segments that process `pid` created at or
// after `since` still exist (the library shares the window's pixels with the
// server through one). The time tells the process from an earlier one with
// the same pid, since process ids are used again.
int shm_segments_of(pid_t pid, time_t since);
// Waits until none of those segments is left, which is once the server has
// seen the process gone and let go of them (on a busy machine that can take a
// while after the process ended); the count still left after `timeout_ms`.
int shm_segments_left(pid_t pid, time_t since, int timeout_ms);

#endif

// A fixture for tests of the real demo: one private X server for the suite,
// and what a user does with the demo's window.
#ifndef GLOWFLOCK_TESTS_DEMO_FIXTURE_H
#define GLOWFLOCK_TESTS_DEMO_FIXTURE_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "frames.h"
#include "needs.h"
#include "window_geometry.h"
#include "xserver.h"

// Ends the test (returns from the function) as skipped when `lack` names
// something this machine lacks, or as failed where everything is required.
#define SKIP_IF_LACKING(lack)                               \
    if (const std::string& lack_ = (lack); lack_.empty()) { \
    } else if (everything_required())                       \
        FAIL() << lack_;                                    \
    else                                                    \
        GTEST_SKIP() << lack_

constexpr int start_timeout_ms = 10000;
constexpr int exit_timeout_ms = 5000;

// When the demo was frozen for a picture, and when it ran again.
struct Freeze {
    std::chrono::steady_clock::time_point stopped, resumed;
};

// Which frame a frozen demo showed, and when that freeze began and ended.
// Frames between two sightings are counted from the end of the first freeze
// to the start of the second, so the freezes do not slow the rates.
struct Sighting {
    int frame = -1;
    Freeze when;
};

inline double per_second(const Sighting& a, const Sighting& b)
{
    return (b.frame - a.frame) / std::chrono::duration<double>(b.when.stopped - a.when.resumed).count();
}

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_in(int timeout_ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Freezes the demo, takes its picture with `grab` and tells which frame it
// shows (-1 for none; frames.failure() then says why), and if `when` is
// given, when that picture's freeze began and ended. A picture taken while a
// window update is still in flight can hold more than two frames, so one that
// matches none is taken again after the demo has run a moment, while
// `give_up` has not passed. Telling that such a picture matches no frame
// takes a search through every frame the demo can have reached, so the
// searches of the first pictures stop after a second; the last searches as
// long as `give_up` allows.
inline int frozen_picture(const Program& program, FrameMatcher& frames, Freeze* when,
                          const std::function<std::vector<uint32_t>()>& grab, Deadline give_up = Deadline::max())
{
    constexpr int pictures = 3;
    constexpr int first_searches_ms = 1000;
    for (int attempt = 1;; attempt++) {
        const auto stopped = std::chrono::steady_clock::now();
        program.signal(SIGSTOP);
        sleep_ms(100);
        const std::vector<uint32_t> shot = grab();
        program.signal(SIGCONT);
        if (when)
            *when = {stopped, std::chrono::steady_clock::now()};
        const Deadline search_end = attempt < pictures ? std::min(give_up, deadline_in(first_searches_ms)) : give_up;
        const int n = frames.find(shot, search_end);
        if (n >= 0 || attempt == pictures || std::chrono::steady_clock::now() >= give_up)
            return n;
        std::printf("picture %d: %s; taking another\n", attempt, frames.failure().c_str());
        sleep_ms(50);
    }
}

// Waits until `grab`, the demo frozen, shows a composed frame later than
// `after`: that frame, or -1 once `timeout_ms` has passed without one
// (frames.failure() then says what the last picture showed). A search begun
// before the deadline may run on for as long again (on a busy machine,
// finding a frame far past the last one takes seconds), but no longer: the
// wait ends within twice its time, however long a search would take.
inline int later_picture(const Program& program, FrameMatcher& frames, int after, int timeout_ms,
                         const std::function<std::vector<uint32_t>()>& grab)
{
    const Deadline end = deadline_in(timeout_ms), give_up = deadline_in(2 * timeout_ms);
    for (;;) {
        const int n = frozen_picture(program, frames, nullptr, grab, give_up);
        if (n > after)
            return n;
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        sleep_ms(50);
    }
}

// The press that toggles full screen: F11, or Enter with Alt held.
enum class Toggle { f11, alt_enter };

inline void press_toggle(XServer& server, Toggle how, int hold_ms = 100)
{
    if (how == Toggle::f11) {
        server.tap("F11", hold_ms);
        return;
    }
    server.key("Alt_L", true);
    server.tap("Return", hold_ms);
    server.key("Alt_L", false);
}

class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        SKIP_IF_LACKING(server->lacking());
        ASSERT_TRUE(server->ok()) << "cannot start Xvfb";
    }

    // Waits for the demo's window and focuses it for keys; 0 if none appears.
    static Window demo_window()
    {
        const Window win = server->wait_for_window(start_timeout_ms);
        if (win)
            server->focus(win);
        return win;
    }

    // Freezes the demo, takes its picture and tells which frame it shows (-1
    // for none; frames.failure() then says why), and if `when` is given, when
    // that picture's freeze began and ended.
    static int frozen_frame(const Program& program, Window win, FrameMatcher& frames, Freeze* when = nullptr)
    {
        return frozen_picture(program, frames, when, [win] { return server->grab(win, screen_w, screen_h); });
    }

    // Waits until the window shows a composed frame: the demo's loop runs
    // and reads its keys, which on a busy machine can be well after the
    // window appeared. The frame, or -1 (frames.failure() says why) if none
    // came within `timeout_ms`.
    static int wait_for_first_frame(const Program& program, Window win, FrameMatcher& frames,
                                    int timeout_ms = start_timeout_ms)
    {
        return later_picture(program, frames, 0, timeout_ms, [win] { return server->grab(win, screen_w, screen_h); });
    }

    // Freezes the demo for a picture: the frame it shows, and when.
    static Sighting look(const Program& program, Window win, FrameMatcher& frames)
    {
        Sighting seen;
        seen.frame = frozen_frame(program, win, frames, &seen.when);
        return seen;
    }

    // What a running demo shows, each picture frozen and identified: paced,
    // paced again 1.5 s later, after 1 s with Tab held, and 0.3 s and 1.8 s
    // after Tab is released (each wait `stretch` times as long for a slower
    // demo).
    struct TabRun {
        Sighting paced, paced_later, unlocked, released, released_later;
        double paced_rate() const { return per_second(paced, paced_later); }
        double unlocked_rate() const { return per_second(paced_later, unlocked); }
        double released_rate() const { return per_second(released, released_later); }
    };

    // Takes the pictures of a TabRun, the first half a second from now; each
    // must be a composed frame later than the one before (call it inside
    // ASSERT_NO_FATAL_FAILURE).
    static void look_with_and_without_tab(const Program& program, Window win, FrameMatcher& frames, TabRun* run,
                                          int stretch = 1)
    {
        sleep_ms(500 * stretch);
        run->paced = look(program, win, frames);
        ASSERT_GT(run->paced.frame, 0) << frames.failure();
        sleep_ms(1500 * stretch);
        run->paced_later = look(program, win, frames);
        ASSERT_GT(run->paced_later.frame, run->paced.frame) << frames.failure();

        server->key("Tab", true);
        sleep_ms(1000 * stretch);
        run->unlocked = look(program, win, frames);
        server->key("Tab", false);
        ASSERT_GT(run->unlocked.frame, run->paced_later.frame) << "with Tab held: " << frames.failure();

        sleep_ms(300 * stretch);
        run->released = look(program, win, frames);
        ASSERT_GT(run->released.frame, run->unlocked.frame) << "after Tab: " << frames.failure();
        sleep_ms(1500 * stretch);
        run->released_later = look(program, win, frames);
        ASSERT_GT(run->released_later.frame, run->released.frame) << "after Tab: " << frames.failure();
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

// The end of a quit signal: the demo shut down cleanly, printing nothing (the
// library's own handler would say it shuts down), and then ended by the signal
// itself, as the shell that sent it expects.
inline void expect_clean_end_by(const Program& program, int status, int sig)
{
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig) << "ended by another signal";
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "");
}

// Starts the demo in a server of its own, paced or with Tab held, kills the
// server under it, and checks that it ends by itself within a few seconds with
// status 1 and its one line on stderr, leaving no shared memory behind.
inline void lose_the_server_under_it(bool unlocked)
{
    XServer own;
    SKIP_IF_LACKING(own.lacking());
    ASSERT_TRUE(own.ok());
    const time_t started = time(nullptr);
    Program program(own.name().c_str());
    const Window win = own.wait_for_window(start_timeout_ms);
    ASSERT_NE(win, 0u) << program.err();
    own.focus(win);
    if (unlocked)
        own.key("Tab", true);
    sleep_ms(300);
    const pid_t pid = program.pid();
    own.kill_server();
    const int status = program.wait_exit(exit_timeout_ms);
    ASSERT_NE(status, -1) << "still running after the server went away";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(program.err(), "glowflock: lost the connection to the X server\n");
    EXPECT_EQ(shm_segments_of(pid, started), 0) << "the window's shared memory outlived the demo";
}

// Starts the demo (under `wrapper`, if any) with no usable display, for each
// way of having none, and checks that it ends with status 1 and one line that
// names the display it could not reach, or says that none is set.
inline void expect_one_line_and_status_1_without_a_display(const std::vector<std::string>& wrapper = {})
{
    const struct {
        const char* display;  // nullptr: DISPLAY unset
        const char* line;
    } cases[] = {
        {nullptr, "glowflock: cannot open a window: DISPLAY is not set\n"},
        {"", "glowflock: cannot open a window: DISPLAY is not set\n"},
        {":999", "glowflock: cannot open the X display \":999\"\n"},
        {"nonsense", "glowflock: cannot open the X display \"nonsense\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? std::string("DISPLAY=\"") + c.display + "\"" : "DISPLAY unset");
        Program program(c.display, {}, wrapper);
        const int status = program.wait_exit(exit_timeout_ms);
        ASSERT_NE(status, -1) << "still running";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(program.err(), c.line);
        EXPECT_EQ(program.out(), "");
    }
}

#endif

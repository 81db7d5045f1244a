// How the real demo ends when it is not asked through its window: signals at
// any moment, and the X server going away under it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "demo_fixture.h"

namespace {

using Robustness = DemoTest;

// Whether the demo has taken the quit signals over: held back (during its
// start-up) or caught by its handler. Read from the main thread's status.
bool quit_signals_taken(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long blocked = 0, caught = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0)
            blocked = std::stoull(line.substr(7), nullptr, 16);
        else if (line.rfind("SigCgt:", 0) == 0)
            caught = std::stoull(line.substr(7), nullptr, 16);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        const unsigned long long bit = 1ull << (sig - 1);
        if (!(blocked & bit) && !(caught & bit))
            return false;
    }
    return true;
}

// Ctrl+C, a polite kill, the terminal closing and Ctrl+\ end the demo cleanly,
// and then the process ends by that same signal, as a shell expects of a
// program it interrupted (a loop of runs stops on Ctrl+C). Paced or unlocked,
// as soon as the window appears or once it is running. Each case runs twice,
// since the library's own handling of these signals failed only most of the
// time.
TEST_F(Robustness, QuitSignalsEndItCleanlyByThatSignal)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (bool unlocked : {false, true}) {
            for (int after_ms : {0, 300}) {
                for (int round = 0; round < 2; round++) {
                    SCOPED_TRACE(std::string(strsignal(sig)) + (unlocked ? ", Tab held, " : ", paced, ") +
                                 std::to_string(after_ms) + " ms after the window appeared");
                    Program program(server->name().c_str());
                    ASSERT_NE(demo_window(), 0u) << program.err();
                    if (unlocked)
                        server->key("Tab", true);
                    sleep_ms(after_ms);
                    program.signal(sig);
                    const int status = program.wait_exit(exit_timeout_ms);
                    if (unlocked)
                        server->key("Tab", false);
                    expect_clean_end_by(program, status, sig);
                }
            }
        }
    }
}

// How long the demo takes from its start to taking the quit signals over,
// on this machine as busy as it is now; that run is then ended by SIGTERM.
int ms_until_quit_signals_taken(const char* display)
{
    using namespace std::chrono;
    constexpr int longest_ms = 10000;
    Program program(display);
    const auto start = steady_clock::now();
    int ms = 0;
    while (!quit_signals_taken(program.pid()) && ms < longest_ms) {
        sleep_ms(1);
        ms = static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - start).count());
    }
    program.signal(SIGTERM);
    program.wait_exit(exit_timeout_ms);
    return ms;
}

// Quit signals at delays spread after the program was started, while the
// library is still starting: never an abort, a crash or a hang. Once the
// demo has taken the signals (read from /proc just before the signal is
// sent) it must end cleanly by that signal; before, its first statement had
// not run, and any end by the signal is right. The delays span three times
// what the demo took to take the signals in a run just before (at least 0
// to 200 ms), so that on a busy machine too most come after, some before.
TEST_F(Robustness, QuitSignalDuringStartUpEndsItCleanly)
{
    constexpr int runs = 24;
    const int span_ms = std::max(200, 3 * ms_until_quit_signals_taken(server->name().c_str()));
    int taken = 0;
    for (int n = 0; n < runs; n++) {
        const int sig = n % 2 ? SIGINT : SIGTERM;
        const int delay_ms = n * span_ms / (runs - 1);
        SCOPED_TRACE(std::string(strsignal(sig)) + " " + std::to_string(delay_ms) + " ms after the start");
        Program program(server->name().c_str());
        sleep_ms(delay_ms);
        const bool clean_end_due = quit_signals_taken(program.pid());
        program.signal(sig);
        const int status = program.wait_exit(exit_timeout_ms);
        if (clean_end_due) {
            taken++;
            expect_clean_end_by(program, status, sig);
        } else {
            ASSERT_NE(status, -1) << "still running";
            ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), sig);
        }
    }
    EXPECT_GE(taken, runs / 2) << "too few signals came after the program took them over";
}

// A quit signal the parent left ignored (nohup, a background job) stays
// ignored for the whole run; one it did not ignore still ends the demo.
TEST_F(Robustness, IgnoredQuitSignalsStayIgnored)
{
    Program program(server->name().c_str(), {}, {"sh", "-c", "trap '' INT HUP; exec \"$0\" \"$@\""});
    ASSERT_NE(demo_window(), 0u) << program.err();
    sleep_ms(300);
    program.signal(SIGHUP);
    program.signal(SIGINT);
    EXPECT_EQ(program.wait_exit(500), -1) << "ended by an ignored signal";
    program.signal(SIGTERM);
    expect_clean_end_by(program, program.wait_exit(exit_timeout_ms), SIGTERM);
}

// How long the demo takes to end after `end_it` is done to its window, and
// its wait status (-1 if it is still running after exit_timeout_ms).
struct Ending {
    double ms;
    int status;
};

Ending time_the_end(Program& program, const std::function<void()>& end_it)
{
    const auto start = std::chrono::steady_clock::now();
    end_it();
    const int status = program.wait_exit(exit_timeout_ms);
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), status};
}

// Another client destroying the demo's window (any client may, as
// `xdotool windowclose` does) ends the demo with one line that says the
// window is gone, and status 1: not Xlib's report of several lines, not a
// hang, and no shared memory left behind. It ends about as soon as the close
// button ends it (within 5 times as long; a paced frame waiting for a window
// that will never show it took 10 times as long), paced or with Tab held.
TEST_F(Robustness, ItsWindowDestroyedByAnotherClientEndsItWithOneLine)
{
    constexpr double most_times_the_close_button = 5;
    double close_button_ms = 0;
    {
        Program program(server->name().c_str());
        const Window win = demo_window();
        ASSERT_NE(win, 0u) << program.err();
        sleep_ms(300);
        const Ending closed = time_the_end(program, [win] { server->send_close(win); });
        expect_clean_exit(program, closed.status);
        close_button_ms = closed.ms;
    }
    for (bool unlocked : {false, true}) {
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE((unlocked ? "Tab held, round " : "paced, round ") + std::to_string(round));
            const time_t started = time(nullptr);
            Program program(server->name().c_str());
            const Window win = demo_window();
            ASSERT_NE(win, 0u) << program.err();
            if (unlocked)
                server->key("Tab", true);
            sleep_ms(300);
            const pid_t pid = program.pid();
            const Ending destroyed = time_the_end(program, [win] {
                XDestroyWindow(server->dpy(), win);
                XSync(server->dpy(), False);
            });
            if (unlocked)
                server->key("Tab", false);
            ASSERT_NE(destroyed.status, -1) << "still running without its window";
            ASSERT_TRUE(WIFEXITED(destroyed.status)) << "ended by signal " << WTERMSIG(destroyed.status);
            EXPECT_EQ(WEXITSTATUS(destroyed.status), 1);
            const std::string err = program.err();
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_EQ(err.rfind("glowflock: ", 0), 0u) << err;
            EXPECT_NE(err.find("the window is gone"), std::string::npos) << err;
            std::printf("ended %.0f ms after its window was destroyed; %.0f ms after the close button\n",
                        destroyed.ms, close_button_ms);
            EXPECT_LT(destroyed.ms, most_times_the_close_button * close_button_ms);
            EXPECT_EQ(shm_segments_left(pid, started, exit_timeout_ms), 0)
                << "the window's shared memory outlived the demo";
        }
    }
}

// Killed outright (SIGKILL, which nothing can catch or clean up after), in
// the window or in full screen, the demo leaves no shared memory behind: each
// screen's segment is marked for removal as soon as the server has it.
TEST_F(Robustness, KilledOutrightItLeavesNoSharedMemory)
{
    for (bool full_screen : {false, true}) {
        SCOPED_TRACE(full_screen ? "in full screen" : "in the window");
        const time_t started = time(nullptr);
        Program program(server->name().c_str());
        const Window win = demo_window();
        ASSERT_NE(win, 0u) << program.err();
        if (full_screen) {
            FrameMatcher frames;
            ASSERT_GT(wait_for_first_frame(program, win, frames), 0) << frames.failure();
            press_toggle(*server, Toggle::f11);
            const Geometry whole_screen{0, 0, DisplayWidth(server->dpy(), 0), DisplayHeight(server->dpy(), 0)};
            ASSERT_TRUE(wait_for_geometry(server->dpy(), win, whole_screen, exit_timeout_ms))
                << describe(geometry(server->dpy(), win));
        }
        sleep_ms(300);
        const pid_t pid = program.pid();
        ASSERT_GE(shm_segments_of(pid, started), 1) << "the demo shares no memory with the server";
        program.signal(SIGKILL);
        ASSERT_NE(program.wait_exit(exit_timeout_ms), -1);
        EXPECT_EQ(shm_segments_left(pid, started, exit_timeout_ms), 0)
            << "the window's shared memory outlived the demo";
    }
}

// A bitmap that cannot be made at start-up (a preloaded library makes the
// library's create_bitmap fail for one size: the work buffer's, or one of the
// sprites') ends the demo with one line and status 1.
TEST_F(Robustness, ABitmapThatCannotBeMadeEndsTheStartUpWithOneLine)
{
    const struct {
        const char* size;
        const char* line;
    } cases[] = {
        {"320x240", "glowflock: cannot create the work bitmaps\n"},
        {"64x64", "glowflock: cannot create the sprites\n"},
        {"33x33", "glowflock: cannot create the sprites\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Program program(server->name().c_str(), {},
                        {"env", "LD_PRELOAD=" FAILING_BITMAP_LIB, std::string("FAIL_BITMAP_SIZE=") + c.size});
        const int status = program.wait_exit(start_timeout_ms);
        ASSERT_NE(status, -1) << "still running";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(program.err(), c.line);
    }
}

// A local X display that accepts connections and never answers, as a
// half-dead server or a stuck forwarding does: a socket at a free display
// number that nobody accepts on.
class SilentDisplay {
public:
    SilentDisplay()
    {
        mkdir("/tmp/.X11-unix", 01777);
        for (int n = 200; n < 300 && fd_ < 0; n++) {
            const std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(socket_path.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0)
                continue;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 16) == 0) {
                fd_ = fd;
                path_ = socket_path;
                name_ = ":" + std::to_string(n);
            } else {
                close(fd);
            }
        }
    }
    ~SilentDisplay()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string path_, name_;
};

// A start-up stuck on a display that never answers still ends at once on
// Ctrl+C or a polite kill, by that signal.
TEST(StuckDisplay, QuitSignalsEndTheStuckStartUpAtOnce)
{
    SilentDisplay silent;
    ASSERT_TRUE(silent.ok()) << "no free display number";
    for (int sig : {SIGINT, SIGTERM}) {
        for (int after_ms : {100, 500}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " " + std::to_string(after_ms) + " ms after the start");
            Program program(silent.name().c_str());
            sleep_ms(after_ms);
            ASSERT_EQ(program.wait_exit(0), -1) << "did not wait for the display: " << program.err();
            program.signal(sig);
            const int status = program.wait_exit(1000);
            ASSERT_NE(status, -1) << "still running a second after the signal";
            ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), sig);
        }
    }
}

// A vanished X server (a logout, a crash) ends the demo within a few seconds
// with status 1 and a line on stderr: no signal, no hang.
TEST(VanishingServer, EndsWithAStatusAndALine)
{
    for (bool unlocked : {false, true}) {
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE((unlocked ? "Tab held, round " : "paced, round ") + std::to_string(round));
            lose_the_server_under_it(unlocked);
            if (IsSkipped())
                return;
        }
    }
}

}  // namespace

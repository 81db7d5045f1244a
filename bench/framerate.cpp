// Frame rates in a real window under Xvfb. Two floors show an unchanging
// buffer with no sprites, the library's two ways: "direct" copies the
// background into the work buffer and stretches it 2x straight onto the screen;
// "whole" stretches it into a window-sized memory bitmap and blits that onto
// the screen at once (the library's screen lies under the demo's picture,
// so the floors are measured, not seen). "demo" runs the demo's own frame
// code (next_frame, then present_view) with the 64 blends. Each runs unlocked
// in its own process with the demo's window, keyboard, 10 ms timer and its
// present; the three alternate round by round and the medians of the ratios
// are reported. Then the paced runs, alternating round by round: the demo's
// frames through the library's present paced by its retrace (vsync, a fixed
// 70 Hz), the demo's own present at the display's vertical blank as the X
// server reports it, and the library's paced floor
// (its vsync, the one-blit present and the tick wait, no sprites). Beside each
// run this process watches the window's vertical blanks through Present: the
// refresh the server reports, the spread of its reports, and which refresh
// each frame went out on; the display-paced demo's compose and present are
// also timed by the main thread's CPU a frame (the figure the page's own
// benchmark sets the page beside). Last, the real demo runs paced for a
// while and each of its threads' CPU use is read from /proc, and its library's background
// thread is run with a few timer slacks in turn, and with each the time from
// the close button to the demo's exit is taken. Then full screen beside the
// window on X screens of 1920x1080 and 3840x2160: the demo's frame code
// unlocked and paced, in the window and switched to full screen as the demo
// switches (toggle_view), alternating round by round.
#include <allegro.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo.h"
#include "layout.h"
#include "retrace.h"
#include "thread_times.h"
#include "view.h"
#include "window.h"
#include "x11_allegro_internals.h"
#include "xserver.h"

namespace {

constexpr double warm_up_s = 0.3;

long long clock_ns(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long monotonic_ns()
{
    return clock_ns(CLOCK_MONOTONIC);
}

std::atomic<int> ticks{0};

void count_tick()
{
    ticks++;
}

// When the last paced frame's retrace wait returned, in monotonic
// microseconds: the refresh that frame was meant for. The paced runs hand
// present_frame the library's wait, noted; the demo's own present notes its
// frame once it is shown.
long long retrace_returned_us = 0;

void library_retrace_noted()
{
    vsync();
    retrace_returned_us = monotonic_ns() / 1000;
}

enum class Mode {
    direct,
    whole,
    demo,
    paced_library,
    paced_display,
    paced_floor,
    full_demo,
    full_paced
};

struct ModeName {
    Mode mode;
    const char* name;
};
const ModeName mode_names[] = {{Mode::direct, "direct"},
                               {Mode::whole, "whole"},
                               {Mode::demo, "demo"},
                               {Mode::paced_library, "paced-library"},
                               {Mode::paced_display, "paced-display"},
                               {Mode::paced_floor, "paced-floor"},
                               {Mode::full_demo, "full-demo"},
                               {Mode::full_paced, "full-paced-display"}};

bool paced_full_screen(Mode mode)
{
    return mode == Mode::full_paced;
}

bool paced(Mode mode)
{
    return mode == Mode::paced_library || mode == Mode::paced_display || mode == Mode::paced_floor ||
           paced_full_screen(mode);
}

bool full_screen(Mode mode)
{
    return mode == Mode::full_demo || paced_full_screen(mode);
}

// One measured run in its own process: starts up as the demo does (its
// window, keyboard, tick and retrace wait, the ramp and the scene), tells the
// parent its window, then presents frames for `seconds` after a short
// warm-up, unlocked or paced. Prints the frames a second, the milliseconds from
// `started_ns` (the parent's clock before it started this process) to the
// first presented frame, the CPU use of the main thread and of the library's
// threads as shares of one core, and for a paced run, each frame's time
// (monotonic microseconds, as its retrace wait returned) and the refresh count
// that wait saw (0 for the library's).
int run_child(Mode mode, long long started_ns, double seconds)
{
    if (!reach_display() || !start_window(count_tick))
        return 1;
    Scene scene;
    BITMAP* doubled = create_bitmap(screen_w, screen_h);
    if (!scene.ok() || !doubled)
        return 1;
    clear_bitmap(screen);
    load_ramp();
    if (!start_view())
        return 1;
    if (full_screen(mode))
        toggle_view(0);
    std::printf("window %lu\n", static_cast<unsigned long>(library_top_window()));
    std::fflush(stdout);

    long long first_ns = 0, measure_from = 0;
    std::map<int, ThreadTimes> cpu_before;
    long frames = 0;
    long long work_ns = 0;  // the main thread's CPU in the measured frames' code
    std::vector<std::pair<long long, uint64_t>> frame_times;
    const long long begin = monotonic_ns();
    for (;;) {
        update_view();
        ticks = 0;
        const long long work_from = clock_ns(CLOCK_THREAD_CPUTIME_ID);
        switch (mode) {
        case Mode::direct:
            blit(scene.background, scene.work, 0, 0, 0, 0, work_w, work_h);
            stretch_blit(scene.work, screen, 0, 0, work_w, work_h, 0, 0, screen_w, screen_h);
            break;
        case Mode::whole:
            blit(scene.background, scene.work, 0, 0, 0, 0, work_w, work_h);
            stretch_blit(scene.work, doubled, 0, 0, work_w, work_h, 0, 0, screen_w, screen_h);
            blit(doubled, screen, 0, 0, 0, 0, screen_w, screen_h);
            break;
        case Mode::demo:
            scene.next();
            present_view(scene.work, false);
            break;
        case Mode::paced_library:
            scene.next();
            present_frame(scene.work, doubled, library_retrace_noted);
            break;
        case Mode::paced_display:
            scene.next();
            present_view(scene.work, true);
            retrace_returned_us = monotonic_ns() / 1000;
            break;
        case Mode::paced_floor:
            blit(scene.background, scene.work, 0, 0, 0, 0, work_w, work_h);
            present_frame(scene.work, doubled, library_retrace_noted);
            break;
        case Mode::full_demo:
            scene.next();
            present_view(scene.work, false);
            break;
        case Mode::full_paced:
            scene.next();
            present_view(scene.work, true);
            retrace_returned_us = monotonic_ns() / 1000;
            break;
        }
        const long long work = clock_ns(CLOCK_THREAD_CPUTIME_ID) - work_from;
        const long long now = monotonic_ns();
        if (paced(mode))
            while (ticks == 0) {
            }
        if (!first_ns)
            first_ns = now;
        if (!measure_from && static_cast<double>(now - begin) >= warm_up_s * 1e9) {
            measure_from = now;
            cpu_before = thread_times(getpid());
        }
        else if (measure_from) {
            frames++;
            work_ns += work;
            if (paced(mode))
                frame_times.emplace_back(retrace_returned_us, mode == Mode::paced_display || paced_full_screen(mode)
                                                                    ? last_shown_vblank().msc
                                                                    : 0);
        }
        if (static_cast<double>(now - begin) >= (warm_up_s + seconds) * 1e9)
            break;
    }
    const long long measured_ns = monotonic_ns() - measure_from;
    const std::map<int, ThreadTimes> cpu_after = thread_times(getpid());
    const auto share = [&](int only) {
        return static_cast<double>(cpu_ns_between(cpu_before, cpu_after, only)) / static_cast<double>(measured_ns);
    };
    const int main_tid = static_cast<int>(getpid());
    std::printf("%.2f %.1f %.4f %.4f %.4f %zu\n", static_cast<double>(frames) * 1e9 / static_cast<double>(measured_ns),
                static_cast<double>(first_ns - started_ns) * 1e-6, share(main_tid), share(-main_tid),
                frames ? static_cast<double>(work_ns) * 1e-6 / static_cast<double>(frames) : 0.0, frame_times.size());
    for (const auto& [at_us, msc] : frame_times)
        std::printf("%lld %llu\n", at_us, static_cast<unsigned long long>(msc));
    destroy_bitmap(doubled);
    stop_view();
    return 0;
}

struct Result {
    double fps = 0, first_ms = 0, cpu_main = 0, cpu_library = 0;
    double work_ms = 0;  // the main thread's CPU a frame in the frame's code (compose and present)
    std::vector<std::pair<long long, uint64_t>> frames;  // paced: time (us) and retrace MSC of each
    std::vector<SeenVblank> vblanks;  // paced: the window's vertical blanks, watched beside the run
    double cpu() const { return cpu_main + cpu_library; }
};

// Runs one child of `mode` for `seconds`; for a paced run, watches its
// window's vertical blanks meanwhile. fps is 0 if the run failed.
Result run_once(XServer& server, const char* self, const char* mode, double seconds)
{
    const std::string cmd = "DISPLAY=" + server.name() + " exec '" + self + "' --child " + mode + " " +
                            std::to_string(monotonic_ns()) + " " + std::to_string(seconds);
    Result r;
    FILE* out = popen(cmd.c_str(), "r");
    if (!out)
        return r;
    unsigned long win = 0;
    size_t frames = 0;
    if (std::fscanf(out, "window %lu", &win) == 1 && std::strstr(mode, "paced") != nullptr)
        r.vblanks = watch_vblanks(server.dpy(), static_cast<Window>(win), static_cast<int>((warm_up_s + seconds) * 1000) + 500);
    if (std::fscanf(out, "%lf %lf %lf %lf %lf %zu", &r.fps, &r.first_ms, &r.cpu_main, &r.cpu_library, &r.work_ms,
                    &frames) != 6)
        r.fps = 0;
    for (size_t i = 0; i < frames && r.fps > 0; i++) {
        long long at = 0;
        unsigned long long msc = 0;
        if (std::fscanf(out, "%lld %llu", &at, &msc) != 2)
            r.fps = 0;
        r.frames.emplace_back(at, msc);
    }
    pclose(out);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_spread(const char* what, const std::vector<double>& v, const char* unit = "")
{
    std::printf("%-34s median %8.3f%s (min %.3f, max %.3f)\n", what, median(v), unit,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

// The standard deviation of the gaps between successive times, in ms.
double interval_spread_ms(const std::vector<long long>& times_us)
{
    if (times_us.size() < 3)
        return 0;
    std::vector<double> gaps;
    for (size_t i = 1; i < times_us.size(); i++)
        gaps.push_back(static_cast<double>(times_us[i] - times_us[i - 1]) * 1e-3);
    double mean = 0, square = 0;
    for (double g : gaps)
        mean += g / static_cast<double>(gaps.size());
    for (double g : gaps)
        square += (g - mean) * (g - mean) / static_cast<double>(gaps.size() - 1);
    return std::sqrt(square);
}

// What a paced run shows beside the refresh the server reports.
struct PacedFigures {
    double refresh = 0;          // vertical blanks a second, by the server's clock
    double frame_spread = 0;     // standard deviation of the frame intervals, ms
    double server_spread = 0;    // the same of the server's reports as they reached us, ms
    int refreshes = 0;           // refreshes the run covered
    int without_frame = 0;       // of them, those no new frame went out on
    int with_two = 0;            // those two or more frames went out on
    int msc_steps_not_one = -1;  // display-paced: successive frames whose retrace MSC did not advance by 1
};

// Each frame goes with the vertical blank nearest to when its retrace wait
// returned (a blank the watch missed is placed a period after the one before).
// Not the last blank before it: Xvfb emulates the blank with a timer for each
// request, so our report of a blank and the demo's differ by up to 1.5 ms.
PacedFigures paced_figures(const Result& r)
{
    PacedFigures f;
    std::vector<long long> frame_us, arrived_us;
    for (const auto& frame : r.frames)
        frame_us.push_back(frame.first);
    for (const SeenVblank& v : r.vblanks)
        arrived_us.push_back(v.arrived_us);
    f.refresh = refresh_rate(r.vblanks);
    f.frame_spread = interval_spread_ms(frame_us);
    f.server_spread = interval_spread_ms(arrived_us);
    if (f.refresh <= 0 || frame_us.empty())
        return f;
    const double period_us = 1e6 / f.refresh;
    std::map<long long, int> per_refresh;
    size_t seen = 0;
    const auto half_period = static_cast<long long>(period_us / 2);
    for (long long t : frame_us) {
        while (seen + 1 < r.vblanks.size() &&
               static_cast<long long>(r.vblanks[seen + 1].vblank.ust) <= t + half_period)
            seen++;
        const Vblank& last = r.vblanks[seen].vblank;
        const double after = static_cast<double>(t - static_cast<long long>(last.ust));
        if (after < -period_us / 2)
            continue;  // before the watch began
        per_refresh[static_cast<long long>(last.msc) + std::llround(after / period_us)]++;
    }
    if (per_refresh.size() < 2)
        return f;
    // The first and last refreshes may be cut by the run's ends.
    const long long from = per_refresh.begin()->first + 1, to = per_refresh.rbegin()->first - 1;
    for (long long msc = from; msc <= to; msc++) {
        const auto it = per_refresh.find(msc);
        const int n = it == per_refresh.end() ? 0 : it->second;
        f.refreshes++;
        f.without_frame += n == 0;
        f.with_two += n >= 2;
    }
    if (r.frames.front().second) {
        f.msc_steps_not_one = 0;
        for (size_t i = 1; i < r.frames.size(); i++)
            f.msc_steps_not_one += r.frames[i].second != r.frames[i - 1].second + 1;
    }
    return f;
}

// The real demo, paced, for `seconds` after a warm-up: each thread's share of
// one core. Returns the whole process's share (negative if it failed).
double paced_cpu(XServer& server, double seconds)
{
    Program demo(server.name().c_str());
    if (!server.wait_for_window(10000))
        return -1;
    sleep_ms(1000);
    const std::map<int, ThreadTimes> before = thread_times(demo.pid());
    const long long start = monotonic_ns();
    sleep_ms(static_cast<int>(seconds * 1000));
    const std::map<int, ThreadTimes> after = thread_times(demo.pid());
    const double elapsed_ns = static_cast<double>(monotonic_ns() - start);
    demo.signal(SIGTERM);
    demo.wait_exit(5000);

    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        const double share = static_cast<double>(t.ns - (b == before.end() ? 0 : b->second.ns)) / elapsed_ns;
        std::printf("  thread %-7d %-16s %5.1f%% of one core\n", tid, t.name.c_str(), 100 * share);
    }
    const double total = static_cast<double>(cpu_ns_between(before, after)) / elapsed_ns;
    std::printf("  all threads            %5.1f%% of one core\n", 100 * total);
    return total;
}

// A thread's timer slack, through /proc (-1 if it cannot be read), and set
// (false if it cannot be: for another process that takes CAP_SYS_NICE).
long long timer_slack_ns(int tid)
{
    std::ifstream in("/proc/" + std::to_string(tid) + "/timerslack_ns");
    long long ns = -1;
    in >> ns;
    return in ? ns : -1;
}

bool set_timer_slack_ns(int tid, long long ns)
{
    std::ofstream out("/proc/" + std::to_string(tid) + "/timerslack_ns");
    out << ns;
    out.close();
    return out.good() && timer_slack_ns(tid) == ns;
}

// The library's background thread: the demo's one thread whose timer slack
// is not the main thread's (0 if none).
int background_thread(pid_t demo)
{
    const long long main_slack = timer_slack_ns(demo);
    for (const auto& [tid, t] : thread_times(demo))
        if (tid != demo && timer_slack_ns(tid) != main_slack)
            return tid;
    return 0;
}

// The slacks tried for that thread: the library's default (the main
// thread's), the demo's, and a few others around it.
std::vector<std::pair<const char*, long long>> slacks_to_try(long long main_slack, long long demo_slack)
{
    return {
        {"the default (the library as it runs)", main_slack},
        {"the demo's", demo_slack},
        {"9 ms", 9000000},
        {"19 ms", 19000000},
        {"99 ms", 99000000},
    };
}

// The close button's event is read by that thread, in one of its rounds: the
// longer it may sleep, the later the demo ends after the button. A new demo,
// paced in its window, its background thread given `slack` (or left as the
// demo sets it, where negative), is asked to close: the milliseconds until
// it has exited (to the 10 ms at which its exit is looked for); -1 if it did
// not end so, and -2 if the slack could not be set (that takes root for
// another process).
double close_latency_ms(XServer& server, long long slack)
{
    Program demo(server.name().c_str());
    const Window win = server.wait_for_window(10000);
    const int background = win ? background_thread(demo.pid()) : 0;
    if (!background)
        return -1;
    if (slack >= 0 && !set_timer_slack_ns(background, slack))
        return -2;
    sleep_ms(500);
    const long long start = monotonic_ns();
    server.send_close(win);
    if (demo.wait_exit(5000) != 0)
        return -1;
    return static_cast<double>(monotonic_ns() - start) / 1e6;
}

// That time for each slack tried, `rounds` times, the slacks in turn.
bool close_latency_rounds(XServer& server, int rounds)
{
    std::printf("the close button to the demo's exit, by the background thread's slack, %d rounds:\n", rounds);
    const auto slacks = slacks_to_try(timer_slack_ns(getpid()), -1);
    std::vector<std::vector<double>> ms(slacks.size());
    for (int round = 1; round <= rounds; round++)
        for (size_t i = 0; i < slacks.size(); i++) {
            const double t = close_latency_ms(server, slacks[i].second);
            if (t == -2) {
                std::printf("  not measured: setting another process's slack takes root (CAP_SYS_NICE)\n");
                return true;
            }
            if (t < 0) {
                std::printf("  the demo did not end by its close button with the slack %s\n", slacks[i].first);
                return false;
            }
            ms[i].push_back(t);
        }
    for (size_t i = 0; i < slacks.size(); i++)
        print_spread(("  slack " + std::string(slacks[i].first) + ":").c_str(), ms[i], " ms");
    return true;
}

// The library's background thread sleeps 1 ms at a time between its rounds;
// the demo starts it with a timer slack that lets the kernel stretch those
// sleeps. The real demo paced in its window, its background thread's slack
// set through /proc to each of a few values in turn, round by round in the
// one process: the demo's CPU (all threads), the background thread's alone,
// how often that thread ran, and the X server's CPU.
bool background_slack_rounds(XServer& server, int rounds, double seconds)
{
    Program demo(server.name().c_str());
    if (!server.wait_for_window(10000))
        return false;
    sleep_ms(1000);
    const int background = background_thread(demo.pid());
    if (!background) {
        std::printf("the library's background thread: no thread of the demo has a slack of its own\n");
        return false;
    }
    const auto slacks = slacks_to_try(timer_slack_ns(demo.pid()), timer_slack_ns(background));
    std::printf("the library's background thread's timer slack, the real demo paced, %d rounds of %.1f s:\n",
                rounds, seconds);
    std::printf("%5s %-38s %10s %9s %12s %9s\n", "round", "slack", "demo CPU", "bg CPU", "bg runs/s", "X CPU");
    std::vector<std::vector<double>> demo_cpu(slacks.size()), bg_cpu(slacks.size()), both_cpu(slacks.size());
    for (int round = 1; round <= rounds; round++) {
        for (size_t i = 0; i < slacks.size(); i++) {
            if (!set_timer_slack_ns(background, slacks[i].second)) {
                std::printf("  not measured: setting another process's slack takes root (CAP_SYS_NICE)\n");
                return true;
            }
            sleep_ms(500);
            const std::map<int, ThreadTimes> before = thread_times(demo.pid()),
                                             server_before = thread_times(server.pid());
            const long long start = monotonic_ns();
            sleep_ms(static_cast<int>(seconds * 1000));
            const std::map<int, ThreadTimes> after = thread_times(demo.pid()),
                                             server_after = thread_times(server.pid());
            const double runs = static_cast<double>(after.at(background).runs - before.at(background).runs);
            const double elapsed_ns = static_cast<double>(monotonic_ns() - start);
            const double demo_share = 100 * static_cast<double>(cpu_ns_between(before, after)) / elapsed_ns;
            const double bg_share = 100 * static_cast<double>(cpu_ns_between(before, after, background)) / elapsed_ns;
            const double server_share =
                100 * static_cast<double>(cpu_ns_between(server_before, server_after)) / elapsed_ns;
            std::printf("%5d %-38s %9.2f%% %8.2f%% %12.0f %8.2f%%\n", round, slacks[i].first, demo_share, bg_share,
                        runs * 1e9 / elapsed_ns, server_share);
            demo_cpu[i].push_back(demo_share);
            bg_cpu[i].push_back(bg_share);
            both_cpu[i].push_back(demo_share + server_share);
        }
    }
    demo.signal(SIGTERM);
    demo.wait_exit(5000);
    for (size_t i = 0; i < slacks.size(); i++) {
        std::printf("slack %s (%.2f ms):\n", slacks[i].first, static_cast<double>(slacks[i].second) / 1e6);
        print_spread("  demo CPU:", demo_cpu[i], "%");
        print_spread("  background thread CPU:", bg_cpu[i], "%");
        print_spread("  demo + X CPU:", both_cpu[i], "%");
    }
    return true;
}

// The unlocked rows: the two floors and the demo, alternating round by round.
bool unlocked_rounds(XServer& server, const char* self, int rounds, double seconds)
{
    std::printf("unlocked frames a second under Xvfb, %d rounds of %.1f s each\n", rounds, seconds);
    std::printf("%5s %10s %10s %10s %12s %12s %10s %10s %10s\n", "round", "direct", "whole", "demo", "demo/direct",
                "demo/whole", "direct 1st", "whole 1st", "demo 1st");
    std::vector<double> over_direct, over_whole, direct_first, whole_first, demo_first;
    for (int round = 1; round <= rounds; round++) {
        const Result direct = run_once(server, self, "direct", seconds);
        const Result whole = run_once(server, self, "whole", seconds);
        const Result demo = run_once(server, self, "demo", seconds);
        if (direct.fps <= 0 || whole.fps <= 0 || demo.fps <= 0)
            return false;
        over_direct.push_back(demo.fps / direct.fps);
        over_whole.push_back(demo.fps / whole.fps);
        direct_first.push_back(direct.first_ms);
        whole_first.push_back(whole.first_ms);
        demo_first.push_back(demo.first_ms);
        std::printf("%5d %10.1f %10.1f %10.1f %12.3f %12.3f %7.1f ms %7.1f ms %7.1f ms\n", round, direct.fps,
                    whole.fps, demo.fps, over_direct.back(), over_whole.back(), direct.first_ms, whole.first_ms,
                    demo.first_ms);
    }
    print_spread("demo / direct:", over_direct);
    print_spread("demo / whole:", over_whole);
    print_spread("first frame, direct:", direct_first, " ms");
    print_spread("first frame, whole:", whole_first, " ms");
    print_spread("first frame, demo:", demo_first, " ms");
    return true;
}

// The paced rows: the demo by the library's retrace and by the display's, and
// the library's paced floor, alternating round by round.
bool paced_rounds(XServer& server, const char* self, int rounds, double seconds)
{
    static const char* const modes[] = {"paced-library", "paced-display", "paced-floor"};
    std::printf("paced on %s, %d rounds of %.1f s each; the window's vertical blanks watched beside each run\n",
                server.name().c_str(), rounds, seconds);
    std::printf("%5s %-14s %8s %8s %10s %10s %9s %9s %7s %8s %8s %8s\n", "round", "run", "frames/s", "refresh",
                "frame sd", "server sd", "refreshes", "no frame", "two+", "MSC!=+1", "CPU main", "CPU lib");
    std::vector<double> rate_over_refresh, cpu_display, cpu_floor, cpu_library_paced, over_floor, work_display;
    for (int round = 1; round <= rounds; round++) {
        double cpu[3] = {};
        for (int m = 0; m < 3; m++) {
            const Result r = run_once(server, self, modes[m], seconds);
            if (r.fps <= 0)
                return false;
            const PacedFigures f = paced_figures(r);
            std::printf("%5d %-14s %8.2f %8.2f %7.2f ms %7.2f ms %9d %9d %7d %8d %7.2f%% %7.2f%%\n", round,
                        modes[m] + 6, r.fps, f.refresh, f.frame_spread, f.server_spread, f.refreshes,
                        f.without_frame, f.with_two, f.msc_steps_not_one, 100 * r.cpu_main, 100 * r.cpu_library);
            cpu[m] = r.cpu();
            if (m == 1 && f.refresh > 0)
                rate_over_refresh.push_back(r.fps / f.refresh);
            if (m == 1)
                work_display.push_back(r.work_ms);
        }
        cpu_library_paced.push_back(100 * cpu[0]);
        cpu_display.push_back(100 * cpu[1]);
        cpu_floor.push_back(100 * cpu[2]);
        over_floor.push_back(cpu[1] / cpu[2]);
    }
    if (!rate_over_refresh.empty())
        print_spread("display-paced rate / refresh:", rate_over_refresh);
    print_spread("CPU, demo paced by the library:", cpu_library_paced, "%");
    print_spread("CPU, demo paced by the display:", cpu_display, "%");
    print_spread("CPU, the library's paced floor:", cpu_floor, "%");
    print_spread("CPU, display-paced demo / floor:", over_floor);
    print_spread("compose and present, display-paced, ms a frame:", work_display);
    return true;
}

// The demo's compose and present paced by the display, the main thread's CPU
// a frame (what the page's benchmark sets its paced figure beside): `rounds`
// runs of `seconds`, each run's figure, and their median as
// "demo_compose_present_ms M".
bool frame_work_rounds(XServer& server, const char* self, int rounds, double seconds)
{
    std::vector<double> work;
    for (int round = 1; round <= rounds; round++) {
        const Result r = run_once(server, self, "paced-display", seconds);
        if (r.fps <= 0)
            return false;
        std::printf("round %d: %.2f frames/s, compose and present %.4f ms a frame\n", round, r.fps, r.work_ms);
        work.push_back(r.work_ms);
    }
    std::printf("demo_compose_present_ms %.4f\n", median(work));
    return true;
}

// Full screen beside the window on an X screen of `size`, alternating round
// by round: the demo unlocked and paced by the display, in the window and in
// full screen; and paced in full screen three other ways: the screen image
// written through the cache, the whole picture written each frame rather
// than the part that changed, and the earlier way (enlarged in 8 bits, the
// library converting every enlarged pixel). The paced CPU of each full
// screen over the window's, and the paced full-screen rate over the refresh,
// are the medians' rows. Beside each paced run, the X server's own CPU over
// the whole run (start-up included), so that work moved into the server
// would show.
bool full_screen_rounds(const char* self, const char* size, int rounds, double seconds, double paced_seconds)
{
    XServer server(size);
    if (!server.ok())
        return false;
    const Placement p = place_picture(DisplayWidth(server.dpy(), 0), DisplayHeight(server.dpy(), 0));
    std::printf("window and full screen on a %s screen (k = %d), %d rounds: unlocked %.1f s, paced %.1f s\n", size,
                p.k, rounds, seconds, paced_seconds);
    // The paced runs: the window, then full screen three ways.
    static const struct {
        const char* mode;
        const char* label;
    } paced_runs[] = {{"paced-display", "window"}, {"full-paced-display", "full screen"}};
    constexpr int paced_count = sizeof paced_runs / sizeof paced_runs[0];
    std::printf("%5s %10s %10s %8s", "round", "win fps", "full fps", "refresh");
    for (const auto& run : paced_runs)
        std::printf(" %13s", run.label);
    std::printf("   (paced: frames a second, CPU; then the X server's CPU)\n");
    std::vector<double> window_fps, full_fps, rate_over_refresh;
    std::vector<double> cpu[paced_count], server_cpu[paced_count], over_window[paced_count];
    for (int round = 1; round <= rounds; round++) {
        const Result window = run_once(server, self, "demo", seconds);
        const Result full = run_once(server, self, "full-demo", seconds);
        Result runs[paced_count];
        for (int i = 0; i < paced_count; i++) {
            const std::map<int, ThreadTimes> before = thread_times(server.pid());
            const long long start = monotonic_ns();
            runs[i] = run_once(server, self, paced_runs[i].mode, paced_seconds);
            const double elapsed = static_cast<double>(monotonic_ns() - start);
            server_cpu[i].push_back(
                100 * static_cast<double>(cpu_ns_between(before, thread_times(server.pid()))) / elapsed);
            if (runs[i].fps <= 0)
                return false;
            cpu[i].push_back(100 * runs[i].cpu());
            over_window[i].push_back(runs[i].cpu() / runs[0].cpu());
        }
        if (window.fps <= 0 || full.fps <= 0)
            return false;
        const double refresh = paced_figures(runs[1]).refresh;
        window_fps.push_back(window.fps);
        full_fps.push_back(full.fps);
        if (refresh > 0)
            rate_over_refresh.push_back(runs[1].fps / refresh);
        std::printf("%5d %10.1f %10.1f %8.2f", round, window.fps, full.fps, refresh);
        for (int i = 0; i < paced_count; i++)
            std::printf(" %5.2f %6.2f%%", runs[i].fps, cpu[i].back());
        std::printf("  X:");
        for (int i = 0; i < paced_count; i++)
            std::printf(" %5.2f%%", server_cpu[i].back());
        std::printf("\n");
    }
    print_spread("unlocked fps, window:", window_fps);
    print_spread("unlocked fps, full screen:", full_fps);
    for (int i = 0; i < paced_count; i++) {
        const std::string label = paced_runs[i].label;
        print_spread(("paced CPU, " + label + ":").c_str(), cpu[i], "%");
        if (i > 0)
            print_spread(("paced CPU, " + label + " / window:").c_str(), over_window[i]);
        print_spread(("X server CPU, " + label + ":").c_str(), server_cpu[i], "%");
    }
    if (!rate_over_refresh.empty())
        print_spread("full-screen paced rate / refresh:", rate_over_refresh);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        for (const ModeName& m : mode_names)
            if (std::strcmp(argv[2], m.name) == 0)
                return run_child(m.mode, std::atoll(argv[3]), std::atof(argv[4]));
        return 2;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they come, into a file too
    // --paced: the paced rows alone (the real demo's CPU and its background
    // thread's slack included); --full-screen: the full-screen rows
    // alone; --frame-work [SECONDS [RUNS]]: the display-paced compose and
    // present alone (3 s, three runs). GLOWFLOCK_TEST_DISPLAY names a running
    // X server (XWayland under a compositor, say) to measure on instead of
    // Xvfb.
    if (argc > 1 && std::strcmp(argv[1], "--frame-work") == 0) {
        XServer server;
        if (!server.ok()) {
            std::fprintf(stderr, "framerate: cannot start Xvfb or reach GLOWFLOCK_TEST_DISPLAY\n");
            return 1;
        }
        const double work_seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
        const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
        if (work_seconds <= 0 || runs <= 0 || !frame_work_rounds(server, argv[0], runs, work_seconds)) {
            std::fprintf(stderr, "framerate: a paced run failed\n");
            return 1;
        }
        return 0;
    }
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool paced_only = argc > 1 && std::strcmp(argv[1], "--paced") == 0;
    const bool full_screen_only = argc > 1 && std::strcmp(argv[1], "--full-screen") == 0;
    const int rounds = quick ? 1 : 7;
    const double seconds = quick ? 0.2 : 2.0;
    const int paced_rounds_n = quick ? 1 : 5;
    const double paced_seconds = quick ? 0.5 : 10.0;
    const double cpu_seconds = quick ? 0.5 : 5.0;
    const int close_rounds_n = quick ? 1 : 10;
    const int full_screen_rounds_n = quick ? 1 : 5;
    const double full_screen_paced_s = quick ? 0.5 : 4.0;

    // Full screen beside the window at 1920x1080 and 3840x2160 (the first
    // only for a smoke run), each on an X screen of that size.
    if (!paced_only) {
        for (const char* size : {"1920x1080", "3840x2160"}) {
            if (!full_screen_rounds(argv[0], size, full_screen_rounds_n, seconds, full_screen_paced_s)) {
                std::fprintf(stderr, "framerate: a full-screen run on a %s screen failed\n", size);
                return 1;
            }
            if (quick)
                break;
        }
    }
    if (full_screen_only)
        return 0;

    XServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "framerate: cannot start Xvfb or reach GLOWFLOCK_TEST_DISPLAY\n");
        return 1;
    }
    if (!paced_only && !unlocked_rounds(server, argv[0], rounds, seconds)) {
        std::fprintf(stderr, "framerate: a run failed\n");
        return 1;
    }
    if (!paced_rounds(server, argv[0], paced_rounds_n, paced_seconds)) {
        std::fprintf(stderr, "framerate: a paced run failed\n");
        return 1;
    }
    std::printf("the real demo, paced, CPU over %.1f s:\n", cpu_seconds);
    if (paced_cpu(server, cpu_seconds) < 0) {
        std::fprintf(stderr, "framerate: the real demo did not run\n");
        return 1;
    }
    if (!background_slack_rounds(server, paced_rounds_n, cpu_seconds) ||
        !close_latency_rounds(server, close_rounds_n)) {
        std::fprintf(stderr, "framerate: the background thread's slack could not be measured\n");
        return 1;
    }
    return 0;
}

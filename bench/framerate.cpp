// Frame rates in a real window under Xvfb. Two floors show an unchanging
// buffer with no sprites, the library's two ways: "direct" copies the
// background into the work buffer and stretches it 2x straight onto the screen;
// "whole" stretches it into a window-sized memory bitmap and blits that onto
// the screen at once. "demo" runs the demo's own frame code (compose_frame,
// then present_frame) with the 64 blends. Each runs unlocked in its own
// process with the demo's window, keyboard and 10 ms timer; the three
// alternate round by round and the medians of the ratios are reported.
// Last, the real demo runs paced for a while and each of its threads' CPU use
// is read from /proc.
#include <allegro.h>
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo.h"
#include "window.h"
#include "xserver.h"

namespace {

constexpr double warm_up_s = 0.3;

long long monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::atomic<int> ticks{0};

void count_tick()
{
    ticks++;
}

enum class Mode { direct, whole, demo, paced_floor };

struct ThreadTimes {
    std::string name;  // cppcheck-suppress unusedStructMember ; printed through a structured binding
    long long ticks = 0;  // user + system time, in clock ticks
};

// Every thread of `pid` with its CPU time so far, by thread id.
std::map<int, ThreadTimes> thread_times(pid_t pid)
{
    std::map<int, ThreadTimes> times;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return times;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // After the name: state, then fields 4 to 13, then utime and stime.
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        for (int n = 3; n <= 13; n++)
            rest >> field;
        long long utime = 0, stime = 0;
        rest >> utime >> stime;
        times[std::atoi(e->d_name)] = {stat.substr(open + 1, close - open - 1), utime + stime};
    }
    closedir(d);
    return times;
}

// The summed CPU time of every thread in `after`, less what it had in `before`.
long long cpu_ticks_between(const std::map<int, ThreadTimes>& before, const std::map<int, ThreadTimes>& after)
{
    long long used = 0;
    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        used += t.ticks - (b == before.end() ? 0 : b->second.ticks);
    }
    return used;
}

// One measured run in its own process: starts up as the demo does (its
// window, keyboard and tick, the ramp and the scene), then
// presents frames for `seconds`, unlocked but for the paced floor (the demo's
// present of an unchanging buffer, with its retrace and tick waits). Prints
// the frames a second after a short warm-up, the milliseconds from
// `started_ns` (the parent's clock before it started this process) to the
// first presented frame, and the process's CPU use as a share of one core.
int run_child(Mode mode, long long started_ns, double seconds)
{
    if (!start_window(count_tick))
        return 1;
    Scene scene;
    BITMAP* doubled = create_bitmap(screen_w, screen_h);
    if (!scene.ok() || !doubled)
        return 1;
    clear_bitmap(screen);
    load_ramp();

    long long first_ns = 0, measure_from = 0;
    std::map<int, ThreadTimes> cpu_before;
    long frames = 0;
    const long long begin = monotonic_ns();
    for (;;) {
        ticks = 0;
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
            present_frame(scene.work, doubled, nullptr);
            break;
        case Mode::paced_floor:
            blit(scene.background, scene.work, 0, 0, 0, 0, work_w, work_h);
            present_frame(scene.work, doubled, vsync);
            while (ticks == 0) {
            }
            break;
        }
        const long long now = monotonic_ns();
        if (!first_ns)
            first_ns = now;
        if (!measure_from && static_cast<double>(now - begin) >= warm_up_s * 1e9) {
            measure_from = now;
            cpu_before = thread_times(getpid());
        }
        else if (measure_from)
            frames++;
        if (static_cast<double>(now - begin) >= (warm_up_s + seconds) * 1e9)
            break;
    }
    const double measured_s = static_cast<double>(monotonic_ns() - measure_from) * 1e-9;
    const double cpu = static_cast<double>(cpu_ticks_between(cpu_before, thread_times(getpid()))) /
                       (measured_s * static_cast<double>(sysconf(_SC_CLK_TCK)));
    std::printf("%.1f %.1f %.4f\n", static_cast<double>(frames) / measured_s,
                static_cast<double>(first_ns - started_ns) * 1e-6, cpu);
    destroy_bitmap(doubled);
    return 0;
}

struct Result {
    double fps = 0, first_ms = 0, cpu = 0;
};

Result run_once(const char* self, const std::string& display, const char* mode, double seconds)
{
    const std::string cmd = "DISPLAY=" + display + " exec '" + self + "' --child " + mode + " " +
                            std::to_string(monotonic_ns()) + " " + std::to_string(seconds);
    Result r;
    FILE* out = popen(cmd.c_str(), "r");
    if (!out)
        return r;
    if (std::fscanf(out, "%lf %lf %lf", &r.fps, &r.first_ms, &r.cpu) != 3)
        r = Result{};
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
    std::printf("%-22s median %8.3f%s (min %.3f, max %.3f)\n", what, median(v), unit,
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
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
    const double elapsed_ticks = static_cast<double>(monotonic_ns() - start) * 1e-9 * static_cast<double>(sysconf(_SC_CLK_TCK));
    demo.signal(SIGTERM);
    demo.wait_exit(5000);

    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        const double share = static_cast<double>(t.ticks - (b == before.end() ? 0 : b->second.ticks)) / elapsed_ticks;
        std::printf("  thread %-7d %-16s %5.1f%% of one core\n", tid, t.name.c_str(), 100 * share);
    }
    const double total = static_cast<double>(cpu_ticks_between(before, after)) / elapsed_ticks;
    std::printf("  all threads            %5.1f%% of one core\n", 100 * total);
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        const Mode mode = std::strcmp(argv[2], "demo") == 0          ? Mode::demo
                          : std::strcmp(argv[2], "whole") == 0       ? Mode::whole
                          : std::strcmp(argv[2], "paced-floor") == 0 ? Mode::paced_floor
                                                                     : Mode::direct;
        return run_child(mode, std::atoll(argv[3]), std::atof(argv[4]));
    }

    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 1 : 7;
    const double seconds = quick ? 0.2 : 2.0;
    const double cpu_seconds = quick ? 0.5 : 5.0;

    XServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "framerate: cannot start Xvfb\n");
        return 1;
    }
    std::printf("unlocked frames a second under Xvfb, %d rounds of %.1f s each\n", rounds, seconds);
    std::printf("%5s %10s %10s %10s %12s %12s %10s %10s %10s\n", "round", "direct", "whole", "demo", "demo/direct",
                "demo/whole", "direct 1st", "whole 1st", "demo 1st");
    std::vector<double> over_direct, over_whole, direct_first, whole_first, demo_first;
    for (int round = 1; round <= rounds; round++) {
        const Result direct = run_once(argv[0], server.name(), "direct", seconds);
        const Result whole = run_once(argv[0], server.name(), "whole", seconds);
        const Result demo = run_once(argv[0], server.name(), "demo", seconds);
        if (direct.fps <= 0 || whole.fps <= 0 || demo.fps <= 0) {
            std::fprintf(stderr, "framerate: a run failed\n");
            return 1;
        }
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

    std::printf("the real demo, paced, CPU over %.1f s:\n", cpu_seconds);
    const double demo_cpu = paced_cpu(server, cpu_seconds);
    const Result floor = run_once(argv[0], server.name(), "paced-floor", cpu_seconds);
    if (demo_cpu < 0 || floor.fps <= 0) {
        std::fprintf(stderr, "framerate: a paced run failed\n");
        return 1;
    }
    std::printf("the paced floor (the same present and waits, no composition): %.1f%% of one core at %.1f frames "
                "a second\n",
                100 * floor.cpu, floor.fps);
    return 0;
}

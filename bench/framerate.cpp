// Unlocked frame rates in a real window under Xvfb. The floor is what every
// frame must pay whatever the program adds: the background copied into the
// work buffer and stretched 2x onto the screen. The full frame adds the
// motion step and the 64 blends. Both run with the demo's window, keyboard and
// 10 ms timer, alternately, and the median of their pairwise ratios is reported.
// Last, the full frame runs once with the demo's pacing (retrace and tick waits).
#include <allegro.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CNimbel.h"
#include "demo.h"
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

enum class Mode { floor, full, paced };

// One measured run in its own process: starts up as the demo does, then
// presents frames for `seconds`, unpaced unless `mode` is paced. Prints the
// frames a second after a short warm-up and the milliseconds from `started_ns`
// (the parent's clock before it started this process) to the first presented frame.
int run_child(Mode mode, long long started_ns, double seconds)
{
    if (allegro_init() != 0)
        return 1;
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, screen_w, screen_h, 0, 0) != 0 || install_keyboard() != 0 ||
        install_timer() != 0 || install_int(count_tick, frame_tick_ms) != 0)
        return 1;
    BITMAP* buffer = create_bitmap(work_w, work_h);
    BITMAP* background = create_bitmap(work_w, work_h);
    clear_bitmap(screen);
    load_ramp();
    CNimbel* flock[flock_size];
    create_flock(flock);
    draw_background(background);

    float tick = 0;
    long long first_ns = 0, measure_from = 0;
    long frames = 0;
    const long long begin = monotonic_ns();
    for (;;) {
        ticks = 0;
        if (mode == Mode::floor) {
            blit(background, buffer, 0, 0, 0, 0, work_w, work_h);
        } else {
            tick = advance_clock(tick);
            compose_frame(buffer, background, flock, tick);
        }
        if (mode == Mode::paced)
            vsync();
        stretch_blit(buffer, screen, 0, 0, work_w, work_h, 0, 0, screen_w, screen_h);
        if (mode == Mode::paced)
            while (ticks == 0) {
            }
        const long long now = monotonic_ns();
        if (!first_ns)
            first_ns = now;
        if (!measure_from && static_cast<double>(now - begin) >= warm_up_s * 1e9)
            measure_from = now;
        else if (measure_from)
            frames++;
        if (static_cast<double>(now - begin) >= (warm_up_s + seconds) * 1e9)
            break;
    }
    const double fps = static_cast<double>(frames) / (static_cast<double>(monotonic_ns() - measure_from) * 1e-9);
    std::printf("%.1f %.1f\n", fps, static_cast<double>(first_ns - started_ns) * 1e-6);
    delete_flock(flock);
    return 0;
}

struct Result {
    double fps = 0, first_ms = 0;
};

Result run_once(const char* self, const std::string& display, const char* mode, double seconds)
{
    const std::string cmd = "DISPLAY=" + display + " exec '" + self + "' --child " + mode + " " +
                            std::to_string(monotonic_ns()) + " " + std::to_string(seconds);
    Result r;
    FILE* out = popen(cmd.c_str(), "r");
    if (!out)
        return r;
    if (std::fscanf(out, "%lf %lf", &r.fps, &r.first_ms) != 2)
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        const Mode mode = std::strcmp(argv[2], "full") == 0    ? Mode::full
                          : std::strcmp(argv[2], "paced") == 0 ? Mode::paced
                                                               : Mode::floor;
        return run_child(mode, std::atoll(argv[3]), std::atof(argv[4]));
    }

    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 1 : 7;
    const double seconds = quick ? 0.2 : 2.0;

    XServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "framerate: cannot start Xvfb\n");
        return 1;
    }
    std::printf("unlocked frames a second under Xvfb, %d rounds of %.1f s each\n", rounds, seconds);
    std::printf("%5s %12s %12s %8s %14s %14s\n", "round", "floor fps", "full fps", "ratio", "floor first", "full first");
    std::vector<double> ratios, floor_first, full_first;
    for (int round = 1; round <= rounds; round++) {
        const Result floor = run_once(argv[0], server.name(), "floor", seconds);
        const Result full = run_once(argv[0], server.name(), "full", seconds);
        if (floor.fps <= 0 || full.fps <= 0) {
            std::fprintf(stderr, "framerate: a run failed\n");
            return 1;
        }
        ratios.push_back(full.fps / floor.fps);
        floor_first.push_back(floor.first_ms);
        full_first.push_back(full.first_ms);
        std::printf("%5d %12.1f %12.1f %8.3f %11.1f ms %11.1f ms\n", round, floor.fps, full.fps, ratios.back(),
                    floor.first_ms, full.first_ms);
    }
    std::printf("full / floor: median %.3f (min %.3f, max %.3f)\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("first presented frame: floor median %.1f ms, full median %.1f ms\n", median(floor_first),
                median(full_first));
    const Result paced = run_once(argv[0], server.name(), "paced", seconds);
    std::printf("paced full frame: %.1f frames a second\n", paced.fps);
    return 0;
}

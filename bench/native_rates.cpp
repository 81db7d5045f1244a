// The native figures the page's benchmark (make bench-web) sets its own
// beside, measured on memory bitmaps in the same run (its composition rate
// comes from compose_frames, the same program as the node build):
//   compose_present_ms M milliseconds a frame of the window's compose and its
//                       present's own work: the changed parts of the picture
//                       converted to 32-bit pixels and enlarged 2x, as the X11
//                       present does it before the server takes over; frames
//                       one after another
//   compose_present_paced_ms P
//                       the same work, paced as the demo runs at a 60 Hz
//                       refresh: after each frame it spins to the end of the
//                       10 ms tick, then waits, asleep, for the next refresh
//   native_rates [SECONDS]
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "CNimbel.h"
#include "demo.h"
#include "layout.h"

namespace {

constexpr double default_seconds = 2.0;

// The refresh the paced figure is taken at: headless Chromium's animation
// frames come at 60 a second, so the page's paced figure is taken at it too.
constexpr double refresh_seconds = 1.0 / 60;
constexpr double tick_seconds = frame_tick_ms / 1000.0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The demo's wait between paced frames from `frame_start`: its busy wait for
// the tick, then, blocked, the rest of the refresh (the server's vertical
// blank), in which other work may take the core and its caches.
void wait_as_paced(Clock::time_point frame_start)
{
    while (seconds_since(frame_start) < tick_seconds) {
    }
    std::this_thread::sleep_until(frame_start + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(refresh_seconds)));
}

// Milliseconds a frame of composing, then bringing the 640x480 32-bit
// picture up to it where it changed, over `seconds`: the work alone, its
// frames one after another or paced.
double compose_present_ms(Scene& scene, double seconds, bool paced)
{
    const Placement p = window_placement();
    uint32_t colours[PAL_SIZE] = {};
    for (int level = 0; level < ramp_size; level++)
        colours[level] = ramp_screen_rgb(level);
    std::vector<uint32_t> picture(static_cast<size_t>(p.w()) * static_cast<size_t>(p.h()));
    std::vector<unsigned char*> rows(static_cast<size_t>(p.h()));
    for (int y = 0; y < p.h(); y++)
        rows[static_cast<size_t>(y)] = reinterpret_cast<unsigned char*>(&picture[static_cast<size_t>(y) * static_cast<size_t>(p.w())]);
    std::vector<uint32_t> wide(wide_row_pixels(p));
    BITMAP* shown = create_bitmap(work_w, work_h);
    if (!shown)
        return 0;
    clear_bitmap(shown);
    Placement at_origin = p;
    at_origin.x = at_origin.y = 0;
    long frames = 0;
    double busy_seconds = 0;
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < seconds) {
        const Clock::time_point frame_start = Clock::now();
        scene.next();
        const Parts parts = changed_parts(scene.work, shown, p);
        for (int i = 0; i < parts.count; i++)
            enlarge_pixels32(scene.work, at_origin, parts.part[i], colours, rows.data(), wide.data());
        blit(scene.work, shown, 0, 0, 0, 0, work_w, work_h);
        busy_seconds += seconds_since(frame_start);
        frames++;
        if (paced)
            wait_as_paced(frame_start);
    }
    const double ms = 1000.0 * busy_seconds / static_cast<double>(frames);
    destroy_bitmap(shown);
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : default_seconds;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: native_rates [SECONDS]\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "glowflock: native_rates: cannot start Allegro\n");
        return 1;
    }
    set_color_depth(8);
    Scene scene;
    if (!scene.ok()) {
        std::fprintf(stderr, "glowflock: native_rates: cannot make the scene's bitmaps\n");
        return 1;
    }
    std::printf("compose_present_ms %.4f\n", compose_present_ms(scene, seconds, false));
    std::printf("compose_present_paced_ms %.4f\n", compose_present_ms(scene, seconds, true));
    return 0;
}

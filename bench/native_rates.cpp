// The native figures the page's benchmark (make bench-web) sets its own
// beside, measured on memory bitmaps in the same run:
//   compose_fps F       frames composed a second, one after another (the
//                       demo's frame sequence with Tab held, nothing shown)
//   compose_present_ms M milliseconds a frame of the window's compose and its
//                       present's own work: the changed parts of the picture
//                       converted to 32-bit pixels and enlarged 2x, as the X11
//                       present does it before the server takes over
//   native_rates [SECONDS]
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CNimbel.h"
#include "demo.h"
#include "layout.h"

namespace {

constexpr double default_seconds = 2.0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames composed a second over `seconds`.
double compose_rate(Scene& scene, double seconds)
{
    long frames = 0;
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < seconds) {
        scene.next();
        frames++;
    }
    return static_cast<double>(frames) / seconds_since(start);
}

// Milliseconds a frame of composing, then bringing the 640x480 32-bit
// picture up to it where it changed, over `seconds`.
double compose_present_ms(Scene& scene, double seconds)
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
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < seconds) {
        scene.next();
        const Parts parts = changed_parts(scene.work, shown, p);
        for (int i = 0; i < parts.count; i++)
            enlarge_pixels32(scene.work, at_origin, parts.part[i], colours, rows.data(), wide.data());
        blit(scene.work, shown, 0, 0, 0, 0, work_w, work_h);
        frames++;
    }
    const double ms = 1000.0 * seconds_since(start) / static_cast<double>(frames);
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
    std::printf("compose_fps %.0f\n", compose_rate(scene, seconds));
    std::printf("compose_present_ms %.4f\n", compose_present_ms(scene, seconds));
    return 0;
}

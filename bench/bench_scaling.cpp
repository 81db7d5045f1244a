// The ways the demo's present enlarges the 320x240 work buffer k times on
// X11 (scaling.h), measured side by side under Xvfb, where the server draws
// with the CPU too. Each drives the demo's own Presenter, forced to one way:
//   demo-enlarges       the demo enlarges what changed into a picture-sized
//                       pixmap it shares with the server (MIT-SHM), which
//                       Present shows;
//   demo-widens-rows    the demo widens each changed row into the last of
//                       its k rows, and the server fills the others by
//                       copying the pixmap onto itself a few rows up
//                       (fill_rows_by_copies): ceil(log2(k)) copies a frame;
//   server-scales       the demo converts what changed at 1x into a shared
//                       work-sized pixmap; the server scales it (RENDER,
//                       nearest filter, the transform of scaling.h) into the
//                       back pixmap;
//   server-scales-rows  as server-scales, but the server scales into one row
//                       of each k and copies it into the others.
// For the window (640x480, k = 2) and X screens of 1280x720 (k = 3),
// 1920x1080 (k = 4), 2560x1440 (k = 6) and 3840x2160 (k = 9), and on request
// (--screen) 5120x2880 (k = 12) and 7680x4320 (k = 18), a window of that size
// shows the demo's own frames for a few seconds per way, the ways
// alternating round by round: paced (each frame at the next vertical blank,
// show() returning once it is shown), measuring frames a second and the CPU
// of this process and of the Xvfb server; then unlocked (shown at once) for
// the frames a second alone. After the first round's runs the window is
// read back and every pixel compared with the frame enlarged; the program
// fails if any differs, so its --quick run is a test.
#include <allegro.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xpresent.h>
#include <X11/extensions/Xrender.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo.h"
#include "layout.h"
#include "scaling.h"
#include "thread_times.h"
#include "x11_present.h"
#include "xserver.h"

namespace {

// ---------------------------------------------------------------- clocks

long long monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long thread_cpu_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// ---------------------------------------------------------------- the server

// The extensions both ways need, checked once per server. Xvfb is expected to
// share pixmaps through MIT-SHM in ZPixmap layout; without that there is no
// shared pixmap to present, and we say so.
bool has_extensions(Display* dpy, int* present_opcode)
{
    int major = 0, minor = 0, event = 0, error = 0;
    Bool shared_pixmaps = False;
    if (!XShmQueryVersion(dpy, &major, &minor, &shared_pixmaps)) {
        std::fprintf(stderr, "bench_scaling: the server has no MIT-SHM\n");
        return false;
    }
    if (!shared_pixmaps || XShmPixmapFormat(dpy) != ZPixmap) {
        std::fprintf(stderr, "bench_scaling: MIT-SHM %d.%d shares no ZPixmap pixmaps\n", major, minor);
        return false;
    }
    major = 1, minor = 0;
    if (!XPresentQueryExtension(dpy, present_opcode, &event, &error) || !XPresentQueryVersion(dpy, &major, &minor)) {
        std::fprintf(stderr, "bench_scaling: the server has no Present\n");
        return false;
    }
    major = 5, minor = 0;
    if (!XFixesQueryExtension(dpy, &event, &error) || !XFixesQueryVersion(dpy, &major, &minor)) {
        std::fprintf(stderr, "bench_scaling: the server has no XFixes\n");
        return false;
    }
    major = 0, minor = 11;
    if (!XRenderQueryExtension(dpy, &event, &error) || !XRenderQueryVersion(dpy, &major, &minor) ||
        (major == 0 && minor < 6)) {
        std::fprintf(stderr, "bench_scaling: the server has no XRender with transforms and filters\n");
        return false;
    }
    return true;
}

// The screen's pixel value of each palette entry: the ramp as the window
// shows it, black beyond it. False unless the visual is 24-bit 0xRRGGBB, the
// only layout Xvfb gives here.
bool screen_colours(Display* dpy, uint32_t colours[256])
{
    const Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    if (DefaultDepth(dpy, DefaultScreen(dpy)) != 24 || v->red_mask != 0xff0000 || v->green_mask != 0xff00 ||
        v->blue_mask != 0xff)
        return false;
    for (int level = 0; level < 256; level++)
        colours[level] = level < ramp_size ? ramp_screen_rgb(level) : 0;
    return true;
}

// A w x h window at the screen's top-left, black, mapped and exposed.
Window open_window(Display* dpy, int w, int h)
{
    const int scr = DefaultScreen(dpy);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(dpy, scr);
    a.override_redirect = True;
    a.event_mask = ExposureMask;
    const Window win = XCreateWindow(dpy, RootWindow(dpy, scr), 0, 0, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XMapWindow(dpy, win);
    XEvent ev;
    XWindowEvent(dpy, win, ExposureMask, &ev);
    return win;
}

// ---------------------------------------------------------------- the ways

constexpr Scaling ways[] = {Scaling::demo_enlarges, Scaling::demo_widens_rows, Scaling::server_scales,
                            Scaling::server_scales_rows};
constexpr int way_count = 4;

const char* way_name(Scaling way)
{
    switch (way) {
    case Scaling::demo_enlarges:
        return "demo-enlarges";
    case Scaling::demo_widens_rows:
        return "demo-widens-rows";
    case Scaling::server_scales:
        return "server-scales";
    case Scaling::server_scales_rows:
        return "server-scales-rows";
    }
    return "";
}

// The demo's Presenter on a window, forced to one way, with what a run
// reads of it: the CPU this thread spent in show() and the vertical blanks
// that went by without a new frame while paced.
class ForcedPresent {
public:
    ForcedPresent(Display* dpy, Window win, const Placement& place) : presenter_(dpy, win), place_(place) {}
    bool ok() const { return presenter_.ok(); }
    // From now on every frame is shown `way`, the whole picture first; false
    // if its buffers cannot be made, or the present had to take another way.
    bool use(Scaling way)
    {
        presenter_.force_scaling(way);
        return presenter_.place(place_) && presenter_.scaling() == way;
    }
    void show(const BITMAP* work, bool paced)
    {
        const long long cpu = thread_cpu_ns();
        presenter_.show(work, paced);
        show_cpu_ns_ += thread_cpu_ns() - cpu;
        const uint64_t msc = presenter_.last_vblank().msc;
        if (paced && last_msc_ && msc > last_msc_ + 1)
            missed_ += static_cast<long long>(msc - last_msc_ - 1);
        last_msc_ = paced ? msc : 0;
    }
    // `work`, the last frame shown, is on the window: shown again, paced,
    // until the present has taken it (it drops a frame while the server still
    // reads both buffers) and it is shown.
    void finish(Display* dpy, const BITMAP* work)
    {
        for (int tries = 0; tries < 50; tries++)
            if (presenter_.show(work, true) && presenter_.settle())
                break;
        XSync(dpy, False);
    }
    long long show_cpu_ns() const { return show_cpu_ns_; }
    long long missed_vblanks() const { return missed_; }

private:
    Presenter presenter_;
    Placement place_;
    long long show_cpu_ns_ = 0;
    long long missed_ = 0;
    uint64_t last_msc_ = 0;
};

// ---------------------------------------------------------------- exactness

// Window pixels (as the server holds them) that differ from `work` enlarged
// as `p` places it, with black around: each expected pixel found on its own,
// by the definition, not by the code under test.
long count_mismatches(Display* dpy, Window win, int w, int h, const BITMAP* work, const Placement& p,
                      const uint32_t* colours)
{
    XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img || img->bits_per_pixel != 32)
        return static_cast<long>(w) * h;
    long differ = 0;
    for (int y = 0; y < h; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + static_cast<long>(y) * img->bytes_per_line);
        const bool in_rows = y >= p.y && y < p.y + p.h();
        for (int x = 0; x < w; x++) {
            uint32_t want = 0;
            if (in_rows && x >= p.x && x < p.x + p.w())
                want = colours[work->line[p.src_y + (y - p.y) / p.k][p.src_x + (x - p.x) / p.k]];
            differ += (row[x] & 0xffffff) != want;
        }
    }
    XDestroyImage(img);
    return differ;
}

// ---------------------------------------------------------------- runs

struct Run {
    double fps = 0;
    double client_cpu = 0;   // this process, share of one core
    double show_cpu = 0;     // of which in show(): conversion, enlargement, requests
    double server_cpu = 0;   // the Xvfb server, share of one core
    long long missed = 0;    // vertical blanks that showed no new frame
    bool ok = false;
    // Client and server CPU milliseconds a frame: fairer than shares of a
    // core where a way misses refreshes and so shows fewer frames.
    double ms_a_frame() const { return fps > 0 ? 1000 * (client_cpu + server_cpu) / fps : 0; }
};

// Shows the scene's next frames one way for `seconds` after a short warm-up.
Run measure(ForcedPresent& present, Display* dpy, Scene& scene, pid_t server, double seconds, bool paced)
{
    Run r;
    const long long warm_until = monotonic_ns() + 200000000LL;
    while (monotonic_ns() < warm_until) {
        scene.next();
        present.show(scene.work, paced);
    }
    const long long t0 = monotonic_ns(), client0 = process_cpu_ns(getpid()), server0 = process_cpu_ns(server);
    const long long show0 = present.show_cpu_ns();
    const long long missed0 = present.missed_vblanks();
    const long long end = t0 + static_cast<long long>(seconds * 1e9);
    long frames = 0;
    while (monotonic_ns() < end) {
        scene.next();
        present.show(scene.work, paced);
        frames++;
    }
    present.finish(dpy, scene.work);
    const double wall = static_cast<double>(monotonic_ns() - t0);
    r.fps = static_cast<double>(frames) * 1e9 / wall;
    r.client_cpu = static_cast<double>(process_cpu_ns(getpid()) - client0) / wall;
    r.show_cpu = static_cast<double>(present.show_cpu_ns() - show0) / wall;
    r.server_cpu = static_cast<double>(process_cpu_ns(server) - server0) / wall;
    r.missed = present.missed_vblanks() - missed0;
    r.ok = true;
    return r;
}

struct Case {
    const char* label;
    const char* screen;  // the Xvfb screen, WxH
    int w, h;            // the window
    bool window;         // the demo's window (k = 2) rather than a full screen
    bool on_request;     // run only when --screen names it
};

const Case cases[] = {{"window 640x480", "1024x768", screen_w, screen_h, true, false},
                      {"screen 1280x720", "1280x720", 1280, 720, false, false},
                      {"screen 1920x1080", "1920x1080", 1920, 1080, false, false},
                      {"screen 2560x1440", "2560x1440", 2560, 1440, false, false},
                      {"screen 3840x2160", "3840x2160", 3840, 2160, false, false},
                      {"screen 5120x2880", "5120x2880", 5120, 2880, false, true},
                      {"screen 7680x4320", "7680x4320", 7680, 4320, false, true}};

struct Options {
    double seconds = 5;
    int rounds = 3;
    const char* screen = nullptr;  // only the case of this screen, WxH
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (min-max)" of `v`, scaled by `scale`.
std::string spread(const std::vector<double>& v, double scale, int decimals)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "%.*f (%.*f-%.*f)", decimals, scale * median(v), decimals,
                  scale * *std::min_element(v.begin(), v.end()), decimals, scale * *std::max_element(v.begin(), v.end()));
    return buf;
}

// What a way's rounds gave at one size.
struct Figures {
    std::vector<double> fps, client, show, server, sum, ms, unlocked;
};

// One size: its server and window, every way's rounds (the order turned by
// one each round), the exactness checks of the first round and the medians.
// False if anything failed or any pixel differed.
bool run_case(const Case& c, const Options& o)
{
    XServer server(c.screen);
    Display* dpy = server.ok() ? XOpenDisplay(server.name().c_str()) : nullptr;
    int opcode = 0;
    uint32_t colours[256];
    if (!dpy || !has_extensions(dpy, &opcode) || !screen_colours(dpy, colours)) {
        std::fprintf(stderr, "bench_scaling: no usable Xvfb at %s\n", c.screen);
        return false;
    }
    const Placement place = c.window ? window_placement() : place_picture(c.w, c.h);
    const Window win = open_window(dpy, c.w, c.h);
    Scene scene;
    auto present = std::make_unique<ForcedPresent>(dpy, win, place);
    bool ok = scene.ok() && present->ok();
    std::printf("\n%s, k = %d, picture at (%d, %d): %d rounds of %.1f s paced + %.1f s unlocked per way\n", c.label,
                place.k, place.x, place.y, o.rounds, o.seconds, o.seconds);
    std::printf("%5s %-18s %9s %7s %8s %8s %8s %8s %9s %12s\n", "round", "way", "paced fps", "missed", "client",
                "(show)", "server", "sum", "ms/frame", "unlocked fps");
    Figures fig[way_count];
    int failed = 0;  // runs the server stopped answering in
    long wrong = 0;  // pixels that differed
    for (int round = 0; ok && round < o.rounds; round++) {
        for (int i = 0; i < way_count; i++) {
            const int w = (i + round) % way_count;
            if (!present->use(ways[w])) {
                std::printf("%5d %-18s cannot be had on this server\n", round + 1, way_name(ways[w]));
                failed++;
                continue;
            }
            const Run paced = measure(*present, dpy, scene, server.pid(), o.seconds, true);
            long paced_wrong = 0;
            if (paced.ok && round == 0)
                paced_wrong = count_mismatches(dpy, win, c.w, c.h, scene.work, place, colours);
            const Run unlocked = measure(*present, dpy, scene, server.pid(), o.seconds, false);
            long unlocked_wrong = 0;
            if (unlocked.ok && round == 0)
                unlocked_wrong = count_mismatches(dpy, win, c.w, c.h, scene.work, place, colours);
            wrong += paced_wrong + unlocked_wrong;
            if (!paced.ok || !unlocked.ok) {
                std::printf("%5d %-18s failed\n", round + 1, way_name(ways[w]));
                failed++;
                continue;
            }
            std::printf("%5d %-18s %9.2f %7lld %7.1f%% %7.1f%% %7.1f%% %7.1f%% %9.2f %12.1f\n", round + 1,
                        way_name(ways[w]), paced.fps, paced.missed, 100 * paced.client_cpu, 100 * paced.show_cpu,
                        100 * paced.server_cpu, 100 * (paced.client_cpu + paced.server_cpu), paced.ms_a_frame(),
                        unlocked.fps);
            if (round == 0)
                std::printf("      exact: %ld of %d pixels differ paced, %ld unlocked\n", paced_wrong, c.w * c.h,
                            unlocked_wrong);
            std::fflush(stdout);
            Figures& f = fig[w];
            f.fps.push_back(paced.fps);
            f.client.push_back(paced.client_cpu);
            f.show.push_back(paced.show_cpu);
            f.server.push_back(paced.server_cpu);
            f.sum.push_back(paced.client_cpu + paced.server_cpu);
            f.ms.push_back(paced.ms_a_frame());
            f.unlocked.push_back(unlocked.fps);
        }
    }
    const bool every_way_measured = std::none_of(fig, fig + way_count, [](const Figures& f) { return f.fps.empty(); });
    if (ok && every_way_measured) {
        std::printf("medians (min-max), paced CPU in %% of one core:\n");
        std::printf("%-18s %-20s %-17s %-17s %-17s %-17s %-17s %-20s\n", "way", "paced fps", "client %",
                    "(show) %", "server %", "client+server %", "ms/frame", "unlocked fps");
        int best = 0;
        for (int w = 0; w < way_count; w++) {
            const Figures& f = fig[w];
            std::printf("%-18s %-20s %-17s %-17s %-17s %-17s %-17s %-20s\n", way_name(ways[w]),
                        spread(f.fps, 1, 2).c_str(), spread(f.client, 100, 1).c_str(), spread(f.show, 100, 1).c_str(),
                        spread(f.server, 100, 1).c_str(), spread(f.sum, 100, 1).c_str(), spread(f.ms, 1, 2).c_str(),
                        spread(f.unlocked, 1, 1).c_str());
            if (median(f.ms) < median(fig[best].ms))
                best = w;
        }
        std::printf("least client+server CPU a frame, paced, at %s: %s\n", c.label, way_name(ways[best]));
    }
    present.reset();  // its buffers go before the connection
    XCloseDisplay(dpy);
    return ok && failed == 0 && wrong == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.seconds = 0.3;
            o.rounds = 1;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            o.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--screen") == 0 && i + 1 < argc) {
            o.screen = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--seconds S] [--rounds N] [--screen WxH]\n", argv[0]);
            return 2;
        }
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "bench_scaling: %s\n", allegro_error);
        return 1;
    }
    set_color_depth(8);
    load_ramp();
    std::printf("the demo's frames shown enlarged under Xvfb by its own present, four ways. Paced: missed:\n"
                "vertical blanks that showed no new frame; CPU as %% of one core of this process (client,\n"
                "composing the frames included; show: of it, converting, enlarging and the requests) and of\n"
                "Xvfb (server); ms/frame: client + server CPU a frame shown\n");
    bool ok = true, ran = false;
    for (const Case& c : cases)
        if (o.screen ? std::strcmp(o.screen, c.screen) == 0 : !c.on_request) {
            ok = run_case(c, o) && ok;
            ran = true;
        }
    if (!ran) {
        std::fprintf(stderr, "bench_scaling: no case has a screen of %s\n", o.screen);
        return 2;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// Two builds of the demo side by side under Xvfb: a landed one and a new one,
// each run as the real binary, alternating round by round on X screens of
// 1920x1080 and 3840x2160. In each run the demo is measured paced in its
// window, unlocked in its window (Tab held) and paced in full screen (after
// F11): the CPU share of one core of the demo (all its threads) and of the X
// server, and the window's updates a second. Updates are counted from outside
// through the DAMAGE extension, so that both builds are counted the same way
// whatever their way of putting pictures on the window. Reporting damage
// costs the server work for every rectangle drawn, which a bare server does
// not do, so the paced CPU is read while nothing counts, and the updates
// just after. Figures, not pass or fail: medians with their range over the
// rounds, and the new build over the landed one round by round, so that the
// spread of a build against itself shows the noise of the machine.
//
// Usage: compare_demos [--quick] [--rounds N] [--seconds S] [--size WxH] [--openbox] LANDED NEW
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "window_geometry.h"
#include "thread_times.h"
#include "xserver.h"

namespace {

constexpr int start_timeout_ms = 10000;
constexpr int switch_timeout_ms = 10000;

struct Settings {
    int rounds = 3;
    double seconds = 5;    // each measurement
    double warm_up_s = 1;  // before each measurement, after a start or a key
    double count_s = 2;    // paced, the updates counted after the CPU is read
    std::vector<const char*> sizes = {"1920x1080", "3840x2160"};
    bool openbox = false;  // under a window manager rather than on a bare server
    std::string landed, fresh;
};

long long monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Counts a window's updates as the X server reports them. The damage is
// reported raw: one report for each drawing request, split into rectangles
// of which all but the last say more follow, so that no update is merged
// into another however far this process falls behind (it shares the cores
// with the demo and the server). A window inside a window manager's frame is
// counted the same, and drawing into a child of the window counts too. The
// landed demo puts each frame with one request: its updates are its frames.
class UpdateCounter {
public:
    UpdateCounter(Display* dpy, Window win) : dpy_(dpy)
    {
        int error_base = 0;
        if (XDamageQueryExtension(dpy_, &event_base_, &error_base))
            damage_ = XDamageCreate(dpy_, win, XDamageReportRawRectangles);
        XSync(dpy_, False);
    }
    ~UpdateCounter()
    {
        if (damage_)
            XDamageDestroy(dpy_, damage_);
        XSync(dpy_, False);
    }
    UpdateCounter(const UpdateCounter&) = delete;
    UpdateCounter& operator=(const UpdateCounter&) = delete;

    bool ok() const { return damage_ != 0; }

    // The updates reported since the last call, read without waiting.
    long take()
    {
        long updates = 0;
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == event_base_ + XDamageNotify)
                updates += !reinterpret_cast<const XDamageNotifyEvent&>(ev).more;
        }
        return updates;
    }

    // Waits up to `ms` for the next report.
    void wait(int ms)
    {
        if (XQLength(dpy_) > 0)
            return;
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&fd, 1, ms);
    }

private:
    Display* dpy_;
    Damage damage_ = 0;
    int event_base_ = 0;
};

// One measurement: shares of one core, and the window's updates a second.
struct Sample {
    double demo_cpu = 0, server_cpu = 0, fps = 0;
    double both_cpu() const { return demo_cpu + server_cpu; }
};

// The CPU shares of the demo `demo` and of the server over `seconds`; and,
// where `updates` is given, the window's updates a second as they come,
// counted over the same time.
Sample measure(const XServer& server, pid_t demo, double seconds, UpdateCounter* updates = nullptr)
{
    if (updates)
        updates->take();  // what came before
    const std::map<int, ThreadTimes> demo_before = thread_times(demo), server_before = thread_times(server.pid());
    const long long start = monotonic_ns();
    const long long end = start + static_cast<long long>(seconds * 1e9);
    long count = 0;
    for (long long now = start; now < end; now = monotonic_ns()) {
        const int left_ms = static_cast<int>((end - now) / 1000000) + 1;
        if (updates) {
            updates->wait(left_ms);
            count += updates->take();
        } else {
            poll(nullptr, 0, left_ms);
        }
    }
    const double elapsed = static_cast<double>(monotonic_ns() - start);
    Sample s;
    s.demo_cpu = 100 * static_cast<double>(cpu_ns_between(demo_before, thread_times(demo))) / elapsed;
    s.server_cpu = 100 * static_cast<double>(cpu_ns_between(server_before, thread_times(server.pid()))) / elapsed;
    s.fps = static_cast<double>(count) * 1e9 / elapsed;
    return s;
}

// Paced: the CPU over `seconds` with nothing counting, then the window's
// updates a second over `count_s`; false if the server cannot count them.
bool measure_paced(const XServer& server, pid_t demo, Window win, double seconds, double count_s, Sample* s)
{
    *s = measure(server, demo, seconds);
    UpdateCounter updates(server.dpy(), win);
    if (!updates.ok())
        return false;
    s->fps = measure(server, demo, count_s, &updates).fps;
    return true;
}

// What one run of one build measured.
struct Run {
    Sample window, unlocked, full;
};

// Runs `binary` once on `server`, whose screen is w x h: paced in the window,
// unlocked in the window (Tab held), then paced in full screen (F11), each
// after a warm-up. False, with the reason on stderr, if the demo did not do
// its part.
bool run_demo(XServer& server, const std::string& binary, int w, int h, const Settings& set, Run* run)
{
    setenv("GLOWFLOCK_BIN", binary.c_str(), 1);  // the binary Program starts
    Program demo(server.name().c_str());
    const Window win = server.wait_for_window(start_timeout_ms);
    if (!win) {
        std::fprintf(stderr, "compare_demos: %s showed no window; its stderr: %s\n", binary.c_str(),
                     demo.err().c_str());
        return false;
    }
    server.focus(win);
    measure(server, demo.pid(), set.warm_up_s);
    if (!measure_paced(server, demo.pid(), win, set.seconds, set.count_s, &run->window)) {
        std::fprintf(stderr, "compare_demos: the X server has no DAMAGE extension\n");
        return false;
    }

    // Unlocked the updates are the figure, counted while the CPU is read.
    server.key("Tab", true);
    {
        UpdateCounter updates(server.dpy(), win);
        measure(server, demo.pid(), set.warm_up_s, &updates);
        run->unlocked = measure(server, demo.pid(), set.seconds, &updates);
    }
    server.key("Tab", false);

    server.tap("F11");
    if (!wait_for_geometry(server.dpy(), win, Geometry{0, 0, w, h}, switch_timeout_ms)) {
        std::fprintf(stderr, "compare_demos: %s did not fill the %dx%d screen after F11: %s\n", binary.c_str(), w,
                     h, describe(geometry(server.dpy(), win)).c_str());
        return false;
    }
    measure(server, demo.pid(), set.warm_up_s);
    if (!measure_paced(server, demo.pid(), win, set.seconds, set.count_s, &run->full)) {
        std::fprintf(stderr, "compare_demos: the X server has no DAMAGE extension\n");
        return false;
    }

    demo.signal(SIGTERM);
    demo.wait_exit(5000);
    return true;
}

void print_run(const char* size, int round, const char* which, const Run& r)
{
    std::printf("%s round %d %-6s  window %5.1f/s demo %5.1f%% X %5.1f%% | Tab %6.0f/s demo %5.1f%% X %5.1f%% | "
                "full %5.1f/s demo %5.1f%% X %5.1f%%\n",
                size, round, which, r.window.fps, r.window.demo_cpu, r.window.server_cpu, r.unlocked.fps,
                r.unlocked.demo_cpu, r.unlocked.server_cpu, r.full.fps, r.full.demo_cpu, r.full.server_cpu);
}

// The machine's load average over the last minute: how busy the shared cores
// were, beside figures that depend on it.
std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one_minute;
    in >> one_minute;
    return one_minute;
}

// The median and range of figures over the rounds.
struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

std::string cell(const Spread& s, const char* format)
{
    const std::string f = std::string(format) + " [" + format + "-" + format + "]";
    char text[64];
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
    return text;
}

// One row of the table: a figure of a run, and how it is written.
struct Row {
    const char* label;
    double (*of)(const Run&);
    const char* format;
};

const Row rows[] = {
    {"window paced, demo CPU", [](const Run& r) { return r.window.demo_cpu; }, "%.1f"},
    {"window paced, X CPU", [](const Run& r) { return r.window.server_cpu; }, "%.1f"},
    {"window paced, demo + X", [](const Run& r) { return r.window.both_cpu(); }, "%.1f"},
    {"full paced, demo CPU", [](const Run& r) { return r.full.demo_cpu; }, "%.1f"},
    {"full paced, X CPU", [](const Run& r) { return r.full.server_cpu; }, "%.1f"},
    {"full paced, demo + X", [](const Run& r) { return r.full.both_cpu(); }, "%.1f"},
    {"full / window, demo CPU", [](const Run& r) { return r.full.demo_cpu / r.window.demo_cpu; }, "%.2f"},
    {"window paced, demo us/update", [](const Run& r) { return 1e4 * r.window.demo_cpu / r.window.fps; }, "%.0f"},
    {"full paced, demo us/update", [](const Run& r) { return 1e4 * r.full.demo_cpu / r.full.fps; }, "%.0f"},
    {"window unlocked, fps", [](const Run& r) { return r.unlocked.fps; }, "%.0f"},
    {"window unlocked, demo CPU", [](const Run& r) { return r.unlocked.demo_cpu; }, "%.1f"},
    {"window unlocked, X CPU", [](const Run& r) { return r.unlocked.server_cpu; }, "%.1f"},
    // Paced, one update a refresh: more would mean a build puts a frame on
    // the window in several requests, and its unlocked rate is overcounted.
    {"window paced, updates/s", [](const Run& r) { return r.window.fps; }, "%.1f"},
    {"full paced, updates/s", [](const Run& r) { return r.full.fps; }, "%.1f"},
};

// The table of one screen size: each figure's median [min-max] over the
// rounds for the landed and the new build, and new / landed taken round by
// round (the builds ran one after the other in each round).
void print_table(const char* size, const std::vector<Run>& landed, const std::vector<Run>& fresh)
{
    std::printf("\n%s screen, %zu rounds: median [min-max]; CPU in %% of one core\n", size, landed.size());
    std::printf("%-28s %-24s %-24s %s\n", "", "landed", "new", "new / landed");
    for (const Row& row : rows) {
        std::vector<double> a, b, ratio;
        for (size_t i = 0; i < landed.size(); i++) {
            a.push_back(row.of(landed[i]));
            b.push_back(row.of(fresh[i]));
            ratio.push_back(b.back() / a.back());
        }
        std::printf("%-28s %-24s %-24s %s\n", row.label, cell(spread(a), row.format).c_str(),
                    cell(spread(b), row.format).c_str(), cell(spread(ratio), "%.3f").c_str());
    }
}

// All rounds on an X screen of `size`: the two builds one after the other in
// each round, the first of them alternating, so that neither always runs on
// a server that has just warmed up.
bool compare_on(const char* size, const Settings& set)
{
    int w = 0, h = 0;
    if (std::sscanf(size, "%dx%d", &w, &h) != 2)
        return false;
    XServer server(size);
    if (!server.ok() || server.pid() <= 0) {
        std::fprintf(stderr, "compare_demos: cannot start Xvfb at %s\n", size);
        return false;
    }
    std::unique_ptr<WindowManager> wm;
    if (set.openbox && !(wm = std::make_unique<WindowManager>(server))->ok()) {
        std::fprintf(stderr, "compare_demos: openbox did not start\n");
        return false;
    }
    std::printf("%s screen: load average %s at the start\n", size, load_average().c_str());
    std::vector<Run> landed, fresh;
    for (int round = 1; round <= set.rounds; round++) {
        Run a, b;
        const bool landed_first = round % 2 == 1;
        if (landed_first && !run_demo(server, set.landed, w, h, set, &a))
            return false;
        if (!run_demo(server, set.fresh, w, h, set, &b))
            return false;
        if (!landed_first && !run_demo(server, set.landed, w, h, set, &a))
            return false;
        print_run(size, round, "landed", a);
        print_run(size, round, "new", b);
        landed.push_back(a);
        fresh.push_back(b);
    }
    print_table(size, landed, fresh);
    std::printf("load average %s at the end\n\n", load_average().c_str());
    return true;
}

// Reads the options and the two binaries; false on anything else.
bool read_arguments(int argc, char** argv, Settings* set)
{
    std::vector<std::string> binaries;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--quick") {
            // A smoke run: every step once, briefly, on the smaller screen.
            set->rounds = 1;
            set->seconds = 0.5;
            set->warm_up_s = 0.3;
            set->count_s = 0.5;
            set->sizes = {"1920x1080"};
        } else if (a == "--rounds" && i + 1 < argc)
            set->rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            set->seconds = std::max(0.1, std::atof(argv[++i]));
        else if (a == "--size" && i + 1 < argc)
            set->sizes = {argv[++i]};
        else if (a == "--openbox")
            set->openbox = true;
        else if (a.rfind("--", 0) == 0)
            return false;
        else
            binaries.push_back(a);
    }
    if (binaries.size() != 2)
        return false;
    set->landed = binaries[0];
    set->fresh = binaries[1];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings set;
    if (!read_arguments(argc, argv, &set)) {
        std::fprintf(stderr, "usage: compare_demos [--quick] [--rounds N] [--seconds S] [--size WxH] [--openbox] LANDED NEW\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they come, into a file too
    std::printf("landed: %s\nnew:    %s\n%d rounds, each figure over %.1f s after %.1f s of warm-up%s\n",
                set.landed.c_str(), set.fresh.c_str(), set.rounds, set.seconds, set.warm_up_s,
                set.openbox ? ", under openbox" : ", no window manager");
    for (const char* size : set.sizes)
        if (!compare_on(size, set))
            return 1;
    return 0;
}

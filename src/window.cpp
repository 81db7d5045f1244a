#include "window.h"

#include <allegro.h>
#ifndef _WIN32
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sched.h>
#include <sys/shm.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "demo.h"

#ifndef _WIN32
// Xlib's own header for extending it (XESetWireToEvent), which defines min
// and max as macros: last, and those undone.
#include <X11/Xlibint.h>
#undef min
#undef max
#endif

#ifndef _WIN32
#include "glowflock_icon_xpm.h"
#include "x11_allegro_internals.h"

// The X11 port's window icon, an XPM the library reads when it creates the
// window; it points at the library's own logo until we set it. On Windows the
// icon is the exe's resource of that name (windows/glowflock.rc).
extern "C" void* allegro_icon;
#endif

namespace {

// The demo ends with one failure line, whatever else fails on the way out;
// the first thread to fail writes it. Another that fails meanwhile (the
// library's thread losing the server while the main thread says it cannot go
// on) waits until that line is out before it ends the process, or goes on
// to end: without the wait the process could end with the line claimed and
// not yet written.
enum FailureLine { no_line, line_writing, line_out };
std::atomic<int> failure_line{no_line};
constexpr auto failure_line_wait = std::chrono::seconds(1);  // a stderr that blocks for good

// True if this thread is to write the failure line; otherwise returns once
// another thread's is out (or after a second). On Windows only the main
// thread fails, so nothing waits there.
bool claim_failure_line()
{
    int none = no_line;
    if (failure_line.compare_exchange_strong(none, line_writing))
        return true;
#ifndef _WIN32
    const auto deadline = std::chrono::steady_clock::now() + failure_line_wait;
    while (failure_line != line_out && std::chrono::steady_clock::now() < deadline)
        sched_yield();
#endif
    return false;
}

#ifndef _WIN32
// Marks every System V segment this process made for removal, so that each
// goes once the server lets go of it: the library's screen and the
// present's images, also one made a moment ago and not yet marked by its
// owner (the failure came while the server was attaching it). Where the
// system cannot list them (not Linux), the library's screen's alone.
void release_all_shared_memory()
{
#ifdef __linux__
    shm_info info{};
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info));
    for (int index = 0; index <= highest; index++) {
        shmid_ds segment{};
        const int id = shmctl(index, SHM_STAT, &segment);
        if (id >= 0 && segment.shm_cpid == getpid())
            shmctl(id, IPC_RMID, nullptr);
    }
#else
    release_screen_memory();
#endif
}

// Ends the process on an X failure with one line on stderr and status 1,
// without the library's exit handler, which would wait on a connection that
// no longer works. Its shared memory is marked for removal here too, for a
// failure while a segment is being set up, before its owner marks it.
// The library's thread and the main thread each have a connection and may
// both get here: the first says so and ends the process, the other waits for
// that.
// Where a failure's line is out already (the X server went away just as the
// demo said it could not go on), it ends without a second one.
[[noreturn]] void end_on_x_failure(const char* line)
{
    static std::atomic_flag reported = ATOMIC_FLAG_INIT;
    if (reported.test_and_set())
        for (;;)
            pause();
    release_all_shared_memory();
    if (claim_failure_line()) {
        const ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
        (void)written;
    }
    _exit(1);
}

// Xlib calls this when the X server is gone.
int x_connection_lost(Display*)
{
    end_on_x_failure("glowflock: lost the connection to the X server\n");
}

// The names of the server's extensions by their major request code, learnt
// when the display is first reached, so an error in an extension's request
// can name it (the codes are the server's, the same on every connection).
constexpr int first_extension_request = 128;
char extension_names[256 - first_extension_request][32];

void learn_extension_names(Display* dpy)
{
    int count = 0;
    char** names = XListExtensions(dpy, &count);
    for (int i = 0; i < count; i++) {
        int major = 0, event = 0, error = 0;
        if (XQueryExtension(dpy, names[i], &major, &event, &error) && major >= first_extension_request && major < 256)
            std::snprintf(extension_names[major - first_extension_request], sizeof extension_names[0], "%s", names[i]);
    }
    XFreeExtensionList(names);
}

// The windows of ours and of the library's; errors about any other window
// (a window manager's frame, the root) are the other client's business.
constexpr int own_window_slots = 8;
std::atomic<XID> own_windows[own_window_slots];

bool own_window(XID id)
{
    for (const auto& w : own_windows)
        if (w == id)
            return true;
    return false;
}

// A connection whose errors are being caught rather than ending the
// process (trap_x_errors), and the first caught. Set by the main thread,
// which is also the one that calls Xlib on that connection; read also by
// the library's thread, whose errors on its own connection come to the
// same handler.
std::atomic<Display*> trapped_display{nullptr};
std::atomic<int> trapped_error{0};

// Xlib calls this for an error the server returns to any request of ours (by
// default it prints a report of several lines and exits from inside Xlib).
// An error about a window that is not ours is let go. Otherwise the demo
// cannot go on (our window destroyed by another client, say): it ends with
// one line that names the error, the request and its minor code, and the
// resource.
int x_protocol_error(Display* dpy, XErrorEvent* e)
{
    if (dpy == trapped_display) {
        int none = 0;
        trapped_error.compare_exchange_strong(none, e->error_code);
        return 0;
    }
    const bool window_gone = e->error_code == BadWindow || e->error_code == BadDrawable;
    if (window_gone && !own_window(e->resourceid))
        return 0;
    char error[80];
    XGetErrorText(dpy, e->error_code, error, sizeof error);
    error[std::strcspn(error, " ")] = '\0';  // "BadWindow (invalid Window parameter)"
    char request[80];
    if (e->request_code >= first_extension_request && extension_names[e->request_code - first_extension_request][0]) {
        std::snprintf(request, sizeof request, "%s", extension_names[e->request_code - first_extension_request]);
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "%d", e->request_code);
        XGetErrorDatabaseText(dpy, "XRequest", code, code, request, sizeof request);
    }
    char line[sizeof error + sizeof request + 96];
    std::snprintf(line, sizeof line, "glowflock: X error %s (%s, minor %d) on 0x%lx%s\n", error, request,
                  e->minor_code, e->resourceid, window_gone ? ": the window is gone" : "");
    end_on_x_failure(line);
}

// Xlib's own reading of DestroyNotify, which ours wraps.
Bool (*read_destroy_notify)(Display*, XEvent*, xEvent*) = nullptr;

// Reads a DestroyNotify as Xlib does, and if the window destroyed is one of
// ours (by another client: the demo destroys none while it watches), ends
// the demo with one line at once, from whatever call reads it: a wait for a
// frame that the window, gone, will never show included.
Bool read_destroy_notify_of_own_window(Display* dpy, XEvent* ev, xEvent* wire)
{
    const Bool taken = read_destroy_notify(dpy, ev, wire);
    if (ev->type == DestroyNotify && own_window(ev->xdestroywindow.window)) {
        char line[96];
        std::snprintf(line, sizeof line, "glowflock: the window is gone: another client destroyed 0x%lx\n",
                      ev->xdestroywindow.window);
        end_on_x_failure(line);
    }
    return taken;
}
#endif

// Shows "glowflock: WHAT", with the library's reason when it gives one.
void report(const char* what)
{
    if (!allegro_error[0]) {
        show_failure(what);
        return;
    }
    char line[ALLEGRO_ERROR_SIZE + 128];
    std::snprintf(line, sizeof line, "%s: %s", what, allegro_error);
    show_failure(line);
}

#ifndef _WIN32
// The connection that found the display answering, kept open until the
// library has opened its own: a server that resets when its last client
// leaves (Xvfb's default, and so xvfb-run's) would otherwise be resetting
// just as the library connects, and refuse it.
Display* probe = nullptr;

void close_probe()
{
    if (probe)
        XCloseDisplay(probe);
    probe = nullptr;
}

// Whether the display named by DISPLAY answers; if not, one line names it, or
// says that none is set. On success the extensions' names are learnt.
bool display_answers()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        std::fprintf(stderr, "glowflock: cannot open a window: DISPLAY is not set\n");
        return false;
    }
    Display* dpy = XOpenDisplay(name);
    if (!dpy) {
        std::fprintf(stderr, "glowflock: cannot open the X display \"%s\"\n", name);
        return false;
    }
    learn_extension_names(dpy);
    close_probe();
    probe = dpy;
    return true;
}

// Our XPM icon as _NET_WM_ICON wants it: width, height, then one ARGB value a
// pixel, row by row (each in a long, as Xlib passes 32-bit properties).
std::vector<unsigned long> icon_argb(const char* const* xpm)
{
    int w = 0, h = 0, colors = 0, chars = 0;
    if (std::sscanf(xpm[0], "%d %d %d %d", &w, &h, &colors, &chars) != 4 || chars != 2)
        return {};
    std::vector<unsigned long> palette(size_t{128} * 128);  // by the two characters of a colour
    const auto code = [](const char* p) { return (p[0] & 0x7F) * 128 + (p[1] & 0x7F); };
    for (int i = 1; i <= colors; i++) {
        const char* def = xpm[i];
        unsigned rgb = 0;
        if (std::sscanf(def + chars, " c #%6x", &rgb) == 1)
            palette[code(def)] = 0xFF000000ul | rgb;
    }
    std::vector<unsigned long> argb = {static_cast<unsigned long>(w), static_cast<unsigned long>(h)};
    for (int y = 0; y < h; y++) {
        const char* pixel = xpm[1 + colors + y];
        for (int x = 0; x < w; x++, pixel += chars)
            argb.push_back(palette[code(pixel)]);
    }
    return argb;
}

// Tells the window manager which process on which machine owns the window
// (the two go together), and which icon it shows in task lists (the library
// only sets the older icon pixmap hint).
void describe_window()
{
    const unsigned long pid = static_cast<unsigned long>(getpid());
    const std::vector<unsigned long> icon = icon_argb(glowflock_icon_xpm);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    char* host_list[] = {host};
    on_library_connection([&](Display* dpy, Window win) {
        XTextProperty machine{};
        if (XStringListToTextProperty(host_list, 1, &machine)) {
            XSetWMClientMachine(dpy, win, &machine);
            XFree(machine.value);
        }
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        if (!icon.empty())
            XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    });
}
#endif

// Starts the timer module and the 10 ms frame tick; false if either fails.
bool init_timers(void (*on_tick)())
{
    return install_timer() == 0 && install_int(on_tick, frame_tick_ms) == 0;
}

}  // namespace

void show_failure(const char* what)
{
    if (!claim_failure_line())
        return;
#ifdef _WIN32
    allegro_message("glowflock: %s\n", what);
#else
    std::fprintf(stderr, "glowflock: %s\n", what);
#endif
    failure_line = line_out;
}

bool reach_display()
{
#ifdef _WIN32
    return true;
#else
    XSetIOErrorHandler(x_connection_lost);
    XSetErrorHandler(x_protocol_error);
    return display_answers();
#endif
}

bool start_window(void (*on_tick)())
{
#ifdef _WIN32
    if (allegro_init() != 0) {
        report("cannot initialise Allegro");
        return false;
    }
    set_window_title("glowflock");
#else
    // The window is created inside allegro_init, so its class (which lets a
    // desktop match it to our menu entry) and icon are given first.
    name_library_window("glowflock", "glowflock");
    allegro_icon = const_cast<char**>(glowflock_icon_xpm);
    if (start_library_with_lazy_background_thread() != 0) {
        // The probe is left to end with the process: its server may be gone,
        // and closing it would wait on it and report a second failure.
        if (display_answers())
            report("cannot initialise Allegro");
        return false;
    }
    close_probe();
    describe_window();  // before the window is mapped, where window managers read it
    note_own_window(library_top_window());
    note_own_window(library_drawing_window());
#endif
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, screen_w, screen_h, 0, 0) != 0) {
        char what[64];
        std::snprintf(what, sizeof what, "cannot open a %dx%d 8-bit window", screen_w, screen_h);
        report(what);
        return false;
    }
    release_screen_memory();
    if (install_keyboard() != 0) {
        report("cannot install the keyboard");
        return false;
    }
    if (!init_timers(on_tick)) {
        report("cannot install the timer");
        return false;
    }
    return true;
}

#ifndef _WIN32
void note_own_window(unsigned long id)
{
    for (auto& w : own_windows) {
        XID empty = 0;
        if (w.compare_exchange_strong(empty, id))
            return;
    }
}

void trap_x_errors(Display* dpy)
{
    XSync(dpy, False);
    trapped_display = dpy;
    trapped_error = 0;
}

int untrap_x_errors(Display* dpy)
{
    XSync(dpy, False);
    trapped_display = nullptr;
    return trapped_error;
}

void end_when_own_window_destroyed(Display* dpy)
{
    read_destroy_notify = XESetWireToEvent(dpy, DestroyNotify, read_destroy_notify_of_own_window);
}
#endif

void release_screen_memory()
{
#ifndef _WIN32
    release_library_screen_memory();
#endif
}

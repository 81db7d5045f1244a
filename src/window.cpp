#include "window.h"

#include <allegro.h>
#ifndef _WIN32
#include <xalleg.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "demo.h"
#include "retrace.h"

#ifndef _WIN32
#include "glowflock_icon_xpm.h"

// The X11 port's window icon, an XPM the library reads when it creates the
// window; it points at the library's own logo until we set it. On Windows the
// icon is the exe's resource of that name (windows/glowflock.rc).
extern "C" void* allegro_icon;
#endif

namespace {

#ifndef _WIN32
// Xlib calls this when the X server is gone. Its default exits through the
// library's exit handler, which then waits on a display that will never answer;
// leave at once instead, with only async-signal-safe calls. The library's
// thread and the retrace wait each have a connection and may both get here:
// the first says so and ends the process, the other waits for that.
int x_connection_lost(Display*)
{
    static std::atomic_flag reported = ATOMIC_FLAG_INIT;
    if (reported.test_and_set())
        for (;;)
            pause();
    static const char message[] = "glowflock: lost the connection to the X server\n";
    const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    (void)written;
    _exit(1);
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
// The library fails to start on X only when it cannot reach the display, but
// says nothing about it: name the display, or its absence.
void report_no_display()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        std::fprintf(stderr, "glowflock: cannot open a window: DISPLAY is not set\n");
        return;
    }
    Display* dpy = XOpenDisplay(name);
    if (!dpy) {
        std::fprintf(stderr, "glowflock: cannot open the X display \"%s\"\n", name);
        return;
    }
    XCloseDisplay(dpy);
    report("cannot initialise Allegro");
}

// Our XPM icon as _NET_WM_ICON wants it: width, height, then one ARGB value a
// pixel, row by row (each in a long, as Xlib passes 32-bit properties).
std::vector<unsigned long> icon_argb(const char* const* xpm)
{
    int w = 0, h = 0, colors = 0, chars = 0;
    if (std::sscanf(xpm[0], "%d %d %d %d", &w, &h, &colors, &chars) != 4 || chars != 2)
        return {};
    unsigned long palette[128 * 128] = {};  // by the two characters of a colour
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

// Tells the window manager which process owns the window and which icon it
// shows in task lists (the library only sets the older icon pixmap hint).
void describe_window()
{
    const unsigned long pid = static_cast<unsigned long>(getpid());
    const std::vector<unsigned long> icon = icon_argb(glowflock_icon_xpm);
    XLOCK();
    Display* dpy = _xwin.display;
    const Window win = _xwin.wm_window;
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!icon.empty())
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    XFlush(dpy);
    XUNLOCK();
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
#ifdef _WIN32
    allegro_message("glowflock: %s\n", what);
#else
    std::fprintf(stderr, "glowflock: %s\n", what);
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
    XSetIOErrorHandler(x_connection_lost);
    // The window is created inside allegro_init, so its class (which lets a
    // desktop match it to our menu entry) and icon are given first.
    xwin_set_window_name("glowflock", "glowflock");
    allegro_icon = const_cast<char**>(glowflock_icon_xpm);
    if (allegro_init() != 0) {
        report_no_display();
        return false;
    }
    describe_window();  // before the window is mapped, where window managers read it
#endif
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, screen_w, screen_h, 0, 0) != 0) {
        char what[64];
        std::snprintf(what, sizeof what, "cannot open a %dx%d 8-bit window", screen_w, screen_h);
        report(what);
        return false;
    }
    if (install_keyboard() != 0) {
        report("cannot install the keyboard");
        return false;
    }
    if (!init_timers(on_tick)) {
        report("cannot install the timer");
        return false;
    }
    start_display_retrace();
    return true;
}

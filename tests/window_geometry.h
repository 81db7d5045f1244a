// Where a window is and how big, as the X server sees it: for the tests of the
// real demo and for the benchmark that compares two builds of it.
#ifndef GLOWFLOCK_TESTS_WINDOW_GEOMETRY_H
#define GLOWFLOCK_TESTS_WINDOW_GEOMETRY_H

#include <X11/Xlib.h>

#include <chrono>
#include <string>

#include "xserver.h"

// The demo's window as the server sees it: its size and its root position.
struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

inline Geometry geometry(Display* dpy, Window win)
{
    Geometry g;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a))
        return g;
    Window child;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &g.x, &g.y, &child);
    g.w = a.width;
    g.h = a.height;
    return g;
}

inline std::string describe(const Geometry& g)
{
    return std::to_string(g.w) + "x" + std::to_string(g.h) + " at (" + std::to_string(g.x) + ", " +
           std::to_string(g.y) + ")";
}

// Waits until the window is w x h at (x, y), or only w x h if not
// `where_too`; false after `timeout_ms`.
inline bool wait_for_geometry(Display* dpy, Window win, const Geometry& want, int timeout_ms, bool where_too = true)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const Geometry g = geometry(dpy, win);
        if ((!where_too || (g.x == want.x && g.y == want.y)) && g.w == want.w && g.h == want.h)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        sleep_ms(20);
    }
}

#endif

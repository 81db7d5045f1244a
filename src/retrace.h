// The display's vertical retrace as the X server reports it: the Present
// extension tells each vertical blank of a window (its refresh count, the MSC,
// and the time it happened). The demo waits for the next one before it shows a
// frame, so frames follow the display's real refresh; where the server has no
// Present, the wait is the library's vsync, which counts a fixed 70 Hz.
#ifndef GLOWFLOCK_RETRACE_H
#define GLOWFLOCK_RETRACE_H

#ifdef _WIN32
// Cross-built for Windows there is no X server: the wait is always the
// library's vsync (DirectDraw's vertical blank).
#include <allegro.h>

inline bool start_display_retrace()
{
    return false;
}

inline void wait_display_retrace()
{
    vsync();
}
#else
#include <X11/Xlib.h>

#include <cstdint>

// One vertical blank as the server reports it: its refresh count and its time
// in microseconds (on Linux servers, of CLOCK_MONOTONIC).
struct Vblank {
    uint64_t msc = 0;
    uint64_t ust = 0;
};

// The vertical blanks of one window, asked for on a connection the caller owns
// and uses from one thread. ok() is false where the server has no Present.
class VblankClock {
public:
    // The selection lasts as long as the window or the connection.
    VblankClock(Display* dpy, Window win);
    VblankClock(const VblankClock&) = delete;
    VblankClock& operator=(const VblankClock&) = delete;

    bool ok() const { return event_id_ != 0; }
    // Asks for the window's next vertical blank (the one after the last it
    // reported, at once if that has passed; after a wait that gave up, the one
    // after the current) and blocks on the connection until the server
    // reports it, at most `timeout_ms`. False if none came in time or a signal
    // interrupted the wait; `seen` is then left as it was.
    bool wait_next(int timeout_ms, Vblank* seen);

private:
    // Takes the queued events off the connection; true once the report of
    // request `serial` is among them.
    bool take_events(uint32_t serial, Vblank* seen);

    Display* dpy_;
    Window win_;
    int opcode_ = 0;
    XID event_id_ = 0;
    // Request serials start at the selection's own id, which the server
    // gives no other client, so they are far from those of other clients
    // asking about the same window (which start near zero, or at their own id).
    uint32_t serial_ = 0;
    uint64_t last_msc_ = 0;  // of the last report, 0 before the first and after a give-up
};

// Sets up the demo's retrace wait on the library's window, on a connection of
// our own (the library's belongs to its background thread). Silently keeps the
// library's vsync where the server has no Present or the set-up fails; returns
// whether the display's retrace is used.
bool start_display_retrace();

// Waits for the window's next vertical blank, at most about 100 ms (a hidden
// window may not refresh at all), or until a signal arrives; where the display's
// retrace is not used, the library's vsync.
void wait_display_retrace();

// The last vertical blank the wait saw (zero if none yet), so a benchmark can
// tell which refresh each frame went out on.
Vblank last_display_retrace();

#endif
#endif

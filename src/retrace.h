// The display's vertical retrace as the X server reports it: the Present
// extension tells each vertical blank of a window (its refresh count, the MSC,
// and the time it happened). The demo's present shows each frame at one
// (x11_present.h); the tests and benchmarks watch them with VblankClock.
#ifndef GLOWFLOCK_RETRACE_H
#define GLOWFLOCK_RETRACE_H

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

#endif

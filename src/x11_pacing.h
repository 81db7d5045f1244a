// Pacing by the X Present extension: each paced frame goes out at the
// window's next vertical blank, and the server's reports say when it was
// shown and when it let go of the pixmap.
#ifndef GLOWFLOCK_X11_PACING_H
#define GLOWFLOCK_X11_PACING_H

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>

#include "retrace.h"

class PresentPacing {
public:
    // Asks for the reports of `win` on `dpy`. ok() is false where the server has no Present.
    PresentPacing(Display* dpy, Window win);
    bool ok() const { return opcode_ != 0; }

    // Whether `ev` is one of its reports: the only Present events on the
    // connection, since only this window asks for them. Reads nothing from
    // the connection, so it can be a queue predicate.
    bool owns(const XEvent& ev) const
    {
        return opcode_ && ev.type == GenericEvent && ev.xcookie.extension == opcode_;
    }

    // What one report said.
    struct Report {
        bool redraw = false;       // the window does not show what was presented last: show it whole
        Pixmap released = 0;       // the server is done with this pixmap ...
        uint32_t released_serial = 0;  // ... as presented with this serial
    };
    // Takes one of its reports (owns(ev)).
    Report take(XEvent* ev);

    // Presents `pixmap` at (x, y) of the window, the parts in `update`:
    // paced, at the window's next vertical blank counted from its present
    // count, never from one remembered (the count may have started again
    // lower: the window on another monitor, say); otherwise at once. Its serial.
    uint32_t present(Pixmap pixmap, XserverRegion update, int x, int y, bool paced);
    // Whether a paced frame is waiting to be shown.
    bool waiting() const { return awaited_ != 0; }
    // The paced frame waiting has waited `ms`: given up, so the next one is
    // sent. If it is shown after all, its report asks for a redraw.
    bool give_up_after(int ms);
    // Whether every frame presented up to `serial` has been shown.
    bool done_with(uint32_t serial) const { return static_cast<int32_t>(completed_ - serial) >= 0; }
    uint32_t last_serial() const { return serial_; }
    // The vertical blank the last frame was shown at.
    Vblank last_vblank() const { return last_vblank_; }

private:
    Display* dpy_;
    Window win_;
    int opcode_ = 0;
    uint32_t serial_ = 0, completed_ = 0;
    uint32_t awaited_ = 0;         // the paced frame presented last, until it is shown
    long long awaited_since_ = 0;  // when it was presented, in ms
    uint32_t given_up_ = 0;        // the last paced frame not shown in time
    Vblank last_vblank_;
};

// CLOCK_MONOTONIC in milliseconds.
long long monotonic_ms();

#endif

#include "retrace.h"

#include <X11/extensions/Xpresent.h>
#include <poll.h>
#include <time.h>

namespace {

long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

VblankClock::VblankClock(Display* dpy, Window win) : dpy_(dpy), win_(win)
{
    int event_base = 0, error_base = 0;
    if (!XPresentQueryExtension(dpy_, &opcode_, &event_base, &error_base))
        return;
    event_id_ = XPresentSelectInput(dpy_, win_, PresentCompleteNotifyMask);
    serial_ = static_cast<uint32_t>(event_id_);
    XFlush(dpy_);
}

bool VblankClock::take_events(uint32_t serial, Vblank* seen)
{
    bool arrived = false;
    while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || !XGetEventData(dpy_, &ev.xcookie))
            continue;
        if (ev.xcookie.evtype == PresentCompleteNotify) {
            const auto* done = static_cast<const XPresentCompleteNotifyEvent*>(ev.xcookie.data);
            // Every client that selected the window's reports gets them all, so
            // one is ours only if it names our window and our serial; one for
            // an earlier request that timed out is stale.
            if (done->window == win_ && done->serial_number == serial) {
                last_msc_ = done->msc;
                seen->msc = done->msc;
                seen->ust = done->ust;
                arrived = true;
            }
        }
        XFreeEventData(dpy_, &ev.xcookie);
    }
    return arrived;
}

// The server answers a request with a complete notification carrying the
// MSC. The first request asks for the refresh after the current one (divisor
// 1, remainder 0); later ones for the refresh after the last reported, so a
// request that comes late is answered at once rather than a refresh later.
// After a wait that gave up, the count may have started again lower (the
// window moved to another output, say), so the next request asks from the
// current refresh again, as the first does.
bool VblankClock::wait_next(int timeout_ms, Vblank* seen)
{
    const uint32_t serial = ++serial_;
    if (last_msc_)
        XPresentNotifyMSC(dpy_, win_, serial, last_msc_ + 1, 0, 0);
    else
        XPresentNotifyMSC(dpy_, win_, serial, 0, 1, 0);
    XFlush(dpy_);
    const long long deadline = monotonic_ms() + timeout_ms;
    pollfd fd = {ConnectionNumber(dpy_), POLLIN, 0};
    for (;;) {
        if (take_events(serial, seen))
            return true;
        const long long left = deadline - monotonic_ms();
        // A signal (poll fails with EINTR) ends the wait, so the frame loop
        // sees a quit request at once; so does the timeout.
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
            last_msc_ = 0;
            return false;
        }
    }
}

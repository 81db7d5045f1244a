#include "x11_pacing.h"

#include <X11/extensions/Xpresent.h>
#include <time.h>

long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

PresentPacing::PresentPacing(Display* dpy, Window win) : dpy_(dpy), win_(win)
{
    int event_base = 0, error_base = 0;
    if (XPresentQueryExtension(dpy_, &opcode_, &event_base, &error_base))
        XPresentSelectInput(dpy_, win_, PresentCompleteNotifyMask | PresentIdleNotifyMask);
    else
        opcode_ = 0;
}

PresentPacing::Report PresentPacing::take(XEvent* ev)
{
    Report r;
    if (!XGetEventData(dpy_, &ev->xcookie))
        return r;
    if (ev->xcookie.evtype == PresentCompleteNotify) {
        const auto* done = static_cast<const XPresentCompleteNotifyEvent*>(ev->xcookie.data);
        if (done->window == win_ && done->kind == PresentCompleteKindPixmap) {
            completed_ = done->serial_number;
            last_vblank_ = {done->msc, done->ust};
            if (completed_ == awaited_)
                awaited_ = 0;
            // Skipped (never shown), or a frame given up on shown after all
            // over later ones: the window is not what the last present left.
            if (done->mode == PresentCompleteModeSkip || (given_up_ && completed_ == given_up_)) {
                r.redraw = true;
                if (completed_ == given_up_)
                    given_up_ = 0;
            }
        }
    } else if (ev->xcookie.evtype == PresentIdleNotify) {
        const auto* idle = static_cast<const XPresentIdleNotifyEvent*>(ev->xcookie.data);
        if (idle->window == win_) {
            r.released = idle->pixmap;
            r.released_serial = idle->serial_number;
        }
    }
    XFreeEventData(dpy_, &ev->xcookie);
    return r;
}

// Paced: target 0 with divisor 1 is the first vertical blank after the
// window's present count (never during a refresh, and a frame that comes
// late goes out at the next one); the count is the server's own at the
// time, so nothing remembered can send a frame into the far future.
uint32_t PresentPacing::present(Pixmap pixmap, XserverRegion update, int x, int y, bool paced)
{
    const uint32_t serial = ++serial_;
    XPresentPixmap(dpy_, win_, pixmap, serial, None, update, x, y, None, None, None,
                   paced ? PresentOptionNone : PresentOptionAsync, 0, paced ? 1 : 0, 0, nullptr, 0);
    awaited_ = paced ? serial : 0;
    awaited_since_ = monotonic_ms();
    return serial;
}

bool PresentPacing::give_up_after(int ms)
{
    if (!awaited_ || monotonic_ms() - awaited_since_ < ms)
        return false;
    given_up_ = awaited_;
    awaited_ = 0;
    return true;
}

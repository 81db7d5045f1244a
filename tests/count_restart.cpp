// Preloaded into the demo (LD_PRELOAD), this stands in for a window whose
// vertical-blank count starts again lower, as no X server here can be made
// to do: until the first frame presented three seconds or more after its
// first report, the window's count as the demo sees it is a million above
// the server's (each report of a frame shown says so, and each request aimed
// at a count above that is taken back down); from that frame on it is the
// server's own. A present that aims at a count it remembers then waits for
// one hours away.
#include <X11/Xlib.h>
#include <X11/extensions/Xpresent.h>
#include <dlfcn.h>
#include <time.h>

#include <cstdint>

namespace {

constexpr uint64_t raised_by = 1000000;
constexpr long long restart_after_ms = 3000;

int present_opcode = 0;
long long first_report_ms = 0;
bool restarted = false;

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Whether the count starts again now: at a present, so that the frame
// before was reported at the raised count.
void restart_if_due()
{
    if (first_report_ms && now_ms() - first_report_ms >= restart_after_ms)
        restarted = true;
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" Bool XPresentQueryExtension(Display* dpy, int* opcode, int* event_base, int* error_base)
{
    static const auto query = real<Bool (*)(Display*, int*, int*, int*)>("XPresentQueryExtension");
    const Bool ok = query(dpy, opcode, event_base, error_base);
    if (ok)
        present_opcode = *opcode;
    return ok;
}

extern "C" Bool XGetEventData(Display* dpy, XGenericEventCookie* cookie)
{
    static const auto get = real<Bool (*)(Display*, XGenericEventCookie*)>("XGetEventData");
    const Bool ok = get(dpy, cookie);
    if (ok && present_opcode && cookie->extension == present_opcode && cookie->evtype == PresentCompleteNotify) {
        if (!first_report_ms)
            first_report_ms = now_ms();
        if (!restarted)
            static_cast<XPresentCompleteNotifyEvent*>(cookie->data)->msc += raised_by;
    }
    return ok;
}

extern "C" void XPresentPixmap(Display* dpy, Window window, Pixmap pixmap, uint32_t serial, XserverRegion valid,
                               XserverRegion update, int x_off, int y_off, RRCrtc target_crtc, XSyncFence wait_fence,
                               XSyncFence idle_fence, uint32_t options, uint64_t target_msc, uint64_t divisor,
                               uint64_t remainder, XPresentNotify* notifies, int nnotifies)
{
    static const auto present =
        real<void (*)(Display*, Window, Pixmap, uint32_t, XserverRegion, XserverRegion, int, int, RRCrtc,
                      XSyncFence, XSyncFence, uint32_t, uint64_t, uint64_t, uint64_t, XPresentNotify*, int)>(
            "XPresentPixmap");
    restart_if_due();
    if (!restarted && target_msc > raised_by)
        target_msc -= raised_by;
    present(dpy, window, pixmap, serial, valid, update, x_off, y_off, target_crtc, wait_fence, idle_fence, options,
            target_msc, divisor, remainder, notifies, nnotifies);
}

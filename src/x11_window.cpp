// The demo's window on X11. The library opens it (a managed top-level window
// with its own drawing window inside); everything after that goes through a
// connection of the demo's own, used by the main thread alone: a window of
// ours covers the library's and shows the picture (x11_present.h), its size
// follows the top-level window's, keys are read from the events (keys.h),
// and full screen is asked of the window manager, which sizes the window and
// later puts it back where it was. Without a window manager the window
// covers the monitor by itself. Of the library's internals it takes the
// display's name and the two windows (x11_allegro_internals.h).
#include "view.h"

#include <allegro.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <vector>

#include "keys.h"
#include "keys_x11.h"
#include "demo.h"
#include "layout.h"
#include "window.h"
#include "x11_allegro_internals.h"
#include "x11_present.h"

namespace {

Display* dpy = nullptr;  // the demo's own connection
Window top = 0;          // the library's managed window, which the window manager frames
Window inner = 0;        // the library's drawing window, under ours
Window canvas = 0;       // ours: the picture and the black around it, the size of `top`
Presenter* presenter = nullptr;

// The library's present, where ours cannot run (a screen whose pixels are
// not TrueColor of 16 or 32 bits, or a server without RENDER): the window's
// 2x picture, through the library's screen.
BITMAP* doubled = nullptr;

int top_w = screen_w, top_h = screen_h;  // as last configured
bool placed = false;                      // the picture's place follows the last size
bool full_screen = false;                 // as last asked, without a window manager
Rect before_full_screen;                  // where the window was before full screen, with a manager or without

Atom atom(const char* name)
{
    return XInternAtom(dpy, name, False);
}

// Where `top` is on the root window now, and its size.
Rect top_rect()
{
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy, top, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y, top_w, top_h};
}

// The X screen's monitors as RandR lists them; none where it has no RandR.
std::vector<Rect> randr_monitors()
{
    std::vector<Rect> found;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
        (major == 1 && minor < 5))
        return found;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    for (int i = 0; i < count; i++)
        found.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    if (monitors)
        XRRFreeMonitors(monitors);
    return found;
}

// The monitor under the centre of `r`.
Rect monitor_under(const Rect& r)
{
    const Rect whole{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    return monitor_at(randr_monitors(), whole, r.x + r.w / 2, r.y + r.h / 2);
}

// Our window follows the top-level window's size, and the picture is placed
// for it (on the monitor's part of it, where it spans the monitor). False,
// with one line shown, if the picture's buffers cannot be made.
bool follow_size()
{
    // A frame still waiting for its vertical blank would be shown at its old
    // place on the resized window, where nothing draws over it again.
    presenter->settle();
    XResizeWindow(dpy, canvas, top_w, top_h);
    const Rect r = top_rect();
    placed = true;
    if (presenter->place(place_in_window(r, monitor_under(r))))
        return true;
    show_failure("cannot make the picture's images");
    return false;
}

// The window that `win`'s property `name` names (a WINDOW property of one
// value); 0 if it names none, or `win` is gone.
Window window_named_by(Window win, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window named = 0;
    if (XGetWindowProperty(dpy, win, atom(name), 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) ==
            Success &&
        data && count == 1 && format == 32)
        named = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return named;
}

// Whether a window manager that follows the desktop conventions (EWMH) runs:
// the root names its check window, and that window exists and names itself.
// A manager that died leaves the root's name behind, naming a window that is
// gone (or, its number used again, another client's window that does not
// name itself), so only the two together count.
bool window_manager_running()
{
    constexpr const char* check = "_NET_SUPPORTING_WM_CHECK";
    trap_x_errors(dpy);
    const Window named = window_named_by(DefaultRootWindow(dpy), check);
    const bool running = named && window_named_by(named, check) == named;
    untrap_x_errors(dpy);
    return running;
}

// Whether `top`'s desktop state, as a window manager last set it, holds full
// screen.
bool managed_full_screen()
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(dpy, top, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count, &left,
                           &data) == Success &&
        data && format == 32) {
        const Atom full = atom("_NET_WM_STATE_FULLSCREEN");
        const unsigned long* states = reinterpret_cast<unsigned long*>(data);
        found = std::find(states, states + count, full) != states + count;
    }
    if (data)
        XFree(data);
    return found;
}

// A window manager that went away with the window in full screen left it
// covering the monitor, and its state saying so: the demo takes that full
// screen over as its own, to give back the window where it was before
// (or, where that is not known, 640x480 in the middle of the monitor), and
// drops the state, which nobody keeps now.
void take_over_full_screen_left_behind()
{
    if (full_screen || !managed_full_screen())
        return;
    XDeleteProperty(dpy, top, atom("_NET_WM_STATE"));
    if (before_full_screen.w == 0) {
        const Rect m = monitor_under(top_rect());
        before_full_screen = {m.x + (m.w - screen_w) / 2, m.y + (m.h - screen_h) / 2, screen_w, screen_h};
    }
    full_screen = true;
}

// Switches between the window and full screen, for a key pressed at `when`
// (the server's time). A window manager is asked, as the desktop
// conventions say: the press's time as the window's last user time (so a
// manager that guards against windows acting on their own knows a user
// asked), then the full-screen state toggled, which the manager does by the
// state it knows (a press soon after another may come before the state it
// set shows); it sizes the window, and gives it back its place afterwards.
// Without one (or with one that died), the window covers the monitor under
// its centre itself, raised, and goes back where it was.
void toggle_full_screen(unsigned long when)
{
    // The library's own present (where ours cannot run) draws 640x480 and
    // no larger: the window stays as it is.
    if (!presenter)
        return;
    if (window_manager_running()) {
        // Where the window is, should the manager go away in full screen.
        if (!managed_full_screen())
            before_full_screen = top_rect();
        const long time = static_cast<long>(when);
        XChangeProperty(dpy, top, atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        constexpr long toggle = 2, from_application = 1;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = top;
        ev.xclient.message_type = atom("_NET_WM_STATE");
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = toggle;
        ev.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"));
        ev.xclient.data.l[3] = from_application;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(dpy);
        return;
    }
    take_over_full_screen_left_behind();
    if (!full_screen) {
        before_full_screen = top_rect();
        const Rect m = monitor_under(before_full_screen);
        XMoveResizeWindow(dpy, top, m.x, m.y, m.w, m.h);
        XRaiseWindow(dpy, top);
        full_screen = true;
    } else {
        const Rect& r = before_full_screen;
        XMoveResizeWindow(dpy, top, r.x, r.y, r.w, r.h);
        full_screen = false;
    }
    XFlush(dpy);
}

// Every event of our connection: the keys', the presenter's, the size of
// the top-level window, and the parts of ours to draw again.
void take_event(XEvent* ev)
{
    take_key_event(dpy, ev);
    if (presenter && presenter->take_event(ev))
        return;
    if (ev->type == ConfigureNotify && ev->xconfigure.window == top) {
        if (ev->xconfigure.width != top_w || ev->xconfigure.height != top_h) {
            top_w = ev->xconfigure.width;
            top_h = ev->xconfigure.height;
        }
        placed = false;  // moved to another monitor, perhaps
    } else if (ev->type == Expose && ev->xexpose.window == canvas && ev->xexpose.count == 0 && presenter) {
        presenter->repaint();
    }
}

// The size hints the library set keep the window at 640x480, and some
// window managers then refuse full screen (fluxbox keeps its title bar).
// Now at least 640x480, and larger as the window manager or the user makes it.
void allow_larger()
{
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = screen_w;
    hints.min_height = hints.base_height = screen_h;
    XSetWMNormalHints(dpy, top, &hints);
}

}  // namespace

bool start_view()
{
    dpy = XOpenDisplay(library_display_name());
    if (!dpy) {
        show_failure("cannot open a second connection to the X server");
        return false;
    }
    top = library_top_window();
    inner = library_drawing_window();
    end_when_own_window_destroyed(dpy);
    // Selected first, so that a key pressed meanwhile comes as an event or
    // is found held.
    XSelectInput(dpy, top, focused_window_events | StructureNotifyMask);
    XSelectInput(dpy, inner, inner_window_events);
    watch_x11_keys(dpy, top);

    XWindowAttributes a{};
    XGetWindowAttributes(dpy, top, &a);
    top_w = a.width;
    top_h = a.height;
    XSetWindowAttributes set{};
    set.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
    set.event_mask = ExposureMask;
    canvas = XCreateWindow(dpy, top, 0, 0, top_w, top_h, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask, &set);
    note_own_window(canvas);
    presenter = new Presenter(dpy, canvas);
    if (!presenter->ok()) {
        // The library's own present, in the window only.
        delete presenter;
        presenter = nullptr;
        XDestroyWindow(dpy, canvas);
        canvas = 0;
        doubled = create_bitmap(screen_w, screen_h);
        if (!doubled) {
            show_failure("cannot create the work bitmaps");
            return false;
        }
        XFlush(dpy);
        return true;
    }
    allow_larger();
    XMapWindow(dpy, canvas);
    if (!follow_size())
        return false;
    XFlush(dpy);
    return true;
}

bool update_view()
{
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        take_event(&ev);
    }
    unsigned long when = 0;
    if (take_toggle_press(&when))
        toggle_full_screen(when);
    return !presenter || placed || follow_size();
}

void toggle_view(unsigned long when)
{
    toggle_full_screen(when);
}

Vblank last_shown_vblank()
{
    return presenter ? presenter->last_vblank() : Vblank{};
}

void present_view(const BITMAP* work, bool paced)
{
    if (presenter)
        presenter->show(work, paced);
    else
        present_frame(work, doubled, paced ? vsync : nullptr);
}

void stop_view()
{
    delete presenter;
    presenter = nullptr;
    if (dpy)
        XCloseDisplay(dpy);
    dpy = nullptr;
}

#include "screen.h"

#include <allegro.h>
#ifdef _WIN32
#include <winalleg.h>
#else
#include <xalleg.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/Xrandr.h>
#endif

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "demo.h"
#include "window.h"

namespace {

// Presses of the toggle keys since the frame loop last took them: the
// library's input thread adds, the main thread takes.
std::atomic<int> toggle_presses{0};
#ifdef _WIN32
// Which keys the callback last saw down: a held key's repeats are not new
// presses. Only the callback uses it.
bool seen_down[KEY_MAX];

// The library's keyboard callback: a scancode, with 0x80 added on release.
void count_toggle_presses(int scancode)
{
    const int code = scancode & 0x7F;
    const bool down = !(scancode & 0x80);
    const bool alt = key[KEY_ALT] || key[KEY_ALTGR];
    const bool toggle_key = code == KEY_F11 || ((code == KEY_ENTER || code == KEY_ENTER_PAD) && alt);
    if (down && !seen_down[code] && toggle_key)
        toggle_presses++;
    seen_down[code] = down;
}
#else
// On X the presses are counted from the server's own key events, which the
// library hands over before its own handling: its key state also takes every
// key as released when the window loses the focus, as it does while the
// screen is set up anew, and a key still held after that would then count
// again as it repeats. By X keycode: which keys are down as the server said.
constexpr int x_keycodes = 256;
std::atomic<bool> x_key_down[x_keycodes];
// The X keycodes of the keys that toggle, and of the Alt keys.
int f11_code, enter_code, pad_enter_code, alt_code, alt_right_code;

// The library's hook for X key events: pressed or released, and the keycode.
// With repeats detectable (asked for below), the server repeats a held key
// as presses alone, which find the key already down.
void count_toggle_presses(int pressed, int keycode)
{
    keycode &= x_keycodes - 1;
    const bool was_down = x_key_down[keycode].exchange(pressed != 0);
    if (!pressed || was_down)
        return;
    const bool alt = x_key_down[alt_code] || x_key_down[alt_right_code];
    if (keycode == f11_code || ((keycode == enter_code || keycode == pad_enter_code) && alt))
        toggle_presses++;
}

// Once the window has the focus again, takes as released every key the
// server says is up: where the keyboard could not be held, a release made
// meanwhile was not seen. Keys down are left as they were seen: a press made
// during the switch may still wait in the queue, and must count when it comes.
void resync_keys(Display* dpy)
{
    char keys[x_keycodes / 8];
    XQueryKeymap(dpy, keys);
    for (int code = 0; code < x_keycodes; code++)
        if (!((keys[code / 8] >> (code % 8)) & 1))
            x_key_down[code] = false;
}
#endif

// Says which screen could not be set up, with the library's reason.
void report_screen(int w, int h)
{
    char line[ALLEGRO_ERROR_SIZE + 64];
    std::snprintf(line, sizeof line, "cannot show a %dx%d picture: %s", w, h, allegro_error);
    show_failure(line);
}

#ifndef _WIN32
// Where the window was before full screen: the root position of its outermost
// window (a window manager's frame, or the window itself without one).
int window_x = 0, window_y = 0;

Atom atom(Display* dpy, const char* name)
{
    return XInternAtom(dpy, name, False);
}

// The ancestor of `win` that is a child of the root window.
Window outermost(Display* dpy, Window win)
{
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, win, &root, &parent, &children, &count))
            return win;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return win;
        win = parent;
    }
}

// Whether a window manager that follows the desktop conventions (EWMH) runs:
// it names its check window on the root.
bool window_manager_running(Display* dpy)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom(dpy, "_NET_SUPPORTING_WM_CHECK"), 0, 1,
                                          False, XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
                       data && count == 1;
    if (data)
        XFree(data);
    return found;
}

// The X screen's monitors as RandR lists them; none where it has no RandR.
std::vector<Rect> randr_monitors(Display* dpy)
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

// Remembers where the window is and returns the monitor under its centre.
Rect monitor_under_window()
{
    XLOCK();
    Display* dpy = _xwin.display;
    const Window root = DefaultRootWindow(dpy);
    Window child = 0;
    int cx = 0, cy = 0;
    XTranslateCoordinates(dpy, _xwin.window, root, screen_w / 2, screen_h / 2, &cx, &cy, &child);
    XTranslateCoordinates(dpy, outermost(dpy, _xwin.wm_window), root, 0, 0, &window_x, &window_y, &child);
    const Rect whole{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    const Rect monitor = monitor_at(randr_monitors(dpy), whole, cx, cy);
    XUNLOCK();
    return monitor;
}

// A request to the window manager about our window, as the desktop
// conventions send it: to the root, from an application (source 1).
void ask_window_manager(Display* dpy, const char* what, long l0, long l1, long l2)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = _xwin.wm_window;
    ev.xclient.message_type = atom(dpy, what);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = 1;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// The library has just mapped the window again at its new size, and a window
// manager may have placed it anew: moves it onto `monitor` (full screen) or
// back where it was, and gives it the keyboard. A window manager is asked
// for full screen and for the focus; without one the window covers the
// monitor by itself, raised above the others.
void place_window(bool full_screen, const Rect& monitor)
{
    XLOCK();
    Display* dpy = _xwin.display;
    const Window win = _xwin.wm_window;
    const bool managed = window_manager_running(dpy);
    // The full-screen state is added for full screen and removed for the
    // window, also where the demo did not add it itself: a window manager
    // may keep the state of a window it saw withdrawn (weston does) and make
    // it full screen again when it is mapped. Removed before the window asks
    // for its size again, which a window manager may refuse a window in full
    // screen (weston then gives back the size it had before, the monitor's).
    const long fullscreen_state = static_cast<long>(atom(dpy, "_NET_WM_STATE_FULLSCREEN"));
    constexpr long remove = 0, add = 1;
    if (full_screen) {
        XMoveWindow(dpy, win, monitor.x, monitor.y);
        if (managed)
            ask_window_manager(dpy, "_NET_WM_STATE", add, fullscreen_state, 0);
    } else {
        if (managed)
            ask_window_manager(dpy, "_NET_WM_STATE", remove, fullscreen_state, 0);
        XMoveResizeWindow(dpy, win, window_x, window_y, screen_w, screen_h);
    }
    if (managed) {
        ask_window_manager(dpy, "_NET_ACTIVE_WINDOW", 1, CurrentTime, 0);
    } else {
        XRaiseWindow(dpy, win);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    }
    XSync(dpy, False);
    resync_keys(dpy);
    XUNLOCK();
}

// Holds the keyboard for this program while the screen is set up anew: the
// window is unmapped for a moment and has no focus, and a key pressed then
// would go elsewhere. Grabbed on the root window, which stays viewable, the
// keys reach the library's connection and so its key handling all the same.
// Where another client holds the keyboard, it stays as it is.
void hold_keyboard()
{
    XLOCK();
    XGrabKeyboard(_xwin.display, DefaultRootWindow(_xwin.display), False, GrabModeAsync, GrabModeAsync,
                  CurrentTime);
    XUNLOCK();
}

// Lets the keyboard go once the window has the focus again (a window manager
// gives it a moment after it is asked to), or after a quarter of a second:
// a key pressed before would go to whatever had the focus.
void release_keyboard()
{
    constexpr int focus_wait_ms = 250, poll_ms = 5;
    for (int waited_ms = 0; waited_ms < focus_wait_ms; waited_ms += poll_ms) {
        Window focus = 0;
        int revert = 0;
        XLOCK();
        XGetInputFocus(_xwin.display, &focus, &revert);
        XUNLOCK();
        if (focus == _xwin.wm_window || focus == _xwin.window)
            break;
        rest(poll_ms);
    }
    XLOCK();
    XUngrabKeyboard(_xwin.display, CurrentTime);
    XFlush(_xwin.display);
    XUNLOCK();
}

// Where the library's screen image has 32-bit TrueColor pixels of 8 bits a
// channel (the usual X screen), fills `colours` with the pixel of each entry
// of the palette as the library itself converts it (each 6-bit level widened
// to 8 bits) and returns true. Otherwise the library converts the picture.
bool screen_colours(uint32_t* colours)
{
    if (!_xwin.ximage || _xwin.fast_visual_depth != 32 || _xwin.visual->c_class != TrueColor)
        return false;
    const unsigned long masks[3] = {_xwin.visual->red_mask, _xwin.visual->green_mask, _xwin.visual->blue_mask};
    int shifts[3];
    for (int c = 0; c < 3; c++) {
        if (masks[c] == 0)
            return false;
        shifts[c] = __builtin_ctzl(masks[c]);
        if (masks[c] >> shifts[c] != 0xFF)
            return false;
    }
    PALETTE pal;
    get_palette(pal);
    const auto widen = [](unsigned char level) { return static_cast<uint32_t>((level << 2) | (level >> 4)); };
    for (int i = 0; i < PAL_SIZE; i++)
        colours[i] = widen(pal[i].r) << shifts[0] | widen(pal[i].g) << shifts[1] | widen(pal[i].b) << shifts[2];
    return true;
}
#else
// The window's style and outer rectangle before full screen.
LONG_PTR window_style = 0;
RECT window_rect = {};

// Remembers where the window is and how it looks, and returns the monitor
// under its centre.
Rect monitor_under_window()
{
    const HWND wnd = win_get_window();
    window_style = GetWindowLongPtr(wnd, GWL_STYLE);
    GetWindowRect(wnd, &window_rect);
    RECT client;
    GetClientRect(wnd, &client);
    POINT centre = {client.right / 2, client.bottom / 2};
    ClientToScreen(wnd, &centre);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    GetMonitorInfo(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& m = info.rcMonitor;
    return {static_cast<int>(m.left), static_cast<int>(m.top), static_cast<int>(m.right - m.left),
            static_cast<int>(m.bottom - m.top)};
}

// The library's hook into its window's messages: lets the window grow past
// the screen, as it does for a moment with its frame around a monitor-sized
// picture (Windows would cut it down, and the library then gives up).
int allow_any_size(HWND, UINT message, WPARAM, LPARAM lparam, int* result)
{
    if (message != WM_GETMINMAXINFO)
        return 1;
    auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
    limits->ptMaxTrackSize.x = limits->ptMaxTrackSize.y = SHRT_MAX;
    *result = 0;
    return 0;
}

// Once the library has sized the window: in full screen, drops its frame
// and title and covers the monitor, on top; for the window, goes back where
// it was (the library has put its frame back). Then takes the keyboard.
void place_window(bool full_screen, const Rect& monitor)
{
    const HWND wnd = win_get_window();
    if (full_screen) {
        const LONG_PTR frame = WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        SetWindowLongPtr(wnd, GWL_STYLE, (window_style & ~frame) | WS_POPUP);
        SetWindowPos(wnd, HWND_TOP, monitor.x, monitor.y, monitor.w, monitor.h, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else
        SetWindowPos(wnd, nullptr, window_rect.left, window_rect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetForegroundWindow(wnd);
}

// On Windows the library's keyboard follows its window.
void hold_keyboard() {}
void release_keyboard() {}

// Windows: the library converts the picture.
bool screen_colours(uint32_t*)
{
    return false;
}
#endif

}  // namespace

void watch_screen_keys()
{
#ifdef _WIN32
    keyboard_lowlevel_callback = count_toggle_presses;
#else
    XLOCK();
    Display* dpy = _xwin.display;
    f11_code = XKeysymToKeycode(dpy, XK_F11);
    enter_code = XKeysymToKeycode(dpy, XK_Return);
    pad_enter_code = XKeysymToKeycode(dpy, XK_KP_Enter);
    alt_code = XKeysymToKeycode(dpy, XK_Alt_L);
    alt_right_code = XKeysymToKeycode(dpy, XK_Alt_R);
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    _xwin_keyboard_callback = count_toggle_presses;
    XUNLOCK();
#endif
}

bool screen_toggle_pressed()
{
    return toggle_presses.exchange(0) % 2 != 0;
}

bool start_view(View* view)
{
#ifdef _WIN32
    win_set_msg_pre_proc(allow_any_size);
#endif
    view->enlarged = create_bitmap(view->place.w(), view->place.h());
    return view->enlarged != nullptr;
}

bool toggle_view(View* view)
{
    const bool full_screen = !view->full_screen;
    Rect area{0, 0, screen_w, screen_h};
    if (full_screen)
        area = monitor_under_window();
    const Placement place = full_screen ? place_picture(area.w, area.h) : window_placement();
    // The mode set clears the screen to black (the border, drawn this once)
    // and resets the palette. On X the library keeps its window and resizes
    // it, so the retrace wait, selected on that window, follows it to the
    // monitor it now covers.
    destroy_bitmap(view->enlarged);
    view->enlarged = nullptr;
    hold_keyboard();
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, area.w, area.h, 0, 0) != 0) {
        report_screen(area.w, area.h);
        return false;
    }
    release_screen_memory();
    reload_ramp();
    view->shown_yet = false;
    if (full_screen && screen_colours(view->colours)) {
        if (!view->shown)
            view->shown = create_bitmap(work_w, work_h);
        if (!view->shown) {
            show_failure("cannot create the work bitmaps");
            return false;
        }
        view->wide_row.resize(wide_row_pixels(place));
    } else {
        view->enlarged = create_bitmap(place.w(), place.h());
        if (!view->enlarged) {
            show_failure("cannot create the work bitmaps");
            return false;
        }
    }
    place_window(full_screen, area);
    release_keyboard();
    view->place = place;
    view->full_screen = full_screen;
    return true;
}

void present_view(const BITMAP* work, View* view, void (*wait_retrace)())
{
    if (view->enlarged) {
        present_picture(work, view->enlarged, view->place, wait_retrace);
        return;
    }
#ifndef _WIN32
    const Placement& p = view->place;
    const Rect part = view->shown_yet ? changed_part(work, view->shown, p) : whole_part(p);
    enlarge_pixels32(work, p, part, view->colours, _xwin.buffer_line, view->wide_row.data());
    for (int y = p.src_y + part.y; y < p.src_y + part.y + part.h; y++)
        std::memcpy(view->shown->line[y] + p.src_x + part.x, work->line[y] + p.src_x + part.x, part.w);
    view->shown_yet = true;
    if (wait_retrace)
        wait_retrace();
    put_screen_image(p, part);
#endif
}

#ifndef _WIN32
void put_screen_image(const Placement& p, const Rect& part)
{
    if (part.w == 0)
        return;
    XLOCK();
    _xwin_window_redrawer(p.x + p.k * part.x, p.y + p.k * part.y, p.k * part.w, p.k * part.h);
    XFlush(_xwin.display);
    XUNLOCK();
}
#endif

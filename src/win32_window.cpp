// The demo's window on Windows, through the library's Windows port: the
// picture is enlarged into a memory bitmap and blitted onto the library's
// screen, which the library shows. Full screen sets the library's screen to
// the monitor's size, then drops the window's frame and title and covers
// the monitor; back in the window it is 640x480 again, where it was.
#include "view.h"

#include <allegro.h>
#include <winalleg.h>

#include <climits>
#include <cstdio>

#include "demo.h"
#include "keys.h"
#include "layout.h"
#include "window.h"

namespace {

bool full_screen = false;
Placement place = window_placement();
BITMAP* enlarged = nullptr;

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
void place_window(const Rect& monitor)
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

// Sets the library's screen to the new size (the mode set clears it to
// black, the border drawn this once, and resets the palette), reloads the
// ramp and places the window. False, with one line shown, if it cannot.
bool toggle_full_screen()
{
    const bool to_full_screen = !full_screen;
    Rect area{0, 0, screen_w, screen_h};
    if (to_full_screen)
        area = monitor_under_window();
    destroy_bitmap(enlarged);
    enlarged = nullptr;
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, area.w, area.h, 0, 0) != 0) {
        char line[ALLEGRO_ERROR_SIZE + 64];
        std::snprintf(line, sizeof line, "cannot show a %dx%d picture: %s", area.w, area.h, allegro_error);
        show_failure(line);
        return false;
    }
    reload_ramp();
    place = to_full_screen ? place_picture(area.w, area.h) : window_placement();
    enlarged = create_bitmap(place.w(), place.h());
    if (!enlarged) {
        show_failure("cannot create the work bitmaps");
        return false;
    }
    full_screen = to_full_screen;
    place_window(area);
    return true;
}

}  // namespace

bool start_view()
{
    win_set_msg_pre_proc(allow_any_size);
    enlarged = create_bitmap(place.w(), place.h());
    if (!enlarged) {
        show_failure("cannot create the work bitmaps");
        return false;
    }
    return true;
}

bool update_view()
{
    unsigned long when = 0;
    return !take_toggle_press(&when) || toggle_full_screen();
}

void toggle_view(unsigned long)
{
    toggle_full_screen();
}

void present_view(const BITMAP* work, bool paced)
{
    present_picture(work, enlarged, place, paced ? vsync : nullptr);
}

void stop_view()
{
    destroy_bitmap(enlarged);
    enlarged = nullptr;
}

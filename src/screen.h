// The demo's two ways of showing its picture, the 640x480 window and full
// screen, and the keys that switch between them (F11, Alt+Enter). Full screen
// keeps the desktop's resolution: the window grows to cover the monitor under
// its centre, and the picture is enlarged there by a whole number, centred,
// with black around it (layout.h). On X11 a window manager is asked for
// full screen (_NET_WM_STATE_FULLSCREEN); without one the window places,
// raises and focuses itself.
#ifndef GLOWFLOCK_SCREEN_H
#define GLOWFLOCK_SCREEN_H

#include <allegro.h>

#include <cstdint>
#include <vector>

#include "layout.h"

// Counts presses of F11 and of Enter with Alt held as the library's input
// thread receives them (on X from the server's key events, elsewhere from
// the library's keyboard callback), so that a tap shorter than a frame is
// kept; a held key's repeats are not presses. Esc and Tab stay sampled.
// Called once the keyboard is installed.
void watch_screen_keys();

// Takes the presses counted since the last call: true if there was an odd
// number, as each press toggles once.
bool screen_toggle_pressed();

// Where the picture is shown now: in the window or full screen, its place on
// the screen, and how it gets there. In the window, and in full screen where
// the screen's pixels are not 32-bit, it is enlarged into a memory bitmap and
// blitted onto the library's screen in one go, and the library converts
// every enlarged pixel to the screen's format. In full screen on an X screen
// of 32-bit pixels, each work pixel is converted once and the picture
// enlarged straight into the library's screen image, then put on the window:
// at 4x that converts 16 times fewer pixels.
struct View {
    bool full_screen = false;
    Placement place = window_placement();
    BITMAP* enlarged = nullptr;  // null when the picture goes straight to the screen image
    // The straight way: the screen's pixel for each palette entry, and the
    // work buffer as the screen image shows it, so that each frame redoes
    // only the part that changed (about half the picture); not yet shown
    // right after a switch.
    uint32_t colours[PAL_SIZE] = {};
    BITMAP* shown = nullptr;
    bool shown_yet = false;
    std::vector<uint32_t> wide_row;  // enlarge_pixels32's room for one widened row
};

// The window's view, once start_window has opened it; false if its bitmap
// cannot be made.
bool start_view(View* view);

// Switches between the window and full screen: the library's screen is set to
// the new size, the ramp reloaded (a mode set resets the palette), the screen
// cleared to black once (the border), and the window placed and focused.
// Back in the window it is 640x480 again, where it was. False, with one line
// shown, if the new screen cannot be set up.
bool toggle_view(View* view);

// Shows the work buffer as `view` places it: enlarges it, calls
// `wait_retrace` unless it is null, then puts the picture's rectangle on the
// screen at once (the straight way: only the rectangle that changed). The
// black around it is left as it is.
void present_view(const BITMAP* work, View* view, void (*wait_retrace)());

#ifndef _WIN32
// Puts `part` of the picture (in work pixels, as changed_part gives it) from
// the library's screen image, where present_view enlarges it in full screen,
// on the window at once.
void put_screen_image(const Placement& p, const Rect& part);
#endif

#endif

// The demo's picture on the desktop: the window, full screen, and each
// frame put on it. The window opens at 640x480 showing the work buffer 2x;
// F11 or Alt+Enter asks for full screen and back. Whatever size the window
// is given, the picture is the work buffer enlarged by the largest whole
// number that fits, centred, with black around it (layout.h). On X11 the
// window stays mapped throughout, and the window manager makes it full
// screen; cross-built for Windows, the library's window and present are used.
#ifndef GLOWFLOCK_VIEW_H
#define GLOWFLOCK_VIEW_H

#include <allegro.h>

// Sets up the picture on the window start_window opened, once the ramp is
// loaded; false, with one line shown, if it cannot.
bool start_view();

// Takes what the desktop sent since the last frame (keys, the window's new
// size, parts of it to draw again) and switches between the window and full
// screen on a toggle press. False, with one line shown, if the picture
// cannot follow.
bool update_view();

// Switches between the window and full screen, as a toggle press made at
// `when` (the X server's time of the key event; 0 for none) does.
void toggle_view(unsigned long when);

// Shows the work buffer: paced, at the next vertical blank, returning once
// it is shown; otherwise at once.
void present_view(const BITMAP* work, bool paced);

// Lets go of what start_view made, before the library closes its window.
void stop_view();

#ifndef _WIN32
#include "retrace.h"

// The vertical blank the last paced frame was shown at (zero where the
// server has no Present), so a benchmark can tell which refresh each frame
// went out on.
Vblank last_shown_vblank();
#endif

#endif

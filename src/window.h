// The demo's window and what its frame loop needs from the library: the
// library on the X display, the 640x480 8-bit window (class, title and icons
// that tie it to our menu entry and process), the keyboard and the frame tick.
// The demo and the frame-rate benchmark start up through it, so what is
// measured is what runs. Cross-built for Windows, the window gets its title
// here and its icon from the exe's resources.
#ifndef GLOWFLOCK_WINDOW_H
#define GLOWFLOCK_WINDOW_H

// Checks that the X display answers, before the quit signals are held back
// (so Ctrl+C still ends a start-up stuck on a server that accepts and never
// answers), and sets up how X failures end the process: a lost server or an
// error the server returns (our window destroyed by another client, say) ends
// it with one line and status 1. On failure shows one line that names the
// display, or says that none is set, and returns false. Always true on
// Windows.
bool reach_display();

// Starts, after reach_display, the library with the demo's window, the
// keyboard and a timer that calls `on_tick` every 10 ms. (The frames wait
// for the vertical blank in the present, view.h.) On failure shows one line
// (show_failure) that names what could not be reached, and returns false.
bool start_window(void (*on_tick)());

// The library shares the window's pixels with the X server through a System
// V segment, made anew with each screen, which it removes only when it closes
// the screen. Called after each screen is set up: the segment, already
// attached by the server, is marked for removal, so that it goes once both
// let go of it, however the process ends (killed outright, say). Nothing on
// Windows.
void release_screen_memory();

#ifndef _WIN32
#include <X11/Xlib.h>

// Counts `id` among the demo's windows, whose errors end it (an error about
// any other window is let go). Also the library's windows, once it has them.
void note_own_window(unsigned long id);

// Catches the errors of `dpy`'s requests from here on, rather than ending
// the process, until untrap_x_errors, which returns the first (0 if none):
// for a request the server may refuse, such as attaching our shared memory
// from another machine. Main thread only.
void trap_x_errors(Display* dpy);
int untrap_x_errors(Display* dpy);

// From here on, one of the demo's windows destroyed by another client ends
// the demo at once with one line and status 1, as soon as `dpy` (which
// watches that window's structure) reads it, by whatever call: so without
// waiting for a request about the window to fail. Main thread only.
void end_when_own_window_destroyed(Display* dpy);
#endif

// Shows "glowflock: WHAT" where the user sees it: on stderr, or on Windows,
// where the program has no console, in a message box.
void show_failure(const char* what);

#endif

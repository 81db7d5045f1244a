// Every use the demo makes of the library's internals on X11, in one place.
// The library keeps its X state in xalleg.h's _xwin, whose layout is private
// to the library's version (hence the package's narrow dependency on it).
// Each use, and why:
// - the window's class, through xwin_set_window_name: a function the library
//   documents but declares only in xalleg.h;
// - the display's name: the demo opens a connection of its own to the same
//   server, used by the main thread alone, rather than share the library's,
//   which the library's background thread reads;
// - its two windows, the managed top-level window and the drawing window
//   inside it: the demo puts its own picture window inside, reads the key,
//   focus and size events of both, counts their errors as its own, and the
//   frame-rate benchmark names the window to the program that drives it;
// - requests on its connection under its lock: the properties that tie the
//   window to our process and icon are set on the library's connection,
//   before the library maps the window, where window managers read them;
// - its shared-memory fields: the screen's System V segment is marked for
//   removal as soon as the server has attached it;
// - its background thread's timer slack: the thread takes the slack of the
//   thread that starts it, inside allegro_init, so the slack is set around
//   that call.
#ifndef GLOWFLOCK_X11_ALLEGRO_INTERNALS_H
#define GLOWFLOCK_X11_ALLEGRO_INTERNALS_H

#include <X11/Xlib.h>

#include <functional>

// allegro_init, with the library's background thread (which it starts) let
// sleep up to about 50 ms between its 10 ms rounds; the calling thread's
// slack is as before afterwards.
int start_library_with_lazy_background_thread();

// Gives the window the library is about to create the class `name` and
// `group` (its WM_CLASS), which lets a desktop match it to a menu entry.
void name_library_window(const char* name, const char* group);

// The name of the display the library opened (for a connection of our own).
const char* library_display_name();

// The library's managed top-level window, and its drawing window inside it.
Window library_top_window();
Window library_drawing_window();

// Runs `requests` on the library's own connection, with its top-level
// window, under the library's lock (its background thread uses the
// connection too), and flushes them.
void on_library_connection(const std::function<void(Display*, Window)>& requests);

// Marks the library's screen segment for removal, if it shares the screen
// through one: it goes once both the server and the process let go of it.
void release_library_screen_memory();

#endif

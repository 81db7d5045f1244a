// How the X11 window hands the keys its events (keys.h says what is read).
// Key events, the focus leaving the window and coming back, and keymap
// changes arrive on the demo's own X connection, and are taken on the main
// thread.
#ifndef GLOWFLOCK_KEYS_X11_H
#define GLOWFLOCK_KEYS_X11_H

#include <X11/Xlib.h>

// Starts reading keys on `dpy` for the window `win`: repeats made
// detectable (a held key repeats as presses alone) and the keyboard's state
// read. Esc found held with the focus in `win` was pressed there as the
// window opened, before its keys were watched, and counts as a press.
void watch_x11_keys(Display* dpy, Window win);

// The events to select on the window the window manager focuses (the key
// events' and the focus's) and on any window inside it that may have the
// focus (the key events').
constexpr long focused_window_events = KeyPressMask | KeyReleaseMask | FocusChangeMask | KeymapStateMask;
constexpr long inner_window_events = KeyPressMask | KeyReleaseMask;

// Takes one event of `dpy`: KeyPress, KeyRelease, FocusOut, KeymapNotify
// (which follows each FocusIn with the keys held then) and MappingNotify are
// read, any other is left alone.
void take_key_event(Display* dpy, XEvent* ev);

#endif

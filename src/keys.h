// The keys the demo acts on, read as the desktop means them: Esc ends it,
// Tab held lifts the pacing, and F11 or Alt+Enter toggles full screen. A key
// is known by what the keyboard's layout makes of it at that moment (its
// keysym), and Alt by the modifier state the press came with, so another
// keymap, or one changed while the demo runs, works the same.
#ifndef GLOWFLOCK_KEYS_H
#define GLOWFLOCK_KEYS_H

// Starts watching the keys, once the keyboard is installed.
void watch_keys();

// Whether Esc was pressed in the demo's window since the last call, however
// briefly (a tap shorter than a frame is kept). Esc pressed elsewhere and
// still held as the focus comes back is not a press.
bool quit_key_pressed();
// Whether Tab is held now in the demo's window (with the focus gone, no key is).
bool unpaced_key_held();

// Takes the toggle presses counted since the last call: true for an odd
// number (each press toggles once; a held key's repeats are not presses,
// and a tap shorter than a frame is kept). `when` gets the time the last
// press came with (the X server's, 0 where there is none).
bool take_toggle_press(unsigned long* when);

#endif

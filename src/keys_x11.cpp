#include "keys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "keys_x11.h"

namespace {

constexpr int x_keycodes = 256;

// Which keys are down, by keycode, and the keysym each was pressed as: a
// release counts for the key that was pressed, whatever the layout or the
// modifiers are by then.
bool down[x_keycodes];
KeySym pressed_as[x_keycodes];
// Which keys' presses have come as events and not their releases: another
// press of one of these is the key repeating, not a new press.
bool press_taken[x_keycodes];
int toggle_presses = 0;
bool quit_pressed = false;  // Esc pressed since the frame loop last asked
unsigned long last_toggle_time = 0;

// The keysym the keyboard's layout gives `keycode` with the group and level
// that `state` (an event's modifiers and group) selects.
KeySym keysym_of(Display* dpy, unsigned keycode, unsigned state)
{
    KeySym sym = NoSymbol;
    unsigned consumed = 0;
    if (!XkbLookupKeySym(dpy, static_cast<KeyCode>(keycode), state, &consumed, &sym))
        return NoSymbol;
    return sym;
}

// The modifier bits that Alt sets in an event's state, as the keymap has it now.
unsigned alt_mask(Display* dpy)
{
    return XkbKeysymToModifiers(dpy, XK_Alt_L) | XkbKeysymToModifiers(dpy, XK_Alt_R);
}

bool held(KeySym sym)
{
    for (int code = 0; code < x_keycodes; code++)
        if (down[code] && pressed_as[code] == sym)
            return true;
    return false;
}

void key_pressed(Display* dpy, const XKeyEvent& e)
{
    const unsigned code = e.keycode % x_keycodes;
    const bool repeat = press_taken[code];
    const KeySym sym = keysym_of(dpy, code, e.state);
    press_taken[code] = true;
    down[code] = true;
    pressed_as[code] = sym;
    if (repeat)
        return;
    if (sym == XK_Escape)
        quit_pressed = true;
    const bool alt = (e.state & alt_mask(dpy)) != 0;
    if (sym == XK_F11 || ((sym == XK_Return || sym == XK_KP_Enter) && alt)) {
        toggle_presses++;
        last_toggle_time = e.time;
    }
}

// With the focus back, the keys still held are read from the server: a key
// released elsewhere meanwhile is up, and one pressed elsewhere and still
// held is down (as it would read now, in the group the keyboard is in). The
// server answers with its state of now, which may be ahead of the events
// still queued: a press among them still counts as a press when it comes.
void read_held_keys(Display* dpy)
{
    char keys[x_keycodes / 8];
    XQueryKeymap(dpy, keys);
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    for (int code = 0; code < x_keycodes; code++) {
        const bool now = (keys[code / 8] >> (code % 8)) & 1;
        if (now && !down[code])
            pressed_as[code] = keysym_of(dpy, code, XkbBuildCoreState(0, state.group));
        if (!now)
            press_taken[code] = false;
        down[code] = now;
    }
}

}  // namespace

void watch_keys() {}

void watch_x11_keys(Display* dpy)
{
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    read_held_keys(dpy);
}

void take_key_event(Display* dpy, XEvent* ev)
{
    switch (ev->type) {
    case KeyPress:
        key_pressed(dpy, ev->xkey);
        break;
    case KeyRelease:
        down[ev->xkey.keycode % x_keycodes] = false;
        press_taken[ev->xkey.keycode % x_keycodes] = false;
        break;
    case FocusIn:
        read_held_keys(dpy);
        break;
    case MappingNotify:
        XRefreshKeyboardMapping(&ev->xmapping);
        break;
    default:
        break;
    }
}

bool quit_key_pressed()
{
    const bool pressed = quit_pressed;
    quit_pressed = false;
    return pressed || held(XK_Escape);
}

bool unpaced_key_held()
{
    return held(XK_Tab) || held(XK_ISO_Left_Tab);
}

bool take_toggle_press(unsigned long* when)
{
    const int presses = toggle_presses;
    toggle_presses = 0;
    *when = last_toggle_time;
    return presses % 2 != 0;
}

#include "keys.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "keys_x11.h"

namespace {

constexpr int x_keycodes = 256;
constexpr int first_keycode = 8;  // the lowest the protocol allows; below it KeymapNotify carries nothing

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

// The modifier bits that Alt sets in an event's state, as the keymap has it
// now. A virtual keyboard (an on-screen keyboard, a remote desktop, wtype)
// may send a keymap of only the keys it types and set Alt in the modifiers
// without any Alt key: with no key that makes Alt, it is Mod1, Alt's
// modifier by convention, as xev shows it.
unsigned alt_mask(Display* dpy)
{
    const unsigned mask = XkbKeysymToModifiers(dpy, XK_Alt_L) | XkbKeysymToModifiers(dpy, XK_Alt_R);
    return mask ? mask : Mod1Mask;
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

// With the focus back (or as the demo starts watching the keys), the keys
// held at that moment are read from the server's report of the keyboard
// then (`keys`, one bit a keycode, as KeymapNotify and XQueryKeymap give
// it): a key released elsewhere meanwhile is up, and one pressed elsewhere
// and still held is down (as it would read now, in the group the keyboard
// is in), but none of them is a press: a held key's repeats are not
// presses, so Esc held as the focus comes back does not end the demo, while
// Tab held lifts the pacing.
void read_held_keys(Display* dpy, const char* keys)
{
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    for (int code = first_keycode; code < x_keycodes; code++) {
        const bool now = (keys[code / 8] >> (code % 8)) & 1;
        if (now && !down[code])
            pressed_as[code] = keysym_of(dpy, code, XkbBuildCoreState(0, state.group));
        press_taken[code] = now;
        down[code] = now;
    }
}

// With the focus gone, keys go to another window, and their releases with
// them: every key believed held is let go. A window that takes the focus
// also drops the toggle presses not yet taken; another client's grab of the
// keyboard (a window manager's switcher, a test's) takes it only for a
// moment, and leaves them. An Esc press the window received still ends the
// demo.
void release_all_keys(bool drop_toggles)
{
    for (int code = 0; code < x_keycodes; code++)
        down[code] = press_taken[code] = false;
    if (drop_toggles)
        toggle_presses = 0;
}

// Whether the keyboard's focus is on `win` or a window inside it.
bool focus_inside(Display* dpy, Window win)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    while (focus != None && focus != PointerRoot && focus != win) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent == root ? None : parent;
    }
    return focus == win;
}

}  // namespace

void watch_keys() {}

void watch_x11_keys(Display* dpy, Window win)
{
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    char keys[x_keycodes / 8];
    XQueryKeymap(dpy, keys);
    read_held_keys(dpy, keys);
    if (held(XK_Escape) && focus_inside(dpy, win))
        quit_pressed = true;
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
    case FocusOut:
        // Within our windows (to a window inside the one that had it) the
        // focus stays ours.
        if (ev->xfocus.detail != NotifyInferior)
            release_all_keys(ev->xfocus.mode != NotifyGrab);
        break;
    case KeymapNotify:
        read_held_keys(dpy, ev->xkeymap.key_vector);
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
    return pressed;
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

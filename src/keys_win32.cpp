#include "keys.h"

#include <allegro.h>

#include <atomic>

namespace {

// Presses of the toggle keys since the frame loop last took them: the
// library's input thread adds, the main thread takes.
std::atomic<int> toggle_presses{0};
// Esc pressed in the window since the frame loop last asked, set the same
// way: Esc merely held as the window gets the focus back is no press.
std::atomic<bool> quit_pressed{false};
// Which keys the callback last saw down: a held key's repeats are not new
// presses. Only the callback uses it.
bool seen_down[KEY_MAX];

// The library's keyboard callback: a scancode, with 0x80 added on release;
// counts the toggle presses and notes Esc's. Function keys and Enter sit at
// the same place in every Windows layout; Alt is read from the library's
// modifier state of that moment, which Windows keeps right when the focus
// moves, not from Alt's own presses.
void count_presses(int scancode)
{
    const int code = scancode & 0x7F;
    const bool down = !(scancode & 0x80);
    const bool alt = (key_shifts & KB_ALT_FLAG) != 0;
    const bool toggle_key = code == KEY_F11 || ((code == KEY_ENTER || code == KEY_ENTER_PAD) && alt);
    const bool pressed = down && !seen_down[code];
    if (pressed && toggle_key)
        toggle_presses++;
    if (pressed && code == KEY_ESC)
        quit_pressed = true;
    seen_down[code] = down;
}

}  // namespace

void watch_keys()
{
    keyboard_lowlevel_callback = count_presses;
}

bool quit_key_pressed()
{
    return quit_pressed.exchange(false);
}

bool unpaced_key_held()
{
    return key[KEY_TAB];
}

bool take_toggle_press(unsigned long* when)
{
    *when = 0;
    return toggle_presses.exchange(0) % 2 != 0;
}

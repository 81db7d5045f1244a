// The demo's keys on a web page, read from the canvas while it has the
// focus, by what the keyboard's layout makes of each key (the event's `key`).
// Esc ends the demo, except in full screen, where the browser takes it to
// leave full screen first. Tab held lifts the pacing and never moves the
// focus. Alt+Enter toggles full screen at once, inside the key's own event,
// the only place a browser grants it; so the frame loop never takes toggle
// presses here. When the canvas or the page loses the focus, every key is
// released.
#include "keys.h"

#include <emscripten/em_js.h>
#include <emscripten/html5.h>

#include <cstring>

namespace {

constexpr const char* canvas_target = "#screen";

bool quit_down = false;
bool quit_pressed = false;     // Esc pressed since the frame loop last asked
bool unpaced_down = false;
bool unpaced_pressed = false;  // Tab pressed since the frame loop last asked

// Whether the event's key is the one the layout calls `name`.
bool is(const EmscriptenKeyboardEvent* e, const char* name)
{
    return std::strcmp(e->key, name) == 0;
}

}  // namespace

// The page's full-screen switch (web/page.js), and whether the page is in
// the browser's full screen of an element now.
EM_JS(void, toggle_full_screen, (), { Module.toggleFullScreen(); });
EM_JS(int, in_full_screen, (), { return document.fullscreenElement ? 1 : 0; });

namespace {

// A press of a key the demo acts on; true keeps the browser from acting on it
// too (moving the focus for Tab).
EM_BOOL key_down(int, const EmscriptenKeyboardEvent* e, void*)
{
    if (is(e, "Escape")) {
        if (in_full_screen())
            return EM_FALSE;
        quit_down = true;
        quit_pressed = quit_pressed || !e->repeat;
        return EM_TRUE;
    }
    if (is(e, "Tab")) {
        unpaced_down = true;
        unpaced_pressed = unpaced_pressed || !e->repeat;
        return EM_TRUE;
    }
    if (is(e, "Enter") && e->altKey) {
        if (!e->repeat)
            toggle_full_screen();
        return EM_TRUE;
    }
    return EM_FALSE;
}

// A release of Esc or Tab; other keys are left to the browser.
EM_BOOL key_up(int, const EmscriptenKeyboardEvent* e, void*)
{
    if (is(e, "Escape"))
        quit_down = false;
    else if (is(e, "Tab"))
        unpaced_down = false;
    else
        return EM_FALSE;
    return EM_TRUE;
}

// Whatever took the focus will have the keys' releases: none is held any more.
EM_BOOL focus_lost(int, const EmscriptenFocusEvent*, void*)
{
    quit_down = unpaced_down = unpaced_pressed = false;
    return EM_FALSE;
}

// A hidden page has no keys held either.
EM_BOOL visibility_changed(int, const EmscriptenVisibilityChangeEvent* e, void*)
{
    if (e->hidden)
        focus_lost(0, nullptr, nullptr);
    return EM_FALSE;
}

}  // namespace

void watch_keys()
{
    emscripten_set_keydown_callback(canvas_target, nullptr, EM_FALSE, key_down);
    emscripten_set_keyup_callback(canvas_target, nullptr, EM_FALSE, key_up);
    emscripten_set_blur_callback(canvas_target, nullptr, EM_FALSE, focus_lost);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, focus_lost);
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, visibility_changed);
}

bool quit_key_pressed()
{
    const bool pressed = quit_pressed;
    quit_pressed = false;
    return pressed || quit_down;
}

bool unpaced_key_held()
{
    const bool pressed = unpaced_pressed;
    unpaced_pressed = false;
    return pressed || unpaced_down;
}

// glowflock on a web page: the desktop's frames, composed in WebAssembly from
// the same sources and shown on the page's canvas (web_present.h). The
// browser owns the loop, so a frame cannot spin in a wait as the desktop's
// does: the page waits by the browser's frame callback instead. At each
// display refresh it composes at most one frame, and only once a 10 ms tick
// has begun since the last frame began, so the pacing is the desktop's. With
// Tab held, frames are composed back to back in short turns between the
// browser's own tasks, so the page stays responsive, and each refresh shows
// the newest. The clock advances once per composed frame, as on the desktop,
// so frame n here is frame n there. A hidden page composes nothing.
#include <allegro.h>
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "CNimbel.h"
#include "demo.h"
#include "keys.h"
#include "web_present.h"

BITMAP* swap_screen;  // the work buffer composed every frame
BITMAP* background;   // the fixed glow, copied under the sprites every frame

namespace {

// How long one turn of back-to-back composition may hold the main thread
// before it lets the browser handle input and draw.
constexpr double unpaced_turn_ms = 4;

CNimbel* sprites[flock_size];   // the flock, made at start-up
float tick = 0;                 // the animation clock
long composed = 0;              // frames composed; the first is frame 1
long shown = 0;                 // the frame on the canvas now
double last_frame_tick = -1;    // the 10 ms tick the last frame began in
bool unpaced_turn_due = false;  // a turn of back-to-back frames is queued
bool ended = false;             // Esc has ended the demo

}  // namespace

// The page's side (web/page.js): a failure line; the end of the demo; and the
// main thread's time on the demo from `start` to `end` (performance.now()
// milliseconds), which the page adds up, with the frames composed by then and
// whether this was one paced frame's compose and present (then measured).
EM_JS(void, show_page_failure, (const char* what), { Module.fail(UTF8ToString(what)); });
EM_JS(void, show_page_ended, (), { Module.ended(); });
EM_JS(void, note_busy, (double start, double end, double frames, int paced),
      { Module.busy(start, end, frames, paced); });
EM_JS(int, page_hidden, (), { return document.hidden ? 1 : 0; });
EM_JS(void, ask_canvas_size, (), { Module.tellCanvasSize(); });

namespace {

// The next frame of the desktop's sequence, into the work buffer.
void compose()
{
    tick = next_frame(swap_screen, background, sprites, tick);
    composed++;
}

// The work buffer onto the canvas, as the frame it now holds.
void show()
{
    present_page(swap_screen, composed);
    shown = composed;
}

// Esc ends the demo at the top of a frame: nothing more is composed, and the
// last frame stays on the canvas.
bool end_if_asked()
{
    if (!ended && quit_key_pressed()) {
        ended = true;
        show_page_ended();
    }
    return ended;
}

// One turn of back-to-back frames, then another after the browser's pending
// work, for as long as Tab is held and the page is seen.
void unpaced_turn(void*)
{
    unpaced_turn_due = false;
    const double start = emscripten_get_now();
    do {
        if (end_if_asked() || page_hidden() || !unpaced_key_held())
            break;
        compose();
    } while (emscripten_get_now() - start < unpaced_turn_ms);
    note_busy(start, emscripten_get_now(), composed, 0);
    if (!ended && !page_hidden() && unpaced_key_held()) {
        unpaced_turn_due = true;
        emscripten_set_immediate(unpaced_turn, nullptr);
    }
}

// At each display refresh: paced, composes and shows one frame if a tick has
// begun since the last frame began; unpaced, keeps the turns going and shows
// the newest frame (composing one if none is new).
EM_BOOL animation_frame(double now, void*)
{
    if (end_if_asked())
        return EM_FALSE;
    if (page_hidden())
        return EM_TRUE;
    const double start = emscripten_get_now();
    if (unpaced_key_held()) {
        if (!unpaced_turn_due) {
            unpaced_turn_due = true;
            emscripten_set_immediate(unpaced_turn, nullptr);
        }
        // A tap shorter than a frame, or turns not run yet, still lift the
        // pacing of this frame.
        if (composed == shown)
            compose();
        show();
        note_busy(start, emscripten_get_now(), composed, 0);
        return EM_TRUE;
    }
    const double frame_tick = std::floor(now / frame_tick_ms);
    if (frame_tick > last_frame_tick) {
        last_frame_tick = frame_tick;
        compose();
        show();
        note_busy(start, emscripten_get_now(), composed, 1);
    }
    return EM_TRUE;
}

}  // namespace

// Places the picture for the canvas's size in device pixels and draws the
// frame again, for the page to call at start and whenever the canvas was
// resized or its context restored (which clear it): also after Esc, so the
// last frame stays.
extern "C" EMSCRIPTEN_KEEPALIVE void glowflock_canvas_size(int w, int h)
{
    place_page_picture(w, h);
    if (composed > 0)
        show();
}

int main()
{
    // Start-up: the library without drivers (memory bitmaps and the palette
    // are all the page needs of it), the keys, the buffers, the ramp and its
    // canvas colours, the flock, the glow.
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        char line[ALLEGRO_ERROR_SIZE + 64];
        std::snprintf(line, sizeof line, "cannot start the library: %s", allegro_error);
        show_page_failure(line);
        return 1;
    }
    set_color_depth(8);
    watch_keys();

    swap_screen = create_bitmap(work_w, work_h);
    background = create_bitmap(work_w, work_h);
    if (!swap_screen || !background) {
        show_page_failure("cannot create the work bitmaps");
        return 1;
    }
    load_ramp();
    start_page_present();
    ask_canvas_size();
    if (!create_flock(sprites)) {
        show_page_failure("cannot create the sprites");
        return 1;
    }
    draw_background(background);

    // Frame loop: the browser calls it at each display refresh.
    emscripten_request_animation_frame_loop(animation_frame, nullptr);
    return 0;
}

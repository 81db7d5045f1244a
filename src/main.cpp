// glowflock: 64 soft glow sprites drift along sinusoidal paths over a fixed
// radial glow; where they overlap their levels add up and saturate into bright
// pools. Composed in a 320x240 buffer and shown 2x in a 640x480 8-bit window.
// Esc (or closing the window) quits; holding Tab lifts the frame pacing; F11 or
// Alt+Enter toggles full screen, where the picture is enlarged by a whole number.
#include <allegro.h>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>

#include "CNimbel.h"
#include "demo.h"
#include "keys.h"
#include "view.h"
#include "window.h"

BITMAP* swap_screen;  // the work buffer composed every frame
BITMAP* background;   // the fixed glow, copied under the sprites every frame

// Frame ticks since the current frame began: the timer context increments it,
// the main thread zeroes and polls it.
std::atomic<int> game_count{0};

// Set by the window's close button; seen at the top of the next frame.
static std::atomic<bool> quit_requested{false};
// The quit signal that ended the frame loop, 0 if none. Lock-free, so a signal
// handler may set it.
static std::atomic<int> quit_signal_number{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

static void game_counter()
{
    game_count++;
}

static void close_button_pressed()
{
    quit_requested = true;
}

// Termination signals are POSIX's: a Windows program ends through its window.
#ifndef _WIN32
static void quit_signal(int sig)
{
    quit_signal_number = sig;
}

// The termination requests that end the demo like Esc: Ctrl+C, a polite kill,
// the terminal closing, Ctrl+\.
static const int quit_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int quit_signal_count = sizeof quit_signals / sizeof quit_signals[0];

// Which quit signals the parent left ignored (`nohup`, a shell's background
// job): they stay ignored for the whole run.
static bool ignored_at_start[quit_signal_count];

static sigset_t quit_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : quit_signals)
        sigaddset(&set, sig);
    return set;
}

// Holds termination requests back while the library starts: its own handlers
// would shut it down half-built, and the threads it starts inherit this mask,
// so a request later always reaches the main thread. A broken connection to the
// X server must reach Xlib's I/O error handler rather than end the process by
// SIGPIPE, so that signal is ignored for good.
static void hold_quit_signals()
{
    const sigset_t set = quit_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    for (int i = 0; i < quit_signal_count; i++) {
        struct sigaction old = {};
        sigaction(quit_signals[i], nullptr, &old);
        ignored_at_start[i] = old.sa_handler == SIG_IGN;
    }
}

// Replaces the library's handlers, which shut it down inside the signal
// handler and crash or hang, with ours, which only ask the frame loop to end;
// signals ignored at start are ignored again. Then lets through any request
// that arrived during start-up.
static void catch_quit_signals()
{
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < quit_signal_count; i++) {
        sa.sa_handler = ignored_at_start[i] ? SIG_IGN : quit_signal;
        sigaction(quit_signals[i], &sa, nullptr);
    }
    const sigset_t set = quit_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// After a clean shutdown on a quit signal, ends the process by that signal, as
// Unix programs do, so that a shell sees it (and a loop stops on Ctrl+C).
static void end_by_signal(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig);
}
#else
static void hold_quit_signals() {}
static void catch_quit_signals() {}
static void end_by_signal(int) {}
#endif

int main(int, char**)
{
    // Start-up: display, library, window, input, timer, buffers, palette,
    // flock, glow.
    if (!reach_display())
        return 1;
    hold_quit_signals();
    if (!start_window(game_counter))
        return 1;
    set_close_button_callback(close_button_pressed);
    watch_keys();
    catch_quit_signals();

    swap_screen = create_bitmap(work_w, work_h);
    background = create_bitmap(work_w, work_h);
    if (!swap_screen || !background) {
        show_failure("cannot create the work bitmaps");
        return 1;
    }

    clear_bitmap(screen);
    load_ramp();
    if (!start_view())
        return 1;

    CNimbel* b[flock_size];
    if (!create_flock(b)) {
        delete_flock(b);
        show_failure("cannot create the sprites");
        return 1;
    }
    draw_background(background);

    // Frame loop: take the desktop's input (keys, the window's size), then
    // compose, present, and pace by the retrace and the tick.
    float tick = 0;
    for (;;) {
        if (!update_view())
            return 1;
        if (quit_key_pressed() || quit_requested || quit_signal_number)
            break;
        game_count = 0;
        tick = next_frame(swap_screen, background, b, tick);
        present_view(swap_screen, !unpaced_key_held());
        if (!unpaced_key_held())
            while (game_count == 0) {
            }
    }

    // Shutdown: the sprites, then the library and its window.
    delete_flock(b);
    stop_view();
    allegro_exit();
    if (quit_signal_number)
        end_by_signal(quit_signal_number);
    return 0;
}
END_OF_MAIN()

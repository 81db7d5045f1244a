// glowflock: 64 soft glow sprites drift along sinusoidal paths over a fixed
// radial glow; where they overlap their levels add up and saturate into bright
// pools. Composed in a 320x240 buffer and shown 2x in a 640x480 8-bit window.
// Esc (or closing the window) quits; holding Tab lifts the frame pacing.
#include <allegro.h>
#include <xalleg.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "CNimbel.h"
#include "demo.h"
#include "glowflock_icon_xpm.h"

// The X11 port's window icon, an XPM the library reads when it creates the
// window; it points at the library's own logo until we set it.
extern "C" void* allegro_icon;

BITMAP* swap_screen;  // the work buffer composed every frame
BITMAP* background;   // the fixed glow, copied under the sprites every frame
static BITMAP* doubled_screen;  // the work buffer enlarged 2x, blitted whole onto the screen

// Frame ticks since the current frame began: the timer context increments it,
// the main thread zeroes and polls it.
std::atomic<int> game_count{0};

// Set by the window's close button or a termination request; seen at
// the top of the next frame. Lock-free, so a signal handler may set it.
static std::atomic<bool> quit_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

static void game_counter()
{
    game_count++;
}

static void close_button_pressed()
{
    quit_requested = true;
}

static void quit_signal(int)
{
    quit_requested = true;
}

// The termination requests that end the demo like Esc: Ctrl+C, a polite kill,
// the terminal closing, Ctrl+\.
static const int quit_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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
}

// Replaces the library's handlers, which shut it down inside the signal
// handler and crash or hang, with ours, which only ask the frame loop to end;
// then lets through any request that arrived during start-up.
static void catch_quit_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = quit_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : quit_signals)
        sigaction(sig, &sa, nullptr);
    const sigset_t set = quit_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Xlib calls this when the X server is gone. Its default exits through the
// library's exit handler, which then waits on a display that will never answer;
// leave at once instead, with only async-signal-safe calls.
static int x_connection_lost(Display*)
{
    static const char message[] = "glowflock: lost the connection to the X server\n";
    const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    (void)written;
    _exit(1);
}

// Starts the timer module and the 10 ms frame tick; false if either fails.
static bool init_timers()
{
    return install_timer() == 0 && install_int(game_counter, frame_tick_ms) == 0;
}

// Reports a failed start-up step on one line, with the library's reason when it
// gives one, and yields the exit status for it.
static int fail(const char* what)
{
    if (allegro_error[0])
        std::fprintf(stderr, "glowflock: %s: %s\n", what, allegro_error);
    else
        std::fprintf(stderr, "glowflock: %s\n", what);
    return 1;
}

int main(int, char**)
{
    // Start-up: library, mode, input, timers, buffers, palette, flock, glow.
    hold_quit_signals();
    // The window is created inside allegro_init, so its class (which lets a
    // desktop match it to our menu entry) and icon are given first.
    xwin_set_window_name("glowflock", "glowflock");
    allegro_icon = const_cast<char**>(glowflock_icon_xpm);
    if (allegro_init() != 0)
        return fail("cannot initialise Allegro (is an X display available?)");
    XSetIOErrorHandler(x_connection_lost);
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, screen_w, screen_h, 0, 0) != 0)
        return fail("cannot open a 640x480 8-bit window");
    if (install_keyboard() != 0)
        return fail("cannot install the keyboard");
    if (!init_timers())
        return fail("cannot install the timer");
    set_close_button_callback(close_button_pressed);
    catch_quit_signals();

    swap_screen = create_bitmap(work_w, work_h);
    background = create_bitmap(work_w, work_h);
    doubled_screen = create_bitmap(screen_w, screen_h);
    if (!swap_screen || !background || !doubled_screen)
        return fail("cannot create the work bitmaps");

    clear_bitmap(screen);
    load_ramp();

    CNimbel* b[flock_size];
    create_flock(b);
    draw_background(background);

    // Frame loop: compose, present, then pace by the retrace and the tick.
    float tick = 0;
    while (!key[KEY_ESC] && !quit_requested) {
        game_count = 0;
        tick = advance_clock(tick);
        compose_frame(swap_screen, background, b, tick);
        present_frame(swap_screen, doubled_screen, !key[KEY_TAB]);
        if (!key[KEY_TAB])
            while (game_count == 0) {
            }
    }

    delete_flock(b);
    return 0;
}
END_OF_MAIN()

#include "x11_allegro_internals.h"

#include <allegro.h>
#include <xalleg.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#ifdef __linux__
// The library's background thread runs a round every 10 ms (it reads the
// library's own X events, of which the demo uses only the close button's,
// and waits for the server's answer to a sync) and between rounds sleeps 1 ms
// at a time: a thousand wake-ups a second, most of them doing nothing, about
// half the demo's CPU in the window. Timer slack lets the kernel end each of
// those sleeps any time up to 50 ms, together with other wake-ups: the thread
// then runs about 50 times a second, a round each time, and the server
// answers as few syncs. The close button still ends the demo within about a
// tenth of a second. A thread takes its slack from the thread that starts it,
// so only allegro_init runs with this slack: the main thread and the timer's
// thread (started later, for the frame tick and the library's retrace count)
// keep theirs.
constexpr unsigned long background_slack_ns = 49 * 1000000UL;

int start_library_with_lazy_background_thread()
{
    const int slack = prctl(PR_GET_TIMERSLACK);
    if (slack <= 0)
        return allegro_init();
    prctl(PR_SET_TIMERSLACK, background_slack_ns);
    const int result = allegro_init();
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
    return result;
}
#else
int start_library_with_lazy_background_thread()
{
    return allegro_init();
}
#endif

void name_library_window(const char* name, const char* group)
{
    xwin_set_window_name(name, group);
}

const char* library_display_name()
{
    return DisplayString(_xwin.display);
}

Window library_top_window()
{
    return _xwin.wm_window;
}

Window library_drawing_window()
{
    return _xwin.window;
}

void on_library_connection(const std::function<void(Display*, Window)>& requests)
{
    XLOCK();
    requests(_xwin.display, _xwin.wm_window);
    XFlush(_xwin.display);
    XUNLOCK();
}

void release_library_screen_memory()
{
#ifdef ALLEGRO_XWINDOWS_WITH_SHM
    if (_xwin.use_shm)
        shmctl(_xwin.shminfo.shmid, IPC_RMID, nullptr);
#endif
}

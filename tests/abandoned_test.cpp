// Stands in for a test process that is ended from outside: starts a private
// X server, the tests' window manager (openbox, or the one GLOWFLOCK_TEST_WM
// names) and the demo in it as a test does, prints their process ids on one
// line once the demo's window is up, and waits to be ended. Run by the test
// that an ended test takes its X server, manager and demo with it.
#include <unistd.h>

#include <cstdio>

#include "xserver.h"

int main()
{
    XServer server("1024x768");
    if (!server.ok())
        return 1;
    const std::unique_ptr<WindowManager> wm = start_test_window_manager(server);
    if (wm && !wm->ok())
        return 1;
    Program demo(server.name().c_str());
    if (!server.wait_for_window(10000))
        return 1;
    std::printf("%d %d %d %d\n", static_cast<int>(server.pid()), wm ? static_cast<int>(wm->pid()) : -1,
                wm ? static_cast<int>(wm->bus_pid()) : -1, static_cast<int>(demo.pid()));
    std::fflush(stdout);
    for (;;)
        pause();
}

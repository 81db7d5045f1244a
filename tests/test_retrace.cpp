// The display's retrace as the X server reports it, on a connection and a
// window of the test's own in a private Xvfb (whose emulated refresh reports
// every window, shown or not).
#include <gtest/gtest.h>

#include <chrono>

#include "demo_fixture.h"
#include "retrace.h"

namespace {

constexpr int wait_timeout_ms = 100;

class VblankClockTest : public DemoTest {
protected:
    // A small window of the test's own, not shown.
    static Window make_window()
    {
        const Window win = XCreateSimpleWindow(server->dpy(), DefaultRootWindow(server->dpy()), 0, 0, 16, 16, 0, 0, 0);
        XSync(server->dpy(), False);
        return win;
    }
};

// Each wait ends on the refresh after the last one reported: the refresh
// count rises by one a wait (a wait that came more than a refresh late may
// see it rise by two), never stands still, never skips ahead.
TEST_F(VblankClockTest, EachWaitEndsOnTheNextRefresh)
{
    constexpr int waits = 30;
    const Window win = make_window();
    VblankClock clock(server->dpy(), win);
    ASSERT_TRUE(clock.ok()) << "the server has no Present";
    Vblank first, last;
    ASSERT_TRUE(clock.wait_next(wait_timeout_ms, &first));
    last = first;
    for (int i = 1; i <= waits; i++) {
        Vblank seen;
        ASSERT_TRUE(clock.wait_next(wait_timeout_ms, &seen)) << "wait " << i;
        EXPECT_GT(seen.msc, last.msc) << "wait " << i;
        EXPECT_GT(seen.ust, last.ust) << "wait " << i;
        last = seen;
    }
    EXPECT_GE(last.msc - first.msc, static_cast<uint64_t>(waits));
    EXPECT_LE(last.msc - first.msc, static_cast<uint64_t>(waits + 3)) << "waits ended refreshes later";
    XDestroyWindow(server->dpy(), win);
}

// A report that never comes (here: the window is gone, so the server answers
// with an error instead) ends the wait at its timeout, and says so.
TEST_F(VblankClockTest, AReportThatNeverComesEndsTheWaitAtItsTimeout)
{
    const Window win = make_window();
    VblankClock clock(server->dpy(), win);
    ASSERT_TRUE(clock.ok());
    XDestroyWindow(server->dpy(), win);
    XSync(server->dpy(), False);
    Vblank seen;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.wait_next(wait_timeout_ms, &seen));
    const double took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took_ms, wait_timeout_ms - 5);
    EXPECT_LT(took_ms, 4 * wait_timeout_ms);
    EXPECT_EQ(seen.msc, 0u) << "a report that did not come changed what was seen";
}

}  // namespace

// The display's retrace as the X server reports it, on a connection and a
// window of the test's own in a private Xvfb (whose emulated refresh reports
// every window, shown or not).
#include <gtest/gtest.h>

#include <chrono>

#include "demo_fixture.h"
#include "retrace.h"

#include <X11/extensions/Xpresent.h>
#include <string>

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

// After a wait that gave up, the next one ends on a refresh still to come,
// not at once on the one after the last reported (which, had the count
// started again lower, would never come again). The current refresh is read
// on a second connection just before each wait.
TEST_F(VblankClockTest, AfterAGiveUpTheNextWaitEndsOnARefreshStillToCome)
{
    const Window win = make_window();
    VblankClock clock(server->dpy(), win);
    ASSERT_TRUE(clock.ok());
    Display* other = XOpenDisplay(server->name().c_str());
    ASSERT_NE(other, nullptr);
    {
        VblankClock now(other, win);
        Vblank seen;
        ASSERT_TRUE(clock.wait_next(wait_timeout_ms, &seen));
        for (int round = 0; round < 5; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_FALSE(clock.wait_next(0, &seen)) << "a wait of no time did not give up";
            sleep_ms(100);  // refreshes pass meanwhile
            Vblank current, next;
            ASSERT_TRUE(now.wait_next(wait_timeout_ms, &current));
            ASSERT_TRUE(clock.wait_next(wait_timeout_ms, &next));
            EXPECT_GT(next.msc, current.msc) << "ended on a refresh already past";
        }
    }
    XCloseDisplay(other);
    XDestroyWindow(server->dpy(), win);
}

// Another client may ask the server about the same window, and every client
// that watches the window gets every report: those of another client's
// requests (here forty, for refreshes already past, answered at once) are not
// taken as answers to ours, so each wait still ends on the next refresh.
TEST_F(VblankClockTest, AnotherClientsReportsAboutTheWindowAreNotOurs)
{
    const Window win = make_window();
    VblankClock clock(server->dpy(), win);
    ASSERT_TRUE(clock.ok());
    Display* other = XOpenDisplay(server->name().c_str());
    ASSERT_NE(other, nullptr);
    Vblank last;
    ASSERT_TRUE(clock.wait_next(wait_timeout_ms, &last));
    for (uint32_t serial = 0; serial < 40; serial++)
        XPresentNotifyMSC(other, win, serial, 0, 0, 0);
    XSync(other, False);
    for (int i = 1; i <= 10; i++) {
        Vblank seen;
        ASSERT_TRUE(clock.wait_next(wait_timeout_ms, &seen)) << "wait " << i;
        EXPECT_GT(seen.msc, last.msc) << "wait " << i << " ended on another client's report";
        last = seen;
    }
    XCloseDisplay(other);
    XDestroyWindow(server->dpy(), win);
}

}  // namespace

// The display's retrace as the X server reports it, on a connection and a
// window of the test's own in a private Xvfb (whose emulated refresh reports
// every window, shown or not).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "demo_fixture.h"
#include "retrace.h"

#include <X11/extensions/Xpresent.h>
#include <string>

namespace {

constexpr int wait_timeout_ms = 100;
// How long a wait that must end on a report may take: on a busy machine the
// server or the test can be kept from running for more than a wait's 100 ms.
constexpr int report_timeout_ms = 2000;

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

// A request of the test's own, on a connection of its own, for the refresh
// after the current one: how late the server reports a refresh just now,
// which on a busy machine can be refreshes after its time.
class NextRefresh {
public:
    NextRefresh(Display* dpy, Window win) : dpy_(dpy), win_(win)
    {
        int event_base = 0, error_base = 0;
        ok_ = XPresentQueryExtension(dpy_, &opcode_, &event_base, &error_base);
        if (ok_)
            XPresentSelectInput(dpy_, win_, PresentCompleteNotifyMask);
    }
    bool ok() const { return ok_; }

    // Asks; the server has the request when this returns.
    void ask(uint32_t serial)
    {
        XPresentNotifyMSC(dpy_, win_, serial, 0, 1, 0);
        XSync(dpy_, False);
    }

    // The report of request `serial`, once it comes; false after `timeout_ms`.
    bool report(uint32_t serial, int timeout_ms, Vblank* seen)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || !XGetEventData(dpy_, &ev.xcookie))
                    continue;
                bool ours = false;
                if (ev.xcookie.evtype == PresentCompleteNotify) {
                    const auto* done = static_cast<const XPresentCompleteNotifyEvent*>(ev.xcookie.data);
                    ours = done->window == win_ && done->serial_number == serial;
                    if (ours)
                        *seen = {done->msc, done->ust};
                }
                XFreeEventData(dpy_, &ev.xcookie);
                if (ours)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            sleep_ms(1);
        }
    }

private:
    Display* dpy_;
    Window win_;
    int opcode_ = 0;
    bool ok_ = false;
};

long long monotonic_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each wait ends on the refresh after the last one reported: the refresh
// count rises at each wait, never stands still, and never goes past the
// refresh that a request of the test's own for the next refresh, made on a
// second connection just before the wait, is reported with (which is
// refreshes late too when the server fires late on a busy machine). Only a
// wait that was asked for after that refresh had come may end later, on
// the refresh current when it was asked for. The server's times are of the
// monotonic clock, as the test's.
TEST_F(VblankClockTest, EachWaitEndsOnTheNextRefresh)
{
    constexpr int waits = 30;
    const Window win = make_window();
    VblankClock clock(server->dpy(), win);
    ASSERT_TRUE(clock.ok()) << "the server has no Present";
    Display* other = XOpenDisplay(server->name().c_str());
    ASSERT_NE(other, nullptr);
    NextRefresh reference(other, win);
    ASSERT_TRUE(reference.ok());
    Vblank first, last;
    ASSERT_TRUE(clock.wait_next(report_timeout_ms, &first));
    last = first;
    int asked_late = 0;
    std::string ended_later;
    for (uint32_t i = 1; i <= waits; i++) {
        reference.ask(i);
        const long long asked_us = monotonic_us();
        Vblank seen, next;
        ASSERT_TRUE(clock.wait_next(report_timeout_ms, &seen)) << "wait " << i;
        ASSERT_TRUE(reference.report(i, report_timeout_ms, &next)) << "wait " << i << ": no report of our own request";
        EXPECT_GT(seen.msc, last.msc) << "wait " << i;
        EXPECT_GT(seen.ust, last.ust) << "wait " << i;
        if (asked_us > static_cast<long long>(next.ust))
            asked_late++;
        else if (seen.msc > next.msc)
            ended_later += " " + std::to_string(i) + " (+" + std::to_string(seen.msc - next.msc) + ")";
        last = seen;
    }
    EXPECT_GE(last.msc - first.msc, static_cast<uint64_t>(waits));
    // A request of ours can still reach a busy server a refresh after the
    // test's own: a few such waits, as many as a late wait could skip.
    EXPECT_LE(std::count(ended_later.begin(), ended_later.end(), '('), 3)
        << "waits that ended refreshes after the test's own request:" << ended_later;
    EXPECT_LT(asked_late, waits / 2) << "too few waits were asked for in time to tell";
    XCloseDisplay(other);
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
        ASSERT_TRUE(clock.wait_next(report_timeout_ms, &seen));
        for (int round = 0; round < 5; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_FALSE(clock.wait_next(0, &seen)) << "a wait of no time did not give up";
            sleep_ms(100);  // refreshes pass meanwhile
            Vblank current, next;
            ASSERT_TRUE(now.wait_next(report_timeout_ms, &current));
            ASSERT_TRUE(clock.wait_next(report_timeout_ms, &next));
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
    ASSERT_TRUE(clock.wait_next(report_timeout_ms, &last));
    for (uint32_t serial = 0; serial < 40; serial++)
        XPresentNotifyMSC(other, win, serial, 0, 0, 0);
    XSync(other, False);
    for (int i = 1; i <= 10; i++) {
        Vblank seen;
        ASSERT_TRUE(clock.wait_next(report_timeout_ms, &seen)) << "wait " << i;
        EXPECT_GT(seen.msc, last.msc) << "wait " << i << " ended on another client's report";
        last = seen;
    }
    XCloseDisplay(other);
    XDestroyWindow(server->dpy(), win);
}

}  // namespace

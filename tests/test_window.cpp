// The real demo in a private X server: its window, its picture, its keys and
// how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "demo_fixture.h"
#include "glowflock_icon_xpm.h"
#include "thread_times.h"

namespace {

using DemoWindow = DemoTest;

// How far a paced rate may stray from the refresh it follows: a frame more or
// less over the 1.5 to 2 s between sightings, and a busy machine. Less than
// the gap between the display's 60 and the library's own 70.
constexpr double pace_tolerance = 0.05;
// The library's retrace where the server reports none: its timer counts 70 Hz.
constexpr double library_retrace_hz = 70;

// The picture equals, pixel for pixel, the frames the composition code makes,
// paced, with Tab held and after it is released. Paced, the demo shows one
// frame per refresh the server reports for its window (measured here through
// Present meanwhile); over a like second with Tab held it gains at least 5x
// the frames, and once Tab is released it follows the refresh again. Esc then
// ends it.
TEST_F(DemoWindow, ShowsTheComposedFramesOnePerRefreshAndTabLiftsThePacing)
{
    FrameMatcher frames;
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
    ASSERT_GT(wait_for_first_frame(program, win, frames), 0) << frames.failure();
    sleep_ms(500);
    const Sighting paced = look(program, win, frames);
    ASSERT_GT(paced.frame, 0) << frames.failure();
    const double refresh = refresh_rate(watch_vblanks(server->dpy(), win, 2000));
    const Sighting paced_later = look(program, win, frames);
    ASSERT_GT(paced_later.frame, paced.frame) << frames.failure();
    ASSERT_GT(refresh, 0) << "the server reports no refresh for the window";
    ASSERT_LT(refresh, 100) << "above the tick's 100 a second, frames take one or two refreshes";

    server->key("Tab", true);
    sleep_ms(1000);
    const Sighting unlocked = look(program, win, frames);
    server->key("Tab", false);
    ASSERT_GT(unlocked.frame, paced_later.frame) << "with Tab held: " << frames.failure();

    sleep_ms(300);
    const Sighting released = look(program, win, frames);
    ASSERT_GT(released.frame, unlocked.frame) << "after Tab: " << frames.failure();
    sleep_ms(1500);
    const Sighting released_later = look(program, win, frames);
    ASSERT_GT(released_later.frame, released.frame) << "after Tab: " << frames.failure();

    const double paced_rate = per_second(paced, paced_later);
    const double unlocked_rate = per_second(paced_later, unlocked);
    const double released_rate = per_second(released, released_later);
    std::printf("refresh %.1f Hz; frames a second: paced %.1f, Tab held %.0f, Tab released %.1f\n", refresh,
                paced_rate, unlocked_rate, released_rate);
    EXPECT_NEAR(paced_rate, refresh, pace_tolerance * refresh) << "frames do not follow the display's refresh";
    EXPECT_NEAR(released_rate, refresh, pace_tolerance * refresh) << "after Tab";
    EXPECT_GE(unlocked_rate, 5 * paced_rate) << "holding Tab did not lift the pacing";
    expect_clean_exit(program, quit_with_esc(program));
}

// Paced in its window the demo sleeps between frames, and none of its
// threads wakes a thousand times a second: the library's background thread,
// which rests 1 ms at a time between its rounds every 10 ms, is let sleep
// longer (it ran about 1,000 times a second with the library's own timing,
// 41 to 63 with ours).
TEST_F(DemoWindow, NoThreadWakesEveryMillisecondWhilePaced)
{
    constexpr double most_runs_a_second = 500;
    constexpr int watched_ms = 2000;
    Program program(server->name().c_str());
    ASSERT_NE(demo_window(), 0u) << "no window appeared; stderr: " << program.err();
    sleep_ms(500);
    const auto before = thread_times(program.pid());
    const auto start = std::chrono::steady_clock::now();
    sleep_ms(watched_ms);
    const auto after = thread_times(program.pid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(after.size(), 2u) << "the library's threads are missing";
    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        const double rate = static_cast<double>(t.runs - (b == before.end() ? 0 : b->second.runs)) / seconds;
        EXPECT_LT(rate, most_runs_a_second) << "thread " << tid << " of " << after.size();
    }
    expect_clean_exit(program, quit_with_esc(program));
}

// Where the server reports no retrace (a preloaded library makes the demo
// believe it has no Present), the pictures are still the composed frames and
// the pace is the library's own, 70 a second.
TEST_F(DemoWindow, WithoutPresentPacesByTheLibrarysRetrace)
{
    FrameMatcher frames;
    Program program(server->name().c_str(), {}, {"env", "LD_PRELOAD=" NO_PRESENT_LIB});
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
    ASSERT_GT(wait_for_first_frame(program, win, frames), 0) << frames.failure();
    sleep_ms(500);
    const Sighting paced = look(program, win, frames);
    ASSERT_GT(paced.frame, 0) << frames.failure();
    sleep_ms(2000);
    const Sighting paced_later = look(program, win, frames);
    ASSERT_GT(paced_later.frame, paced.frame) << frames.failure();

    const double paced_rate = per_second(paced, paced_later);
    std::printf("without Present: frames a second %.1f\n", paced_rate);
    EXPECT_NEAR(paced_rate, library_retrace_hz, pace_tolerance * library_retrace_hz);
    expect_clean_exit(program, quit_with_esc(program));
}

// The window is found whatever its size, then checked.
TEST_F(DemoWindow, Is640x480AndIgnoresArguments)
{
    Program program(server->name().c_str(), {"--help", "-x", "whatever"});
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "stderr: " << program.err();
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(server->dpy(), win, &a));
    EXPECT_EQ(a.width, screen_w);
    EXPECT_EQ(a.height, screen_h);
    sleep_ms(300);
    expect_clean_exit(program, quit_with_esc(program));
}

// A 32-bit window property as Xlib returns it (one long each); empty if the
// window has none.
std::vector<unsigned long> cardinals(Display* dpy, Window win, const char* name)
{
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(dpy, win, XInternAtom(dpy, name, False), 0, 1L << 20, False, XA_CARDINAL, &type,
                           &format, &count, &left, &data) == Success &&
        data) {
        if (format == 32) {
            const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
            values.assign(v, v + count);
        }
        XFree(data);
    }
    return values;
}

// The icon the program hands the library, decoded: its size and, for every
// pixel that is not transparent, its colour as 0xRRGGBB (transparent is ~0u).
struct Icon {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
};

Icon decode_our_icon()
{
    Icon icon;
    int colors = 0, chars = 0;
    std::istringstream(glowflock_icon_xpm[0]) >> icon.w >> icon.h >> colors >> chars;
    std::map<std::string, uint32_t> palette;
    for (int i = 1; i <= colors; i++) {
        const std::string line = glowflock_icon_xpm[i];
        const std::string value = line.substr(line.rfind(' ') + 1);
        palette[line.substr(0, chars)] = value == "None" ? ~0u : std::stoul(value.substr(1), nullptr, 16);
    }
    for (int y = 0; y < icon.h; y++) {
        const std::string row = glowflock_icon_xpm[1 + colors + y];
        for (int x = 0; x < icon.w; x++)
            icon.pixels.push_back(palette.at(row.substr(static_cast<size_t>(x) * static_cast<size_t>(chars), static_cast<size_t>(chars))));
    }
    return icon;
}

// A desktop matches the window to the menu entry by its class, and shows our
// icon for it, not the library's logo; Esc still ends it with status 0. With
// GLOWFLOCK_BIN set, this checks a packaged copy of the program.
TEST_F(DemoWindow, NamesItselfGlowflockAndShowsOurIcon)
{
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();

    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(server->dpy(), win, &hint));
    EXPECT_STREQ(hint.res_name, "glowflock");
    EXPECT_STREQ(hint.res_class, "glowflock");
    XFree(hint.res_name);
    XFree(hint.res_class);

    XWMHints* wm = XGetWMHints(server->dpy(), win);
    ASSERT_NE(wm, nullptr);
    ASSERT_TRUE(wm->flags & IconPixmapHint);
    const Pixmap pixmap = wm->icon_pixmap;
    XFree(wm);
    const Icon ours = decode_our_icon();
    Window root;
    int x0, y0;
    unsigned w, h, border, depth;
    ASSERT_TRUE(XGetGeometry(server->dpy(), pixmap, &root, &x0, &y0, &w, &h, &border, &depth));
    ASSERT_EQ(static_cast<int>(w), ours.w);
    ASSERT_EQ(static_cast<int>(h), ours.h);
    XImage* img = XGetImage(server->dpy(), pixmap, 0, 0, w, h, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    int differing = 0, opaque = 0;
    for (int y = 0; y < ours.h; y++) {
        for (int x = 0; x < ours.w; x++) {
            const uint32_t want = ours.pixels[static_cast<size_t>(y) * static_cast<size_t>(ours.w) + static_cast<size_t>(x)];
            if (want == ~0u)
                continue;
            opaque++;
            differing += (XGetPixel(img, x, y) & 0xFFFFFF) != want;
        }
    }
    XDestroyImage(img);
    EXPECT_GT(opaque, ours.w * ours.h / 4);
    EXPECT_EQ(differing, 0) << "of " << opaque << " opaque pixels of the window's icon";

    expect_clean_exit(program, quit_with_esc(program));
}

// The window tells the window manager its process and the machine it runs on,
// so that a desktop can tie
// the two (to end or raise it), and carries our icon as the ARGB list that
// task bars read.
TEST_F(DemoWindow, NamesItsProcessAndCarriesOurIconForTaskBars)
{
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();

    const std::vector<unsigned long> pid = cardinals(server->dpy(), win, "_NET_WM_PID");
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_EQ(pid[0], static_cast<unsigned long>(program.pid()));
    XTextProperty machine{};
    ASSERT_TRUE(XGetWMClientMachine(server->dpy(), win, &machine)) << "a process id names no process without its host";
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(machine.value), machine.nitems), host);
    XFree(machine.value);

    const std::vector<unsigned long> icon = cardinals(server->dpy(), win, "_NET_WM_ICON");
    const Icon ours = decode_our_icon();
    ASSERT_EQ(icon.size(), 2 + ours.pixels.size());
    EXPECT_EQ(icon[0], static_cast<unsigned long>(ours.w));
    EXPECT_EQ(icon[1], static_cast<unsigned long>(ours.h));
    int differing = 0;
    for (size_t i = 0; i < ours.pixels.size(); i++) {
        const unsigned long want = ours.pixels[i] == ~0u ? 0 : 0xFF000000ul | ours.pixels[i];
        differing += (icon[2 + i] & 0xFFFFFFFFul) != want;  // Xlib widens the 32 bits with their sign
    }
    EXPECT_EQ(differing, 0) << "of " << ours.pixels.size() << " pixels of _NET_WM_ICON";

    expect_clean_exit(program, quit_with_esc(program));
}

// Esc tapped while the demo cannot draw a frame (stopped), so that its press
// and its release reach it together, between two frames: it still ends the
// demo, which has not seen Esc held at any frame.
TEST_F(DemoWindow, EscTappedBetweenTwoFramesEndsIt)
{
    Program program(server->name().c_str());
    ASSERT_NE(demo_window(), 0u);
    sleep_ms(300);
    program.signal(SIGSTOP);
    server->tap("Escape", 5);
    program.signal(SIGCONT);
    expect_clean_exit(program, program.wait_exit(exit_timeout_ms));
}

TEST_F(DemoWindow, CloseButtonEndsItLikeEsc)
{
    Program program(server->name().c_str());
    const Window win = demo_window();
    ASSERT_NE(win, 0u);
    sleep_ms(300);
    server->send_close(win);
    expect_clean_exit(program, program.wait_exit(exit_timeout_ms));
}

// Without a display the demo ends with status 1 and one line that names the
// display it could not reach, or says that none is set.
TEST(NoDisplay, ExitsWithStatus1AndALineNamingTheDisplay)
{
    expect_one_line_and_status_1_without_a_display();
}

}  // namespace

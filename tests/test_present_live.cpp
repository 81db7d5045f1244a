// The present of the running demo under conditions it must ride out: the
// window's vertical-blank count starting again lower, the demo stopped and
// continued, the X server stopped for seconds; and without Present, copies
// that bring no exposure events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "demo_fixture.h"

namespace {

class PresentLive : public DemoTest {};

constexpr int stopped_ms = 3000;

// Each case, after what it does, sees the demo show a later frame within a
// second: a present that aimed at a count it remembered, or lost track of
// the frame it waited for, would stand still.
TEST_F(PresentLive, AdvancesWithinASecondAfterTheCountOrTheProcessesStall)
{
    const struct {
        const char* label;
        std::vector<std::string> wrapper;
        std::function<void(Program&)> stall;
    } cases[] = {
        // The count starts again lower with the first frame presented three
        // seconds after the first was shown; four seconds after the first
        // frame seen it has.
        {"the window's count starting again lower",
         {"env", "LD_PRELOAD=" COUNT_RESTART_LIB},
         [](Program&) { sleep_ms(4000); }},
        {"the demo stopped and continued",
         {},
         [](Program& p) {
             p.signal(SIGSTOP);
             sleep_ms(stopped_ms);
             p.signal(SIGCONT);
         }},
        {"the X server stopped and continued",
         {},
         [](Program&) {
             // Only a server started here (not one GLOWFLOCK_TEST_DISPLAY names).
             if (server->pid() <= 0)
                 return;
             kill(server->pid(), SIGSTOP);
             sleep_ms(stopped_ms);
             kill(server->pid(), SIGCONT);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FrameMatcher frames;
        Program program(server->name().c_str(), {}, c.wrapper);
        const Window win = demo_window();
        ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
        ASSERT_GT(wait_for_first_frame(program, win, frames), 0) << frames.failure();
        c.stall(program);
        const Sighting before = look(program, win, frames);
        ASSERT_GT(before.frame, 0) << frames.failure();
        sleep_ms(1000);
        const Sighting after = look(program, win, frames);
        EXPECT_GT(after.frame, before.frame) << "the demo stands still: " << frames.failure();
        expect_clean_exit(program, quit_with_esc(program));
    }
}

// Without Present every frame is copied from a pixmap onto the window; a
// copy whose GC asks for graphics exposures queues a NoExpose each time.
TEST_F(PresentLive, CopiesWithoutPresentBringNoExposureEvents)
{
    char path[] = "/tmp/glowflock-counts-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FrameMatcher frames;
    Program program(server->name().c_str(), {},
                    {"env", "LD_PRELOAD=" NO_PRESENT_LIB " " COUNT_EXPOSURES_LIB,
                     std::string("GLOWFLOCK_COUNTS_TO=") + path});
    const Window win = demo_window();
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program.err();
    ASSERT_GT(wait_for_first_frame(program, win, frames), 0) << frames.failure();
    sleep_ms(1000);
    expect_clean_exit(program, quit_with_esc(program));
    std::string word;
    long copies = -1, exposures = -1;
    std::ifstream(path) >> word >> copies >> word >> exposures;
    std::remove(path);
    std::printf("without Present: %ld copies onto the window, %ld exposure events\n", copies, exposures);
    EXPECT_GT(copies, 30) << "the frames were not copied onto the window";
    EXPECT_EQ(exposures, 0);
}

}  // namespace

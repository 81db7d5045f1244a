// The ARM packages' programs (make package-arm64, make package-armhf) run
// under qemu-user in a private X server: their pictures against the frames
// the composition code of this machine makes, Tab, Esc, a quit signal and no
// display. Each runs the binary unpacked from its package, with the
// libraries of its sysroot (arm/sysroot).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

// One ARM build: its Debian architecture and the emulator that runs it.
struct ArmBuild {
    const char* arch;
    const char* qemu;  // cppcheck-suppress unusedStructMember ; read through GetParam()
};

const ArmBuild arm_builds[] = {
    {"arm64", "qemu-aarch64-static"},
    {"armhf", "qemu-arm-static"},
};

// Emulated, the program takes a few seconds to show its window, more while
// the machine is busy.
constexpr int emulated_start_timeout_ms = 30000;

// Names the build by its architecture in the tests' names and messages.
void PrintTo(const ArmBuild& build, std::ostream* os)
{
    *os << build.arch;
}

// The waits between pictures, this many times as long as natively: a busy
// machine can hold the emulated program back for a few hundred milliseconds.
constexpr int emulated_stretch = 2;

std::string build_dir(const ArmBuild& build)
{
    return std::string(GLOWFLOCK_SOURCE_DIR) + "/build-" + build.arch;
}

class ArmWindow : public DemoTest, public ::testing::WithParamInterface<ArmBuild> {
protected:
    void SetUp() override
    {
        DemoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SKIP_IF_LACKING(lacks_program(GetParam().qemu));
        SKIP_IF_LACKING(lacks_file(binary(), std::string("make package-") + GetParam().arch));
        setenv("GLOWFLOCK_BIN", binary().c_str(), 1);
    }

    // The program as its package installs it.
    static std::string binary() { return build_dir(GetParam()) + "/unpacked/usr/bin/glowflock"; }

    // qemu-user with the sysroot as the root the program's libraries are found in.
    static std::vector<std::string> emulator()
    {
        return {GetParam().qemu, "-L", build_dir(GetParam()) + "/sysroot"};
    }

    static std::unique_ptr<Program> start()
    {
        return std::make_unique<Program>(server->name().c_str(), std::vector<std::string>{}, emulator());
    }

    // The program's window, focused for keys, once it shows its first frame
    // (emulated, the start-up computes the sprites, the blend table and the
    // background for a while after the window appears, which shows something
    // else meanwhile); 0 if that does not happen in time.
    static Window emulated_window()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(emulated_start_timeout_ms);
        const Window win = server->wait_for_window(emulated_start_timeout_ms);
        if (!win)
            return 0;
        server->focus(win);
        while (std::chrono::steady_clock::now() < end) {
            if (shows_a_frame(server->grab(win, screen_w, screen_h)))
                return win;
            sleep_ms(20);
        }
        return 0;
    }

    // Whether a window picture shows a composed frame: the background glow's
    // centre (work pixel 60, 40, at level 48 before any sprite adds to it) is
    // a colour of the ramp at that level or above, which neither a cleared
    // window nor a blank one is.
    static bool shows_a_frame(const std::vector<uint32_t>& shot)
    {
        constexpr int centre_x = 60 * work_scale, centre_y = 40 * work_scale, centre_level = 48;
        if (shot.size() != static_cast<size_t>(screen_w) * screen_h)
            return false;
        const uint32_t centre = shot[static_cast<size_t>(centre_y) * screen_w + centre_x];
        for (int level = centre_level; level < ramp_size; level++)
            if (centre == screen_color(level))
                return true;
        return false;
    }
};

// Every frozen picture equals, pixel for pixel, a frame this machine's
// composition code makes, identified as the window tests identify it: paced,
// with Tab held and after it is released. Holding Tab gains at least 5x the
// frames of the paced rate even emulated. With Tab held the rate is qemu's
// speed, about 6x the paced one here, which a busy machine pulls below 5x
// for a while; so the pictures are taken up to three times, and the best of
// them must reach 5x (with Tab doing nothing each gives 1x). Esc then ends it
// with status 0. The waits between the pictures are twice the native ones.
TEST_P(ArmWindow, ShowsTheFramesComposedHereAndTabLiftsThePacing)
{
    constexpr int attempts = 3;
    FrameMatcher frames;
    const auto program = start();
    const Window win = emulated_window();
    ASSERT_NE(win, 0u) << "no window appeared; stderr: " << program->err();

    double best_ratio = 0;
    for (int attempt = 1; attempt <= attempts && best_ratio < 5; attempt++) {
        TabRun seen;
        ASSERT_NO_FATAL_FAILURE(look_with_and_without_tab(*program, win, frames, &seen, emulated_stretch));
        const double paced_rate = seen.paced_rate();
        const double unlocked_rate = seen.unlocked_rate();
        best_ratio = std::max(best_ratio, unlocked_rate / paced_rate);
        std::printf("%s under qemu: frames %d, %d, %d, %d, %d exact; frames a second paced %.0f, Tab held %.0f "
                    "(%.1fx)\n",
                    GetParam().arch, seen.paced.frame, seen.paced_later.frame, seen.unlocked.frame,
                    seen.released.frame, seen.released_later.frame, paced_rate, unlocked_rate,
                    unlocked_rate / paced_rate);
    }
    EXPECT_GE(best_ratio, 5) << "holding Tab did not lift the pacing";
    expect_clean_exit(*program, quit_with_esc(*program));
}

// A polite kill or Ctrl+C, paced or with Tab held, as soon as the window
// appears or once it runs, three times each (24 runs, which a fault of one
// run in six escapes about once in a hundred): the program shuts down cleanly
// and then ends by that signal, through the emulator as natively.
TEST_P(ArmWindow, QuitSignalsEndItCleanlyByThatSignal)
{
    for (int sig : {SIGTERM, SIGINT}) {
        for (bool unlocked : {false, true}) {
            for (int after_ms : {0, 300}) {
                for (int round = 0; round < 3; round++) {
                    SCOPED_TRACE(std::string(strsignal(sig)) + (unlocked ? ", Tab held, " : ", paced, ") +
                                 std::to_string(after_ms) + " ms after the window appeared");
                    const auto program = start();
                    ASSERT_NE(emulated_window(), 0u) << program->err();
                    if (unlocked)
                        server->key("Tab", true);
                    sleep_ms(after_ms);
                    program->signal(sig);
                    const int status = program->wait_exit(exit_timeout_ms);
                    if (unlocked)
                        server->key("Tab", false);
                    expect_clean_end_by(*program, status, sig);
                }
            }
        }
    }
}

TEST_P(ArmWindow, WithoutADisplayExitsWithStatus1AndOneLine)
{
    expect_one_line_and_status_1_without_a_display(emulator());
}

INSTANTIATE_TEST_SUITE_P(Arm, ArmWindow, ::testing::ValuesIn(arm_builds),
                         [](const ::testing::TestParamInfo<ArmBuild>& info) { return std::string(info.param.arch); });

}  // namespace

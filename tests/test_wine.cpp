// The Windows build (`make windows`) under Wine in a private X server: the
// exe's imports, its window, its pictures, its keys and how it ends, and the
// installer's install, run and uninstall. Wine runs in a prefix of the tests'
// own under build-windows/, with its gdi renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

const std::string windows_dir = GLOWFLOCK_WINDOWS_DIR;
const std::string exe = windows_dir + "/glowflock.exe";
const std::string msi = windows_dir + "/glowflock-" GLOWFLOCK_VERSION "-win64.msi";
const std::string prefix = windows_dir + "/wine-prefix";
const std::string installed_dir = prefix + "/drive_c/Program Files/glowflock";
const char* const installed_exe = "C:\\Program Files\\glowflock\\glowflock.exe";
const std::string our_ico = GLOWFLOCK_SOURCE_DIR "/windows/glowflock.ico";

// No Mono or Gecko installers, no desktop menu entries written into $HOME.
const char* const wine_dll_overrides = "mscoree,mshtml,winemenubuilder.exe=";

// Wine starts slower than the Linux build, more so with a fresh prefix.
constexpr int wine_start_timeout_ms = 30000;
constexpr int switch_timeout_ms = 10000;

struct Command {
    int status;
    std::string out;
};

// Runs `command` through the shell; its exit status and standard output.
Command run(const std::string& command)
{
    Command result{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        result.out.append(buf, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The DLLs an exe imports, by objdump's "DLL Name:" lines, in lower case.
std::set<std::string> imported_dlls(const std::string& objdump_output)
{
    std::set<std::string> dlls;
    std::istringstream lines(objdump_output);
    const std::string tag = "DLL Name: ";
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(tag);
        if (at != std::string::npos)
            dlls.insert(lower(line.substr(at + tag.size())));
    }
    return dlls;
}

// The exe is a GUI program (no console window opens with it) that needs no DLL
// but Windows' own: the C and C++ runtimes and the library are linked in.
TEST(WindowsExe, ImportsOnlyWindowsOwnDllsAndOpensNoConsole)
{
    SKIP_IF_LACKING(lacks_program("x86_64-w64-mingw32-objdump"));
    SKIP_IF_LACKING(lacks_file(exe, "make windows"));
    const Command dump = run("x86_64-w64-mingw32-objdump -p '" + exe + "'");
    ASSERT_EQ(dump.status, 0) << "cannot read " << exe << " (run make windows)";
    const std::set<std::string> windows_own = {"advapi32.dll", "comdlg32.dll", "ddraw.dll", "dinput.dll",
                                               "dsound.dll",   "gdi32.dll",    "kernel32.dll", "msvcrt.dll",
                                               "ole32.dll",    "shell32.dll",  "user32.dll",   "winmm.dll"};
    const std::set<std::string> dlls = imported_dlls(dump.out);
    EXPECT_TRUE(dlls.count("kernel32.dll")) << "no imports read";
    for (const std::string& dll : dlls)
        EXPECT_TRUE(windows_own.count(dll)) << dll << " is not one of Windows' own DLLs";
    EXPECT_NE(dump.out.find("(Windows GUI)"), std::string::npos) << "not a GUI-subsystem exe";
}

// A test suite's Wine: the private X server as its display, the prefix made
// once, quietly, and its wineserver ended with the suite, before the X server.
class WineTest : public DemoTest {
protected:
    static void SetUpTestSuite()
    {
        DemoTest::SetUpTestSuite();
        setenv("DISPLAY", server->name().c_str(), 1);
        setenv("WINEPREFIX", prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", wine_dll_overrides, 1);
        prefix_ready = server->ok() && lacks_program("wine").empty() && make_prefix();
    }
    static void TearDownTestSuite()
    {
        run("wineserver -k 2>/dev/null");
        DemoTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        DemoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SKIP_IF_LACKING(lacks_program("wine"));
        SKIP_IF_LACKING(lacks_file(exe, "make windows"));
        ASSERT_TRUE(prefix_ready) << "cannot make the Wine prefix " << prefix;
    }

    // A new prefix, with the renderer that paces evenly on a software display
    // (the OpenGL default starts slowly and paces erratically there).
    static bool make_prefix()
    {
        const std::string ready = prefix + "/glowflock-ready";
        if (exists(ready))
            return true;
        const std::string quiet = " >/dev/null 2>&1";
        return run("rm -rf '" + prefix + "' && wineboot -i" + quiet).status == 0 &&
               run("wine reg add 'HKCU\\Software\\Wine\\Direct3D' /v renderer /d gdi /f" + quiet).status == 0 &&
               run("wineserver -w && touch '" + ready + "'").status == 0;
    }

    // The desktop's scale as the prefix's programs read it when they start:
    // `dpi` dots per inch (96 is 100 %, 144 is 150 %), or with 0 Wine's own
    // default (96).
    static bool set_dpi(int dpi)
    {
        const std::string key = " 'HKCU\\Control Panel\\Desktop' /v LogPixels";
        const std::string command =
            dpi ? "wine reg add" + key + " /t REG_DWORD /d " + std::to_string(dpi) + " /f"
                : "! wine reg query" + key + " || wine reg delete" + key + " /f";
        return run("{ " + command + "; } >/dev/null 2>&1").status == 0;
    }

    // `program` (a Windows path, or one of ours) started under Wine. Wine execs
    // its loader in the same process, so the pid is the Windows process itself
    // (stopping it freezes the program) and its exit status is the program's.
    static std::unique_ptr<Program> start(const std::string& program)
    {
        setenv("GLOWFLOCK_BIN", program.c_str(), 1);
        return std::make_unique<Program>(server->name().c_str(), std::vector<std::string>{},
                                         std::vector<std::string>{"wine"});
    }

    // The program's window, found by its name once it is 640x480: Wine maps
    // it at another size first, away from the root's corner, and its
    // input-method window has the same class. Focused for keys; 0 if none
    // appears in time.
    static Window wine_window()
    {
        const Window win = server->wait_for_named_window("glowflock", screen_w, screen_h, wine_start_timeout_ms);
        if (win)
            server->focus(win);
        return win;
    }

    // The sizes of the windows named glowflock now, for a failure's message.
    static std::string named_window_sizes()
    {
        std::set<std::string> sizes;
        server->wait_for_window_where(100, [&sizes](Window win, const XWindowAttributes& a) {
            if (server->window_name(win) == "glowflock")
                sizes.insert(std::to_string(a.width) + "x" + std::to_string(a.height));
            return false;
        });
        std::string list;
        for (const std::string& size : sizes)
            list += (list.empty() ? "" : ", ") + size;
        return list.empty() ? "none" : list;
    }

    // Whether `pid` is the process that runs our exe, the one to freeze.
    static bool runs_our_exe(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return lower(cmdline).find("glowflock.exe") != std::string::npos;
    }

    // Ended by itself with status 0.
    static void expect_status_0(const Program& program, int status)
    {
        ASSERT_NE(status, -1) << "still running; stderr: " << program.err();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "stderr: " << program.err();
    }

    static inline bool prefix_ready = false;
};

using WineWindow = WineTest;

// Every frozen picture equals, pixel for pixel, a frame the composition code
// makes: paced, with Tab held and after it is released. Under Wine the paced
// rate differs from X11, so it is checked against a range; holding Tab gains
// at least 5x the frames, and releasing it brings the pacing back. Esc then
// ends it with status 0.
TEST_F(WineWindow, ShowsTheComposedFramesAndTabLiftsThePacing)
{
    FrameMatcher frames;
    const auto started = std::chrono::steady_clock::now();
    const auto program = start(exe);
    const Window win = wine_window();
    ASSERT_NE(win, 0u) << "no 640x480 window named glowflock appeared; stderr: " << program->err();
    std::printf("window after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    ASSERT_TRUE(runs_our_exe(program->pid()));

    TabRun seen;
    ASSERT_NO_FATAL_FAILURE(look_with_and_without_tab(*program, win, frames, &seen));
    const double paced_rate = seen.paced_rate();
    const double unlocked_rate = seen.unlocked_rate();
    const double released_rate = seen.released_rate();
    std::printf("frames a second under Wine: paced %.0f, Tab held %.0f, Tab released %.0f\n", paced_rate,
                unlocked_rate, released_rate);
    EXPECT_GE(paced_rate, 20) << "hardly runs";
    EXPECT_LE(paced_rate, 105) << "the 10 ms tick caps the paced rate at 100";
    EXPECT_LE(released_rate, 105) << "the pacing did not come back after Tab";
    EXPECT_GE(unlocked_rate, 5 * paced_rate) << "holding Tab did not lift the pacing";
    expect_status_0(*program, quit_with_esc(*program));
}

// A desktop scale the program is run at.
struct DesktopScale {
    const char* label;
    int dpi;
};

void PrintTo(const DesktopScale& scale, std::ostream* out)
{
    *out << scale.label << " (" << scale.dpi << " dpi)";
}

// The program run at a desktop scale: the prefix's DPI set before it starts
// and put back to Wine's default after.
class WineWindowScaled : public WineTest, public ::testing::WithParamInterface<DesktopScale> {
protected:
    void SetUp() override
    {
        WineTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(set_dpi(GetParam().dpi)) << "cannot set the prefix's DPI";
        dpi_set_ = true;
    }
    void TearDown() override
    {
        if (dpi_set_) {
            EXPECT_TRUE(set_dpi(0)) << "cannot put back the prefix's DPI";
        }
        WineTest::TearDown();
    }

private:
    bool dpi_set_ = false;
};

// F11 and Alt+Enter switch the Windows build between its window and full
// screen as on Linux: the 1024x768 screen filled, the picture at 3x centred
// at (32, 24), black around it, every pixel checked; back in the window it is
// 640x480 again, showing the frames at 2x. Esc ends it from full screen. At
// 150 % the program (DPI aware by its manifest) reads 144 dpi and must still
// size its window and full screen in device pixels. Wine 8 takes every
// program as DPI aware per monitor, with a manifest or without, and stretches
// none; that the exe says so to Windows is checked in the exe itself
// (tests/manifest_resource.py).
TEST_P(WineWindowScaled, FullScreenFillsTheScreenExactlyAndTogglesBack)
{
    constexpr int screen_size_w = 1024, screen_size_h = 768;  // the suite's Xvfb
    Placement full;
    full.k = 3;
    full.x = 32;
    full.y = 24;
    full.src_w = work_w;
    full.src_h = work_h;
    FrameMatcher frames;
    const auto program = start(exe);
    Window win = wine_window();
    ASSERT_NE(win, 0u) << "no 640x480 window named glowflock; windows named so: " << named_window_sizes()
                       << "; stderr: " << program->err();
    sleep_ms(500);
    int last = frozen_frame(*program, win, frames);
    ASSERT_GE(last, 0) << frames.failure();  // Wine may not have drawn the first frame yet

    const char* const toggles[] = {"F11", "Alt+Enter", "F11"};
    for (int i = 0; i < 3; i++) {
        const bool to_full_screen = i % 2 == 0;
        SCOPED_TRACE(std::string(toggles[i]) + (to_full_screen ? " to full screen" : " back to the window"));
        if (i == 1)
            server->key("Alt_L", true);
        server->tap(i == 1 ? "Return" : "F11", 100);
        if (i == 1)
            server->key("Alt_L", false);
        win = to_full_screen ? server->wait_for_named_window("glowflock", screen_size_w, screen_size_h, switch_timeout_ms)
                             : server->wait_for_named_window("glowflock", screen_w, screen_h, switch_timeout_ms);
        ASSERT_NE(win, 0u) << "no window named glowflock of the new size; windows named so: " << named_window_sizes();
        sleep_ms(500);
        int n;
        if (to_full_screen) {
            frames.set_view(full, screen_size_w, screen_size_h);
            n = frozen_picture(*program, frames, nullptr,
                               [] { return server->grab_screen(0, 0, screen_size_w, screen_size_h); });
        } else {
            frames.set_view(window_placement(), screen_w, screen_h);
            n = frozen_frame(*program, win, frames);
        }
        ASSERT_GT(n, last) << frames.failure();
        last = n;
    }
    expect_status_0(*program, quit_with_esc(*program));
}

INSTANTIATE_TEST_SUITE_P(Desktop, WineWindowScaled,
                         ::testing::Values(DesktopScale{"At100Percent", 96}, DesktopScale{"At150Percent", 144}),
                         [](const ::testing::TestParamInfo<DesktopScale>& info) { return info.param.label; });

// What a window manager's close button sends ends it like Esc.
TEST_F(WineWindow, CloseMessageEndsItWithStatus0)
{
    const auto program = start(exe);
    const Window win = wine_window();
    ASSERT_NE(win, 0u) << "stderr: " << program->err();
    sleep_ms(500);
    server->send_close(win);
    expect_status_0(*program, program->wait_exit(exit_timeout_ms));
}

// An icon's pixels as 0xAARRGGBB, row by row from the top.
using Argb = std::vector<uint32_t>;

uint32_t little_endian(const std::string& bytes, size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// The size x size image of a .ico file, if it holds one as a 32-bit bitmap
// (BGRA rows from the bottom up, after a 40-byte header); empty otherwise.
Argb ico_image(const std::string& path, int size)
{
    std::ifstream in(path, std::ios::binary);
    const std::string ico{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t entry_size = 16;
    const size_t count = ico.size() >= 6 ? little_endian(ico, 4, 2) : 0;
    for (size_t i = 0; i < count && 6 + (i + 1) * entry_size <= ico.size(); i++) {
        const size_t entry = 6 + i * entry_size;
        const size_t offset = little_endian(ico, entry + 12, 4);
        const size_t pixels = offset + 40;
        if (static_cast<int>(little_endian(ico, entry, 1)) != size || little_endian(ico, entry + 6, 2) != 32 ||
            pixels + static_cast<size_t>(size * size * 4) > ico.size())
            continue;
        Argb image;
        for (int y = size - 1; y >= 0; y--)
            for (int x = 0; x < size; x++)
                image.push_back(little_endian(ico, pixels + static_cast<size_t>((y * size + x) * 4), 4));
        return image;
    }
    return {};
}

// The size x size image among the window's _NET_WM_ICON images (width,
// height, then its pixels, one a long); empty if there is none.
Argb window_icon(Display* dpy, Window win, int size)
{
    Atom type;
    int format;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Argb image;
    if (XGetWindowProperty(dpy, win, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 20, False, AnyPropertyType,
                           &type, &format, &count, &left, &data) != Success || !data)
        return image;
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= count && image.empty();) {
        const unsigned long w = values[at], h = values[at + 1];
        if (at + 2 + w * h > count)
            break;
        if (w == static_cast<unsigned long>(size) && h == static_cast<unsigned long>(size))
            for (unsigned long i = 0; i < w * h; i++)
                image.push_back(static_cast<uint32_t>(values[at + 2 + i]));
        at += 2 + w * h;
    }
    XFree(data);
    return image;
}

// The window shows our icon, the exe's resource made from our own sprites,
// not Wine's or the library's: its 32x32 image equals the .ico's, pixel for
// pixel wherever the icon is not fully transparent.
TEST_F(WineWindow, ShowsOurIcon)
{
    const int size = 32;
    const Argb ours = ico_image(our_ico, size);
    ASSERT_EQ(ours.size(), static_cast<size_t>(size * size)) << "no 32x32 image in " << our_ico;
    const auto program = start(exe);
    const Window win = wine_window();
    ASSERT_NE(win, 0u) << "stderr: " << program->err();
    const Argb shown = window_icon(server->dpy(), win, size);
    ASSERT_EQ(shown.size(), ours.size()) << "the window has no 32x32 icon";
    int visible = 0, differing = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        if (ours[i] >> 24 == 0)
            continue;
        visible++;
        differing += shown[i] != ours[i];
    }
    EXPECT_GT(visible, size * size / 4);
    EXPECT_EQ(differing, 0) << "of the icon's " << visible << " visible pixels";
    expect_status_0(*program, quit_with_esc(*program));
}

// A short press of Esc (longer than a frame) is seen and ends it.
TEST_F(WineWindow, ShortEscPressEndsIt)
{
    const auto program = start(exe);
    ASSERT_NE(wine_window(), 0u) << "stderr: " << program->err();
    sleep_ms(500);
    server->tap("Escape", 150);
    expect_status_0(*program, program->wait_exit(exit_timeout_ms));
}

// A failed start-up is shown where a Windows user sees it: a message box
// (titled like the window) that ends the program with status 1 once
// dismissed. Wine without DirectInput makes install_keyboard fail.
TEST_F(WineWindow, FailedStartUpShowsAMessageBoxAndExitsWith1)
{
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe,dinput=", 1);
    const auto program = start(exe);
    setenv("WINEDLLOVERRIDES", wine_dll_overrides, 1);
    const Window box = server->wait_for_window_where(wine_start_timeout_ms, [](Window win, const XWindowAttributes& a) {
        return a.width != screen_w && a.height != screen_h && a.width > 1 && server->window_name(win) == "glowflock";
    });
    ASSERT_NE(box, 0u) << "no message box; stderr: " << program->err();
    server->focus(box);
    sleep_ms(500);
    server->tap("Return");
    const int status = program->wait_exit(exit_timeout_ms);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

using WineInstaller = WineTest;

// Where the installer's Start menu shortcut is, if anywhere in the prefix.
std::string start_menu_shortcut()
{
    const Command found =
        run("find '" + prefix + "/drive_c' -path '*/Start Menu/Programs/glowflock.lnk' 2>/dev/null");
    return found.out.substr(0, found.out.find('\n'));
}

// Whether the list of installed programs (lines "{code}|||name") has ours.
bool listed_as_installed()
{
    std::istringstream lines(run("wine uninstaller --list 2>/dev/null").out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 12 && line.compare(line.size() - 12, 12, "|||glowflock") == 0)
            return true;
    }
    return false;
}

// Whether `bytes` hold `text`, as ASCII or as UTF-16LE (a shortcut's strings
// are either).
bool holds_text(const std::string& bytes, const std::string& text)
{
    std::string utf16;
    for (char c : text)
        utf16 += std::string{c, '\0'};
    return bytes.find(text) != std::string::npos || bytes.find(utf16) != std::string::npos;
}

// The MSI installs the program under Program Files with a Start menu shortcut
// that carries our icon and an entry in the installed programs; the installed
// program shows the composed frames and ends on Esc; uninstalling removes all
// of it.
TEST_F(WineInstaller, InstallsRunsAndUninstallsCleanly)
{
    SKIP_IF_LACKING(lacks_file(msi, "make windows"));
    run("wine msiexec /x '" + msi + "' /qn >/dev/null 2>&1");  // what an earlier run left
    ASSERT_FALSE(exists(installed_dir + "/glowflock.exe"));

    ASSERT_EQ(run("wine msiexec /i '" + msi + "' /qn 2>&1").status, 0);
    for (const char* file : {"glowflock.exe", "LICENSE.txt", "README.txt"})
        EXPECT_TRUE(exists(installed_dir + "/" + file)) << file << " not installed";
    const std::string shortcut = start_menu_shortcut();
    ASSERT_FALSE(shortcut.empty()) << "no Start menu shortcut";
    std::ifstream lnk(shortcut, std::ios::binary);
    const std::string link{std::istreambuf_iterator<char>(lnk), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(holds_text(link, "glowflock.exe")) << "the shortcut does not start the program";
    EXPECT_TRUE(holds_text(link, "glowflock.ico")) << "the shortcut does not show our icon";
    EXPECT_TRUE(listed_as_installed()) << "not in the list of installed programs";

    {
        FrameMatcher frames;
        const auto program = start(installed_exe);
        const Window win = wine_window();
        ASSERT_NE(win, 0u) << "the installed program showed no window; stderr: " << program->err();
        ASSERT_TRUE(runs_our_exe(program->pid()));
        sleep_ms(1000);
        EXPECT_GT(frozen_frame(*program, win, frames), 0) << frames.failure();
        expect_status_0(*program, quit_with_esc(*program));
    }

    ASSERT_EQ(run("wine msiexec /x '" + msi + "' /qn 2>&1").status, 0);
    EXPECT_FALSE(exists(installed_dir + "/glowflock.exe"));
    EXPECT_EQ(run("test -e '" + installed_dir + "'").status, 1) << "the program's folder is left";
    EXPECT_EQ(start_menu_shortcut(), "") << "the shortcut is left";
    EXPECT_FALSE(listed_as_installed()) << "still listed as installed";
}

}  // namespace
